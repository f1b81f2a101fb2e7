/*
 * Tests how cells become times, numbers and names, and how rows become wide or long series, with
 * the limits and errors of both shapes. The process zone is set to Berlin during static
 * initialisation, because LocalZone keeps the zone it finds at its first call. Most tests build a
 * flat list of cells, pass it through AssembleCells and compare points through Pts; the parsers
 * are checked with tables of named cases.
 */
#include "chart/series.hpp"

#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

#include <date/tz.h>

namespace korvane::chart {
namespace {

// Local-zone rules only show in a zone away from UTC: fix the process zone
// before anything reads it.
const bool kZoneSet = [] {
  // The last argument overwrites a TZ already set in the environment, so results do not depend on
  // the machine that runs the tests.
  setenv("TZ", "Europe/Berlin", 1);
  return true;
}();

using Cols = std::vector<std::string>;
using Cells = std::vector<Value>;

// The cells are given row by row, so their number should be a multiple of the column count.
// RowsView only refers to them; the caller keeps them alive during the call.
ProtoResult<AssembleResult> AssembleCells(const Cols& cols, const Cells& cells) {
  return Assemble(cols, RowsView{cells, cols.size()});
}

// NaN is not equal to itself, so null points are turned into nullopt before they are compared.
std::vector<std::pair<int64_t, std::optional<double>>> Pts(const Series& s) {
  std::vector<std::pair<int64_t, std::optional<double>>> out;
  for (const auto& p : s.points) {
    out.emplace_back(p.time, std::isnan(p.value) ? std::nullopt : std::optional<double>(p.value));
  }
  return out;
}

TEST(Assemble, ShapeErrors) {
  struct Case {
    const char* name;
    Cols cols;
    Cells cells;
    int code;
    const char* msg;
  };
  // The series_without_value row shows that __SERIES in capitals already selects the long shape,
  // and that a numeric column v does not stand in for __value. In the wide rows a column fails for
  // having no rows, text, dates or only NULL.
  const Case cases[] = {
      {"no_columns", {}, {}, 10809, "result must include __time"},
      {"no_time", {"t", "v"}, {int64_t{1}, int64_t{2}}, 10809, "result must include __time"},
      {"series_without_value",
       {"__time", "__SERIES", "v"},
       {int64_t{1}, "a", int64_t{2}},
       10810,
       "long format requires __series and __value"},
      {"wide_no_rows", {"__time", "v"}, {}, 10810, "wide format requires at least one numeric column"},
      {"wide_text_and_dates",
       {"__time", "name", "d"},
       {int64_t{1}, "abc", DateTimeAt(5, 0, nullptr)},
       10810,
       "wide format requires at least one numeric column"},
      {"wide_all_null",
       {"__time", "v"},
       {int64_t{1}, std::monostate{}, int64_t{2}, std::monostate{}},
       10810,
       "wide format requires at least one numeric column"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = AssembleCells(c.cols, c.cells);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().http, 400);
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().msg, c.msg);
  }
}

TEST(Assemble, WideShape) {
  // __TIME in another case is found, the second __time column is a value
  // column, __value without __series is an ordinary column, rows out of
  // order come back sorted, and a row whose time does not read is skipped.
  const Cols cols{"__TIME", "__time", "__value", "label", "blank"};
  const Cells cells{
      int64_t{300},
      int64_t{9},
      "3.5",
      "x",
      "",
      "nope",
      int64_t{1},
      int64_t{1},
      "y",
      "1",
      int64_t{100},
      int64_t{8},
      std::monostate{},
      "z",
      "7",
      int64_t{200},
      int64_t{7},
      "abc",
      "w",
      "n/a",
  };
  const auto r = AssembleCells(cols, cells);
  ASSERT_TRUE(r.has_value()) << r.error().msg;
  EXPECT_EQ(r->mode, Mode::kWide);
  // Four rows are given; the one with the time "nope" is not counted.
  EXPECT_EQ(r->row_count, 3);
  EXPECT_EQ(r->series_dropped, 0);
  // Of the five columns the first is the time and label is left out, because its first cell "x" is
  // no number.
  ASSERT_EQ(r->series.size(), 3u);
  EXPECT_EQ(r->series[0].name, "__time");
  EXPECT_EQ(r->series[1].name, "__value");
  // A text column whose first non-NULL value is blank counts as numeric.
  EXPECT_EQ(r->series[2].name, "blank");
  using P = std::vector<std::pair<int64_t, std::optional<double>>>;
  // NULL at 100 and "abc" at 200 both become null points rather than gaps, so the series keeps one
  // point for each counted row.
  EXPECT_EQ(Pts(r->series[1]), (P{{100, std::nullopt}, {200, std::nullopt}, {300, 3.5}}));
  EXPECT_EQ(Pts(r->series[2]), (P{{100, 7.0}, {200, std::nullopt}, {300, std::nullopt}}));
}

TEST(Assemble, WideSeriesLimit) {
  Cols cols{"__time"};
  Cells cells{int64_t{1}};
  // Makes c0 to c400, one column more than the limit. The columns are kept from the left, so c400
  // is the one dropped.
  for (int i = 0; i < 401; ++i) {
    cols.push_back("c" + std::to_string(i));
    cells.emplace_back(int64_t{i});
  }
  const auto r = AssembleCells(cols, cells);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->series.size(), 400u);
  EXPECT_EQ(r->series_dropped, 1);
  EXPECT_EQ(r->series.back().name, "c399");
}

