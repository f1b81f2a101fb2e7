/*
 * Pins how chart SQL is split, stripped of comments, checked and expanded, down to the exact error
 * texts. Two tables drive the larger part: each row goes through ValidateSQL or ExpandMacros, and
 * a code of 0 in a row means success, while another code means the refusal must match in code and
 * message. The plain tests after them cover splitting, stripping, translation keys on errors,
 * column quoting and the text helpers that the chart code shares.
 */
#include "chart/chart_sql.hpp"

#include <gtest/gtest.h>

#include "chart/text.hpp"

namespace korvane::chart {
namespace {

// A valid chart body that the validation cases wrap.
constexpr const char* kOk =
    "SELECT $__timeGroup(ts) AS __time, AVG(v) AS value FROM t WHERE $__timeFilter(ts) "
    "GROUP BY __time";

// One row of the validation table. The name becomes part of the test's name, so it must be unique
// in the table and hold only letters, digits and underscores. The message is not looked at when
// the code is 0.
struct ValidateCase {
  const char* name;
  std::string sql;
  int code;  // 0: accepted
  const char* msg;
};

class ValidateTest : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(ValidateTest, Outcome) {
  const auto& c = GetParam();
  const auto err = ValidateSQL(c.sql);
  if (c.code == 0) {
    // The streamed message is evaluated only when the expectation fails, so an empty result is not
    // dereferenced here.
    EXPECT_FALSE(err.has_value()) << err->msg;
    return;
  }
  // Must be an ASSERT: it leaves the test before the lines below read an error that is not there.
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->http, 400);
  EXPECT_EQ(err->code, c.code);
  EXPECT_EQ(err->msg, c.msg);
}

// A std::string copy of the body, so that the rows can append with + and cut with substr.
// substr(6) drops "SELECT" but keeps the space after it, and substr(7) drops the space too.
const std::string ok = kOk;
constexpr const char* kSingle = "chart sql must be a single SELECT or WITH statement";
constexpr const char* kIntoFile = "INTO OUTFILE/DUMPFILE is not allowed";

// 10804 stands for a wrong statement shape, 10807 for a missing time filter and 10808 for a
// missing time group. MySQL opens a "--" comment only before white space or a control character,
// so in "--x; DELETE" the semicolon is live and two statements result. The INTO check also refuses
// the words inside quotes, but not inside a plain comment. The macro check is the other way round:
// macros that stand only in a comment still count. "exec_comment_hides_verb" is refused because,
// once unwrapped, the statement starts with DELETE.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateTest,
    ::testing::Values(
        ValidateCase{"plain", ok, 0, ""}, ValidateCase{"trailing_semicolon", ok + ";", 0, ""},
        ValidateCase{"comment_lines_before", "-- first\n# second\n/* third */\n" + ok + ";\n-- end", 0, ""},
        ValidateCase{"with_cte", "WITH x AS (SELECT 1) " + ok, 0, ""},
        ValidateCase{"lower_case_select", "select" + ok.substr(6), 0, ""},
        ValidateCase{"unix_macros", "SELECT $__unixTimeGroup(ts, 60) AS __time, 1 FROM t WHERE $__unixTimeFilter(ts)",
                     0, ""},
        ValidateCase{"two_statements", ok + "; SELECT 1", 10804, kSingle},
        ValidateCase{"comments_only", "-- nothing\n/* here */", 10804, kSingle},
        ValidateCase{"empty", "   ", 10804, kSingle},
        ValidateCase{"semicolon_in_single_quotes", ok + " AND x = 'a;b'", 0, ""},
        ValidateCase{"semicolon_in_double_quotes", ok + " AND x = \"a;b\"", 0, ""},
        ValidateCase{"semicolon_in_backticks", ok + " AND `a;b` = 1", 0, ""},
        ValidateCase{"semicolon_in_line_comment", ok + " -- a;b\n", 0, ""},
        ValidateCase{"semicolon_in_block_comment", ok + " /* a;b */", 0, ""},
        ValidateCase{"escaped_quote_keeps_text_open", ok + " AND x = 'it\\'s; fine'", 0, ""},
        ValidateCase{"dashes_before_letter_are_code", ok + " --x; DELETE FROM t", 10804, kSingle},
        ValidateCase{"slash_star_slash_opens_comment", ok + " /*/ ; */", 0, ""},
        ValidateCase{"leading_parenthesis", "(" + ok + ")", 10804, kSingle},
        ValidateCase{"update", "UPDATE t SET a = $__timeGroup(ts) WHERE $__timeFilter(ts)", 10804, kSingle},
        ValidateCase{"into_outfile", ok + " INTO OUTFILE '/tmp/x'", 10804, kIntoFile},
        ValidateCase{"into_dumpfile_lower", ok + " into\n dumpfile '/tmp/x'", 10804, kIntoFile},
        ValidateCase{"into_outfile_in_quotes", ok + " AND x = 'into outfile'", 10804, kIntoFile},
        ValidateCase{"into_outfile_split_by_comment", ok + " INTO/**/OUTFILE '/tmp/x'", 10804, kIntoFile},
        ValidateCase{"into_outfile_in_plain_comment", ok + " /* INTO OUTFILE */", 0, ""},
        ValidateCase{"into_variable", ok + " INTO @v", 0, ""},
        // The server runs the content of executable comments: it is checked like plain text.
        ValidateCase{"into_outfile_in_exec_comment", ok + " /*!50000 INTO OUTFILE '/tmp/x' */", 10804, kIntoFile},
        ValidateCase{"into_outfile_in_mariadb_comment", ok + " /*M!100100 INTO DUMPFILE '/tmp/x' */", 10804, kIntoFile},
        ValidateCase{"statement_in_exec_comment", ok + " /*! ; DELETE FROM t */", 10804, kSingle},
        ValidateCase{"exec_comment_hides_verb", "/*!40000 DELETE FROM t WHERE 1 OR */ " + ok, 10804, kSingle},
        ValidateCase{"exec_comment_hint", "SELECT /*!40001 SQL_NO_CACHE */ " + ok.substr(7), 0, ""},
        ValidateCase{"missing_filter", "SELECT $__timeGroup(ts) AS __time, 1 FROM t", 10807,
                     "chart sql must include $__timeFilter or $__unixTimeFilter"},
        ValidateCase{"missing_group", "SELECT ts AS __time, 1 FROM t WHERE $__timeFilter(ts)", 10808,
                     "chart sql must include $__timeGroup or $__unixTimeGroup"},
        ValidateCase{"macros_in_comment_count", "SELECT ts AS __time, 1 FROM t -- $__timeFilter(ts) $__timeGroup(ts)\n",
                     0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The input has five parts: "-- c\nSELECT 1", an empty one, a blank one, one with only a comment,
// and the last SELECT. Two survive. They keep their comments but lose outer white space, such as
// the final line break, and the semicolons in 'a;b' and after # split nothing.
TEST(SplitSQLStatements, KeepsCommentsAndDropsEmptyParts) {
  const auto s = SplitSQLStatements("-- c\nSELECT 1;; ;\n/* only */;SELECT 'a;b' # x;y\n");
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0], "-- c\nSELECT 1");
  EXPECT_EQ(s[1], "SELECT 'a;b' # x;y");
}

TEST(StripSQLComments, Forms) {
  // One of the two spaces stood before the dashes; the other replaces the comment together with
  // its line break.
  EXPECT_EQ(StripSQLComments("a -- c\nb"), "a  b");
  // A line comment that runs to the end of the text adds no space, whereas the unclosed block
  // comment below does.
  EXPECT_EQ(StripSQLComments("a # c"), "a ");
  EXPECT_EQ(StripSQLComments("a /* c */b"), "a  b");
  EXPECT_EQ(StripSQLComments("a /* unclosed"), "a  ");
  EXPECT_EQ(StripSQLComments("'--x' \"#y\" `/*z*/`"), "'--x' \"#y\" `/*z*/`");
  // The opening marker with its version and the closing marker each turn into one space. With the
  // spaces already in the text that makes three before SET and two after x.
  EXPECT_EQ(StripSQLComments("a /*!40101 SET x */b"), "a   SET x  b");
  // No white space follows the dashes, so this is arithmetic (a minus negative b) and not a
  // comment.
  EXPECT_EQ(StripSQLComments("a--b"), "a--b");
}

// One row of the expansion table. The code comes last with a default of 0, so rows that expect
// success can leave it out.
struct ExpandCase {
  const char* name;
  std::string sql;
  int64_t interval;
  bool force;
  std::string want;  // expanded text, or the error message when code != 0
  int code = 0;
};

class ExpandTest : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(ExpandTest, Outcome) {
  const auto& c = GetParam();
  // The window is the same for every row, which is why 1000 and 2000 turn up in the expected
  // texts.
  const auto r = ExpandMacros(c.sql, 1000, 2000, c.interval, c.force);
  if (c.code == 0) {
    ASSERT_TRUE(r.has_value()) << r.error().msg;
    EXPECT_EQ(*r, c.want);
    return;
  }
  // Streaming *r is sound here: it is evaluated only when the assertion fails, and then r does
  // hold a value.
  ASSERT_FALSE(r.has_value()) << *r;
  EXPECT_EQ(r.error().code, c.code);
  EXPECT_EQ(r.error().msg, c.want);
}

// Shared by the rows whose column is qualified or empty, and by the row with two bad calls, where
// it proves that the first one is reported.
constexpr const char* kSimple = "macro argument must be a simple identifier";

// The window is half open: 1000 is in, 2000 is out, so adjoining windows share no row. A bucket
// floors the time to a multiple of its length: with 3600, a time of 7250 gives 2 * 3600 = 7200. A
// bucket of 86400 goes through DATE() instead, so days start at midnight in the session's time
// zone. An interval of 0 is raised to 1, which keeps the division valid. Forcing the interval
// overrides good buckets, yet a malformed one such as 5x still fails. "$__intervalMs" yields
// "30Ms", since only the known prefix is replaced.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExpandTest,
    ::testing::Values(
        ExpandCase{"time_filter", "$__timeFilter(ts)", 60, false,
                   "`ts` >= FROM_UNIXTIME(1000) AND `ts` < FROM_UNIXTIME(2000)"},
        ExpandCase{"unix_time_filter", "$__unixTimeFilter( ts )", 60, false, "`ts` >= 1000 AND `ts` < 2000"},
        ExpandCase{"group_by_interval", "$__timeGroup(ts)", 60, false,
                   "FROM_UNIXTIME(FLOOR(UNIX_TIMESTAMP(`ts`) / 60) * 60)"},
        ExpandCase{"group_interval_below_one", "$__unixTimeGroup(ts)", 0, false, "FLOOR(`ts` / 1) * 1"},
        ExpandCase{"group_day_interval", "$__timeGroup(ts)", 86400, false, "FROM_UNIXTIME(UNIX_TIMESTAMP(DATE(`ts`)))"},
        ExpandCase{"unix_group_day", "$__unixTimeGroup(ts, 'd')", 60, false,
                   "UNIX_TIMESTAMP(DATE(FROM_UNIXTIME(`ts`)))"},
        ExpandCase{"bucket_quoted_hour", "$__timeGroup(ts, '1H')", 60, false,
                   "FROM_UNIXTIME(FLOOR(UNIX_TIMESTAMP(`ts`) / 3600) * 3600)"},
        ExpandCase{"bucket_number_day", "$__timeGroup(ts, 86400)", 60, false,
                   "FROM_UNIXTIME(UNIX_TIMESTAMP(DATE(`ts`)))"},
        ExpandCase{"bucket_minute", "$__unixTimeGroup(ts, \"min\")", 1, false, "FLOOR(`ts` / 60) * 60"},
        ExpandCase{"bucket_plus_sign", "$__unixTimeGroup(ts, +15)", 1, false, "FLOOR(`ts` / 15) * 15"},
        ExpandCase{"forced_interval_wins", "$__timeGroup(ts, '1H') $__timeGroup(ts, 86400)", 60, true,
                   "FROM_UNIXTIME(FLOOR(UNIX_TIMESTAMP(`ts`) / 60) * 60) "
                   "FROM_UNIXTIME(FLOOR(UNIX_TIMESTAMP(`ts`) / 60) * 60)"},
        ExpandCase{"forced_day", "$__unixTimeGroup(ts, 60)", 86400, true, "UNIX_TIMESTAMP(DATE(FROM_UNIXTIME(`ts`)))"},
        ExpandCase{"backticked_column", "$__unixTimeFilter(`ts`)", 1, false, "`ts` >= 1000 AND `ts` < 2000"},
        ExpandCase{"window_vars", "$__from-$__to/$__interval x$__intervalMs '$__from'", 30, false,
                   "1000-2000/30 x30Ms '1000'"},
        ExpandCase{"macro_in_comment_expanded", "-- $__unixTimeFilter(a)\n", 1, false,
                   "-- `a` >= 1000 AND `a` < 2000\n"},
        ExpandCase{"bucket_zero", "$__timeGroup(ts, 0)", 60, false, "invalid time bucket \"0\"", 10806},
        ExpandCase{"bucket_5x_forced", "$__timeGroup(ts, 5x)", 60, true, "invalid time bucket \"5x\"", 10806},
        ExpandCase{"bucket_m_alone", "$__timeGroup(ts, 'm')", 60, false, "invalid time bucket \"'m'\"", 10806},
        ExpandCase{"bucket_empty", "$__timeGroup(ts, )", 60, false, "invalid time bucket \"\"", 10806},
        ExpandCase{"qualified_column", "$__timeFilter(t.ts)", 60, false, kSimple, 10806},
        ExpandCase{"empty_args", "$__timeGroup()", 60, false, kSimple, 10806},
        ExpandCase{"three_args", "$__timeGroup(ts, 1, 2)", 60, false, "macro takes at most two arguments", 10806},
        ExpandCase{"filter_with_bucket", "$__timeFilter(ts, 60)", 60, false, "$__timeFilter only takes a column name",
                   10806},
        ExpandCase{"unix_filter_with_bucket", "$__unixTimeFilter(ts, 'h')", 60, false,
                   "$__unixTimeFilter only takes a column name", 10806},
        ExpandCase{"wrong_case_macro", "$__timefilter(ts)", 60, false, "unknown macro $__timefilter", 10805},
        ExpandCase{"macro_without_parens", "$__timeGroup AS x", 60, false, "unknown macro $__timeGroup", 10805},
        ExpandCase{"first_failure_wins", "$__timeGroup(a.b) $__timeGroup(ts, 0)", 60, false, kSimple, 10806}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExpandMacros, KeyedErrorsCarryCatalogueKeyAndArgs) {
  // The bucket contains a real tab. The message shows it escaped as \t, while the argument kept
  // for translation holds the raw text, quotes included.
  auto r = ExpandMacros("$__timeGroup(ts, 'x\ty')", 1, 2, 60, false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().key, "invalid_macro_arg");
  EXPECT_EQ(r.error().msg_key, "chart.invalid_time_bucket");
  EXPECT_EQ(r.error().msg, "invalid time bucket \"'x\\ty'\"");
  ASSERT_EQ(r.error().args.size(), 1u);
  EXPECT_EQ(std::get<std::string>(r.error().args[0]), "'x\ty'");

  r = ExpandMacros("$__nope", 1, 2, 60, false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().msg_key, "chart.unknown_macro");
  EXPECT_EQ(r.error().key, "unknown_macro");
}

TEST(QuoteIdent, Forms) {
  // All the backticks around the name are removed, however many there are, and exactly one pair is
  // put back.
  EXPECT_EQ(*QuoteIdent(" ``created_at`` "), "`created_at`");
  EXPECT_EQ(*QuoteIdent("_a1"), "`_a1`");
  EXPECT_FALSE(QuoteIdent("1a").has_value());
  EXPECT_FALSE(QuoteIdent("a`b").has_value());
  // Nothing is left once the backticks are gone, and an empty name is refused.
  EXPECT_FALSE(QuoteIdent("``").has_value());
  EXPECT_FALSE(QuoteIdent("a b").has_value());
}

TEST(Text, TrimSpaceUnicodeAndGoFloat) {
  // U+00A0 is the no-break space and U+3000 the ideographic space; trimming ASCII white space
  // alone would leave both.
  EXPECT_EQ(TrimUnicodeSpace("\u00a0\t x \u3000\n"), "x");
  // These lines sit on both sides of the switch to exponent form: 1e6 has exponent 6 and 123456
  // has 5, 0.0001 has -4 and 0.00001 has -5. The exponent is written with at least two digits.
  EXPECT_EQ(GoFloat(1e6), "1e+06");
  EXPECT_EQ(GoFloat(123456), "123456");
  EXPECT_EQ(GoFloat(0.0001), "0.0001");
  EXPECT_EQ(GoFloat(0.00001), "1e-05");
  EXPECT_EQ(GoFloat(1.5), "1.5");
  EXPECT_EQ(GoFloat(-2.25e-7), "-2.25e-07");
  std::string f32;
  // The float must be formatted at its own precision; widened to double first, 0.1f would print as
  // 0.10000000149011612.
  AppendGoFloat(f32, 0.1f);
  EXPECT_EQ(f32, "0.1");
  double d = 0;
  EXPECT_TRUE(ParseFloat64("1e3", d));
  EXPECT_EQ(d, 1000);
  EXPECT_TRUE(ParseFloat64("-.5", d));
  EXPECT_EQ(d, -0.5);
  // Too small a number is accepted and becomes 0, but too large a number is an error.
  EXPECT_TRUE(ParseFloat64("1e-400", d));
  EXPECT_EQ(d, 0);
  EXPECT_FALSE(ParseFloat64("1e400", d));
  EXPECT_FALSE(ParseFloat64("1.2.3", d));
  // A hexadecimal number needs a binary exponent: 0x10 is refused, while 0x1p4 is 1 * 2^4 = 16.
  EXPECT_FALSE(ParseFloat64("0x10", d));
  EXPECT_TRUE(ParseFloat64("0x1p4", d));
  EXPECT_EQ(d, 16);
  // The byte 0xff cannot occur in UTF-8, so it is written as \xff and not copied into the quoted
  // text.
  EXPECT_EQ(GoQuote("a\"b\\\n\x01\xff"), "\"a\\\"b\\\\\\n\\x01\\xff\"");
}

}  // namespace
}  // namespace korvane::chart
