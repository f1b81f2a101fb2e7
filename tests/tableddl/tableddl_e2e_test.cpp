// Table, column, index, foreign key, trigger and view changes through the
// real server: each answer's SQL compared with the statement expected and
// with what the MariaDB peer's catalogue holds afterwards; previews and
// refusals send nothing and log nothing.

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sqldb/mysql.hpp"
#include "support/fixture.hpp"
#include "support/harness.hpp"
#include "support/suite.hpp"

namespace korvane {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using e2e::Env;

// Drives the server's HTTP routes through http_ and judges each call twice, by the reply and by
// the state it leaves behind. Peer() and Rows() talk to MariaDB directly, so the set-up and the
// checks do not depend on the routes under test. A test that needs MariaDB first asks NeedMySQL(),
// then calls Base() or MySQL(), which makes the shared database on first use. ExpectRan and
// ExpectRefused then read the newest activity entry, so each must follow its request before
// anything else is logged. The MariaDB tests use different table names, so tables left by one do
// not collide with another's.
class TableDDLE2E : public e2e::SqlSuite<TableDDLE2E> {
 protected:
  // The MySQL connection, with the suite's database made afresh on first use.
  int64_t MySQL() {
    // An id of 0 means no connection yet. The base class version must be called by its qualified
    // name, because a plain MySQL() here would call this method again. The drop comes before the
    // create so that a database left under the same process id cannot make the create fail.
    // DropAtEnd gets the raw name from Db(), not the quoted one.
    if (mysql_id_ == 0) {
      SqlSuite::MySQL();
      Peer({"DROP DATABASE IF EXISTS " + Q(), "CREATE DATABASE " + Q()});
      DropAtEnd(Db());
    }
    return mysql_id_;
  }
  // A database name with a backtick and a blank: every statement must quote it.
  static std::string Db() { return "ddl `e2e_" + std::to_string(::getpid()); }
  // The same name as Db() as an SQL identifier: the inner backtick is doubled and the whole is
  // wrapped in backticks. For process 42, Db() gives ddl `e2e_42 and this gives `ddl ``e2e_42`.
  static std::string Q() { return "`ddl ``e2e_" + std::to_string(::getpid()) + "`"; }
  // The same name again for a URL path, with the blank as %20 and the backtick as %60. Db(), Q()
  // and DbPath() must change together, or the routes and the checks look at different databases.
  static std::string DbPath() { return "ddl%20%60e2e_" + std::to_string(::getpid()); }
  // Building the path calls MySQL(), so this is also what creates the database. Call it before any
  // Peer statement that uses Q().
  std::string Base() { return "/api/v1/connections/" + std::to_string(MySQL()) + "/databases/" + DbPath(); }

  // SHOW CREATE TABLE returns the table name first and the statement second, hence column 1. The
  // table name is put between backticks without escaping, so it must not contain one itself.
  static std::string ShowCreate(const std::string& table) {
    auto r = Rows("SHOW CREATE TABLE " + Q() + ".`" + table + "`");
    return r.empty() ? "" : r[0][1];
  }

  // Expects a success whose SQL is `sql`, logged as `action` with that SQL.
  void ExpectRan(const e2e::Response& r, const std::string& sql, const std::string& action) {
    // The assertion stops this helper before it parses a failed reply, but it returns only from
    // the helper: the calling test goes on. The log entry is read once, so the three checks below
    // look at the same entry.
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Json()["data"]["sql"], sql);
    const json last = LastActivity();
    EXPECT_EQ(last["action"], action);
    EXPECT_EQ(last["detail"], sql);
    EXPECT_EQ(last["success"], true);
  }
  // Expects a refusal that logged nothing.
  void ExpectRefused(const e2e::Response& r, int status, int code, const std::string& message, const json& before) {
    // The newest entry must still equal `before`, so the caller has to take that value after its
    // last logged action and before the refused request. One value serves a whole run of refusals,
    // since none of them may add an entry.
    EXPECT_EQ(r.status, status) << r.body;
    EXPECT_EQ(r.Json()["code"], code) << r.body;
    EXPECT_EQ(r.Json()["message"], message) << r.body;
    EXPECT_EQ(LastActivity(), before);
  }
};