TEST(Assemble, LongShape) {
  const Cols cols{"__time", "__Series", "__VALUE"};
  const Cells cells{
      int64_t{20}, "b",        "2",        int64_t{10},      " a ",      int64_t{1}, int64_t{5},
      "a",         0.5,        int64_t{6}, std::monostate{}, int64_t{3}, int64_t{7}, "",
      int64_t{4},  int64_t{8}, "a",        std::monostate{},  // NULL value: skipped, not counted
      int64_t{9},  "a",        "text",                        // text value: skipped, not counted
      int64_t{9},  "a",        " ",                           // blank value: skipped, not counted
      "bad",       "a",        int64_t{1},                    // unreadable time: skipped
  };
  const auto r = AssembleCells(cols, cells);
  ASSERT_TRUE(r.has_value()) << r.error().msg;
  EXPECT_EQ(r->mode, Mode::kLong);
  // Counted are the rows at 20, 10, 5, 6 and 7. The two whose series cell is NULL or empty count
  // as well, under placeholder names.
  EXPECT_EQ(r->row_count, 5);
  ASSERT_EQ(r->series.size(), 4u);
  // The series follow the order of first appearance, not the alphabet.
  EXPECT_EQ(r->series[0].name, "b");
  EXPECT_EQ(r->series[1].name, "a");
  EXPECT_EQ(r->series[2].name, "(null)");
  EXPECT_EQ(r->series[3].name, "(empty)");
  using P = std::vector<std::pair<int64_t, std::optional<double>>>;
  // " a " and "a" are one series because names are trimmed. The row at 10 comes before the row at
  // 5 in the input, so this also checks the sorting.
  EXPECT_EQ(Pts(r->series[1]), (P{{5, 0.5}, {10, 1.0}}));
}

TEST(Assemble, LongGroupNames) {
  const Cols cols{"__time", "__group", "__series", "__value"};
  const Cells cells{
      int64_t{1},       "web", std::monostate{}, int64_t{1}, int64_t{1}, "web",    "5xx",      int64_t{2}, int64_t{1},
      std::monostate{}, "4xx", int64_t{3},       int64_t{1}, " ",        "(null)", int64_t{4},
  };
  const auto r = AssembleCells(cols, cells);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->series.size(), 4u);
  // A NULL series leaves the group name alone, without a separator.
  EXPECT_EQ(r->series[0].name, "web");
  EXPECT_EQ(r->series[1].name, "web \u00b7 5xx");
  EXPECT_EQ(r->series[2].name, "4xx");
  // The group is blank and the series is the text "(null)". Both are placeholders, so the series
  // part is returned.
  EXPECT_EQ(r->series[3].name, "(null)");
}

