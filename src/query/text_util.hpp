#pragma once

// Byte-level helpers shared by the splitter and the statement classes.
// Every syntax character they look for is ASCII, so on valid UTF-8 a byte
// scan sees the same structure as a scan over code points.

#include <cstddef>
#include <string_view>

#include "base/strings.hpp"

namespace korvane::query::detail {

/// Space, tab, carriage return or newline: the blanks of the line-start and
/// "-- " comment rules.
inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

/// Length of the Unicode white-space code point that starts at `i`, or 0.
inline size_t SpaceAt(std::string_view s, size_t i) { return UnicodeSpaceAt(s, i); }
/// Length of the Unicode white-space code point that ends just before `end`, or 0.
inline size_t SpaceBefore(std::string_view s, size_t end) { return UnicodeSpaceBefore(s, end); }

/// Whether "--" at `i` starts a comment: followed by a blank or the end.
inline bool IsDashComment(std::string_view s, size_t i) {
  return i + 1 < s.size() && s[i] == '-' && s[i + 1] == '-' && (i + 2 == s.size() || IsBlank(s[i + 2]));
}

}  // namespace korvane::query::detail