TEST_F(TableDDLE2E, CreateAlterCopyAndDropTables) {
  if (!NeedMySQL()) return;
  const std::string base = Base();
  // In these braces, a list made up only of pairs that start with a string becomes a JSON object;
  // any other list becomes an array. So "columns" is an array of four objects, and later lines
  // reach them by position: 1 is `na me`, 3 is `naïve`. A column without "nullable" is expected to
  // come out as NOT NULL.
  const json create = {{"name", "t1"},
                       {"engine", "InnoDB"},
                       {"comment", "it's a \\ test"},
                       {"columns",
                        {{{"name", "id"}, {"type", "INT"}, {"primaryKey", true}, {"autoIncrement", true}},
                         {{"name", "na me"},
                          {"type", "varchar(64)"},
                          {"nullable", true},
                          {"charset", "utf8mb4"},
                          {"collation", "utf8mb4_bin"},
                          {"comment", "o'k"}},
                         {{"name", "ts"},
                          {"type", "timestamp"},
                          {"nullable", true},
                          {"defaultType", "expression"},
                          {"default", "CURRENT_TIMESTAMP"},
                          {"onUpdateCurrentTimestamp", true}},
                         {{"name", "naïve"}, {"type", "int"}, {"default", "7"}, {"defaultType", "literal"}}}}};
  // The type text is carried over as written (INT stays upper case), a literal default is quoted
  // and an expression is not: 7 becomes '7', CURRENT_TIMESTAMP stays bare. Text values have quotes
  // and backslashes doubled. The four backslashes in this source are two in the SQL and one in the
  // stored comment, which the catalogue check further down confirms.
  const std::string want =
      "CREATE TABLE " + Q() +
      ".`t1` (`id` INT NOT NULL AUTO_INCREMENT, `na me` varchar(64) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NULL "
      "COMMENT 'o''k', `ts` timestamp NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP, `naïve` int NOT "
      "NULL DEFAULT '7', PRIMARY KEY (`id`)) ENGINE=InnoDB COMMENT='it''s a \\\\ test'";

  // A preview runs nothing and logs nothing.
  json before = LastActivity();
  // The body is the same as for the real run except for the flag, so both must yield `want`. The
  // preview has to come first: the check that t1 is absent means nothing once the table has been
  // created.
  json preview = create;
  preview["preview"] = true;
  auto p = http_->PostJSON(base + "/tables", preview);
  ASSERT_EQ(p.status, 200) << p.body;
  EXPECT_EQ(p.Json()["data"]["sql"], want);
  EXPECT_EQ(p.Json()["data"]["preview"], true);
  EXPECT_EQ(LastActivity(), before);
  EXPECT_TRUE(
      Rows("SELECT 1 FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = ? AND TABLE_NAME = 't1'", {Db()}).empty());

  ExpectRan(http_->PostJSON(base + "/tables", create), want, "create_table");
  // IFNULL marks a column with no default at all as <NULL>, which keeps it apart from the text
  // NULL that MariaDB reports for a nullable column whose default is null. `id` shows the first
  // case, `na me` the second.
  const auto cols = Rows(
      "SELECT COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, IFNULL(COLUMN_DEFAULT, '<NULL>'), EXTRA, "
      "IFNULL(COLLATION_NAME, ''), COLUMN_COMMENT FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = ? AND "
      "TABLE_NAME = 't1' ORDER BY ORDINAL_POSITION",
      {Db()});
  ASSERT_EQ(cols.size(), 4u);
  EXPECT_EQ(cols[0], (std::vector<std::string>{"id", "int(11)", "NO", "<NULL>", "auto_increment", "", ""}));
  EXPECT_EQ(cols[1], (std::vector<std::string>{"na me", "varchar(64)", "YES", "NULL", "", "utf8mb4_bin", "o'k"}));
  // MariaDB stores the keyword in its own spelling, so the catalogue shows current_timestamp()
  // although the statement said CURRENT_TIMESTAMP.
  EXPECT_EQ(cols[2][3], "current_timestamp()");
  EXPECT_EQ(cols[2][4], "on update current_timestamp()");
  EXPECT_EQ(cols[3], (std::vector<std::string>{"naïve", "int(11)", "NO", "7", "", "", ""}));
  EXPECT_EQ(Rows("SELECT TABLE_COMMENT FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = ? AND TABLE_NAME = 't1'",
                 {Db()})[0][0],
            "it's a \\ test");

  // Refusals send nothing and log nothing.
  before = LastActivity();
  // Each refusal starts again from the valid body and spoils one column or one field, so the
  // answer can only come from that change. Column 1 has no default in `create`, so both its
  // default type and its value are set here.
  json bad = create;
  bad["columns"][1]["defaultType"] = "expression";
  bad["columns"][1]["default"] = "'x', ADD COLUMN `evil` int";
  ExpectRefused(http_->PostJSON(base + "/tables", bad), 400, 10502, "invalid default expression", before);
  bad = create;
  // The type with an extra clause is tried on two columns: this one also has a character set and
  // collation, while column 3 has neither but does have a default. Both must give the same answer.
  bad["columns"][1]["type"] = "int, ADD COLUMN `evil` int";
  ExpectRefused(http_->PostJSON(base + "/tables", bad), 400, 10502, "invalid column definition", before);
  bad = create;
  bad["columns"][3]["type"] = "int, ADD COLUMN evil int";
  ExpectRefused(http_->PostJSON(base + "/tables", bad), 400, 10502, "invalid column definition", before);
  // A ")" that closes the column list lets a SELECT fill the new table; "#" comments out what follows.
  bad = create;
  // The builder writes NOT NULL after the type of this column, as `want` shows, and the text ends
  // in "(1 IS" so as to run straight into it.
  bad["columns"][3]["type"] = "int) SELECT 1 FROM DUAL WHERE (1 IS";
  ExpectRefused(http_->PostJSON(base + "/tables", bad), 400, 10502, "invalid column definition", before);
  bad = create;
  bad["columns"][3]["defaultType"] = "expression";
  bad["columns"][3]["default"] = "1 # x";
  ExpectRefused(http_->PostJSON(base + "/tables", bad), 400, 10502, "invalid default expression", before);
  ExpectRefused(http_->PostJSON(base + "/tables/t1/columns", {{"name", "e"}, {"type", "int, DROP COLUMN id"}}), 400,
                10502, "invalid column definition", before);
  bad = create;
  // A table name with a backtick is refused outright, whereas the database name, which also holds
  // one, is accepted and quoted. Names have their own code, 10501, apart from the 10502 of column
  // and engine text.
  bad["name"] = "a`b";
  ExpectRefused(http_->PostJSON(base + "/tables", bad), 400, 10501, "invalid table name", before);
  bad = create;
  bad["engine"] = "Inno DB";
  ExpectRefused(http_->PostJSON(base + "/tables", bad), 400, 10502, "invalid engine", before);
  // An autoIncrement of 0 counts as not given, which leaves the request without options. An empty
  // comment is different: in the next successful call it is sent as COMMENT = '' and clears the
  // old text.
  ExpectRefused(http_->PutJSON(base + "/tables/t1/options", {{"autoIncrement", 0}}), 400, 10500,
                "no table options specified", before);
  ExpectRefused(http_->PostJSON(base + "/tables", {{"name", "x"}, {"columns", json::array()}}), 400, 10500,
                "invalid request", before);

  ExpectRan(http_->PutJSON(base + "/tables/t1/options", {{"autoIncrement", 100}, {"comment", ""}}),
            "ALTER TABLE " + Q() + ".`t1` AUTO_INCREMENT = 100, COMMENT = ''", "update_table_options");
  EXPECT_NE(ShowCreate("t1").find("AUTO_INCREMENT=100"), std::string::npos);
  ExpectRan(http_->PutJSON(base + "/tables/t1/comment", {{"comment", "back\\slash 'q'"}}),
            "ALTER TABLE " + Q() + ".`t1` COMMENT = 'back\\\\slash ''q'''", "update_table_comment");
  EXPECT_EQ(Rows("SELECT TABLE_COMMENT FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = ? AND TABLE_NAME = 't1'",
                 {Db()})[0][0],
            "back\\slash 'q'");

  // The key is replaced in one statement; a preview reads the key but changes nothing.
  before = LastActivity();
  // `id` is AUTO_INCREMENT and has to stay in a key, so the server would refuse a DROP PRIMARY KEY
  // sent on its own. Dropping and adding in one ALTER avoids a moment without a key, and `id`
  // stays first in the new one.
  auto pk_preview = http_->PutJSON(base + "/tables/t1/primary-key", {{"columns", {"id", "naïve"}}, {"preview", true}});
  ASSERT_EQ(pk_preview.status, 200) << pk_preview.body;
  EXPECT_EQ(pk_preview.Json()["data"]["sql"],
            "ALTER TABLE " + Q() + ".`t1` DROP PRIMARY KEY, ADD PRIMARY KEY (`id`, `naïve`)");
  EXPECT_EQ(LastActivity(), before);
  ExpectRan(http_->PutJSON(base + "/tables/t1/primary-key", {{"columns", {"id", "naïve"}}}),
            "ALTER TABLE " + Q() + ".`t1` DROP PRIMARY KEY, ADD PRIMARY KEY (`id`, `naïve`)", "update_primary_key");
  EXPECT_EQ(Rows("SELECT COLUMN_NAME FROM INFORMATION_SCHEMA.KEY_COLUMN_USAGE WHERE TABLE_SCHEMA = ? AND "
                 "TABLE_NAME = 't1' AND CONSTRAINT_NAME = 'PRIMARY' ORDER BY ORDINAL_POSITION",
                 {Db()}),
            (std::vector<std::vector<std::string>>{{"id"}, {"naïve"}}));
  // A missing table is answered with its own code, 10302, unlike the 10504 that a failed drop
  // gives further down.
  auto pk_missing = http_->PutJSON(base + "/tables/nope/primary-key", {{"columns", {"a"}}});
  EXPECT_EQ(pk_missing.status, 400);
  EXPECT_EQ(pk_missing.Json()["code"], 10302);
  EXPECT_EQ(pk_missing.Json()["message"], "table not found");

  // The operation is given in lower case and appears in upper case in the SQL. Besides the
  // statement, the reply carries the rows the server returned, and these are checked by their
  // Msg_type column.
  auto maintained = http_->PostJSON(base + "/tables/t1/maintain", {{"operation", "analyze"}});
  ExpectRan(maintained, "ANALYZE TABLE " + Q() + ".`t1`", "maintain_table");
  ASSERT_TRUE(maintained.Json()["data"]["results"].is_array()) << maintained.body;
  EXPECT_EQ(maintained.Json()["data"]["results"][0]["Msg_type"], "status");
  ExpectRefused(http_->PostJSON(base + "/tables/t1/maintain", {{"operation", "FLUSH"}}), 400, 10517,
                "unsupported maintenance operation", LastActivity());

  // The route's text must match exactly what the peer reports when asked directly, after all the
  // changes made to t1 so far.
  auto ddl = http_->Get(base + "/tables/t1/ddl");
  ASSERT_EQ(ddl.status, 200) << ddl.body;
  EXPECT_EQ(ddl.Json()["data"]["sql"], "SHOW CREATE TABLE " + Q() + ".`t1`");
  EXPECT_EQ(ddl.Json()["data"]["ddl"], ShowCreate("t1"));
  EXPECT_EQ(http_->Get(base + "/tables/nope/ddl").Json()["code"], 10513);

  // A copy with rows carries INVISIBLE columns and leaves generated ones to compute.
  Peer({"ALTER TABLE " + Q() +
            ".`t1` ADD COLUMN `hid` int INVISIBLE DEFAULT 5, ADD COLUMN `gen` int AS (`id` * 2) "
            "VIRTUAL",
        "INSERT INTO " + Q() + ".`t1` (`na me`, `hid`) VALUES ('a', 41), ('b', 42)"});
  // The columns are named on both sides of the copy because SELECT * leaves out INVISIBLE ones,
  // which would lose the values of `hid`. `gen` is missing from the list on purpose: a generated
  // column computes its own value, and the server does not accept one copied from a row.
  const std::string copy_cols = "`id`, `na me`, `ts`, `naïve`, `hid`";
  ExpectRan(http_->PostJSON(base + "/tables/t1/duplicate", {{"newName", "t 2"}, {"withData", true}}),
            "CREATE TABLE " + Q() + ".`t 2` LIKE " + Q() + ".`t1`; INSERT INTO " + Q() + ".`t 2` (" + copy_cols +
                ") SELECT " + copy_cols + " FROM " + Q() + ".`t1`",
            "duplicate_table");
  // The third column is a comparison, so "1" means that `gen` is twice the `id` in that row. This
  // holds whatever ids the rows were given, so the test does not fix them.
  EXPECT_EQ(Rows("SELECT `na me`, `hid`, `gen` = `id` * 2 FROM " + Q() + ".`t 2` ORDER BY `id`"),
            (std::vector<std::vector<std::string>>{{"a", "41", "1"}, {"b", "42", "1"}}));

  // In the path, t%202 is the table `t 2`: %20 is the blank and the last 2 belongs to the name.
  ExpectRan(http_->PutJSON(base + "/tables/t%202/rename", {{"newName", "t3"}}),
            "RENAME TABLE " + Q() + ".`t 2` TO " + Q() + ".`t3`", "rename_table");
  ExpectRan(http_->PostJSON(base + "/tables/t3/truncate", json::object()), "TRUNCATE TABLE " + Q() + ".`t3`",
            "truncate_table");
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM " + Q() + ".`t3`")[0][0], "0");
  ExpectRan(http_->Delete(base + "/tables/t3"), "DROP TABLE " + Q() + ".`t3`", "drop_table");
  EXPECT_TRUE(
      Rows("SELECT 1 FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = ? AND TABLE_NAME = 't3'", {Db()}).empty());

  // A statement the server refuses is logged as failed and answered with its error.
  auto dropped = http_->Delete(base + "/tables/t3");
  EXPECT_EQ(dropped.status, 400);
  EXPECT_EQ(dropped.Json()["code"], 10504);
  // Only the table name is looked for, so the check does not hang on the exact wording of the
  // server's message.
  EXPECT_NE(dropped.Json()["data"]["detail"].get<std::string>().find("t3"), std::string::npos);
  EXPECT_EQ(LastActivity()["success"], false);
}

