#pragma once

// Small text helpers shared by components that must not depend on one
// another for them. Every rule here is byte-exact and locale-free.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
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

/// Length of the Unicode white-space rune that starts at `s[i]` (i < s.size()),
/// or 0: ASCII space, \t..\r, U+0085, U+00A0, U+1680, U+2000..U+200A,
/// U+2028, U+2029, U+202F, U+205F and U+3000 (unicode.IsSpace).
[[nodiscard]] size_t UnicodeSpaceAt(std::string_view s, size_t i);
/// Length of the Unicode white-space rune that ends just before `end`, or 0.
[[nodiscard]] size_t UnicodeSpaceBefore(std::string_view s, size_t end);
/// `s` without leading and trailing Unicode white space (strings.TrimSpace).
[[nodiscard]] std::string_view TrimUnicodeSpace(std::string_view s);

/// `s` with ASCII letters in lower (upper) case; other bytes unchanged.
[[nodiscard]] std::string AsciiLower(std::string_view s);
[[nodiscard]] std::string AsciiUpper(std::string_view s);

/// Equal when ASCII letters are folded to one case; other bytes compare exactly.
[[nodiscard]] bool EqualFoldAscii(std::string_view a, std::string_view b);

/// A decimal 64-bit integer read as strconv.ParseInt(s, 10, 64) reads it: one
/// optional sign, then only digits, within range; nullopt for anything else.
[[nodiscard]] std::optional<int64_t> ParseDecimalInt64(std::string_view s);

/// One integer read the way a formatted scan (fmt.Sscan) reads it: leading
/// ASCII white space skipped, optional sign, base prefixes (0b, 0o, 0x, and a
/// leading 0 for octal), underscores between digits; reading stops at the
/// first character that cannot continue the number and the rest is ignored
/// ("12abc" is 12, "08" is 0). nullopt when there is no number or it does not
/// fit in 64 bits.
[[nodiscard]] std::optional<int64_t> ScanGoInt64(std::string_view s);

/// Value of one hexadecimal digit (either case), or -1.
[[nodiscard]] int HexDigitValue(char c);

/// Length of the valid UTF-8 sequence that starts at `s[i]` (i < s.size()),
/// or 0 when none does there: no overlong forms, surrogates or runes above
/// U+10FFFF, and no sequence cut off by the end of `s`.
[[nodiscard]] inline size_t Utf8SequenceLength(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  // C0/C1 could only start overlong forms, F5 and above only runes past U+10FFFF.
  if (c < 0xC2 || c > 0xF4) return 0;
  const auto cont = [&](size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return k < s.size() && b(k) >= lo && b(k) <= hi;
  };
  if (c < 0xE0) return cont(i + 1) ? 2 : 0;
  if (c < 0xF0) {
    // E0 needs A0.. (no overlongs), ED stops at 9F (no surrogates).
    return cont(i + 1, c == 0xE0 ? 0xA0 : 0x80, c == 0xED ? 0x9F : 0xBF) && cont(i + 2) ? 3 : 0;
  }
  return cont(i + 1, c == 0xF0 ? 0x90 : 0x80, c == 0xF4 ? 0x8F : 0xBF) && cont(i + 2) && cont(i + 3) ? 4 : 0;
}

/// Decodes the rune at `s[i]` into `r`; returns its length as
/// Utf8SequenceLength does (0, and `r` unset, for an invalid byte).
[[nodiscard]] size_t DecodeRune(std::string_view s, size_t i, char32_t& r);

/// Appends the UTF-8 form of `r`, a rune up to U+10FFFF that is not a
/// surrogate (callers map those to U+FFFD first).
void AppendRune(std::string& out, char32_t r);

/// Index of the first byte at or after `i` that is not ASCII (s.size() when none).
[[nodiscard]] inline size_t SkipAscii(std::string_view s, size_t i) {
  const size_t n = s.size();
  while (i + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (w & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < n && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

/// True when all of `s` is valid UTF-8 by Utf8SequenceLength's rules.
[[nodiscard]] bool ValidUtf8(std::string_view s);
/// `s` with each byte that starts no valid sequence replaced by U+FFFD (as a
/// Go range loop or decoder reads it).
[[nodiscard]] std::string SanitizeUtf8(std::string_view s);

/// A byte URLs never escape (RFC 3986 unreserved): letters, digits, "-", ".", "_", "~".
[[nodiscard]] inline bool IsUrlUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}
/// "%XX" (upper-case hex) for every byte but the unreserved ones and those in
/// `keep`; a blank becomes "+" instead when `space_as_plus`.
[[nodiscard]] std::string PercentEscape(std::string_view s, std::string_view keep = {}, bool space_as_plus = false);
/// Percent-decoding ("+" read as a blank when `plus_is_space`); nullopt on a
/// "%" not followed by two hex digits.
[[nodiscard]] std::optional<std::string> PercentUnescape(std::string_view s, bool plus_is_space = false);

/// Standard Base64 (RFC 4648 alphabet, "=" padding) of `bytes`.
[[nodiscard]] std::string Base64Encode(std::string_view bytes);

/// Appends two lower-case hex digits per byte of `bytes`.
void AppendLowerHex(std::string& out, std::string_view bytes);

/// "host:port", with a host holding a colon (an IPv6 literal) in brackets.
[[nodiscard]] std::string JoinHostPort(std::string_view host, int port);

/// strerror(err) as Go prints an errno: the first letter in lower case unless
/// the word is an acronym ("connection refused", "no such file or directory").
[[nodiscard]] std::string ErrnoText(int err);

/// Go's %q of a text: double-quoted, with \" \\ \n \t ... and \x/\u/\U escapes
/// for non-printable runes, and \x for each byte of invalid UTF-8.
[[nodiscard]] std::string GoQuote(std::string_view s);

/// Go's %v of a float64: the shortest digits that read back to the same value,
/// in exponent form when the exponent is below -4 or at least 6 (1e+06, 1e-05, 3.5).
[[nodiscard]] std::string GoFloat(double v);
/// GoFloat appended to `out`; a float32 gets the shortest digits of a float32.
void AppendGoFloat(std::string& out, double v);
void AppendGoFloat(std::string& out, float v);

}  // namespace korvane
