/*
 * GoogleTest cases that compare each built statement with its exact text and each refusal by
 * number and message, without a database. They go from table statements through columns and
 * indexes to keys, triggers and views, and end with identifier quoting. Many inputs carry quotes,
 * backticks, backslashes or stray blanks, so that a lost escape or trim changes the expected text.
 */
#include "tableddl/ddl_sql.hpp"

#include <gtest/gtest.h>

namespace korvane::tableddl {
namespace {

namespace codes = response::codes;

// A refusal as it reads in a failure: its number and message.
std::string Said(Refusal r) { return std::to_string(r->number) + " " + std::string(r->message); }

// These two checks are passed to CreateTableSql as its callbacks and are just strict enough to
// refuse the bad name and bad type below.
bool AnyName(std::string_view n) { return !n.empty() && n.find('`') == std::string_view::npos; }
// Any comma is refused, so a type such as decimal(10,2) would not pass in these tests.
bool AnyType(std::string_view t) { return !t.empty() && t.find(',') == std::string_view::npos; }

// The remaining fields keep their defaults; the expected NOT NULL for `id` relies on a column not
// being nullable unless set so.
ColumnDef Col(std::string name, std::string type) {
  ColumnDef c;
  c.name = std::move(name);
  c.type = std::move(type);
  return c;
}

// The first build sets only the engine, showing that empty options add no clause. The second sets
// every option and a database name that needs quoting.
TEST(TableSql, CreateTable) {
  CreateTableSpec spec;
  spec.name = "t";
  spec.columns = {Col("id", "INT"), Col("name", "varchar(64)")};
  spec.engine = "InnoDB";
  spec.columns[0].primary_key = true;
  spec.columns[0].auto_increment = true;
  spec.columns[1].nullable = true;
  EXPECT_EQ(CreateTableSql("db", spec, AnyName, AnyType).value(),
            "CREATE TABLE `db`.`t` (`id` INT NOT NULL AUTO_INCREMENT, `name` varchar(64) NULL, PRIMARY KEY "
            "(`id`)) ENGINE=InnoDB");

  // The outer blanks must be trimmed before the token check, or this engine would be refused.
  spec.engine = " MyISAM ";
  spec.charset = "utf8mb4";
  spec.collation = "utf8mb4_bin";
  // The comment's characters are it's a\b. In the SQL both the quote and the backslash are
  // doubled, and the C++ literal below doubles each backslash once more.
  spec.comment = "it's a\\b";
  EXPECT_EQ(CreateTableSql("d`b", spec, AnyName, AnyType).value(),
            "CREATE TABLE `d``b`.`t` (`id` INT NOT NULL AUTO_INCREMENT, `name` varchar(64) NULL, PRIMARY KEY "
            "(`id`)) ENGINE=MyISAM DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin COMMENT='it''s a\\\\b'");

  struct Bad {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*mutate)(CreateTableSpec&);
    Refusal want;
  };
  // Each row spoils one part of a spec that was just built successfully, so the refusal can only
  // come from that part.
  const Bad bads[] = {
      {"engine with blank", [](CreateTableSpec& s) { s.engine = "Inno DB"; }, &codes::kDDLInvalidEngine},
      {"engine with hyphen", [](CreateTableSpec& s) { s.engine = "a-b"; }, &codes::kDDLInvalidEngine},
      {"65-letter charset", [](CreateTableSpec& s) { s.charset = std::string(65, 'a'); }, &codes::kDDLInvalidCharset},
      {"collation", [](CreateTableSpec& s) { s.collation = "x;y"; }, &codes::kDDLInvalidCollation},
      {"column name refused", [](CreateTableSpec& s) { s.columns[1].name = "a`b"; }, &codes::kDDLInvalidColumnDef},
      {"column type refused", [](CreateTableSpec& s) { s.columns[1].type = "int, b int"; },
       &codes::kDDLInvalidColumnDef},
      {"column charset", [](CreateTableSpec& s) { s.columns[1].charset = "x-y"; }, &codes::kDDLInvalidCharset},
      {"default expression",
       [](CreateTableSpec& s) {
         s.columns[1].default_type = "expression";
         // Pasted unchecked, the comma would end this column and start another element of the
         // list.
         s.columns[1].default_value = "1, DROP x";
       },
       &codes::kDDLInvalidDefaultExpr},
  };
  for (const auto& b : bads) {
    SCOPED_TRACE(b.what);
    // Each row works on its own copy, so one change does not carry into the next.
    CreateTableSpec s = spec;
    b.mutate(s);
    const auto got = CreateTableSql("db", s, AnyName, AnyType);
    // The assertion must come before error() is read, which is undefined on a result that holds a
    // value. On failure it prints the SQL that was wrongly accepted.
    ASSERT_FALSE(got.has_value()) << *got;
    EXPECT_EQ(Said(got.error()), Said(b.want));
  }
}

// The last two arguments default to nullopt, so a test can tell an absent option from 0 or "".
TableOptions Opts(std::string engine, std::string charset, std::string collation,
                  std::optional<std::int64_t> auto_increment = std::nullopt,
                  std::optional<std::string> comment = std::nullopt) {
  TableOptions o;
  o.engine = std::move(engine);
  o.charset = std::move(charset);
  o.collation = std::move(collation);
  o.auto_increment = auto_increment;
  o.comment = std::move(comment);
  return o;
}

TEST(TableSql, OptionsKeyMaintainCopyRename) {
  EXPECT_EQ(TableOptionsSql("db", "t", Opts("InnoDB", "utf8mb4", "utf8mb4_bin")).value(),
            "ALTER TABLE `db`.`t` ENGINE = InnoDB, DEFAULT CHARACTER SET = utf8mb4, COLLATE = utf8mb4_bin");
  // Zero and -3 both count as no option, and with nothing else set the call is refused.
  EXPECT_EQ(Said(TableOptionsSql("db", "t", Opts("", "", "", 0)).error()), Said(&codes::kDDLNoTableOptions));
  EXPECT_EQ(Said(TableOptionsSql("db", "t", Opts("", "", "", -3)).error()), Said(&codes::kDDLNoTableOptions));
  // An empty but present comment still produces its clause.
  EXPECT_EQ(TableOptionsSql("db", "t", Opts("", "", "", 42, "")).value(),
            "ALTER TABLE `db`.`t` AUTO_INCREMENT = 42, COMMENT = ''");
  EXPECT_EQ(Said(TableOptionsSql("db", "t", Opts("a b", "", "")).error()), Said(&codes::kDDLInvalidEngine));

  // The columns are given out of alphabetical order to show that the request's order is kept.
  EXPECT_EQ(PrimaryKeySql("db", "t", true, {"b", "a"}),
            "ALTER TABLE `db`.`t` DROP PRIMARY KEY, ADD PRIMARY KEY (`b`, `a`)");
  EXPECT_EQ(PrimaryKeySql("db", "t", true, {}), "ALTER TABLE `db`.`t` DROP PRIMARY KEY");
  // No key before and none wanted gives the empty text, not an error.
  EXPECT_EQ(PrimaryKeySql("db", "t", false, {}), "");

  EXPECT_EQ(MaintainSql("db", "t", " optimize ").value(), "OPTIMIZE TABLE `db`.`t`");
  EXPECT_EQ(Said(MaintainSql("db", "t", "FLUSH").error()), Said(&codes::kDDLUnsupportedMaintenance));

  EXPECT_EQ(DuplicateStructureSql("db", "src", "dst"), "CREATE TABLE `db`.`dst` LIKE `db`.`src`");
  // The backtick must be doubled in both column lists.
  EXPECT_EQ(DuplicateRowsSql("db", "src", "dst", {"id", "hid`den"}),
            "INSERT INTO `db`.`dst` (`id`, `hid``den`) SELECT `id`, `hid``den` FROM `db`.`src`");
  EXPECT_EQ(RenameTableSql("db", "a", "b c"), "RENAME TABLE `db`.`a` TO `db`.`b c`");
  EXPECT_EQ(TableCommentSql("db", "t", "o'k\\"), "ALTER TABLE `db`.`t` COMMENT = 'o''k\\\\'");
}

TEST(ColumnIndexSql, Statements) {
  EXPECT_EQ(AddColumnSql("db", "t", "`n` INT NULL DEFAULT NULL", false, "id"),
            "ALTER TABLE `db`.`t` ADD COLUMN `n` INT NULL DEFAULT NULL AFTER `id`");
  // The unused name contains a backtick, so any trace of it would show in the result; FIRST alone
  // appears.
  EXPECT_EQ(AddColumnSql("db", "t", "`n` INT NOT NULL", true, "ignored`"),
            "ALTER TABLE `db`.`t` ADD COLUMN `n` INT NOT NULL FIRST");
  EXPECT_EQ(AddColumnSql("db", "t", "`n` INT NOT NULL", false, ""), "ALTER TABLE `db`.`t` ADD COLUMN `n` INT NOT NULL");
  EXPECT_EQ(DropColumnSql("db", "t", "a`b"), "ALTER TABLE `db`.`t` DROP COLUMN `a``b`");
  // The repeated `a` gives one clause.
  EXPECT_EQ(DropColumnsSql("db", "t", {"a", "a", "b"}), "ALTER TABLE `db`.`t` DROP COLUMN `a`, DROP COLUMN `b`");

  EXPECT_EQ(IndexPart({"a", 10, "desc"}), "`a`(10) DESC");
  // Length 0 adds no prefix and the unknown order is dropped.
  EXPECT_EQ(IndexPart({"b", 0, "up"}), "`b`");
  // A negative length is treated like 0, while the order is trimmed and upper-cased.
  EXPECT_EQ(IndexPart({"c", -1, " asc "}), "`c` ASC");
  EXPECT_EQ(IndexKind("unique", false), "UNIQUE INDEX");
  // With no type given, the flag decides; two lines down it has no effect on FULLTEXT.
  EXPECT_EQ(IndexKind("", true), "UNIQUE INDEX");
  EXPECT_EQ(IndexKind(" index ", false), "INDEX");
  EXPECT_EQ(IndexKind("FULLTEXT", true), "FULLTEXT INDEX");
  EXPECT_EQ(IndexKind("spatial", true), "SPATIAL INDEX");
  // A primary key is not a kind this function offers, so the caller gets nullopt to refuse.
  EXPECT_EQ(IndexKind("PRIMARY", false), std::nullopt);
  // The unsupported method leaves no USING clause, and the empty comment no COMMENT.
  EXPECT_EQ(CreateIndexSql("db", "t", "INDEX", "ix", {"`a`(10) DESC", "`b`"}, "rtree", ""),
            "ALTER TABLE `db`.`t` ADD INDEX `ix` (`a`(10) DESC, `b`)");
  EXPECT_EQ(CreateIndexSql("db", "t", "UNIQUE INDEX", "i`x", {"`a`"}, " btree ", "o'k"),
            "ALTER TABLE `db`.`t` ADD UNIQUE INDEX `i``x` (`a`) USING BTREE COMMENT 'o''k'");
  // Lower case is enough to select the primary key form.
  EXPECT_EQ(DropIndexSql("db", "t", "primary"), "ALTER TABLE `db`.`t` DROP PRIMARY KEY");
  EXPECT_EQ(DropIndexSql("db", "t", "ix"), "ALTER TABLE `db`.`t` DROP INDEX `ix`");

  // Same name on both sides gives MODIFY, which names the column once; the next case renames and
  // needs CHANGE with the old name in front.
  EXPECT_EQ(ModifyColumnSql("db", "t", "a", "a", "`a` INT NOT NULL", " FIRST"),
            "ALTER TABLE `db`.`t` MODIFY COLUMN `a` INT NOT NULL FIRST");
  EXPECT_EQ(ModifyColumnSql("db", "t", "a", "b", "`b` INT NOT NULL", " AFTER `c`"),
            "ALTER TABLE `db`.`t` CHANGE COLUMN `a` `b` INT NOT NULL AFTER `c`");
}

TEST(ForeignKeyTriggerViewSql, Statements) {
  EXPECT_EQ(NormalizeFKAction(" cascade "), "CASCADE");
  EXPECT_EQ(NormalizeFKAction("set null"), "SET NULL");
  // No action is a valid answer and comes back as "", unlike the nullopt of the two cases below.
  EXPECT_EQ(NormalizeFKAction(""), "");
  // Two blanks between the words do not match the single one in the list.
  EXPECT_EQ(NormalizeFKAction("SET  NULL"), std::nullopt);
  EXPECT_EQ(NormalizeFKAction("DROP"), std::nullopt);

  ForeignKeySpec fk;
  fk.name = "fk_orders_user_id";
  fk.columns = {"user_id"};
  fk.ref_schema = "db";
  fk.ref_table = "users";
  fk.ref_columns = {"id"};
  fk.on_delete = "CASCADE";
  fk.on_update = "SET NULL";
  EXPECT_EQ(CreateForeignKeySql("db", "orders", fk),
            "ALTER TABLE `db`.`orders` ADD CONSTRAINT `fk_orders_user_id` FOREIGN KEY (`user_id`) REFERENCES "
            "`db`.`users` (`id`) ON DELETE CASCADE ON UPDATE SET NULL");
  // With both actions cleared, neither ON clause may appear.
  fk.on_delete.clear();
  fk.on_update.clear();
  fk.columns = {"a", "b"};
  fk.ref_columns = {"x", "y`"};
  // `a` pairs with `x` and `b` with the second name. That name, y`, ends in three backticks: two
  // for the doubled one and one to close.
  EXPECT_EQ(CreateForeignKeySql("db", "orders", fk),
            "ALTER TABLE `db`.`orders` ADD CONSTRAINT `fk_orders_user_id` FOREIGN KEY (`a`, `b`) REFERENCES "
            "`db`.`users` (`x`, `y```)");
  EXPECT_EQ(DropForeignKeySql("db", "t", "f`k"), "ALTER TABLE `db`.`t` DROP FOREIGN KEY `f``k`");

  EXPECT_EQ(NormalizeTriggerTiming("before"), "BEFORE");
  // INSTEAD OF exists in other databases but not in MySQL, so it is refused.
  EXPECT_EQ(NormalizeTriggerTiming("INSTEAD OF"), std::nullopt);
  EXPECT_EQ(NormalizeTriggerEvent(" insert "), "INSERT");
  EXPECT_EQ(NormalizeTriggerEvent("TRUNCATE"), std::nullopt);
  // Only the outer blanks go; the semicolons and both kinds of quote inside the body must come
  // through untouched.
  EXPECT_EQ(
      CreateTriggerSql("db", "t", "tr", "BEFORE", "INSERT", "  BEGIN SET NEW.a = 'x;y'; SET NEW.b = \"it's\"; END  "),
      "CREATE TRIGGER `db`.`tr` BEFORE INSERT ON `db`.`t` FOR EACH ROW BEGIN SET NEW.a = 'x;y'; SET NEW.b = "
      "\"it's\"; END");
  EXPECT_EQ(DropTriggerSql("d`b", "tr"), "DROP TRIGGER `d``b`.`tr`");

  EXPECT_EQ(CreateViewSql("db", "v", "  select 1 ", true), "CREATE OR REPLACE VIEW `db`.`v` AS select 1");
  EXPECT_EQ(CreateViewSql("db", "v", "select 1", false), "CREATE VIEW `db`.`v` AS select 1");
  EXPECT_EQ(DropViewSql("db", "v"), "DROP VIEW `db`.`v`");
  EXPECT_EQ(UseSql("d`b"), "USE `d``b`");
  // The lower-case "as" is found, and the query after it keeps its own letter case.
  EXPECT_EQ(ViewSelectFromCreate("CREATE ALGORITHM=UNDEFINED VIEW `v` as select 1 "), "select 1");
  // Without " AS " there is no query to return, so the result is empty.
  EXPECT_EQ(ViewSelectFromCreate("CREATE VIEW"), "");
}

// Only backticks change. Single and double quotes, outer blanks and non-ASCII bytes pass through
// as they are, and a name of two backticks becomes six: four for the doubled pair and two around
// them.
TEST(Quoting, NamesWithQuotesBackticksBlanksAndNonAscii) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"plain", "`plain`"},           {"a`b", "`a``b`"},          {"``", "``````"},
      {"it's \"x\"", "`it's \"x\"`"}, {" sp ace ", "` sp ace `"}, {"naïve名", "`naïve名`"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteID(c.name), c.want) << c.name;
  EXPECT_EQ(QuoteTable("d b", "t`"), "`d b`.`t```");
}

}  // namespace
}  // namespace korvane::tableddl