// The steps on `c` build on each other. The index uses `s2`, the new name of `s`, and `a`, which
// is dropped only after the index has gone. `pid` is nullable, which the SET NULL rule of the
// foreign key requires.
TEST_F(TableDDLE2E, ColumnsIndexesForeignKeysTriggersViews) {
  if (!NeedMySQL()) return;
  const std::string base = Base();
  Peer({"CREATE TABLE " + Q() + ".`p` (`id` int PRIMARY KEY)",
        "CREATE TABLE " + Q() +
            ".`c` (`id` int AUTO_INCREMENT PRIMARY KEY, `pid` int, `s` varchar(10) CHARACTER "
            "SET latin1 COLLATE latin1_bin, `a` int, `b` int)"});
  const std::string t = Q() + ".`c`";

  // A defaultType of "null" writes DEFAULT NULL without a "default" value in the request. "after"
  // places the column behind `id`, which is why the catalogue must show it at position 2.
  ExpectRan(
      http_->PostJSON(base + "/tables/c/columns",
                      {{"name", "n"}, {"type", "INT"}, {"nullable", true}, {"defaultType", "null"}, {"after", "id"}}),
      "ALTER TABLE " + t + " ADD COLUMN `n` INT NULL DEFAULT NULL AFTER `id`", "add_column");
  EXPECT_EQ(Rows("SELECT COLUMN_NAME FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = ? AND TABLE_NAME = 'c' "
                 "AND ORDINAL_POSITION = 2",
                 {Db()})[0][0],
            "n");

  // A modify without flags keeps AUTO_INCREMENT and the column's character set.
  ExpectRan(http_->PutJSON(base + "/tables/c/columns/id", {{"type", "bigint"}}),
            "ALTER TABLE " + t + " MODIFY COLUMN `id` bigint NOT NULL AUTO_INCREMENT", "modify_column");
  // A new name turns MODIFY into CHANGE, but the logged action stays modify_column. The request
  // names no character set, so the latin1 parts of the SQL must come from the existing column;
  // without them the column would take the table's default set.
  ExpectRan(
      http_->PutJSON(base + "/tables/c/columns/s", {{"type", "varchar(100)"}, {"newName", "s2"}, {"nullable", true}}),
      "ALTER TABLE " + t + " CHANGE COLUMN `s` `s2` varchar(100) CHARACTER SET latin1 COLLATE latin1_bin NULL",
      "modify_column");
  EXPECT_EQ(Rows("SELECT COLLATION_NAME FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = ? AND TABLE_NAME = 'c' "
                 "AND COLUMN_NAME = 's2'",
                 {Db()})[0][0],
            "latin1_bin");

  // An order is written only when it is understood: "desc" becomes DESC, while "up" is left out
  // without an error. The length becomes a prefix, so `s2` is indexed on its first 5 characters.
  ExpectRan(http_->PostJSON(base + "/tables/c/indexes",
                            {{"name", "ix"},
                             {"columnSpecs",
                              {{{"name", "s2"}, {"length", 5}, {"order", "desc"}}, {{"name", "a"}, {"order", "up"}}}}}),
            "ALTER TABLE " + t + " ADD INDEX `ix` (`s2`(5) DESC, `a`)", "create_index");
  // Rows gives an SQL NULL as the text <NULL>. Here it means that `a` is indexed whole, without a
  // prefix length.
  EXPECT_EQ(
      Rows("SELECT COLUMN_NAME, CAST(SUB_PART AS CHAR) FROM INFORMATION_SCHEMA.STATISTICS WHERE TABLE_SCHEMA = ? AND "
           "TABLE_NAME = 'c' AND INDEX_NAME = 'ix' ORDER BY SEQ_IN_INDEX",
           {Db()}),
      (std::vector<std::vector<std::string>>{{"s2", "5"}, {"a", "<NULL>"}}));
  ExpectRan(http_->Delete(base + "/tables/c/indexes/ix"), "ALTER TABLE " + t + " DROP INDEX `ix`", "drop_index");

  // With no name in the request, one is built from the table and column: `c` and `pid` give
  // fk_c_pid. The actions are trimmed and put in upper case, so " cascade " becomes CASCADE.
  ExpectRan(http_->PostJSON(base + "/tables/c/foreign-keys", {{"columns", {"pid"}},
                                                              {"referencedTable", "p"},
                                                              {"referencedColumns", {"id"}},
                                                              {"onDelete", " cascade "},
                                                              {"onUpdate", "set null"}}),
            "ALTER TABLE " + t + " ADD CONSTRAINT `fk_c_pid` FOREIGN KEY (`pid`) REFERENCES " + Q() +
                ".`p` (`id`) ON DELETE CASCADE ON UPDATE SET NULL",
            "create_foreign_key");
  EXPECT_EQ(Rows("SELECT DELETE_RULE, UPDATE_RULE FROM INFORMATION_SCHEMA.REFERENTIAL_CONSTRAINTS WHERE "
                 "CONSTRAINT_SCHEMA = ? AND CONSTRAINT_NAME = 'fk_c_pid'",
                 {Db()}),
            (std::vector<std::vector<std::string>>{{"CASCADE", "SET NULL"}}));
  ExpectRan(http_->Delete(base + "/tables/c/foreign-keys/fk_c_pid"),
            "ALTER TABLE " + t + " DROP FOREIGN KEY `fk_c_pid`", "drop_foreign_key");

  // The repeated `a` yields a single DROP COLUMN clause. The server would refuse a statement that
  // drops the same column twice, and `b` would then stay as well.
  ExpectRan(http_->PostJSON(base + "/tables/c/columns/drop", {{"columns", {"a", "a", "b"}}}),
            "ALTER TABLE " + t + " DROP COLUMN `a`, DROP COLUMN `b`", "drop_columns");
  ExpectRan(http_->Delete(base + "/tables/c/columns/n"), "ALTER TABLE " + t + " DROP COLUMN `n`", "drop_column");

  // Only the blanks around the definition are removed; the rest goes into the statement as given,
  // lower case included.
  ExpectRan(
      http_->PostJSON(base + "/views", {{"name", "v"}, {"definition", "  select 1 AS `x` "}, {"orReplace", true}}),
      "CREATE OR REPLACE VIEW " + Q() + ".`v` AS select 1 AS `x`", "create_view");
  // This counts every view in the database, so it holds only while no other test has left one
  // there. The tests that leave views behind are declared after this one, and gtest runs tests in
  // that order unless told to shuffle them.
  EXPECT_EQ(Rows("SELECT TABLE_NAME FROM INFORMATION_SCHEMA.VIEWS WHERE TABLE_SCHEMA = ?", {Db()}).size(), 1u);
  ExpectRan(http_->Delete(base + "/views/v"), "DROP VIEW " + Q() + ".`v`", "drop_view");
  auto again = http_->Delete(base + "/views/v");
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.Json()["code"], 10354);
  EXPECT_EQ(LastActivity()["success"], false);

  // Refusals: nothing sent, nothing logged.
  const json before = LastActivity();
  // `a` and `b` were dropped above, yet the answer is still the count mismatch: two columns
  // against one are compared without regard to whether the columns exist.
  ExpectRefused(http_->PostJSON(base + "/tables/c/foreign-keys",
                                {{"columns", {"a", "b"}}, {"referencedTable", "p"}, {"referencedColumns", {"x"}}}),
                400, 10331, "columns and referenced columns count mismatch", before);
  // Trimming covers the ends of an action only. "set null" was accepted above, but two blanks
  // between the words do not match any known action.
  ExpectRefused(
      http_->PostJSON(
          base + "/tables/c/foreign-keys",
          {{"columns", {"pid"}}, {"referencedTable", "p"}, {"referencedColumns", {"id"}}, {"onUpdate", "SET  NULL"}}),
      400, 10334, "invalid ON UPDATE action", before);
  // PRIMARY is not taken as an index type, although it is a kind of key; the primary key is set
  // through its own route.
  ExpectRefused(
      http_->PostJSON(base + "/tables/c/indexes", {{"name", "i"}, {"columns", {"a"}}, {"indexType", "PRIMARY"}}), 400,
      10507, "invalid index type", before);
  ExpectRefused(http_->PostJSON(base + "/tables/c/columns/drop", {{"columns", json::array()}}), 400, 10502,
                "columns are required", before);
  ExpectRefused(http_->PutJSON(base + "/tables/c/columns/id", {{"type", "int; DROP TABLE p"}}), 400, 10502,
                "invalid column type", before);
  // A definition made only of blanks counts as missing, because it is empty once trimmed.
  ExpectRefused(http_->PostJSON(base + "/views", {{"name", "v"}, {"definition", "   "}}), 400, 10351,
                "view definition is required", before);
}

