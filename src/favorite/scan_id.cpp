#include "favorite/scan_id.hpp"

#include <string>

#include "base/strings.hpp"
namespace korvane::favorite {
namespace {

// A digit's value, above every base for anything that is not one.
int DigitValue(char c) {
  const int v = HexDigitValue(c);
  return v < 0 ? 99 : v;
}

// Underscores may stand only between digits (the base prefix counts as one).
bool UnderscoresOK(std::string_view digits, bool after_prefix) {
  char saw = after_prefix ? '0' : '^';
  for (char c : digits) {
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      saw = '0';
    }
  }
  return saw != '_';
}

}  // namespace

std::optional<int64_t> ScanPathID(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsAsciiSpace(s[i])) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  int base = 10;
  bool prefix = false;    // 0b, 0o or 0x consumed
  bool have_zero = false;  // a leading 0 was read (it is a digit by itself)
  if (i < s.size() && s[i] == '0') {
    have_zero = true;
    ++i;
    base = 8;
    if (i < s.size()) {
      char p = s[i];
      if (p == 'b' || p == 'B') base = 2, prefix = true, ++i;
      else if (p == 'o' || p == 'O') base = 8, prefix = true, ++i;
      else if (p == 'x' || p == 'X') base = 16, prefix = true, ++i;
    }
  }
  size_t start = i;
  while (i < s.size() && (s[i] == '_' || DigitValue(s[i]) < base)) ++i;
  std::string_view digits = s.substr(start, i - start);
  if (!have_zero && digits.empty()) return std::nullopt;  // no number at all
  if (prefix && digits.find_first_not_of('_') == std::string_view::npos) return std::nullopt;  // "0x"
  // A plain leading 0 counts as a digit before any underscore ("0_17").
  if (!UnderscoresOK(digits, prefix || have_zero)) return std::nullopt;
  uint64_t v = 0;
  for (char c : digits) {
    if (c == '_') continue;
    uint64_t d = static_cast<uint64_t>(DigitValue(c));
    if (v > (UINT64_MAX - d) / static_cast<uint64_t>(base)) return std::nullopt;
    v = v * static_cast<uint64_t>(base) + d;
  }
  if (neg) return std::nullopt;  // zero or negative: never a valid id
  if (v > static_cast<uint64_t>(INT64_MAX) || v == 0) return std::nullopt;
  return static_cast<int64_t>(v);
}

}  // namespace korvane::favorite
