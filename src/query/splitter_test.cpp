/*
 * Runs scripts through the splitter and compares the statements that come out with expected lists,
 * their offsets with the text, and their positions with known lines and columns. A table of named
 * scripts covers the quoting, comment and DELIMITER rules; single tests cover ownership of the
 * text, early stop and raw bytes. ReferenceSplit then applies the same rules with one flag per
 * state and a string buffer, and generated scripts must give equal results from both. It calls
 * MatchDelimiterDirective, TrimUnicodeSpace and IsCommentOnly just as the splitter does, so those
 * shared helpers are pinned by the tables and direct checks, not by that comparison.
 */
#include "query/splitter.hpp"
#include "query/statement_class.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/strings.hpp"
#include "query/token_text_for_test.hpp"

namespace korvane::query {
namespace {

// One row of the table. `name` becomes part of a gtest name, so it may hold only letters, digits
// and underscores. `want` lists the statements in script order, trimmed and without their
// delimiter; an empty list means that nothing is emitted.
struct SplitCase {
  const char* name;
  std::string script;
  bool mysql;
  std::vector<std::string> want;
};

constexpr bool kMySQL = true;
constexpr bool kSQLite = false;

// Some rows are easy to misread. In "backslash_plain_sqlite" the quote after the backslash closes
// the text, so the first ";" splits; the quote after "b" then opens new text that hides the second
// ";" up to the end. In "directive_splits_statement" a column called delimiter at a line start
// counts as a directive: "SELECT a," is flushed, "FROM" becomes the delimiter and the rest of the
// line is dropped. "hash_only_statement_sqlite_dropped" is split at ";" as plain text, and the
// comment-only test, which takes no mode, then discards it.
std::vector<SplitCase> Cases() {
  return {
      {"two_statements", "SELECT 1; SELECT 2;", kMySQL, {"SELECT 1", "SELECT 2"}},
      {"only_delimiters", ";;; \n ;", kMySQL, {}},
      {"empty_script", "", kMySQL, {}},
      {"no_trailing_delimiter", "SELECT 1;\nSELECT 2", kMySQL, {"SELECT 1", "SELECT 2"}},
      {"semicolons_in_quotes",
       "SELECT ';' AS a; SELECT `a;b` FROM t",
       kMySQL,
       {"SELECT ';' AS a", "SELECT `a;b` FROM t"}},
      {"semicolon_in_double_quotes", "SELECT \"x;y\"; SELECT 2", kSQLite, {"SELECT \"x;y\"", "SELECT 2"}},
      {"doubled_single_quote", "SELECT 'it''s'; SELECT 2", kMySQL, {"SELECT 'it''s'", "SELECT 2"}},
      {"doubled_double_quote", "SELECT \"a\"\";\"; SELECT 2", kMySQL, {"SELECT \"a\"\";\"", "SELECT 2"}},
      {"backslash_escape_mysql", "SELECT 'a\\';b'; SELECT 2", kMySQL, {"SELECT 'a\\';b'", "SELECT 2"}},
      {"backslash_plain_sqlite", "SELECT 'a\\';b'; SELECT 2", kSQLite, {"SELECT 'a\\'", "b'; SELECT 2"}},
      {"backslash_escape_in_double_quotes", "SELECT \"a\\\";b\"; SELECT 2", kMySQL, {"SELECT \"a\\\";b\"", "SELECT 2"}},
      {"backslash_plain_in_backticks", "SELECT `a\\`; SELECT 2", kMySQL, {"SELECT `a\\`", "SELECT 2"}},
      {"escaped_backslash_then_quote", "SELECT 'a\\\\'; SELECT 2", kMySQL, {"SELECT 'a\\\\'", "SELECT 2"}},
      {"doubled_backtick_stays_open", "SELECT `a``;b`; SELECT 2", kMySQL, {"SELECT `a``;b`", "SELECT 2"}},
      {"quotes_inside_other_quotes",
       "SELECT \"it's\", 'say \"x;\"'; SELECT 2",
       kMySQL,
       {"SELECT \"it's\", 'say \"x;\"'", "SELECT 2"}},
      {"leading_line_comment_dropped", "-- header\nSELECT 1;", kMySQL, {"SELECT 1"}},
      {"several_leading_comment_lines", "-- a\n  -- b\n# c\nSELECT 1;", kMySQL, {"SELECT 1"}},
      {"inner_line_comment_stays", "SELECT 1 -- note\n, 2;", kMySQL, {"SELECT 1 -- note\n, 2"}},
      {"leading_block_comment_stays", "/* hdr */ SELECT 1;", kMySQL, {"/* hdr */ SELECT 1"}},
      {"trailing_comment_dropped", "SELECT 1; -- end", kMySQL, {"SELECT 1"}},
      {"dashes_before_letter_no_comment", "SELECT 1--x;", kMySQL, {"SELECT 1--x"}},
      {"dashes_before_newline_comment", "SELECT 1 --\n;", kMySQL, {"SELECT 1 --"}},
      {"dashes_at_script_end", "SELECT 1 --", kMySQL, {"SELECT 1 --"}},
      {"dash_comment_hides_delimiter", "SELECT 1 -- a;b\n, 2;", kMySQL, {"SELECT 1 -- a;b\n, 2"}},
      {"dash_comment_with_tab", "SELECT 1 --\tx;y\n;", kMySQL, {"SELECT 1 --\tx;y"}},
      {"hash_comment_mysql", "# note\nSELECT 1;", kMySQL, {"SELECT 1"}},
      {"hash_hides_delimiter_mysql", "SELECT 1 # x;\n;", kMySQL, {"SELECT 1 # x;"}},
      {"hash_plain_sqlite", "SELECT 1 # x;", kSQLite, {"SELECT 1 # x"}},
      {"hash_only_statement_sqlite_dropped", "# x;", kSQLite, {}},
      {"block_comment_hides_delimiter", "SELECT /* a;b */ 1; SELECT 2", kMySQL, {"SELECT /* a;b */ 1", "SELECT 2"}},
      {"block_comment_quote_inside", "SELECT /* it's */ 1; SELECT 2", kMySQL, {"SELECT /* it's */ 1", "SELECT 2"}},
      {"block_comment_slash_star_slash", "SELECT /*/ ; */ 1; SELECT 2", kMySQL, {"SELECT /*/ ; */ 1", "SELECT 2"}},
      {"block_comment_empty", "SELECT /**/ 1; SELECT 2", kMySQL, {"SELECT /**/ 1", "SELECT 2"}},
      {"executable_comment_kept_mysql", "/*!40101 SET NAMES utf8mb4 */;", kMySQL, {"/*!40101 SET NAMES utf8mb4 */"}},
      {"executable_comment_kept_sqlite", "/*!40101 SET NAMES utf8mb4 */;", kSQLite, {"/*!40101 SET NAMES utf8mb4 */"}},
      {"executable_comment_hides_delimiter", "/*!50003 SET a=1; */;", kMySQL, {"/*!50003 SET a=1; */"}},
      {"block_only_comment_dropped", "/* only a comment */;", kMySQL, {}},
      {"mariadb_executable_comment_only", "/*M!100616 SET NOTE_VERBOSITY=0 */;\nSELECT 1;", kMySQL, {"SELECT 1"}},
      {"procedure_with_delimiter",
       "DELIMITER $$\nCREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END$$\nDELIMITER ;\nSELECT 3;",
       kMySQL,
       {"CREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END", "SELECT 3"}},
      {"delimiter_in_sqlite_mode", "DELIMITER //\nSELECT 1; SELECT 2//\n", kSQLite, {"SELECT 1; SELECT 2"}},
      {"indented_lower_directive", "  delimiter //\nSELECT 1//", kMySQL, {"SELECT 1"}},
      {"mixed_case_directive", "Delimiter ;;\nSELECT 1;;SELECT 2;;", kMySQL, {"SELECT 1", "SELECT 2"}},
      {"directive_with_tab", "DELIMITER\t$$\nSELECT 1$$", kMySQL, {"SELECT 1"}},
      {"directive_rest_of_line_dropped", "DELIMITER $$ -- switch\nSELECT 1$$", kMySQL, {"SELECT 1"}},
      {"directive_at_script_end", "SELECT 1;\nDELIMITER $$", kMySQL, {"SELECT 1"}},
      {"directive_ends_open_statement", "SELECT 1\nDELIMITER $$\nSELECT 2$$", kMySQL, {"SELECT 1", "SELECT 2"}},
      {"delimiter_word_then_newline", "DELIMITER\n;", kMySQL, {"DELIMITER"}},
      {"delimiter_word_then_blanks_at_end", "SELECT 1;\nDELIMITER  ", kMySQL, {"SELECT 1", "DELIMITER"}},
      {"delimiters_is_text", "DELIMITERS $$;", kMySQL, {"DELIMITERS $$"}},
      {"directive_after_text", "SELECT 1 DELIMITER $$", kMySQL, {"SELECT 1 DELIMITER $$"}},
      {"directive_after_quoted_newline", "SELECT 'a\nb' DELIMITER $$", kMySQL, {"SELECT 'a\nb' DELIMITER $$"}},
      {"directive_after_comment_newline", "/* a\nb */ DELIMITER $$", kMySQL, {"/* a\nb */ DELIMITER $$"}},
      {"directive_inside_quotes_ignored",
       "SELECT 'x\nDELIMITER $$\n'; SELECT 2",
       kMySQL,
       {"SELECT 'x\nDELIMITER $$\n'", "SELECT 2"}},
      {"directive_after_line_comment", "SELECT 1; -- x\nDELIMITER $$\nSELECT 2$$", kMySQL, {"SELECT 1", "SELECT 2"}},
      {"directive_splits_statement", "SELECT a,\ndelimiter FROM t;", kMySQL, {"SELECT a,"}},
      {"multi_char_delimiter_partial", "DELIMITER $$\nSELECT '$' $ 1$$", kMySQL, {"SELECT '$' $ 1"}},
      {"delimiter_case_sensitive", "DELIMITER GO\nSELECT 1 go 2GO", kMySQL, {"SELECT 1 go 2"}},
      {"delimiter_longer_than_rest", "DELIMITER $$$\nSELECT 1$$", kMySQL, {"SELECT 1$$"}},
      {"open_quote_at_end", "SELECT 1; SELECT 'abc", kMySQL, {"SELECT 1", "SELECT 'abc"}},
      {"open_block_comment_at_end", "SELECT 1 /* ; x", kMySQL, {"SELECT 1 /* ; x"}},
      {"unicode_trim", "\xE3\x80\x80SELECT 1\xC2\xA0;", kMySQL, {"SELECT 1"}},
      {"unicode_text_kept",
       "SELECT '\xC3\xA9;\xE2\x82\xAC'; SELECT 2",
       kMySQL,
       {"SELECT '\xC3\xA9;\xE2\x82\xAC'", "SELECT 2"}},
      {"crlf_lines", "-- c\r\nSELECT 1;\r\nDELIMITER $$\r\nSELECT 2$$", kMySQL, {"SELECT 1", "SELECT 2"}},
      {"dump_like",
       "-- MySQL dump\n/*!40101 SET @OLD=@@X */;\n\n--\n-- Table `t`\n--\n\nDROP TABLE IF EXISTS `t`;\n"
       "INSERT INTO `t` VALUES (1,'a;b\\'c','x -- y'),(2,'/* no */','#');\n",
       kMySQL,
       {"/*!40101 SET @OLD=@@X */", "DROP TABLE IF EXISTS `t`",
        "INSERT INTO `t` VALUES (1,'a;b\\'c','x -- y'),(2,'/* no */','#')"}},
  };
}

class SplitTableTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTableTest, Splits) {
  const SplitCase& c = GetParam();
  const SplitResult r = SplitSQLStatements(c.script, c.mysql);
  EXPECT_EQ(r.Texts(), c.want);
  // Every statement is a span of the script at its recorded offset.
  for (const Statement& st : r.Statements()) {
    // ASSERT leaves the test at an out-of-range span, before substr below is asked for it.
    ASSERT_LE(st.offset + st.text.size(), r.Text().size());
    EXPECT_EQ(r.Text().substr(st.offset, st.text.size()), st.text);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitTableTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<SplitCase>& info) {
                           // The suffix keeps names unique if a script is listed under the same
                           // name in both modes, since gtest rejects duplicate names.
                           return std::string(info.param.name) + (info.param.mysql ? "" : "_sqlite");
                         });

TEST(SplitTest, ValidScriptIsNotCopied) {
  const std::string script = "SELECT 1;\nSELECT 2;";
  const SplitResult r = SplitSQLStatements(script, true);
  ASSERT_EQ(r.size(), 2u);
  // Equal pointers, not just equal bytes, show that the result refers to the caller's string. That
  // string must therefore outlive `r`.
  EXPECT_EQ(r.Text().data(), script.data());
  // The first delimiter is byte 8, so the second raw span starts at the newline, byte 9. Trimming
  // moves the start to byte 10, and the offset has to follow the trimmed text.
  EXPECT_EQ(r[1].text.data(), script.data() + 10);
  EXPECT_EQ(r[1].offset, 10u);
}

TEST(SplitTest, InvalidUtf8BecomesReplacementCharacter) {
  // A lone continuation byte, a truncated sequence and an overlong form: one
  // U+FFFD per invalid byte, the rest copied unchanged.
  const std::string script = "SELECT '\x80' ;SELECT '\xE2\x82';SELECT '\xC0\xAF\xC3\xA9'";
  SplitResult r = SplitSQLStatements(script, true);
  // The counts are 1, 2 and 2: the lone 0x80 gives one replacement, 0xE2 0x82 gives two because
  // the closing quote cuts the sequence short, and 0xC0 0xAF gives two. The valid 0xC3 0xA9 right
  // after them is kept.
  EXPECT_EQ(r.Texts(), (std::vector<std::string>{"SELECT '\xEF\xBF\xBD'", "SELECT '\xEF\xBF\xBD\xEF\xBF\xBD'",
                                                 "SELECT '\xEF\xBF\xBD\xEF\xBF\xBD\xC3\xA9'"}));
  // The spans point into the result's own copy, which survives a move.
  SplitResult moved = std::move(r);
  // From here only `moved` is read. The move hands over the pointer to the heap string, so the
  // address that the spans hold does not change.
  EXPECT_EQ(moved[0].text, "SELECT '\xEF\xBF\xBD'");
  EXPECT_EQ(moved.Text().substr(moved[2].offset, moved[2].text.size()), moved[2].text);
}

TEST(SplitTest, PositionsMapBackToLines) {
  const std::string script = "-- a\nSELECT 1;\n\n  SELECT\n 2;";
  const SplitResult r = SplitSQLStatements(script, true);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r.PositionOf(0).line, 2u);
  EXPECT_EQ(r.PositionOf(0).column, 1u);
  EXPECT_EQ(r.PositionOf(1).line, 4u);
  EXPECT_EQ(r.PositionOf(1).column, 3u);
}