TEST_F(TableDDLE2E, SQLiteChangesAreRefused) {
  const std::string base = "/api/v1/connections/" + std::to_string(SQLite()) + "/databases/main";
  const json before = LastActivity();
  // Nothing here creates a table t, a column or a trigger, yet each request must get the same
  // refusal, so the answer cannot depend on what the database holds. The braces send the requests
  // in order from top to bottom, all of them after `before` was read.
  const std::vector<e2e::Response> answers = {
      http_->PostJSON(base + "/tables", {{"name", "t"}, {"columns", {{{"name", "a"}, {"type", "int"}}}}}),
      http_->Delete(base + "/tables/t"),
      http_->PostJSON(base + "/tables/t/columns", {{"name", "a"}, {"type", "int"}}),
      http_->PutJSON(base + "/tables/t/columns/a", {{"type", "int"}}),
      http_->PostJSON(base + "/tables/t/indexes", {{"name", "i"}, {"columns", {"a"}}}),
      http_->PostJSON(base + "/views", {{"name", "v"}, {"definition", "select 1"}}),
      http_->Delete(base + "/tables/t/triggers/tr"),
  };
  for (const auto& r : answers) ExpectRefused(r, 400, 10320, "DDL operation not supported for SQLite", before);
}

TEST_F(TableDDLE2E, TriggersForeignKeyListsAndViewDefinitions) {
  if (!NeedMySQL()) return;
  const std::string base = Base();
  // The two-column foreign key below needs matching keys on both sides, here the primary key of
  // `tp` and the index on `x`, `y`, given in the same order as in the request.
  Peer({"CREATE TABLE " + Q() + ".`tp` (`a` int, `b` int, PRIMARY KEY (`a`, `b`))",
        "CREATE TABLE " + Q() + ".`tc` (`x` int, `y` int, `note` varchar(40), KEY (`x`, `y`))"});

  // A name given in the request is used as it stands, blank included, in place of a generated one.
  ExpectRan(
      http_->PostJSON(
          base + "/tables/tc/foreign-keys",
          {{"name", "fk two"}, {"columns", {"x", "y"}}, {"referencedTable", "tp"}, {"referencedColumns", {"a", "b"}}}),
      "ALTER TABLE " + Q() + ".`tc` ADD CONSTRAINT `fk two` FOREIGN KEY (`x`, `y`) REFERENCES " + Q() +
          ".`tp` (`a`, `b`)",
      "create_foreign_key");
  auto fks = http_->Get(base + "/tables/tc/foreign-keys");
  ASSERT_EQ(fks.status, 200) << fks.body;
  // Db() goes straight into the JSON text, which works because neither a blank nor a backtick
  // needs escaping there. The request set no actions and the statement has none; MariaDB lists
  // that case as RESTRICT for both.
  EXPECT_EQ(fks.Json()["data"], json::parse(R"([{"name":"fk two","columns":["x","y"],"referencedSchema":")" + Db() +
                                            R"(","referencedTable":"tp","referencedColumns":["a","b"],)"
                                            R"("onUpdate":"RESTRICT","onDelete":"RESTRICT"}])"));

  // A compound body with semicolons and quotes goes as one statement.
  const std::string body = "BEGIN SET NEW.note = 'a;b'; SET NEW.note = CONCAT(NEW.note, \"it's\"); END";
  // Timing and event are trimmed and put in upper case, so "before" and " insert " become BEFORE
  // and INSERT. The body is appended unchanged, and the trigger listing must return exactly the
  // same text.
  const std::string sql = "CREATE TRIGGER " + Q() + ".`tr` BEFORE INSERT ON " + Q() + ".`tc` FOR EACH ROW " + body;
  auto made = http_->PostJSON(base + "/tables/tc/triggers",
                              {{"name", "tr"}, {"timing", "before"}, {"event", " insert "}, {"statement", body}});
  ExpectRan(made, sql, "create_trigger");
  EXPECT_EQ(made.Json()["data"]["name"], "tr");
  auto trs = http_->Get(base + "/tables/tc/triggers");
  ASSERT_EQ(trs.status, 200) << trs.body;
  ASSERT_EQ(trs.Json()["data"].size(), 1u);
  EXPECT_EQ(trs.Json()["data"][0]["timing"], "BEFORE");
  EXPECT_EQ(trs.Json()["data"][0]["event"], "INSERT");
  EXPECT_EQ(trs.Json()["data"][0]["statement"], body);
  // The row in `tp` has to come first, or the foreign key would refuse the one in `tc`. The insert
  // leaves out `note`, so its value can come only from the trigger: 'a;b' is set first and "it's"
  // is added to it, which gives a;bit's.
  Peer({"INSERT INTO " + Q() + ".`tp` VALUES (1, 1)", "INSERT INTO " + Q() + ".`tc` (`x`, `y`) VALUES (1, 1)"});
  EXPECT_EQ(Rows("SELECT `note` FROM " + Q() + ".`tc`")[0][0], "a;bit's");
  const json before = LastActivity();
  ExpectRefused(http_->PostJSON(base + "/tables/tc/triggers",
                                {{"name", "t2"}, {"timing", "INSTEAD OF"}, {"event", "insert"}, {"statement", body}}),
                400, 10342, "invalid trigger timing", before);
  ExpectRefused(http_->PostJSON(base + "/tables/tc/triggers",
                                {{"name", "t2"}, {"timing", "after"}, {"event", "insert"}, {"statement", "  "}}),
                400, 10344, "trigger body is required", before);
  ExpectRan(http_->Delete(base + "/tables/tc/triggers/tr"), "DROP TRIGGER " + Q() + ".`tr`", "drop_trigger");
  // Like the view count, this looks at the whole database, so it needs every other trigger to be
  // gone too.
  EXPECT_TRUE(Rows("SELECT 1 FROM INFORMATION_SCHEMA.TRIGGERS WHERE TRIGGER_SCHEMA = ?", {Db()}).empty());

  ExpectRan(http_->PostJSON(base + "/views", {{"name", "v2"}, {"definition", "select 1 AS `one`"}}),
            "CREATE VIEW " + Q() + ".`v2` AS select 1 AS `one`", "create_view");
  // An update is always sent as CREATE OR REPLACE here, though the request has no orReplace flag;
  // the create above, also without it, is a plain CREATE VIEW.
  ExpectRan(http_->PutJSON(base + "/views/v2", {{"definition", "select 2 AS `two`"}}),
            "CREATE OR REPLACE VIEW " + Q() + ".`v2` AS select 2 AS `two`", "update_view");
  // MariaDB reports a view's body in its own spelling. Written in lower case with a quoted alias,
  // this one reads back unchanged; a freer spelling could fail the comparison.
  auto def = http_->Get(base + "/views/v2/definition");
  ASSERT_EQ(def.status, 200) << def.body;
  EXPECT_EQ(def.Json()["data"]["name"], "v2");
  EXPECT_EQ(def.Json()["data"]["definition"], "select 2 AS `two`");
  auto missing = http_->Get(base + "/views/nope/definition");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.Json()["code"], 10004);
}

