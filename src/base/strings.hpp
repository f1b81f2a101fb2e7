#pragma once

// Small text helpers shared by components that must not depend on one
// another for them. Every rule here is byte-exact and locale-free.

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane {

/// Space, tab, newline, vertical tab, form feed or carriage return (what
/// isspace accepts in the "C" locale).
[[nodiscard]] inline bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

/// `s` without leading and trailing ASCII white space (see IsAsciiSpace).
[[nodiscard]] std::string_view TrimAsciiSpace(std::string_view s);

/// Equal when ASCII letters are folded to one case; other bytes compare exactly.
[[nodiscard]] bool EqualFoldAscii(std::string_view a, std::string_view b);

/// Value of one hexadecimal digit (either case), or -1.
[[nodiscard]] int HexDigitValue(char c);

/// Length of the valid UTF-8 sequence that starts at `s[i]` (i < s.size()),
/// or 0 when none does there: no overlong forms, surrogates or runes above
/// U+10FFFF, and no sequence cut off by the end of `s`.
[[nodiscard]] size_t Utf8SequenceLength(std::string_view s, size_t i);

/// Decodes the rune at `s[i]` into `r`; returns its length as
/// Utf8SequenceLength does (0, and `r` unset, for an invalid byte).
[[nodiscard]] size_t DecodeRune(std::string_view s, size_t i, char32_t& r);

/// Index of the first byte at or after `i` that is not ASCII (s.size() when none).
[[nodiscard]] size_t SkipAscii(std::string_view s, size_t i);

/// True when all of `s` is valid UTF-8 by Utf8SequenceLength's rules.
[[nodiscard]] bool ValidUtf8(std::string_view s);

/// Go's %q of a text: double-quoted, with \" \\ \n \t ... and \x/\u/\U escapes
/// for non-printable runes, and \x for each byte of invalid UTF-8.
[[nodiscard]] std::string GoQuote(std::string_view s);

/// Go's %v of a float64: the shortest digits that read back to the same value,
/// in exponent form when the exponent is below -4 or at least 6 (1e+06, 1e-05, 3.5).
[[nodiscard]] std::string GoFloat(double v);

}  // namespace korvane