TEST(SplitTest, ForEachStatementStopsWhenAsked) {
  std::vector<std::string> seen;
  // The lambda is converted to a temporary std::function that lives until the call returns, which
  // is as long as the splitter's reference to it is used.
  ForEachStatement("SELECT 1; SELECT 2; SELECT 3", true, [&](const Statement& st) {
    seen.emplace_back(st.text);
    // Counted after the push, so the second statement is still delivered and then answers false.
    // The third has no delimiter and would come from the flush at the end of the script, so this
    // also shows that a stop skips that flush.
    return seen.size() < 2;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"SELECT 1", "SELECT 2"}));
}

TEST(SplitTest, ManyLineCommentsInsideOneStatementStayLinear) {
  // Each comment end re-tests the buffer only until it is known to hold code.
  std::string script = "SELECT 1";
  // Each turn adds 9 bytes, about 1.8 MB in all. The first comment end finds "SELECT 1" in the
  // buffer and sets buffer_has_code_; the other 199999 skip the scan from the statement's start,
  // which would otherwise grow with each comment.
  for (int i = 0; i < 200000; ++i) script += "\n-- c\n, 1";
  script += ";";
  const SplitResult r = SplitSQLStatements(script, true);
  ASSERT_EQ(r.size(), 1u);
  // Comments inside a statement stay in its text, so only the final ";" is missing.
  EXPECT_EQ(r[0].text.size(), script.size() - 1);
}

