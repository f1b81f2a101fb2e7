#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chart/proto_error.hpp"

namespace korvane::chart {

/// Stored when a new chart comes without SQL.
inline constexpr std::string_view kDefaultChartSQL =
    "SELECT\n"
    "  $__timeGroup(created_at) AS __time,\n"
    "  AVG(value) AS value\n"
    "FROM table_name\n"
    "WHERE $__timeFilter(created_at)\n"
    "GROUP BY __time\n"
    "ORDER BY __time";

/// The view settings of a chart.
struct ChartView {
  std::string preset;
  int64_t from = 0;
  int64_t to = 0;
  int64_t interval = 0;
  int64_t refresh = 0;
};

/// Checks refresh, preset (with its window) and interval against the
/// choices; with `fill_defaults` an empty preset becomes "7d" and an
/// interval of 0 becomes 86400.
[[nodiscard]] ProtoResult<ChartView> NormalizeChartView(ChartView v, bool fill_defaults);

/// 2000 for 0 or less, 5000 above 5000.
int64_t ClampMaxPoints(int64_t max_points);
/// The request's interval when positive, else (to - from) / points, at least 1.
int64_t IntervalSeconds(int64_t from, int64_t to, int64_t interval, int64_t points);

/// True for a failed SQLite constraint (the unique name index among them),
/// read from the error's result code.
bool IsUniqueErr(const Error& err);

}  // namespace korvane::chart