// USE runs on a session of its own: when it fails (here: no such database)
// the route answers its own code with the server's text and logs nothing;
// when it succeeds the session is closed afterwards, never pooled again.
TEST_F(TableDDLE2E, TriggerAndViewSessionsAfterUSE) {
  if (!NeedMySQL()) return;
  const std::string base = Base();
  Peer({"CREATE TABLE " + Q() + ".`ts` (`a` int, `note` varchar(10))"});
  // This database is never created, so USE must fail on it. Its name has no special characters and
  // can go into the path as it is.
  const std::string missing =
      "/api/v1/connections/" + std::to_string(MySQL()) + "/databases/ddl_missing_" + std::to_string(::getpid());
  const json trigger = {{"name", "tr_s"}, {"timing", "BEFORE"}, {"event", "INSERT"}, {"statement", "SET NEW.a = 1"}};

  const json before = LastActivity();
  auto r = http_->PostJSON(missing + "/tables/ts/triggers", trigger);
  // The trigger route has a code for the failed USE alone, while the view route below answers with
  // its general create error. In both, the detail tells what the server said.
  ExpectRefused(r, 400, 10345, "failed to select database", before);
  EXPECT_NE(r.Json()["data"]["detail"].get<std::string>().find("Unknown database"), std::string::npos) << r.body;
  r = http_->PostJSON(missing + "/views", {{"name", "v"}, {"definition", "select 1"}});
  ExpectRefused(r, 400, 10352, "create view failed", before);
  EXPECT_NE(r.Json()["data"]["detail"].get<std::string>().find("Unknown database"), std::string::npos) << r.body;
  // The message goes out in the request's language, the server's text as it came.
  r = http_->PostJSON(missing + "/tables/ts/triggers", trigger, {{"X-Korvane-Lang", "zh"}});
  EXPECT_EQ(r.Json()["code"], 10345);
  EXPECT_EQ(r.Json()["message"], "选择数据库失败");
  // This one goes to the existing database, because the name is refused before any USE is needed.
  r = http_->PostJSON(base + "/views", {{"name", "a`b"}, {"definition", "select 1"}}, {{"X-Korvane-Lang", "zh"}});
  EXPECT_EQ(r.Json()["message"], "invalid view name");  // no catalogue entry: English in both languages

  // The pool goes on serving, and no session is left on the database USE chose.
  ExpectRan(http_->PostJSON(base + "/tables/ts/triggers", trigger),
            "CREATE TRIGGER " + Q() + ".`tr_s` BEFORE INSERT ON " + Q() + ".`ts` FOR EACH ROW SET NEW.a = 1",
            "create_trigger");
  ExpectRan(http_->PostJSON(base + "/views", {{"name", "vs"}, {"definition", "select 1 AS `x`"}}),
            "CREATE VIEW " + Q() + ".`vs` AS select 1 AS `x`", "create_view");
  // The DB column of the process list shows the database each session has selected. The suite's
  // own statements name the database in full rather than selecting it, so a count above 0 points
  // to a session on which USE was run.
  const std::string on_db = "SELECT CAST(COUNT(*) AS CHAR) FROM INFORMATION_SCHEMA.PROCESSLIST WHERE DB = ?";
  std::string left = Rows(on_db, {Db()})[0][0];
  // The server ends a closed session's thread on its own time: a moment.
  for (int i = 0; i < 50 && left != "0"; ++i) {
    // At most 50 waits of 100 ms, about 5 seconds in all. If a session remains after that, the
    // last count read is what the check below reports.
    std::this_thread::sleep_for(100ms);
    left = Rows(on_db, {Db()})[0][0];
  }
  EXPECT_EQ(left, "0");
  ExpectRan(http_->Delete(base + "/tables/ts/triggers/tr_s"), "DROP TRIGGER " + Q() + ".`tr_s`", "drop_trigger");
}