TEST(Assemble, LongSeriesLimitCountsDroppedNamesOnce) {
  const Cols cols{"__time", "__series", "__value"};
  Cells cells;
  for (int i = 0; i < 405; ++i) {
    // The names s0 to s399 fill the limit with one row each; s400 to s404 come three times each,
    // with falling times.
    for (int k = 0; k < (i >= 400 ? 3 : 1); ++k) {
      cells.emplace_back(int64_t{100 - k});
      cells.emplace_back("s" + std::to_string(i));
      cells.emplace_back(int64_t{k});
    }
  }
  const auto r = AssembleCells(cols, cells);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->series.size(), 400u);
  EXPECT_EQ(r->series_dropped, 5);
  // The 15 rows of the five dropped series are counted although their points are not kept, while
  // series_dropped counts names and stays at 5.
  EXPECT_EQ(r->row_count, 400 + 5 * 3);
}

TEST(ScanLimit, ByMode) {
  EXPECT_EQ(ScanLimit(Mode::kWide, 2000), 2000);
  EXPECT_EQ(ScanLimit(Mode::kLong, 100), 40000);
  // 5000 * 400 would be 2000000, so the cap on rows applies.
  EXPECT_EQ(ScanLimit(Mode::kLong, 5000), 200000);
  EXPECT_EQ(DetectMode(Cols{"__time", "__sErIeS"}), Mode::kLong);
  EXPECT_EQ(DetectMode(Cols{"__time", "__value"}), Mode::kWide);
}

// Works out the expected instant with a zone looked up by name, so the expected values do not rely
// on LocalZone.
int64_t Berlin(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  const auto* z = date::locate_zone("Europe/Berlin");
  return MakeDateTime(y, mo, d, h, mi, s, 0, z).unix;
}

