/*
 * Checks the exact text BuildColumnDefinition returns and the refusals it gives, then the
 * predicates around it on their own. The first test is a table of cases: a column is built from a
 * name and a type, a few fields are changed, and the result is compared as a whole string, so
 * clause order, spacing and quoting count as much as the values. The other tests run lists of
 * accepted and refused texts through the base-type, column-type and default-expression checks. No
 * case depends on another and no server is involved, so these tests pin the text and not what
 * MySQL makes of it.
 */
#include "tableddl/column_def.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvane::tableddl {
namespace {

// `what` only labels a failure, while the first character of `want` picks the branch in the loop.
// A definition begins with the backtick of the column name, so a leading "!" cannot be mistaken
// for one.
struct DefCase {
  const char* what;
  ColumnDef col;
  std::string want;  // the definition, or the refusal's message (a catalogue key) after "!"
};

// The other fields keep their defaults, so a plain column comes out NOT NULL with no charset,
// DEFAULT or COMMENT clause.
ColumnDef Col(std::string name, std::string type) {
  ColumnDef c;
  c.name = std::move(name);
  c.type = std::move(type);
  return c;
}

// Takes the column by value and returns the changed copy, which lets a case be written as one
// expression inside the array initializer.
template <typename F>
ColumnDef With(ColumnDef c, F f) {
  f(c);
  return c;
}

TEST(ColumnDefinition, BuildsClausesInOrderAndRefusesWhatItMust) {
  // Plain letters, so the length alone can cause the refusal.
  const std::string long_collation(65, 'a');
  // One byte over the 256 allowed; digits only, so no other rule of the expression check can be
  // what refuses it.
  const std::string long_expr(257, '1');
  const DefCase cases[] = {
      {"blank-padded type", Col("n", "  varchar(20) \t"), "`n` varchar(20) NOT NULL"},
      {"worked example",
       With(Col("updated_at", "timestamp"),
            [](ColumnDef& c) {
              // The fields are set in a different order from the clauses: the builder alone
              // decides on NULL, DEFAULT, ON UPDATE, COMMENT.
              c.nullable = true;
              c.default_type = "expression";
              c.default_value = "CURRENT_TIMESTAMP";
              c.on_update_current_timestamp = true;
              c.comment = "changed";
            }),
       "`updated_at` timestamp NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP COMMENT 'changed'"},
      {"charset on int ignored", With(Col("n", "int"), [](ColumnDef& c) { c.charset = "utf8-mb4"; }),
       "`n` int NOT NULL"},
      {"charset with hyphen", With(Col("n", "varchar(10)"), [](ColumnDef& c) { c.charset = "utf8-mb4"; }),
       "!db.invalid_charset"},
      {"charset with a leading blank is not trimmed",
       With(Col("n", "varchar(10)"), [](ColumnDef& c) { c.charset = " utf8mb4"; }), "!db.invalid_charset"},
      {"65-byte collation", With(Col("n", "text"), [&](ColumnDef& c) { c.collation = long_collation; }),
       "!db.invalid_collation"},
      {"charset and collation on enum",
       With(Col("e", "ENUM('a')"),
            [](ColumnDef& c) {
              // Both clauses stand between the type and NOT NULL, charset first. The type is
              // recognised by its base name in any case but written as given, here in capitals.
              c.charset = "utf8mb4";
              c.collation = "utf8mb4_bin";
            }),
       "`e` ENUM('a') CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL"},
      {"charset on set", With(Col("s", "set('x')"), [](ColumnDef& c) { c.charset = "latin1"; }),
       "`s` set('x') CHARACTER SET latin1 NOT NULL"},
      {"auto-increment drops DEFAULT",
       With(Col("id", "INT"),
            [](ColumnDef& c) {
              // MySQL takes no DEFAULT on an AUTO_INCREMENT column, so even a valid literal is
              // dropped without a refusal.
              c.auto_increment = true;
              c.default_type = "literal";
              c.default_value = "5";
            }),
       "`id` INT NOT NULL AUTO_INCREMENT"},
      {"auto-increment then on update",
       With(Col("id", "INT"),
            [](ColumnDef& c) {
              // AUTO_INCREMENT takes the place of DEFAULT only; the ON UPDATE step still runs
              // after it.
              c.auto_increment = true;
              c.on_update_current_timestamp = true;
            }),
       "`id` INT NOT NULL AUTO_INCREMENT ON UPDATE CURRENT_TIMESTAMP"},
      {"auto-increment skips a bad expression",
       With(Col("id", "INT"),
            [](ColumnDef& c) {
              // The value is left empty, which is refused for a typed expression on an ordinary
              // column. Getting a definition here shows that the DEFAULT check is not reached.
              c.auto_increment = true;
              c.default_type = "expression";
            }),
       "`id` INT NOT NULL AUTO_INCREMENT"},
      {"typed none",
       With(Col("a", "int"),
            [](ColumnDef& c) {
              // The type decides, not the value: the 7 is ignored.
              c.default_type = "none";
              c.default_value = "7";
            }),
       "`a` int NOT NULL"},
      {"typed null", With(Col("a", "int"), [](ColumnDef& c) { c.default_type = "NULL"; }),
       "`a` int NOT NULL DEFAULT NULL"},
      {"typed empty", With(Col("a", "text"), [](ColumnDef& c) { c.default_type = "empty"; }),
       "`a` text NOT NULL DEFAULT ''"},
      {"typed literal padded kind, value kept",
       With(Col("a", "varchar(5)"),
            [](ColumnDef& c) {
              // The kind is trimmed and compared in any case, but the value is data and keeps its
              // blanks.
              c.default_type = " Literal ";
              c.default_value = " x ";
            }),
       "`a` varchar(5) NOT NULL DEFAULT ' x '"},
      {"typed literal empty", With(Col("a", "varchar(5)"), [](ColumnDef& c) { c.default_type = "literal"; }),
       "`a` varchar(5) NOT NULL DEFAULT ''"},
      {"literal with backslash-quote",
       With(Col("a", "varchar(5)"),
            [](ColumnDef& c) {
              // The value is the four characters a\'b. Doubling both marks gives a\\''b, which the
              // server reads back as a\'b. Were only the quote doubled, the backslash would escape
              // the first quote and the second would end the literal early.
              c.default_type = "literal";
              c.default_value = "a\\'b";
            }),
       "`a` varchar(5) NOT NULL DEFAULT 'a\\\\''b'"},
      {"typed expression with precision",
       With(Col("t", "datetime(3)"),
            [](ColumnDef& c) {
              // Unlike a literal, an expression is trimmed before it is written.
              c.default_type = "expression";
              c.default_value = " CURRENT_TIMESTAMP(3) ";
            }),
       "`t` datetime(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3)"},
      {"expression with comma inside parentheses",
       With(Col("j", "json"),
            [](ColumnDef& c) {
              // The first comma is inside parentheses and the second inside quotes as well, so
              // neither separates clauses.
              c.default_type = "expression";
              c.default_value = "(json_array(1, ','))";
            }),
       "`j` json NOT NULL DEFAULT (json_array(1, ','))"},
      {"expression with semicolon",
       With(Col("a", "int"),
            [](ColumnDef& c) {
              c.default_type = "expression";
              c.default_value = "1; 2";
            }),
       "!table.invalid_default_expr"},
      {"expression with a top-level comma adds no clause",
       With(Col("a", "int"),
            [](ColumnDef& c) {
              // At depth 0 the comma would end this column's clause, and ALTER TABLE would read
              // the rest as a second one. A typed expression is refused here, while the legacy
              // rules quote such a text.
              c.default_type = "expression";
              c.default_value = "1, ADD COLUMN `x` int";
            }),
       "!table.invalid_default_expr"},
      {"expression with a comment opener",
       With(Col("a", "int"),
            [](ColumnDef& c) {
              // Whatever the builder writes after the DEFAULT, such as COMMENT, would become part
              // of the SQL comment.
              c.default_type = "expression";
              c.default_value = "1 -- x";
            }),
       "!table.invalid_default_expr"},
      {"empty expression", With(Col("a", "int"), [](ColumnDef& c) { c.default_type = "expression"; }),
       "!table.invalid_default_expr"},
      {"257-byte expression",
       With(Col("a", "int"),
            [&](ColumnDef& c) {
              c.default_type = "expression";
              c.default_value = long_expr;
            }),
       "!table.invalid_default_expr"},
      {"legacy null any case", With(Col("a", "int"), [](ColumnDef& c) { c.default_value = " null "; }),
       "`a` int NOT NULL DEFAULT NULL"},
      {"legacy blanks", With(Col("a", "int"), [](ColumnDef& c) { c.default_value = "   "; }), "`a` int NOT NULL"},
      {"legacy now()", With(Col("a", "datetime"), [](ColumnDef& c) { c.default_value = "now()"; }),
       "`a` datetime NOT NULL DEFAULT now()"},
      {"legacy bit literal", With(Col("a", "bit(3)"), [](ColumnDef& c) { c.default_value = "b'101'"; }),
       "`a` bit(3) NOT NULL DEFAULT b'101'"},
      {"legacy parenthesised", With(Col("a", "int"), [](ColumnDef& c) { c.default_value = "(1+2)"; }),
       "`a` int NOT NULL DEFAULT (1+2)"},
      {"legacy unsafe shape quoted", With(Col("a", "text"), [](ColumnDef& c) { c.default_value = "(a;b)"; }),
       "`a` text NOT NULL DEFAULT '(a;b)'"},
      {"legacy top-level comma quoted", With(Col("a", "text"), [](ColumnDef& c) { c.default_value = "(1),(2)"; }),
       "`a` text NOT NULL DEFAULT '(1),(2)'"},
      {"legacy padded text kept", With(Col("a", "text"), [](ColumnDef& c) { c.default_value = " x "; }),
       "`a` text NOT NULL DEFAULT ' x '"},
      {"legacy bare CURRENT_TIMESTAMP(",
       With(Col("a", "timestamp"), [](ColumnDef& c) { c.default_value = "CURRENT_TIMESTAMP("; }),
       "`a` timestamp NOT NULL DEFAULT CURRENT_TIMESTAMP("},
      {"comment with quote", With(Col("a", "int"), [](ColumnDef& c) { c.comment = "it's"; }),
       "`a` int NOT NULL COMMENT 'it''s'"},
      {"comment ending in backslash", With(Col("a", "int"), [](ColumnDef& c) { c.comment = "dir\\"; }),
       "`a` int NOT NULL COMMENT 'dir\\\\'"},
      {"comment of blanks kept", With(Col("a", "int"), [](ColumnDef& c) { c.comment = "  "; }),
       "`a` int NOT NULL COMMENT '  '"},
      {"name with backtick, quote, blank, non-ASCII", Col("we`ird 'naïve\" 名", "int"),
       "`we``ird 'naïve\" 名` int NOT NULL"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    const auto got = BuildColumnDefinition(tc.col);
    if (tc.want.starts_with("!")) {
      // The ASSERT forms leave the test at once, because reading error() from a success or *got
      // from a refusal is undefined. Cases after the failing one are then not run.
      ASSERT_FALSE(got.has_value()) << *got;
      // The refusals share this number, so only the message tells which check fired.
      EXPECT_EQ(got.error()->number, 10502);
      EXPECT_EQ(got.error()->message, tc.want.substr(1));
    } else {
      ASSERT_TRUE(got.has_value()) << got.error()->message;
      EXPECT_EQ(*got, tc.want);
    }
  }
}

TEST(ColumnDefinition, StringTypesByBaseName) {
  // Blanks around the type, letter case, and anything from the "(" on must not affect the answer.
  for (const char* t : {"char(1)", "VARCHAR(10)", " text ", "TinyText", "mediumtext", "longtext", "enum('a','b')",
                        "SET('x')", "varchar(10) binary"}) {
    EXPECT_TRUE(IsStringColumnType(t)) << t;
  }
  // "character" begins with "char" and "varbinary(3)" with "var", so the whole base name has to
  // match, not a prefix.
  for (const char* t : {"binary(4)", "blob", "json", "int", "datetime", "varbinary(3)", "", "character"}) {
    EXPECT_FALSE(IsStringColumnType(t)) << t;
  }
}

TEST(ColumnDefinition, ColumnTypesThatCannotAddClausesPass) {
  // Commas pass inside parentheses or quotes. The ";" in 'c;d' passes too because it is quoted; a
  // default expression is stricter and refuses it even there.
  for (const char* t : {"int", " varchar(255) ", "decimal(10,2) unsigned", "enum('a,b','c;d')", "set('it''s')",
                        "varchar(10) CHARACTER SET utf8mb4"}) {
    EXPECT_TRUE(IsSafeColumnType(t)) << t;
  }
  for (const char* t : {"", "  ", "int, ADD COLUMN x int", "int; DROP TABLE t", "int -- x", "int /* x */", "int # x",
                        "enum('a)", "in\nt", "varchar(10)\x01",
                        // a stray ")" would close the column list and let table options follow
                        "int) SELECT x FROM t WHERE (1 IS", "int)", "enum('a') #"}) {
    EXPECT_FALSE(IsSafeColumnType(t)) << t;
  }
}

TEST(ColumnDefinition, DefaultExpressionShapes) {
  // Only the shape is judged here. The legacy rules also need IsSafeDefaultExpression: "(a;b)" has
  // the shape but is unsafe, so it ends up as a quoted string.
  for (const char* t : {"CURRENT_TIMESTAMP", "current_timestamp(6)", "CURRENT_DATE", "now()", "B'1'", "(x)"}) {
    EXPECT_TRUE(LooksLikeDefaultExpression(t)) << t;
  }
  // A function name needs its parentheses, a keyword must not run on into a longer word, and a bit
  // literal needs its closing quote.
  for (const char* t : {"now", "CURRENT_TIMESTAMPX", "b'", "'x'", "1", ""}) {
    EXPECT_FALSE(LooksLikeDefaultExpression(t)) << t;
  }
  EXPECT_FALSE(IsSafeDefaultExpression("concat('a,b', \"c;\")"));  // ";" is refused anywhere
  EXPECT_TRUE(IsSafeDefaultExpression("concat('a,b', 'c')"));
  // The doubled quote keeps the literal open, so the comma after it is still inside.
  EXPECT_TRUE(IsSafeDefaultExpression("'it''s, fine'"));
  EXPECT_FALSE(IsSafeDefaultExpression("'a\\', b"));  // the quote never closes
  EXPECT_FALSE(IsSafeDefaultExpression("'"));
  EXPECT_TRUE(IsSafeDefaultExpression("(1"));  // the server refuses it; nothing checked can close it
  EXPECT_FALSE(IsSafeDefaultExpression("1) , (2"));
  // The first ")" brings the depth back to 0 and the second would take it to -1, closing a
  // parenthesis the surrounding statement opened.
  EXPECT_FALSE(IsSafeDefaultExpression("(1)) PARTITION BY HASH (a)"));
  // "#" comments out the rest of its line, a quote in it included
  EXPECT_FALSE(IsSafeDefaultExpression("1 # '\n, DROP COLUMN x #'"));
  EXPECT_TRUE(IsSafeDefaultExpression("'#fff'"));
  EXPECT_TRUE(IsSafeDefaultExpression("(`a,b` + 1)"));
  // The opener alone is enough to refuse; the comment need not be closed.
  EXPECT_FALSE(IsSafeDefaultExpression("1 /* x"));
}

}  // namespace
}  // namespace korvane::tableddl
