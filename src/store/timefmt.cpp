// Stored timestamps: CURRENT_TIMESTAMP writes "2024-05-01 12:34:56" (UTC);
// readers get RFC 3339 text in UTC, as the API promises.

#include <cstdio>

#include "base/strings.hpp"
#include "store/store.hpp"

namespace korvane::store {
namespace {

using namespace std::chrono;

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}
  bool Digits(int n, int& out) {
    if (pos_ + static_cast<size_t>(n) > s_.size()) return false;
    int v = 0;
    for (int k = 0; k < n; k++) {
      char c = s_[pos_ + static_cast<size_t>(k)];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    pos_ += static_cast<size_t>(n);
    out = v;
    return true;
  }
  bool Char(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      pos_++;
      return true;
    }
    return false;
  }
  bool AtEnd() const { return pos_ == s_.size(); }
  char Peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

bool IsTimeDeclType(std::string_view decl) {
  const std::string d = AsciiLower(decl);
  return d == "date" || d == "datetime" || d == "timestamp";
}

std::optional<sys_time<nanoseconds>> ParseStoredTime(std::string_view s) {
  if (s.ends_with('Z')) s.remove_suffix(1);
  Scanner sc(s);
  int y, mo, d;
  if (!sc.Digits(4, y) || !sc.Char('-') || !sc.Digits(2, mo) || !sc.Char('-') || !sc.Digits(2, d)) return std::nullopt;
  year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  if (!ymd.ok()) return std::nullopt;
  sys_time<nanoseconds> t = sys_days(ymd);
  if (sc.AtEnd()) return t;  // "2006-01-02"

  if (!sc.Char(' ') && !sc.Char('T')) return std::nullopt;
  int h, mi, sec = 0;
  if (!sc.Digits(2, h) || !sc.Char(':') || !sc.Digits(2, mi) || h > 23 || mi > 59) return std::nullopt;
  t += hours(h) + minutes(mi);
  if (sc.AtEnd()) return t;  // "2006-01-02 15:04"

  if (!sc.Char(':') || !sc.Digits(2, sec) || sec > 59) return std::nullopt;
  t += seconds(sec);
  if (sc.Char('.')) {
    int64_t frac = 0;
    int digits = 0;
    int dig;
    while (sc.Peek() >= '0' && sc.Peek() <= '9' && sc.Digits(1, dig)) {
      if (digits < 9) {
        frac = frac * 10 + dig;
        digits++;
      }
    }
    if (digits == 0) return std::nullopt;
    for (int k = digits; k < 9; k++) frac *= 10;
    t += nanoseconds(frac);
  }
  if (sc.AtEnd()) return t;

  // "-07:00" / "+07:00"
  bool neg = sc.Peek() == '-';
  if (!sc.Char('+') && !sc.Char('-')) return std::nullopt;
  int zh, zm;
  if (!sc.Digits(2, zh) || !sc.Char(':') || !sc.Digits(2, zm) || !sc.AtEnd() || zh > 23 || zm > 59) return std::nullopt;
  auto off = hours(zh) + minutes(zm);
  return neg ? t + off : t - off;
}

std::string FormatRFC3339(sys_time<nanoseconds> t) {
  auto day_point = floor<days>(t);
  year_month_day ymd{day_point};
  auto tod = t - day_point;
  auto h = duration_cast<hours>(tod);
  auto m = duration_cast<minutes>(tod - h);
  auto s = duration_cast<seconds>(tod - h - m);
  auto ns = duration_cast<nanoseconds>(tod - h - m - s).count();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(h.count()),
                static_cast<int>(m.count()), static_cast<int>(s.count()));
  std::string out = buf;
  if (ns != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(ns));
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  out += 'Z';
  return out;
}

std::string StoredTimeToRFC3339(std::string_view stored) {
  auto t = ParseStoredTime(stored);
  if (!t) return std::string(stored);
  return FormatRFC3339(*t);
}

}  // namespace korvane::store