// `delimiter` and `next` are compared only when `found` is true; the other rows hold fillers
// there.
struct DirectiveCase {
  const char* name;
  std::string text;
  size_t start;
  bool found;
  std::string delimiter;
  size_t next;
};

TEST(MatchDelimiterDirectiveTest, Table) {
  // `next` is the byte after the line's newline, or the text size if there is none. In "plain" the
  // word takes bytes 0 to 8, the blank 9, "$$" 10 and 11 and the newline 12, so `next` is 13.
  // "at_offset" has no newline and gives 15, the size. "only_blanks" fails because the skip over
  // blanks stops at the newline and never takes a delimiter from the following line.
  const std::vector<DirectiveCase> cases = {
      {"plain", "DELIMITER $$\nX", 0, true, "$$", 13},
      {"at_offset", "ab\nDELIMITER //", 3, true, "//", 15},
      {"spaces_and_tabs", "delimiter \t ;;  x\n", 0, true, ";;", 18},
      {"too_short", "DELIMITER", 0, false, "", 0},
      {"no_blank_after_word", "DELIMITER$$", 0, false, "", 0},
      {"only_blanks", "DELIMITER   \n$$", 0, false, "", 0},
      {"other_word", "DELIMITED $$", 0, false, "", 0},
      {"upper_lower_mix", "dElImItEr x", 0, true, "x", 11},
  };
  for (const DirectiveCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto d = MatchDelimiterDirective(c.text, c.start);
    ASSERT_EQ(d.has_value(), c.found);
    if (d) {
      EXPECT_EQ(d->delimiter, c.delimiter);
      EXPECT_EQ(d->next, c.next);
    }
  }
}

