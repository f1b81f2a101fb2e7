/*
 * Runs each classifier over tables of statements paired with the expected answer, then checks one
 * of them again on generated texts. The table loops use EXPECT, so a failing row does not stop the
 * rows after it, and SCOPED_TRACE puts the failing input into the message. IsCommentOnly is a
 * separate scanner from StripSQLComments, so two tests compare both on the same text; a change to
 * the comment rules of one must be made in the other.
 */
#include "query/statement_class.hpp"

#include "query/splitter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/strings.hpp"
#include "query/token_text_for_test.hpp"

namespace korvane::query {
namespace {

struct TextCase {
  std::string in;
  std::string want;
};

TEST(StripSQLCommentsTest, Table) {
  // The rows pin edges of the scanner. "1--x" keeps its dashes because no blank follows them,
  // while "--" at the end of the text is a comment. A backslash escapes the quote in 'a\'--
  // still', so the dashes stay quoted; inside backticks it escapes nothing, so `a\` closes and the
  // comment after it goes.
  const std::vector<TextCase> cases = {
      {"SELECT 1 -- x\n, 2", "SELECT 1  , 2"},
      {"SELECT 1 -- x", "SELECT 1 "},
      {"SELECT 1 # x\n, 2", "SELECT 1  , 2"},
      {"SELECT 1--x", "SELECT 1--x"},
      {"SELECT 1 --", "SELECT 1 "},
      {"SELECT /* a */ 1", "SELECT   1"},
      {"SELECT /* open", "SELECT  "},
      {"SELECT /*/ x */ 1", "SELECT   1"},
      {"SELECT /**/1", "SELECT  1"},
      {"/*!40101 SET NAMES utf8 */", "/*!40101 SET NAMES utf8 */"},
      {"SELECT '-- no', \"# no\", `/* no */`", "SELECT '-- no', \"# no\", `/* no */`"},
      {"SELECT 'a\\'-- still', 1 -- yes", "SELECT 'a\\'-- still', 1 "},
      {"SELECT `a\\` -- c", "SELECT `a\\` "},
      {"SELECT 'it''s' -- c", "SELECT 'it''s' "},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(StripSQLComments(c.in), c.want);
  }
}

TEST(IsCommentOnlyTest, AgreesWithStripping) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"  \n\t", true},
      {"-- x", true},
      {"-- x\n# y\n/* z */", true},
      {"/* unclosed", true},
      {"--x", false},
      {"/*! x */", false},
      {"/*M!100000 x */", true},
      {"'x'", false},
      {"\xC2\xA0/* a */\xE3\x80\x80", true},
      {"/* a */ SELECT", false},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(IsCommentOnly(text), want);
    // The fast test must say what stripping and trimming say.
    EXPECT_EQ(TrimUnicodeSpace(StripSQLComments(text)).empty(), want);
  }
}

TEST(IsSelectLikeTest, Table) {
  // The leading run of letters is compared whole, which is why SELECTED is not SELECT. The long s
  // literal is split in two because a hex escape takes every hex digit that follows, and the "e"
  // of "elect" is one.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"  ((select 1))", true},
      {"(SELECT 1) UNION SELECT 2", true},
      {"with x as (select 1) select * from x", true},
      {"WITH x AS (SELECT 1) UPDATE t SET a=1", false},
      {"WITH x AS (SELECT 1)\nDELETE FROM t", false},
      {"WITH x AS (SELECT 1) INSERT INTO t SELECT * FROM x", false},
      {"with recursive r(n) as (select 1 union all select n+1 from r where n<3) select * from r", true},
      {"WITH x AS (SELECT 'a) UPDATE' AS s) SELECT * FROM x", false},  // the rule does not skip quotes
      {"-- c\nSHOW TABLES", true},
      {"", false},
      {"-- only", false},
      {"describe t", true},
      {"DESC t", true},
      {"EXPLAIN SELECT 1", true},
      {"CALL p()", true},
      {"TABLE t", true},
      {"VALUES (1),(2)", true},
      {"PRAGMA table_info(t)", true},
      {"CHECK TABLE t", true},
      {"CHECKSUM TABLE t", true},
      {"ANALYZE TABLE t", true},
      {"OPTIMIZE TABLE t", true},
      {"REPAIR TABLE t", true},
      {"REPLACE INTO t VALUES (1)", false},
      {"SELECTED", false},
      {"INSERT INTO t VALUES (1)", false},
      {"SET @a = 1", false},
      {"123", false},
      {"/* x */ select 1", true},
      {"/*!40001 SELECT 1 */", true},
      {"/*!40101 SET NAMES utf8 */", false},
      {"\xC5\xBF"
       "elect 1",
       true},  // long s upper-cases to S
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(IsSelectLike(text), want);
  }
}