TEST(ParseUnix, Cells) {
  // A null zone would mean UTC, and the local-time cases below would then fail for a reason hard
  // to see; this stops the test first.
  ASSERT_NE(LocalZone(), nullptr);
  EXPECT_EQ(LocalZone()->name(), "Europe/Berlin");
  struct Case {
    const char* name;
    Value v;
    std::optional<int64_t> want;
  };
  // The threshold itself stays in seconds and only larger values are scaled. 1705314030 is
  // 10:20:30 UTC, so the same clock time at +02:00 lies 7200 seconds earlier, and its fraction is
  // dropped. The January and July texts cover both winter and summer time.
  const Case cases[] = {
      {"null", std::monostate{}, std::nullopt},
      {"millis", int64_t{1'700'000'000'000}, 1'700'000'000},
      {"threshold_stays_seconds", int64_t{1'000'000'000'000}, 1'000'000'000'000},
      {"negative", int64_t{-5}, -5},
      {"uint_millis", uint64_t{18'000'000'000'000'000'000u}, 18'000'000'000'000'000},
      {"double_truncated", -1.9, -1},
      {"double_nan", std::nan(""), std::nullopt},
      {"double_huge", 1e300, std::nullopt},
      {"float32_text_form", 1.5e9f, 1'500'000'000},
      {"bool", true, std::nullopt},
      {"decimal_int", Decimal{"1700000000123"}, 1'700'000'000},
      {"decimal_frac", Decimal{"12.9"}, 12},
      {"decimal_bad", Decimal{"x"}, std::nullopt},
      {"datetime", DateTimeAt(42, 0, nullptr), 42},
      {"datetime_zero", DateTime{.unix = -62135596800, .nanos = 0, .offset = 0, .abbrev = "UTC", .zero = true},
       std::nullopt},
      {"text_int", " 1700000000000 ", 1'700'000'000},
      {"text_float", "1.7e9", 1'700'000'000},
      {"text_inf", "Inf", std::nullopt},
      {"text_blank", "  ", std::nullopt},
      {"text_space_nine_digit_fraction", "2024-01-15 10:20:30.123456789", Berlin(2024, 1, 15, 10, 20, 30)},
      {"text_millis_fraction", "2024-07-15 10:20:30.123", Berlin(2024, 7, 15, 10, 20, 30)},
      {"text_one_digit_hour", "2024-01-15 1:02:03", Berlin(2024, 1, 15, 1, 2, 3)},
      {"text_t_local", "2024-01-15T10:20:30", Berlin(2024, 1, 15, 10, 20, 30)},
      {"text_t_zulu", "2024-01-15T10:20:30Z", 1705314030},
      {"text_t_offset", "2024-01-15T10:20:30.5+02:00", 1705314030 - 7200},
      {"text_space_zulu", "2024-01-15 10:20:30Z", std::nullopt},
      {"text_date", "2024-01-15", Berlin(2024, 1, 15, 0, 0, 0)},
      {"text_bad_day", "2023-02-29", std::nullopt},
      {"text_bad_hour", "2024-01-15 24:00:00", std::nullopt},
      {"text_words", "yesterday", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseUnix(c.v), c.want);
  }
}

TEST(ParseNumber, Cells) {
  using N = std::optional<std::optional<double>>;
  // The outer optional is set and the inner one is empty, which is how null or blank differs from
  // std::nullopt, the mark for "not a number".
  const N null_ok = std::optional<double>();
  struct Case {
    const char* name;
    Value v;
    N want;
  };
  // Blank text is null but an empty Decimal is an error, and values that are not finite are
  // refused in each form they come in: float, double and text.
  const Case cases[] = {
      {"null", std::monostate{}, null_ok},
      {"bool", true, 1.0},
      {"int", int64_t{-3}, -3.0},
      {"uint", uint64_t{7}, 7.0},
      {"float32", 0.5f, 0.5},
      {"double_inf", double(INFINITY), std::nullopt},
      {"float32_nan", std::nanf(""), std::nullopt},
      {"decimal", Decimal{"12.50"}, 12.5},
      {"decimal_bad", Decimal{""}, std::nullopt},
      {"text_blank", " \t", null_ok},
      {"text_exp", " 1e3 ", 1000.0},
      {"text_overflow", "1e999", std::nullopt},
      {"text_nan", "NaN", std::nullopt},
      {"text_word", "12abc", std::nullopt},
      {"datetime", DateTimeAt(1, 0, nullptr), std::nullopt},
      {"other", OtherValue{"2.5"}, 2.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseNumber(c.v), c.want);
  }
}

TEST(SeriesName, Forms) {
  EXPECT_EQ(SeriesName(std::monostate{}), "(null)");
  EXPECT_EQ(SeriesName(std::string(" \t")), "(empty)");
  EXPECT_EQ(SeriesName(int64_t{-12}), "-12");
  // A double goes through GoFloat, which writes a million with an exponent; the int64 case above
  // stays plain decimal.
  EXPECT_EQ(SeriesName(1e6), "1e+06");
  EXPECT_EQ(SeriesName(0.25), "0.25");
  EXPECT_EQ(SeriesName(false), "false");
  const auto* z = date::locate_zone("Europe/Berlin");
  // 10:20:30 UTC is shown as 11:20:30 in winter and 12:20:30 in summer. The fraction loses its
  // trailing zeros, and is left out when nanos is 0.
  EXPECT_EQ(SeriesName(DateTimeAt(1705314030, 500000000, z)), "2024-01-15 11:20:30.5 +0100 CET");
  EXPECT_EQ(SeriesName(DateTimeAt(1721038830, 0, z)), "2024-07-15 12:20:30 +0200 CEST");
  // The placeholder is recognised although it has spaces around it, because both parts are trimmed
  // before they are compared.
  EXPECT_EQ(JoinSeriesName(" (empty) ", "x"), "x");
  EXPECT_EQ(JoinSeriesName("g", ""), "g");
}

}  // namespace
}  // namespace korvane::chart