// Without the SHOW VIEW right on the whole view the catalogue shows an empty
// definition; SHOW CREATE VIEW may still tell it (a column right is enough),
// and when it cannot either, the definition stays empty and the reply is 200.
TEST_F(TableDDLE2E, ViewDefinitionFallsBackToShowCreateView) {
  if (!NeedMySQL()) return;
  ASSERT_GT(MySQL(), 0);  // and the database exists
  const std::string pid = std::to_string(::getpid());
  // Accounts belong to the whole server, not to a database, so the process id keeps those of
  // parallel runs apart.
  const std::string with_column = "ddlcol" + pid, select_only = "ddlsel" + pid;
  // The two accounts separate the two outcomes. The first may read one column and holds SHOW VIEW,
  // which is enough for SHOW CREATE VIEW to answer. The second may read the whole view but lacks
  // SHOW VIEW, so that statement is refused too.
  Peer({"CREATE OR REPLACE VIEW " + Q() + ".`vf` AS select 1 AS `one`",
        "CREATE USER '" + with_column + "'@'127.0.0.1' IDENTIFIED BY 'pw'",
        "CREATE USER '" + select_only + "'@'127.0.0.1' IDENTIFIED BY 'pw'",
        "GRANT SELECT (`one`), SHOW VIEW ON " + Q() + ".`vf` TO '" + with_column + "'@'127.0.0.1'",
        "GRANT SELECT ON " + Q() + ".`vf` TO '" + select_only + "'@'127.0.0.1'"});
  // Dropping the database would leave the accounts in place. The destructor removes them however
  // the test ends, including when an ASSERT returns early.
  struct DropUsers {
    std::vector<std::string> users;
    ~DropUsers() {
      for (const auto& u : users) Peer({"DROP USER IF EXISTS '" + u + "'@'127.0.0.1'"});
    }
  } drop{{with_column, select_only}};
  // Rights belong to the login, so each account needs a connection of its own. The body is the
  // suite's usual one with a distinct name and the account's credentials put in.
  auto definition = [&](const std::string& user) {
    json body = e2e::MySQLPeerBody("view " + user);
    body["username"] = user;
    body["password"] = "pw";
    const int64_t id = e2e::SaveAndConnect(*http_, body);
    return http_->Get("/api/v1/connections/" + std::to_string(id) + "/databases/" + DbPath() + "/views/vf/definition");
  };
  ASSERT_EQ(
      Rows("SELECT VIEW_DEFINITION FROM INFORMATION_SCHEMA.VIEWS WHERE TABLE_SCHEMA = ? AND TABLE_NAME = 'vf'", {Db()}),
      (std::vector<std::vector<std::string>>{{"select 1 AS `one`"}}));  // root sees it; the two users do not

  auto told = definition(with_column);
  ASSERT_EQ(told.status, 200) << told.body;
  EXPECT_EQ(told.Json()["data"], json({{"name", "vf"}, {"definition", "select 1 AS `one`"}}));
  EXPECT_EQ(LastActivity()["action"], "get_view_definition");
  auto untold = definition(select_only);
  ASSERT_EQ(untold.status, 200) << untold.body;
  EXPECT_EQ(untold.Json()["data"], json({{"name", "vf"}, {"definition", ""}}));
}