TEST(Utf8Test, ValidityAndTrim) {
  EXPECT_TRUE(ValidUtf8("plain ascii text longer than eight bytes"));
  EXPECT_TRUE(ValidUtf8("\xF0\x9F\x98\x80 \xE2\x82\xAC"));
  EXPECT_FALSE(ValidUtf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(ValidUtf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  // The literal is cut after \xFF because "b" is a hex digit and would be read as part of the
  // escape.
  EXPECT_EQ(SanitizeUtf8("a\xFF"
                         "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(TrimUnicodeSpace(" \t\xE2\x80\xA8x y\xE2\x80\x89\n"), "x y");
  // The euro sign starts with 0xE2, as do the two Unicode spaces trimmed in the check before, so
  // trimming has to look at whole sequences and not at the lead byte.
  EXPECT_EQ(TrimUnicodeSpace("\xE2\x82\xAC"), "\xE2\x82\xAC");
}

}  // namespace
}  // namespace korvane::query

namespace korvane::query {
namespace {

// A literal, unoptimised reading of the splitting rules, one code point
// (here: byte) at a time with a string buffer, to check the fast splitter
// against on generated scripts.
std::vector<std::string> ReferenceSplit(const std::string& s, bool mysql) {
  std::vector<std::string> out;
  std::string buf;
  std::string delim = ";";
  // At most one of these five flags is set at a time: each opens only while the others are clear.
  bool in_single = false, in_double = false, in_bt = false, in_line = false, in_block = false;
  bool escape = false, at_line_start = true;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  // `t` is an owned copy because the trimmed view points into `buf`, which is cleared next.
  // Clearing comes before the test so that dropped text does not leak into the next statement.
  const auto flush = [&] {
    std::string t(TrimUnicodeSpace(buf));
    buf.clear();
    if (!t.empty() && !IsCommentOnly(t)) out.push_back(t);
  };
  const size_t n = s.size();
  for (size_t i = 0; i < n; ++i) {
    const char r = s[i];
    const bool quoted = in_single || in_double || in_bt;
    // Leading blanks leave at_line_start set, so an indented directive still counts. The first
    // other byte clears it and then goes on through the checks below.
    if (at_line_start && !quoted && !in_line && !in_block) {
      if (blank(r)) {
        buf.push_back(r);
        continue;
      }
      if (auto d = MatchDelimiterDirective(s, i)) {
        flush();
        delim = std::string(d->delimiter);
        // The loop's ++i makes up for the -1. at_line_start stays true, so a directive on the very
        // next line is recognised too.
        i = d->next - 1;
        continue;
      }
      at_line_start = false;
    }
    if (in_line) {
      buf.push_back(r);
      if (r == '\n') {
        in_line = false;
        at_line_start = true;
        // Tests the whole buffer at each comment end, without the splitter's memo. Blanks and
        // earlier comments go with it, while "SELECT 1 -- note\n" stays.
        if (IsCommentOnly(buf)) buf.clear();
      }
      continue;
    }
    if (in_block) {
      buf.push_back(r);
      if (r == '*' && i + 1 < n && s[i + 1] == '/') {
        buf.push_back('/');
        ++i;
        in_block = false;
      }
      continue;
    }
    // Must come before the quote handling: in 'a\';b' the escaped quote is copied here and does
    // not close the text, so the ";" remains hidden.
    if (escape) {
      buf.push_back(r);
      escape = false;
      continue;
    }
    if (mysql && r == '\\' && (in_single || in_double)) {
      buf.push_back(r);
      escape = true;
      continue;
    }
    if (!quoted) {
      // Two dashes open a comment only before a blank or at the end of the script; "1--x" remains
      // text. Only the first dash is consumed here, the second is copied by the in_line branch.
      if (r == '-' && i + 1 < n && s[i + 1] == '-' && (i + 2 == n || blank(s[i + 2]))) {
        buf.push_back(r);
        in_line = true;
        continue;
      }
      if (mysql && r == '#') {
        buf.push_back(r);
        in_line = true;
        continue;
      }
      if (r == '/' && i + 1 < n && s[i + 1] == '*') {
        buf += "/*";
        ++i;
        in_block = true;
        continue;
      }
      // Comment openers are tested first and so win over a delimiter that begins with the same
      // bytes. A tail shorter than the delimiter does not match: a last "$" is text when the
      // delimiter is "$$".
      if (s.compare(i, delim.size(), delim) == 0 && n - i >= delim.size()) {
        flush();
        // at_line_start is false here and stays so, which means that a DELIMITER word later on the
        // same line is ordinary text.
        i += delim.size() - 1;
        continue;
      }
    }
    if (r == '\'' && !in_double && !in_bt) {
      // A doubled quote counts only inside open text. Outside, the first quote of '' opens the
      // text and the second closes it.
      if (in_single && i + 1 < n && s[i + 1] == '\'') {
        buf += "''";
        ++i;
        continue;
      }
      in_single = !in_single;
    } else if (r == '"' && !in_single && !in_bt) {
      if (in_double && i + 1 < n && s[i + 1] == '"') {
        buf += "\"\"";
        ++i;
        continue;
      }
      in_double = !in_double;
    } else if (r == '`' && !in_single && !in_double) {
      // Doubled backticks need no case of their own: in `a``;b` the second one closes and the
      // third reopens at once, so no byte is ever seen as unquoted between them.
      in_bt = !in_bt;
    }
    buf.push_back(r);
    // A newline inside quotes does not begin a line, so "DELIMITER $$" within quoted text is not
    // taken as a directive.
    if (r == '\n' && !in_single && !in_double && !in_bt) at_line_start = true;
  }
  flush();
  return out;
}

TEST(SplitDifferentialTest, MatchesTheReferenceOnGeneratedScripts) {
  // Multi-byte characters are listed as whole sequences. The reference copies bytes as they are
  // while SplitSQLStatements replaces invalid UTF-8, so a token with a broken sequence would make
  // the two differ for a reason unrelated to splitting.
  TokenText gen({"SELECT",
                 " ",
                 "  ",
                 "\n",
                 "\r\n",
                 "\t",
                 ";",
                 ";;",
                 "'",
                 "''",
                 "\"",
                 "\"\"",
                 "`",
                 "``",
                 "\\",
                 "\\'",
                 "--",
                 "-- ",
                 "--\n",
                 "-",
                 "#",
                 "/*",
                 "*/",
                 "/*!",
                 "*",
                 "/",
                 "x",
                 "1",
                 "$$",
                 "$",
                 "//",
                 "DELIMITER $$\n",
                 "delimiter ;\n",
                 "DELIMITER ;;\n",
                 "DELIMITER //",
                 "DELIMITER\n",
                 "DELIMITER \n",
                 "\xC2\xA0",
                 "\xE3\x80\x80",
                 "\xC3\xA9",
                 "abc",
                 "go"},
                12345);
  for (int round = 0; round < 20000; ++round) {
    const std::string script = gen.Make(1, 24);
    // Both modes see the same script, since "#" and the backslash are the only points where their
    // rules part.
    for (bool mysql : {true, false}) {
      // PrintToString shows control characters as escapes, so a failing script can be read and
      // copied into the table.
      SCOPED_TRACE(::testing::Message() << (mysql ? "mysql" : "sqlite")
                                        << " script: " << ::testing::PrintToString(script));
      const std::vector<std::string> want = ReferenceSplit(script, mysql);
      ASSERT_EQ(SplitSQLStatements(script, mysql).Texts(), want);
    }
  }
}

TEST(SplitTest, ForEachStatementKeepsRawBytes) {
  // A dump's binary string must reach the server byte for byte.
  const std::string script = "INSERT INTO t VALUES ('\xFF\xFE;\x80');SELECT 1";
  std::vector<std::string> seen;
  ForEachStatement(script, true, [&](const Statement& st) {
    seen.emplace_back(st.text);
    return true;
  });
  // The ";" between 0xFE and 0x80 is inside quotes and must not split, and the three invalid bytes
  // come through without U+FFFD.
  EXPECT_EQ(seen, (std::vector<std::string>{"INSERT INTO t VALUES ('\xFF\xFE;\x80')", "SELECT 1"}));
}

}  // namespace
}  // namespace korvane::query
