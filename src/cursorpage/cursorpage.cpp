/*
 * Reads the page limit and cursor from query text, falling back to the defaults in Params instead
 * of reporting bad input.
 */
#include "cursorpage/cursorpage.hpp"

#include <charconv>

namespace korvane::cursorpage {
namespace {

// Decimal with an optional sign, nothing else (Go's strconv.Atoi/ParseInt).
std::optional<int64_t> ParseDecimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  if (s.front() == '+' || s.front() == '-') {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  // For an unsigned target from_chars accepts no sign, so "+-5" fails here.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  if (neg) {
    // Negative numbers reach one further, to 2^63, which the unsigned subtraction below turns into
    // INT64_MIN.
    if (v > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
    return static_cast<int64_t>(0 - v);
  }
  if (v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(v);
}

}  // namespace

Params ParseValues(std::string_view limit, std::string_view cursor) {
  Params p;
  if (auto l = ParseDecimal(limit); l && *l > 0) {
    // Compared in 64 bits before narrowing, so a huge limit becomes 100 and cannot overflow the
    // int.
    p.limit = *l > kMaxLimit ? kMaxLimit : static_cast<int>(*l);
  }
  if (auto c = ParseDecimal(cursor); c && *c > 0) p.cursor = *c;
  return p;
}

Params Parse(const http::Ctx& c) { return ParseValues(c.Query("limit"), c.Query("cursor")); }

}  // namespace korvane::cursorpage