TEST_F(TableDDLE2E, SQLiteListings) {
  const int64_t id = SQLite();
  ASSERT_GT(id, 0);
  const std::string base = "/api/v1/connections/" + std::to_string(id) + "/databases/main";
  // The schema is made through the query route, since Peer() reaches only MariaDB. The three
  // statements go in one request and must all have run for the listings below.
  auto run = http_->PostJSON("/api/v1/connections/" + std::to_string(id) + "/query",
                             {{"database", "main"},
                              {"sql",
                               "CREATE TABLE p (a, b, PRIMARY KEY (a, b)); "
                               "CREATE TABLE c (x, y, FOREIGN KEY (x, y) REFERENCES p (a, b) ON DELETE CASCADE); "
                               "CREATE VIEW v AS SELECT x FROM c"}});
  ASSERT_EQ(run.status, 200) << run.body;
  // The trigger body has a semicolon inside, so the delimiter is changed to $$ to keep the
  // statement whole up to END. The stored text checked below shows neither the DELIMITER line nor
  // the $$.
  run = http_->PostJSON(
      "/api/v1/connections/" + std::to_string(id) + "/query",
      {{"database", "main"}, {"sql", "DELIMITER $$\nCREATE TRIGGER tr AFTER INSERT ON c BEGIN SELECT 1; END$$\n"}});
  ASSERT_EQ(run.status, 200) << run.body;
  auto fks = http_->Get(base + "/tables/c/foreign-keys");
  ASSERT_EQ(fks.status, 200) << fks.body;
  // SQLite's key has no name here and is listed as fk_0. An action that was not given reads NO
  // ACTION, where the MariaDB listing shows RESTRICT.
  EXPECT_EQ(fks.Json()["data"], json::parse(R"([{"name":"fk_0","columns":["x","y"],"referencedSchema":"main",)"
                                            R"("referencedTable":"p","referencedColumns":["a","b"],)"
                                            R"("onUpdate":"NO ACTION","onDelete":"CASCADE"}])"));
  auto trs = http_->Get(base + "/tables/c/triggers");
  ASSERT_EQ(trs.status, 200) << trs.body;
  // For SQLite the listing gives the whole CREATE TRIGGER text, not just the body as for MariaDB,
  // and leaves the timing empty. The view definition below likewise includes its CREATE VIEW part.
  EXPECT_EQ(trs.Json()["data"][0]["statement"], "CREATE TRIGGER tr AFTER INSERT ON c BEGIN SELECT 1; END");
  EXPECT_EQ(trs.Json()["data"][0]["timing"], "");
  auto def = http_->Get(base + "/views/v/definition");
  ASSERT_EQ(def.status, 200) << def.body;
  EXPECT_EQ(def.Json()["data"]["definition"], "CREATE VIEW v AS SELECT x FROM c");
  auto ddl = http_->Get(base + "/tables/p/ddl");
  ASSERT_EQ(ddl.status, 200) << ddl.body;
  EXPECT_EQ(ddl.Json()["data"]["ddl"], "CREATE TABLE p (a, b, PRIMARY KEY (a, b))");
  EXPECT_EQ(ddl.Json()["data"]["sql"], "SELECT sql FROM main.sqlite_master WHERE type='table' AND name=\"p\"");
  EXPECT_EQ(http_->Get(base + "/tables/missing/ddl").Json()["code"], 10513);
  // Taken only now, after the queries and listings above, so that any entry they made is not
  // mistaken for one made by the two refusals.
  const json before = LastActivity();
  ExpectRefused(http_->PutJSON(base + "/tables/p/primary-key", {{"columns", {"a"}}}), 400, 10320,
                "DDL operation not supported for SQLite", before);
  ExpectRefused(http_->PostJSON(base + "/tables/p/maintain", {{"operation", "analyze"}}), 400, 10320,
                "DDL operation not supported for SQLite", before);
}

}  // namespace
}  // namespace korvane
