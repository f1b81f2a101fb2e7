#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "chart/proto_error.hpp"

namespace date {
class time_zone;
}

namespace korvane::chart {

/// A date-time cell: an instant with the zone it was read in.
struct DateTime {
  int64_t unix = 0;    // seconds since the epoch
  int32_t nanos = 0;   // fraction of the second
  int32_t offset = 0;  // zone offset, seconds east of UTC
  std::string abbrev;  // zone abbreviation ("UTC", "CET")
  bool zero = false;   // the zero date-time (a MySQL zero date)
};
/// An exact decimal number held as its text.
struct Decimal {
  std::string text;
};
/// A value of any other kind, held as its plain text form.
struct OtherValue {
  std::string text;
};

/// One result cell as the chart service hands it over. monostate is SQL NULL;
/// float is a 32-bit floating-point value.
using Value =
    std::variant<std::monostate, std::string, int64_t, uint64_t, float, double, bool, DateTime, Decimal, OtherValue>;

enum class Mode { kWide, kLong };
std::string_view ModeName(Mode m);

/// One chart point; a NaN value stands for null.
struct Point {
  int64_t time;
  double value;
};

struct Series {
  std::string name;
  std::vector<Point> points;
};

struct AssembleResult {
  Mode mode = Mode::kWide;
  std::vector<Series> series;
  int64_t row_count = 0;
  int64_t series_dropped = 0;
};

inline constexpr size_t kMaxSeries = 400;
inline constexpr int64_t kMaxLongRows = 200000;

/// Rows of a result, row-major: row r, column c is cells[r * columns + c].
struct RowsView {
  std::span<const Value> cells;
  size_t columns = 0;
  size_t Count() const { return columns == 0 ? 0 : cells.size() / columns; }
  const Value& At(size_t r, size_t c) const { return cells[r * columns + c]; }
};

/// "long" when a column is named __series (any letter case), else "wide".
Mode DetectMode(std::span<const std::string> columns);
/// Rows to read: max_points for wide, min(max_points*400, 200000) for long.
int64_t ScanLimit(Mode mode, int64_t max_points);

/// Turns rows into series; fails when __time (or the value column) is missing.
[[nodiscard]] ProtoResult<AssembleResult> Assemble(std::span<const std::string> columns, RowsView rows);

/// The first non-NULL cell of the column decides whether it is numeric.
bool ColumnLooksNumeric(RowsView rows, size_t col);

/// Unix seconds of a time cell (milliseconds above 1e12 are scaled down).
std::optional<int64_t> ParseUnix(const Value& v);
std::optional<int64_t> ParseUnixString(std::string_view s);

/// A number cell: nullopt when not a number; an inner nullopt for NULL/blank.
std::optional<std::optional<double>> ParseNumber(const Value& v);
std::optional<std::optional<double>> ParseNumberString(std::string_view s);

/// Series name of a cell: "(null)", "(empty)" or the trimmed plain text.
std::string SeriesName(const Value& v);
/// "group · series", or whichever part is set.
std::string JoinSeriesName(std::string_view group, std::string_view series);

/// Plain text form of a value (Go's %v): integers in decimal, shortest
/// floats, true/false, date-times as "2006-01-02 15:04:05.5 -0700 MST".
std::string PlainText(const Value& v);

/// The zone date-times are read in: $TZ when set and known, else the
/// system's zone, else UTC (nullptr).
const date::time_zone* LocalZone();

/// A date-time for the civil time given in `zone` (nullptr: UTC), or with a
/// fixed offset when `fixed_offset` is set.
DateTime MakeDateTime(int y, unsigned mo, unsigned d, int h, int mi, int s, int32_t nanos, const date::time_zone* zone,
                      std::optional<int32_t> fixed_offset = {});
/// A date-time for an instant shown in `zone` (nullptr: UTC).
DateTime DateTimeAt(int64_t unix, int32_t nanos, const date::time_zone* zone);

}  // namespace korvane::chart
