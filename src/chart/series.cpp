/*
 * Turns result rows into time series for a chart. Assemble finds the columns by name, picks a
 * shape and hands over to AssembleWide, where each numeric column is a series, or to AssembleLong,
 * where a cell names the series. Both read times through ParseUnix and values through ParseNumber,
 * and sort each series by time at the end. Cells are told apart by their position in the Value
 * variant, and text dates without a zone are read in LocalZone, which is fixed at its first call.
 */
#include "chart/series.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <date/date.h>
#include <date/tz.h>

#include "chart/text.hpp"

namespace korvane::chart {
namespace {

// Time cells above this are milliseconds.
constexpr int64_t kMillisThreshold = 1'000'000'000'000;
// Marks a null point in wide series, where a row adds a point to every series even if the cell
// holds no number.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// is_transparent, together with std::equal_to<>, lets the maps be searched with a string_view, so
// a lookup for each row builds no std::string.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The first match wins and the letter case is ignored; -1 means no such column. With "__TIME" and
// "__time" both present, the one further left is taken.
int ColIndex(std::span<const std::string> columns, std::string_view name) {
  for (size_t i = 0; i < columns.size(); ++i) {
    if (EqualFoldAscii(columns[i], name)) return static_cast<int>(i);
  }
  return -1;
}

// 1'700'000'000'123 becomes 1'700'000'000, while exactly 1'000'000'000'000 stays as it is.
// Negative values are never scaled.
int64_t Normalize(int64_t v) { return v > kMillisThreshold ? v / 1000 : v; }

// Truncates toward zero; values outside int64 (and NaN, infinities) are no time.
std::optional<int64_t> FloatToUnix(double f) {
  if (!std::isfinite(f)) return std::nullopt;
  const double t = std::trunc(f);
  // The bounds are -2^63 and 2^63. The upper one is excluded because 2^63 is one more than
  // INT64_MAX, and casting a double outside the range is undefined.
  if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) return std::nullopt;
  return Normalize(static_cast<int64_t>(t));
}

// Reads exactly n digits from position at. It checks the length itself, so callers may pass a
// position near or past the end, and out is written only on success.
bool Digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// m must be 1 to 12, since it indexes the table; ParseDateForms checks the month first. 2000 is a
// leap year and 1900 is not.
unsigned DaysInMonth(int y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// The date forms Go's time.Parse accepts for the layouts "2006-01-02 15:04:05",
// "2006-01-02T15:04:05", RFC 3339 and "2006-01-02" (a fraction of any length
// after the seconds is accepted and dropped).
std::optional<int64_t> ParseDateForms(std::string_view t) {
  int y = 0, mo = 0, d = 0;
  // The size test stands before t[4] and t[7] are read, so a short text fails without reading past
  // its end.
  if (!Digits(t, 0, 4, y) || t.size() < 10 || t[4] != '-' || !Digits(t, 5, 2, mo) || t[7] != '-' ||
      !Digits(t, 8, 2, d)) {
    return std::nullopt;
  }
  if (mo < 1 || mo > 12 || d < 1 || static_cast<unsigned>(d) > DaysInMonth(y, mo)) {
    return std::nullopt;
  }
  // A bare date means midnight in the local zone, not in UTC.
  if (t.size() == 10) return MakeDateTime(y, mo, d, 0, 0, 0, 0, LocalZone()).unix;
  const char sep = t[10];
  if (sep != ' ' && sep != 'T') return std::nullopt;
  size_t i = 11;
  int h = 0, mi = 0, s = 0;
  // The hour may have one digit; minutes and seconds need two.
  if (Digits(t, i, 2, h)) {
    i += 2;
  } else if (Digits(t, i, 1, h)) {
    i += 1;
  } else {
    return std::nullopt;
  }
  if (i >= t.size() || t[i] != ':' || !Digits(t, i + 1, 2, mi)) return std::nullopt;
  i += 3;
  if (i >= t.size() || t[i] != ':' || !Digits(t, i + 1, 2, s)) return std::nullopt;
  i += 3;
  if (h > 23 || mi > 59 || s > 59) return std::nullopt;
  // The fraction is skipped only when a digit follows the mark. Otherwise i stays on the mark, and
  // the text is refused further down.
  if (i + 1 < t.size() && (t[i] == '.' || t[i] == ',') && t[i + 1] >= '0' && t[i + 1] <= '9') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  }
  if (i == t.size()) return MakeDateTime(y, mo, d, h, mi, s, 0, LocalZone()).unix;
  // A zone suffix is taken only in the 'T' form, so "2024-01-15 10:20:30Z" is no time although the
  // same text with 'T' is.
  if (sep != 'T') return std::nullopt;
  int32_t offset = 0;
  if (t[i] == 'Z' && i + 1 == t.size()) {
    offset = 0;
  } else if ((t[i] == '+' || t[i] == '-') && i + 6 == t.size() && t[i + 3] == ':') {
    int oh = 0, om = 0;
    if (!Digits(t, i + 1, 2, oh) || !Digits(t, i + 4, 2, om) || oh > 24 || om > 59) {
      return std::nullopt;
    }
    // "+02:00" gives 7200 and "-05:30" gives -19800.
    offset = (oh * 3600 + om * 60) * (t[i] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  return MakeDateTime(y, mo, d, h, mi, s, 0, nullptr, offset).unix;
}

// -19800 gives "-0530". The sign is taken off first so that the division works on a positive
// number; seconds within the offset are not shown.
std::string OffsetText(int32_t offset) {
  const char sign = offset < 0 ? '-' : '+';
  const int a = offset < 0 ? -offset : offset;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%02d%02d", sign, (a / 3600) % 100, (a / 60) % 60);
  return buf;
}

// Name of a series cell without copying the common text case.
std::string_view SeriesNameView(const Value& v, std::string& scratch) {
  if (std::holds_alternative<std::monostate>(v)) return "(null)";
  if (const auto* s = std::get_if<std::string>(&v)) {
    const std::string_view t = TrimUnicodeSpace(*s);
    return t.empty() ? std::string_view("(empty)") : t;
  }
  // For cells other than text the returned view points into scratch, so the caller must keep
  // scratch alive and unchanged while it uses the name.
  scratch = PlainText(v);
  return TrimUnicodeSpace(scratch);
}

bool IsPlaceholderName(std::string_view s) { return s.empty() || s == "(null)" || s == "(empty)"; }

// Points with the same time keep their row order, because the sort is stable. Input already in
// order costs only the check.
void SortPoints(std::vector<Point>& pts) {
  const auto by_time = [](const Point& a, const Point& b) { return a.time < b.time; };
  if (!std::is_sorted(pts.begin(), pts.end(), by_time)) {
    std::stable_sort(pts.begin(), pts.end(), by_time);
  }
}

// Every readable row adds one point to each kept series, so all series end up with the same
// length. Columns past kMaxSeries are not read and only counted as dropped.
AssembleResult AssembleWide(AssembleResult res, std::span<const std::string> columns, RowsView rows, size_t time_idx,
                            const std::vector<size_t>& value_idx) {
  const size_t n = std::min(value_idx.size(), kMaxSeries);
  const size_t count = rows.Count();
  res.series.resize(n);
  for (size_t k = 0; k < n; ++k) {
    res.series[k].name = columns[value_idx[k]];
    res.series[k].points.reserve(count);
  }
  for (size_t r = 0; r < count; ++r) {
    const auto t = ParseUnix(rows.At(r, time_idx));
    if (!t) continue;
    // A row counts as soon as its time reads, even when all its values are null.
    ++res.row_count;
    for (size_t k = 0; k < n; ++k) {
      const auto num = ParseNumber(rows.At(r, value_idx[k]));
      // Both kinds of miss become NaN here: the outer nullopt (not a number, such as "n/a") and
      // the inner one (NULL or blank).
      res.series[k].points.push_back(Point{*t, num && *num ? **num : kNaN});
    }
  }
  for (auto& s : res.series) SortPoints(s.points);
  res.series_dropped = static_cast<int64_t>(value_idx.size() - n);
  return res;
}

// Series are created in the order their names first appear. Unlike the wide shape, a row without a
// number adds no point at all, so series may differ in length.
AssembleResult AssembleLong(AssembleResult res, RowsView rows, size_t time_idx, size_t series_idx, size_t value_idx,
                            int group_idx) {
  // Maps a name to its position in res.series. A position stays valid while that vector grows,
  // which a pointer to an element would not.
  std::unordered_map<std::string, size_t, StringHash, std::equal_to<>> index;
  std::unordered_set<std::string, StringHash, std::equal_to<>> dropped;
  std::string scratch, group_scratch, joined;
  // Rows usually come grouped by series: remember the last hit.
  size_t last = SIZE_MAX;
  const size_t count = rows.Count();
  for (size_t r = 0; r < count; ++r) {
    const auto t = ParseUnix(rows.At(r, time_idx));
    if (!t) continue;
    std::string_view name = SeriesNameView(rows.At(r, series_idx), scratch);
    if (group_idx >= 0) {
      // The group needs its own scratch buffer, because name may still point into the first one.
      const std::string_view group = SeriesNameView(rows.At(r, static_cast<size_t>(group_idx)), group_scratch);
      joined = JoinSeriesName(group, name);
      // name now points into joined, which holds until the next row overwrites it.
      name = joined;
    }
    const auto num = ParseNumber(rows.At(r, value_idx));
    if (!num || !*num) continue;
    // Counted before the series limit is applied, so rows of dropped series are included in
    // row_count.
    ++res.row_count;

    size_t idx = SIZE_MAX;
    if (last != SIZE_MAX && res.series[last].name == name) {
      idx = last;
    } else if (auto it = index.find(name); it != index.end()) {
      idx = it->second;
    } else if (res.series.size() >= kMaxSeries) {
      // Names are kept in a set so that a dropped series counts once however many rows it has.
      // Rows of series already known are still added after the limit is reached.
      if (dropped.find(name) == dropped.end()) dropped.emplace(name);
      continue;
    } else {
      idx = res.series.size();
      res.series.push_back(Series{std::string(name), {}});
      index.emplace(std::string(name), idx);
    }
    last = idx;
    res.series[idx].points.push_back(Point{*t, **num});
  }
  for (auto& s : res.series) SortPoints(s.points);
  res.series_dropped = static_cast<int64_t>(dropped.size());
  return res;
}

}  // namespace

std::string_view ModeName(Mode m) { return m == Mode::kLong ? "long" : "wide"; }

// __series alone selects the long shape; a missing __value is then reported by Assemble instead of
// falling back to wide.
Mode DetectMode(std::span<const std::string> columns) {
  return ColIndex(columns, "__series") >= 0 ? Mode::kLong : Mode::kWide;
}

int64_t ScanLimit(Mode mode, int64_t max_points) {
  if (mode == Mode::kWide) return max_points;
  // 100 points give 100 * 400 = 40000 rows; 5000 points would give 2000000 and are cut to 200000.
  return std::min(max_points * static_cast<int64_t>(kMaxSeries), kMaxLongRows);
}

// The time column is checked first, so a result that lacks both time and value reports the time.
ProtoResult<AssembleResult> Assemble(std::span<const std::string> columns, RowsView rows) {
  const int time_idx = ColIndex(columns, "__time");
  if (columns.empty() || time_idx < 0) {
    return std::unexpected(ProtoErrorf(response::codes::kChartMissingTime, "result must include __time"));
  }
  AssembleResult res;
  res.mode = DetectMode(columns);
  if (res.mode == Mode::kLong) {
    const int series_idx = ColIndex(columns, "__series");
    const int value_idx = ColIndex(columns, "__value");
    if (value_idx < 0) {
      return std::unexpected(
          ProtoErrorf(response::codes::kChartMissingValue, "long format requires __series and __value"));
    }
    // series_idx cannot be -1 here, because the long mode was chosen by finding that very column.
    // __group is optional and is passed on as -1 when absent.
    return AssembleLong(std::move(res), rows, static_cast<size_t>(time_idx), static_cast<size_t>(series_idx),
                        static_cast<size_t>(value_idx), ColIndex(columns, "__group"));
  }
  std::vector<size_t> value_idx;
  for (size_t c = 0; c < columns.size(); ++c) {
    // Only the column chosen as time is left out, by its position; a second column named __time
    // can become a series.
    if (static_cast<int>(c) != time_idx && ColumnLooksNumeric(rows, c)) value_idx.push_back(c);
  }
  if (value_idx.empty()) {
    return std::unexpected(
        ProtoErrorf(response::codes::kChartMissingValue, "wide format requires at least one numeric column"));
  }
  return AssembleWide(std::move(res), columns, rows, static_cast<size_t>(time_idx), value_idx);
}

bool ColumnLooksNumeric(RowsView rows, size_t col) {
  for (size_t r = 0; r < rows.Count(); ++r) {
    const Value& v = rows.At(r, col);
    if (std::holds_alternative<std::monostate>(v)) continue;
    // Blank text has an outer value, so a column that starts with "" counts as numeric even if
    // "abc" comes later; such cells turn into null points.
    return ParseNumber(v).has_value();
  }
  // No rows, or NULL in every row, means not numeric.
  return false;
}

std::optional<int64_t> ParseUnix(const Value& v) {
  // The case numbers are positions in the Value variant, here and in ParseNumber and PlainText.
  // Reordering its types means changing all three switches.
  switch (v.index()) {
    case 0: return std::nullopt;
    case 1: return ParseUnixString(std::get<std::string>(v));
    case 2: return Normalize(std::get<int64_t>(v));
    case 3: {
      const uint64_t u = std::get<uint64_t>(v);
      // The division comes before the cast because a uint64 may exceed INT64_MAX:
      // 18'000'000'000'000'000'000 becomes 18'000'000'000'000'000, which fits.
      return u > static_cast<uint64_t>(kMillisThreshold) ? static_cast<int64_t>(u / 1000) : static_cast<int64_t>(u);
    }
    case 5: return FloatToUnix(std::get<double>(v));
    case 7: {
      const auto& dt = std::get<DateTime>(v);
      // A zero date-time is no time, whatever its unix field holds.
      if (dt.zero) return std::nullopt;
      return dt.unix;
    }
    case 8: {
      const std::string& s = std::get<Decimal>(v).text;
      // Whole numbers are tried first because a double holds integers exactly only up to 2^53.
      // "12.9" goes on to the float path and gives 12.
      if (auto i = ParseDecimalInt64(s)) return Normalize(*i);
      if (double f = 0; ParseFloat64(s, f)) return FloatToUnix(f);
      return std::nullopt;
    }
    default:  // 32-bit floats, booleans and other values go by their text
      return ParseUnixString(PlainText(v));
  }
}

std::optional<int64_t> ParseUnixString(std::string_view s) {
  const std::string_view t = TrimUnicodeSpace(s);
  if (t.empty()) return std::nullopt;
  if (auto i = ParseDecimalInt64(t)) return Normalize(*i);
  // Numbers come before dates. Text that reads as a float is settled here, even if FloatToUnix
  // refuses it.
  if (double f = 0; ParseFloat64(t, f)) return FloatToUnix(f);
  return ParseDateForms(t);
}

std::optional<std::optional<double>> ParseNumber(const Value& v) {
  switch (v.index()) {
    // An outer value with an empty inner one: the cell is null but acceptable. Returning
    // std::nullopt here would mean "not a number".
    case 0: return std::optional<double>();
    case 1: return ParseNumberString(std::get<std::string>(v));
    case 2: return static_cast<double>(std::get<int64_t>(v));
    case 3: return static_cast<double>(std::get<uint64_t>(v));
    case 4: {
      // Infinities have no JSON form; treat them like the 64-bit ones.
      const float f = std::get<float>(v);
      if (!std::isfinite(f)) return std::nullopt;
      return static_cast<double>(f);
    }
    case 5: {
      const double d = std::get<double>(v);
      if (!std::isfinite(d)) return std::nullopt;
      return d;
    }
    case 6: return std::get<bool>(v) ? 1.0 : 0.0;
    // Because a date-time is no number, a date column does not become a series of a wide result.
    case 7: return std::nullopt;
    case 8: {
      double d = 0;
      // An empty Decimal is not a number, whereas blank text counts as null.
      if (!ParseFloat64(std::get<Decimal>(v).text, d) || !std::isfinite(d)) return std::nullopt;
      return d;
    }
    default: return ParseNumberString(std::get<OtherValue>(v).text);
  }
}

std::optional<std::optional<double>> ParseNumberString(std::string_view s) {
  const std::string_view t = TrimUnicodeSpace(s);
  if (t.empty()) return std::optional<double>();
  double d = 0;
  if (!ParseFloat64(t, d) || !std::isfinite(d)) return std::nullopt;
  return d;
}

// Copies the name, since the view may point into scratch, which ends with this call.
std::string SeriesName(const Value& v) {
  std::string scratch;
  return std::string(SeriesNameView(v, scratch));
}

std::string JoinSeriesName(std::string_view group, std::string_view series) {
  group = TrimUnicodeSpace(group);
  series = TrimUnicodeSpace(series);
  // When both parts are placeholders the series part is returned, so "(empty)" and "(null)" give
  // "(null)".
  if (IsPlaceholderName(group)) return std::string(series);
  if (IsPlaceholderName(series)) return std::string(group);
  std::string out;
  // The separator takes 4 bytes: two spaces and the middle dot, which is two bytes in UTF-8.
  out.reserve(group.size() + series.size() + 4);
  out += group;
  out += " \u00b7 ";
  out += series;
  return out;
}

std::string PlainText(const Value& v) {
  switch (v.index()) {
    case 0: return "<nil>";
    case 1: return std::get<std::string>(v);
    case 2: return std::to_string(std::get<int64_t>(v));
    case 3: return std::to_string(std::get<uint64_t>(v));
    case 4: {
      std::string out;
      AppendGoFloat(out, std::get<float>(v));
      return out;
    }
    case 5: return GoFloat(std::get<double>(v));
    case 6: return std::get<bool>(v) ? "true" : "false";
    case 7: {
      const auto& dt = std::get<DateTime>(v);
      using namespace std::chrono;
      // Adding the offset gives the wall-clock time of the zone, which is then split as if it were
      // UTC.
      const sys_seconds local{seconds{dt.unix + dt.offset}};
      // floor rounds down also before 1970, so the time of day is never negative: -1 second is
      // 23:59:59 of the day before.
      const auto days = date::floor<date::days>(local);
      const date::year_month_day ymd{days};
      const date::hh_mm_ss<seconds> tod{local - days};
      char buf[128];
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02lld:%02lld:%02lld", int(ymd.year()), unsigned(ymd.month()),
                    unsigned(ymd.day()), static_cast<long long>(tod.hours().count()),
                    static_cast<long long>(tod.minutes().count()), static_cast<long long>(tod.seconds().count()));
      std::string out = buf;
      if (dt.nanos != 0) {
        // 500000000 is written as ".500000000" and cut to ".5". Nine digits keep the leading
        // zeros, and a nonzero value makes the trimming stop at a digit.
        std::snprintf(buf, sizeof buf, ".%09d", dt.nanos);
        std::string frac = buf;
        while (frac.back() == '0') frac.pop_back();
        out += frac;
      }
      out += ' ';
      out += OffsetText(dt.offset);
      out += ' ';
      out += dt.abbrev;
      return out;
    }
    case 8: return std::get<Decimal>(v).text;
    default: return std::get<OtherValue>(v).text;
  }
}

const date::time_zone* LocalZone() {
  // Worked out once, at the first call; later changes to TZ have no effect. The zone belongs to
  // the date library and must not be deleted.
  static const date::time_zone* const zone = []() -> const date::time_zone* {
    // Like Go: TZ set but empty or unknown means UTC; unset means the system zone.
    // locate_zone/current_zone throw when the zone database lacks the name.
    try {
      if (const char* tz = std::getenv("TZ"); tz != nullptr) {
        std::string_view name = tz;
        // A leading colon is allowed in TZ, so ":Europe/Berlin" names the same zone as
        // "Europe/Berlin".
        if (!name.empty() && name[0] == ':') name.remove_prefix(1);
        if (name.empty()) return nullptr;
        return date::locate_zone(name);
      }
      return date::current_zone();
    } catch (const std::exception&) {
      return nullptr;
    }
  }();
  return zone;
}

DateTime MakeDateTime(int y, unsigned mo, unsigned d, int h, int mi, int s, int32_t nanos, const date::time_zone* zone,
                      std::optional<int32_t> fixed_offset) {
  using namespace std::chrono;
  const date::local_seconds ls =
      date::local_days{date::year{y} / date::month{mo} / date::day{d}} + hours{h} + minutes{mi} + seconds{s};
  // A fixed offset wins over zone. The instant is the civil time minus the offset, so 10:20:30 at
  // +02:00 is 08:20:30 UTC.
  if (fixed_offset) {
    DateTime dt;
    dt.unix = ls.time_since_epoch().count() - *fixed_offset;
    dt.nanos = nanos;
    dt.offset = *fixed_offset;
    dt.abbrev = *fixed_offset == 0 ? "UTC" : OffsetText(*fixed_offset);
    return dt;
  }
  if (zone == nullptr) return DateTimeAt(ls.time_since_epoch().count(), nanos, nullptr);
  // Without a choice, to_sys throws for civil times that a clock change repeats or skips. With
  // earliest, 02:30 on 2024-10-27 in Berlin is the first one, 00:30 UTC, and a skipped time gives
  // the moment of the change.
  const auto sys = zone->to_sys(ls, date::choose::earliest);
  return DateTimeAt(sys.time_since_epoch().count(), nanos, zone);
}

DateTime DateTimeAt(int64_t unix, int32_t nanos, const date::time_zone* zone) {
  DateTime dt;
  dt.unix = unix;
  dt.nanos = nanos;
  if (zone == nullptr) {
    dt.abbrev = "UTC";
    return dt;
  }
  // Offset and abbreviation depend on the instant, not just the zone: Berlin has +3600 and CET in
  // January, 7200 and CEST in July.
  const auto info = zone->get_info(date::sys_seconds{std::chrono::seconds{unix}});
  dt.offset = static_cast<int32_t>(info.offset.count());
  dt.abbrev = info.abbrev;
  return dt;
}

}  // namespace korvane::chart
