/*
 * Checks and completes a chart's view settings, and works out how coarse its time buckets are.
 * NormalizeChartView returns a corrected copy or the first refusal.
 */
#include "chart/chart_view.hpp"

#include <limits>

#include "chart/text.hpp"

namespace korvane::chart {
namespace {

bool InSet(int64_t v, std::initializer_list<int64_t> set) {
  for (int64_t x : set) {
    if (x == v) return true;
  }
  return false;
}

}  // namespace

ProtoResult<ChartView> NormalizeChartView(ChartView v, bool fill_defaults) {
  if (!InSet(v.refresh, {0, 5, 10, 30, 60})) {
    return std::unexpected(ProtoErrorf(response::codes::kChartInvalidRequest, "refreshSec must be 0, 5, 10, 30 or 60"));
  }
  v.preset = std::string(TrimUnicodeSpace(v.preset));
  if (v.preset.empty() && fill_defaults) v.preset = "7d";
  static constexpr std::string_view kPresets[] = {"1M", "1y", "3M", "3d", "7d", "today", "yesterday"};
  bool known = false;
  for (auto p : kPresets) known = known || v.preset == p;
  if (known) {
    // A named range drops any window sent along with it.
    v.from = 0;
    v.to = 0;
  } else if (v.preset == "custom") {
    // 10 to 20 passes; 20 to 20 and 0 to 20 do not.
    if (!(v.from > 0 && v.from < v.to)) {
      return std::unexpected(ProtoErrorf(response::codes::kChartInvalidTimeRange, "from must be less than to"));
    }
  } else {
    return std::unexpected(ProtoErrorf(response::codes::kChartInvalidRequest, "invalid time range"));
  }
  // Without defaults, 0 stays and is refused below.
  if (v.interval == 0 && fill_defaults) v.interval = 86400;
  if (!InSet(v.interval, {1, 60, 3600, 86400})) {
    return std::unexpected(
        ProtoErrorf(response::codes::kChartInvalidRequest, "interval must be 1, 60, 3600 or 86400 seconds"));
  }
  return v;
}

int64_t ClampMaxPoints(int64_t max_points) {
  if (max_points <= 0) return 2000;
  if (max_points > 5000) return 5000;
  return max_points;
}

// Needs points above 0, which ClampMaxPoints ensures. A day over 2000 points gives 86400 / 2000 =
// 43 seconds.
int64_t IntervalSeconds(int64_t from, int64_t to, int64_t interval, int64_t points) {
  if (interval > 0) return interval;
  const int64_t v = (to - from) / points;
  return v < 1 ? 1 : v;
}

bool IsUniqueErr(const Error& err) {
  constexpr int kSQLiteConstraint = 19;  // SQLITE_CONSTRAINT, the primary code of every constraint failure
  // Extended codes keep the primary code in the low byte: a unique clash is 2067 = 8 * 256 + 19.
  return err.sqlstate().empty() && (err.native() & 0xff) == kSQLiteConstraint;
}

}  // namespace korvane::chart
