#include "chart/chart_view.hpp"

#include <limits>

#include "chart/text.hpp"

namespace korvane::chart {
namespace {

constexpr int kBadRequest = 400;
constexpr int kCodeInvalidRequest = 10800;
constexpr int kCodeInvalidTimeRange = 10811;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Go's rule for underscores in integer literals: each one sits between
// digits (a base prefix counts as a digit).
bool UnderscoreOK(std::string_view s) {
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0') {
    const char p = static_cast<char>(s[1] | 0x20);
    if (p == 'b' || p == 'o' || p == 'x') {
      i = 2;
      saw = '0';
      hex = p == 'x';
    }
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    const char l = static_cast<char>(c | 0x20);
    if ((c >= '0' && c <= '9') || (hex && l >= 'a' && l <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

bool InSet(int64_t v, std::initializer_list<int64_t> set) {
  for (int64_t x : set) {
    if (x == v) return true;
  }
  return false;
}

}  // namespace

std::optional<int64_t> ScanInt64(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  std::string tok;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) tok += s[i++];
  int base = 10;
  std::string_view digits = "0123456789_";
  bool have = false;
  if (i < s.size() && s[i] == '0') {
    tok += s[i++];
    have = true;
    base = 8;
    digits = "01234567_";
    if (i < s.size()) {
      const char p = static_cast<char>(s[i] | 0x20);
      if (p == 'b' || p == 'o' || p == 'x') {
        tok += s[i++];
        base = p == 'b' ? 2 : p == 'o' ? 8 : 16;
        digits = p == 'b' ? "01_" : p == 'o' ? "01234567_" : "0123456789abcdefABCDEF_";
        have = false;  // the prefix needs digits after it
      }
    }
  }
  const size_t start_digits = tok.size();
  while (i < s.size() && digits.find(s[i]) != std::string_view::npos) tok += s[i++];
  if (!have && tok.size() == start_digits) return std::nullopt;
  if (!UnderscoreOK(tok)) return std::nullopt;

  bool neg = false;
  size_t k = 0;
  if (tok[k] == '+' || tok[k] == '-') neg = tok[k++] == '-';
  if (base != 10 && base != 8) k += 2;  // 0b / 0x
  else if (base == 8 && tok.size() > k + 1 && (tok[k + 1] | 0x20) == 'o') k += 2;
  uint64_t v = 0;
  bool any = false;
  const uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (; k < tok.size(); ++k) {
    if (tok[k] == '_') continue;
    const auto d = static_cast<uint64_t>(DigitValue(tok[k]));
    if (v > (limit - d) / static_cast<uint64_t>(base)) return std::nullopt;
    v = v * static_cast<uint64_t>(base) + d;
    any = true;
  }
  if (!any) return std::nullopt;
  if (neg) return v == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
  return static_cast<int64_t>(v);
}

ProtoResult<ChartView> NormalizeChartView(ChartView v, bool fill_defaults) {
  if (!InSet(v.refresh, {0, 5, 10, 30, 60})) {
    return std::unexpected(ProtoErrorf(kBadRequest, kCodeInvalidRequest, "invalid_request",
                                       "refreshSec must be 0, 5, 10, 30 or 60"));
  }
  v.preset = std::string(TrimSpace(v.preset));
  if (v.preset.empty() && fill_defaults) v.preset = "7d";
  static constexpr std::string_view kPresets[] = {"1M", "1y", "3M", "3d", "7d", "today", "yesterday"};
  bool known = false;
  for (auto p : kPresets) known = known || v.preset == p;
  if (known) {
    v.from = 0;
    v.to = 0;
  } else if (v.preset == "custom") {
    if (!(v.from > 0 && v.from < v.to)) {
      return std::unexpected(ProtoErrorf(kBadRequest, kCodeInvalidTimeRange, "invalid_time_range",
                                         "from must be less than to"));
    }
  } else {
    return std::unexpected(
        ProtoErrorf(kBadRequest, kCodeInvalidRequest, "invalid_request", "invalid time range"));
  }
  if (v.interval == 0 && fill_defaults) v.interval = 86400;
  if (!InSet(v.interval, {1, 60, 3600, 86400})) {
    return std::unexpected(ProtoErrorf(kBadRequest, kCodeInvalidRequest, "invalid_request",
                                       "interval must be 1, 60, 3600 or 86400 seconds"));
  }
  return v;
}

int64_t ClampMaxPoints(int64_t max_points) {
  if (max_points <= 0) return 2000;
  if (max_points > 5000) return 5000;
  return max_points;
}

int64_t IntervalSeconds(int64_t from, int64_t to, int64_t interval, int64_t points) {
  if (interval > 0) return interval;
  const int64_t v = (to - from) / points;
  return v < 1 ? 1 : v;
}

bool IsUniqueErr(std::string_view err_text) {
  const std::string l = AsciiLower(err_text);
  return l.find("unique constraint failed") != std::string::npos ||
         l.find("constraint failed") != std::string::npos;
}

std::string EscapeID(std::string_view name) {
  std::string out = "`";
  for (char c : name) {
    out += c;
    if (c == '`') out += '`';
  }
  out += '`';
  return out;
}

}  // namespace korvane::chart
