/*
 * Checks the chart view helpers by their results: how integer text is read, how a requested view
 * is normalised or refused, which point and interval limits come out, and which errors count as a
 * uniqueness failure. The first two tests loop over tables and put each row's input or case name
 * in a SCOPED_TRACE, so a failure shows which row it came from.
 */
#include "chart/chart_view.hpp"

#include <gtest/gtest.h>

#include "base/strings.hpp"

namespace korvane::chart {
namespace {

// The prefix sets the base and reading stops at the first character that does not fit, so "12abc"
// gives 12 and "09" gives 0, as 9 is no octal digit. An underscore may follow a prefix or part two
// digits, but may not be doubled or come first.
TEST(ScanInt64, PathIds) {
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"12", 12},
      {"0x0c", 12},
      {"12abc", 12},
      {"  7", 7},
      {"+5", 5},
      {"-3", -3},
      {"0", 0},
      {"09", 0},
      {"017", 15},
      {"0o17", 15},
      {"0b101", 5},
      {"1_000", 1000},
      {"0x_1f", 31},
      {"1__0", std::nullopt},
      {"_1", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"0x", std::nullopt},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(ScanGoInt64(in), want);
  }
}

TEST(NormalizeChartView, Choices) {
  struct Case {
    const char* name;
    ChartView in;
    bool defaults;
    int code;  // 0 ok
    const char* msg;
    ChartView want;
  };
  // Presets expect from and to cleared to 0; custom keeps 5 and 9, and refuses a from of 0 or one
  // equal to to. The row bad_refresh_first also has an unknown preset and interval, so it pins the
  // order: the refresh error is reported first.
  const Case cases[] = {
      {"defaults", {"", 5, 9, 0, 0}, true, 0, "", {"7d", 0, 0, 86400, 0}},
      {"preset_clears_window", {" 1M ", 5, 9, 60, 30}, false, 0, "", {"1M", 0, 0, 60, 30}},
      {"custom_keeps_window", {"custom", 5, 9, 3600, 5}, false, 0, "", {"custom", 5, 9, 3600, 5}},
      {"custom_from_zero", {"custom", 0, 9, 60, 0}, true, 10811, "from must be less than to", {}},
      {"custom_from_eq_to", {"custom", 9, 9, 60, 0}, true, 10811, "from must be less than to", {}},
      {"bad_refresh_first", {"nope", 0, 0, 7, 15}, true, 10800, "refreshSec must be 0, 5, 10, 30 or 60", {}},
      {"empty_preset_no_defaults", {"", 0, 0, 60, 0}, false, 10800, "invalid time range", {}},
      {"preset_case_counts", {"7D", 0, 0, 60, 0}, true, 10800, "invalid time range", {}},
      {"interval_zero_no_defaults",
       {"7d", 0, 0, 0, 0},
       false,
       10800,
       "interval must be 1, 60, 3600 or 86400 seconds",
       {}},
      {"interval_not_choice", {"7d", 0, 0, 300, 0}, true, 10800, "interval must be 1, 60, 3600 or 86400 seconds", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = NormalizeChartView(c.in, c.defaults);
    if (c.code == 0) {
      ASSERT_TRUE(r.has_value()) << r.error().msg;
      EXPECT_EQ(r->preset, c.want.preset);
      EXPECT_EQ(r->from, c.want.from);
      EXPECT_EQ(r->to, c.want.to);
      EXPECT_EQ(r->interval, c.want.interval);
      EXPECT_EQ(r->refresh, c.want.refresh);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().code, c.code);
      EXPECT_EQ(r.error().msg, c.msg);
    }
  }
}

TEST(RunLimits, PointsAndInterval) {
  EXPECT_EQ(ClampMaxPoints(0), 2000);
  EXPECT_EQ(ClampMaxPoints(-1), 2000);
  EXPECT_EQ(ClampMaxPoints(100000), 5000);
  EXPECT_EQ(ClampMaxPoints(300), 300);
  // 86400 / 2000 is 43.2 and 43 is expected; 1000 / 2000 is below one, where 1 second is the
  // least. A given interval of 7 is kept.
  EXPECT_EQ(IntervalSeconds(0, 86400, 0, 2000), 43);
  EXPECT_EQ(IntervalSeconds(0, 1000, 0, 2000), 1);
  EXPECT_EQ(IntervalSeconds(0, 1000, 7, 2000), 7);
}

TEST(Misc, UniqueErr) {
  const auto sqlite = [](int ext, const char* text) { return Error(ErrorCode::kUnknown, text).WithNative(ext); };
  EXPECT_TRUE(IsUniqueErr(sqlite(2067, "UNIQUE constraint failed: charts.name")));  // SQLITE_CONSTRAINT_UNIQUE
  // 2067 and 1299 share the low byte 19, SQLite's general constraint code, and a NOT NULL failure
  // is expected to count too.
  EXPECT_TRUE(IsUniqueErr(sqlite(1299, "NOT NULL constraint failed")));             // SQLITE_CONSTRAINT_NOTNULL
  EXPECT_FALSE(IsUniqueErr(sqlite(10, "disk I/O error")));
  // The text alone decides nothing.
  EXPECT_FALSE(IsUniqueErr(Error(ErrorCode::kUnknown, "UNIQUE constraint failed: charts.name")));
}

}  // namespace
}  // namespace korvane::chart