TEST(StripTrailingLimitTest, Table) {
  // Semicolons are removed only while they touch: " ; ; " loses the last one, then a blank stops
  // the loop, and the one left keeps the LIMIT pattern from reaching the end of the text. "tLIMIT
  // 3" stays because the pattern wants white space before LIMIT.
  const std::vector<TextCase> cases = {
      {"SELECT * FROM t LIMIT 100;", "SELECT * FROM t"},
      {"select * from t limit 10 offset 5 ;;", "select * from t"},
      {"SELECT * FROM t LIMIT 5, 10", "SELECT * FROM t"},
      {"SELECT * FROM t LIMIT 5 ,10", "SELECT * FROM t"},
      {"SELECT * FROM t LIMIT 5 ; ; ", "SELECT * FROM t LIMIT 5 ;"},
      {"SELECT * FROM t LIMIT ?", "SELECT * FROM t LIMIT ?"},
      {"SELECT * FROM t LIMIT 1+1", "SELECT * FROM t LIMIT 1+1"},
      {"SELECT 1 -- x", "SELECT 1"},
      {"SELECT * FROM t /* c */ LIMIT 3 -- tail", "SELECT * FROM t"},
      {"SELECT * FROM tLIMIT 3", "SELECT * FROM tLIMIT 3"},
      {"SELECT * FROM (SELECT 1 LIMIT 1) x", "SELECT * FROM (SELECT 1 LIMIT 1) x"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(StripTrailingLimit(c.in), c.want);
  }
}

TEST(ExecutableTextTest, UnwrapsServerComments) {
  // The opening marker with its digits becomes one space and the content brings its own, hence two
  // in front; the closing marker adds the second one behind.
  EXPECT_EQ(ExecutableText("/*!40101 SET NAMES utf8 */"), "  SET NAMES utf8  ");
  EXPECT_EQ(ExecutableText("/*M!100616 SET x=0 */"), "  SET x=0  ");
  EXPECT_EQ(ExecutableText("/*! DROP TABLE t */ -- c"), "  DROP TABLE t   ");
  EXPECT_EQ(ExecutableText("SELECT '/*!x*/' /* plain */"), "SELECT '/*!x*/'  ");
}

TEST(MayMutateSessionStateTest, Table) {
  // A prefix must end at a word boundary: the backtick in USE`db` ends the word, but the R of USER
  // and the second T of SETTINGS continue it. GET_LOCK is searched for anywhere in the text, so it
  // is found behind SELECT.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"USE db", true},
      {"use\n`db`", true},
      {"USE`db`", true},
      {"SET @a = 1", true},
      {"set names utf8mb4", true},
      {"BEGIN", true},
      {"START TRANSACTION", true},
      {"start   transaction read only", true},
      {"LOCK TABLES t WRITE", true},
      {"CREATE TEMPORARY TABLE x (a INT)", true},
      {"PREPARE s FROM 'SELECT 1'", true},
      {"/*!40101 SET NAMES utf8mb4 */", true},
      {"/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */", true},
      {"/*M!100616 SET NOTE_VERBOSITY=0 */", true},
      {"-- c\nSET x=1", true},
      {"FLUSH TABLES WITH READ LOCK", true},
      {"flush tables t1, t2 with read lock", true},
      {"FLUSH TABLES t FOR EXPORT", true},
      {"SELECT GET_LOCK('job', 10)", true},
      {"select get_lock('job', 10)", true},
      {"FLUSH PRIVILEGES", false},
      {"SELECT 1", false},
      {"SELECT 1 /* SET x */", false},
      {"INSERT INTO settings VALUES (1)", false},
      {"CREATE TABLE t (a INT)", false},
      {"UPDATE t SET a=1", false},
      {"USER()", false},
      {"SETTINGS", false},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(MayMutateSessionState(text), want);
  }
}

TEST(IsShowWarningsTest, Table) {
  EXPECT_TRUE(IsShowWarnings("SHOW WARNINGS"));
  // The comment turns into a space that trimming removes, and only the start of the rest is
  // tested, so a LIMIT may follow.
  EXPECT_TRUE(IsShowWarnings("-- c\n show warnings limit 5"));
  EXPECT_TRUE(IsShowWarnings("SHOW ERRORS"));
  EXPECT_FALSE(IsShowWarnings("SHOW TABLES"));
  EXPECT_FALSE(IsShowWarnings("SELECT 'SHOW WARNINGS'"));
}

}  // namespace
}  // namespace korvane::query

namespace korvane::query {
namespace {

TEST(IsCommentOnlyTest, AgreesWithStrippingOnGeneratedTexts) {
  // "--" and "-- " are separate tokens so that the byte after the dashes can also come from the
  // next token or be absent.
  TokenText gen({" ",    "\n", "\t", "--", "-- ", "-", "#",  "/*", "*/",       "/*!",
                 "/*M!", "*",  "/",  "'",  "\"",  "`", "\\", "x",  "\xC2\xA0", "\xE2\x80\xA8"},
                99);
  for (int round = 0; round < 20000; ++round) {
    // Yields 0 to 11 tokens, so the empty text can occur as well.
    const std::string text = gen.Make(0, 12);
    // ASSERT ends the test at the first mismatch, and PrintToString makes control bytes and odd
    // blanks readable in the message.
    ASSERT_EQ(IsCommentOnly(text), TrimUnicodeSpace(StripSQLComments(text)).empty()) << ::testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace korvane::query
