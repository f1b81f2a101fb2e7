/*
 * Runs the catalogue functions against real SQLite files, so the expectations also pin down engine
 * behaviour such as sort order and error texts. The fixture opens a pool on a new file in a
 * directory of its own; tests prepare the schema with Exec and then read it back through the
 * function under test. The quoting test needs no database.
 */
#include "sqlcatalog/sqlcatalog.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "sqldb/sqlite.hpp"

namespace korvane::sqlcatalog {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each call starts a new ten-second limit, so a slow earlier statement takes no time from the next
// one.
ContextPtr Ctx() { return Context::WithTimeout(Context::Background(), 10s); }

// A fresh SQLite file per test, on one pooled connection so ATTACH and
// TEMP tables stay visible to the catalogue reads.
class SqlCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("sqlcatalog-test-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The name is made of process id and test name, so a directory left by an earlier process with
    // the same id could still be there.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    sqldb::SQLiteOptions o;
    o.path = (dir_ / "main.db").string();
    auto p = sqldb::OpenSQLite(o);
    ASSERT_TRUE(p) << p.error().message();
    pool_ = *p;
  }
  void TearDown() override {
    // The pool is null when opening failed, and TearDown runs even then. Closing comes first so
    // the files are no longer in use when they are removed.
    if (pool_) pool_->Close();
    fs::remove_all(dir_);
  }
  // A failed ASSERT leaves only this helper, and the calling test carries on with its next line.
  void Exec(const std::string& sql) {
    auto r = pool_->Exec(Ctx(), sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().message();
  }
  fs::path dir_;
  sqldb::PoolPtr pool_;
};

TEST(QuoteTest, IdentifiersAndTables) {
  EXPECT_EQ(QuoteIdent("t"), "\"t\"");
  EXPECT_EQ(QuoteIdent("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(QuoteIdent(""), "\"\"");
  EXPECT_EQ(QuoteMySQLIdent("t"), "`t`");
  // Each quoter doubles only its own quote character, so the double quote inside backticks stays
  // single.
  EXPECT_EQ(QuoteMySQLIdent("a`b\"c"), "`a``b\"c`");
  EXPECT_EQ(QuoteTable("", "t"), "\"t\"");
  EXPECT_EQ(QuoteTable("main", "t"), "\"t\"");
  // The comparison with "main" is exact. "Main" is therefore written out as a schema.
  EXPECT_EQ(QuoteTable("Main", "t"), "\"Main\".\"t\"");
  EXPECT_EQ(QuoteTable("o\"x", "t\"y"), "\"o\"\"x\".\"t\"\"y\"");
}

TEST_F(SqlCatalogTest, DatabasesListMainAndAttachedButNeverTemp) {
  auto dbs = ListSQLiteDatabases(Ctx(), *pool_);
  ASSERT_TRUE(dbs) << dbs.error().message();
  EXPECT_EQ(*dbs, std::vector<std::string>{"main"});

  // Creating a temporary table makes SQLite list the "temp" schema, which the function then has to
  // filter out.
  Exec("CREATE TEMP TABLE tmp1 (a)");
  Exec("ATTACH DATABASE '" + (dir_ / "other.db").string() + "' AS other");
  dbs = ListSQLiteDatabases(Ctx(), *pool_);
  ASSERT_TRUE(dbs) << dbs.error().message();
  EXPECT_EQ(*dbs, (std::vector<std::string>{"main", "other"}));
}

TEST_F(SqlCatalogTest, TablesAndViewsByNameWithoutInternalObjects) {
  Exec("CREATE TABLE b (x)");
  Exec("CREATE TABLE \"Z\" (x)");  // BINARY order: upper case first
  Exec("CREATE TABLE a (x)");
  Exec("CREATE TABLE sqlite1 (x)");   // matches 'sqlite_%': '_' is any character
  Exec("CREATE TABLE SQLITEX1 (x)");  // LIKE ignores ASCII case
  Exec("CREATE TABLE sqlit (x)");
  Exec("CREATE TABLE auto (id INTEGER PRIMARY KEY AUTOINCREMENT)");  // makes sqlite_sequence
  Exec("CREATE VIEW v2 AS SELECT 1");
  Exec("CREATE VIEW v1 AS SELECT 1");
  auto list = ListSQLiteTables(Ctx(), *pool_, "main");
  ASSERT_TRUE(list) << list.error().message();
  // "sqlit" stays because the pattern needs at least one character after "sqlite". sqlite1,
  // SQLITEX1 and the engine's own sqlite_sequence are left out.
  EXPECT_EQ(list->tables, (std::vector<std::string>{"Z", "a", "auto", "b", "sqlit"}));
  EXPECT_EQ(list->views, (std::vector<std::string>{"v1", "v2"}));
}

TEST_F(SqlCatalogTest, EmptyAndAttachedSchemas) {
  auto empty = ListSQLiteTables(Ctx(), *pool_, "main");
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_TRUE(empty->tables.empty());
  EXPECT_TRUE(empty->views.empty());

  // The schema's real name is we"ird. The SQL here has to double the quote by hand, whereas
  // ListSQLiteTables takes the plain name and quotes it itself.
  Exec("ATTACH DATABASE '" + (dir_ / "o.db").string() + "' AS \"we\"\"ird\"");
  Exec("CREATE TABLE \"we\"\"ird\".t (x)");
  auto other = ListSQLiteTables(Ctx(), *pool_, "we\"ird");
  ASSERT_TRUE(other) << other.error().message();
  EXPECT_EQ(other->tables, std::vector<std::string>{"t"});

  auto missing = ListSQLiteTables(Ctx(), *pool_, "nope");
  ASSERT_FALSE(missing);
  // The error has to name the schema, so the caller can tell an unknown one from an empty one,
  // which gives two empty lists.
  EXPECT_NE(missing.error().message().find("nope"), std::string::npos) << missing.error().message();
}

TEST_F(SqlCatalogTest, TableMetaColumnsDefaultsAndKeyInColumnOrder) {
  Exec(
      "CREATE TABLE t (a INTEGER NOT NULL, b varchar(10) DEFAULT 'x', c, d REAL DEFAULT (1+2), "
      "PRIMARY KEY (b, a))");
  auto meta = LoadSQLiteTableMeta(Ctx(), *pool_, "main", "t");
  ASSERT_TRUE(meta) << meta.error().message();
  ASSERT_EQ(meta->columns.size(), 4u);
  // The key was declared as (b, a), but the names follow the columns, so this list cannot be used
  // to rebuild the key's order.
  EXPECT_EQ(meta->primary_keys, (std::vector<std::string>{"a", "b"}));
  const ColumnInfo& a = meta->columns[0];
  EXPECT_EQ(a.name, "a");
  EXPECT_EQ(a.type, "INTEGER");
  EXPECT_TRUE(a.not_null);
  EXPECT_FALSE(a.default_value.has_value());
  EXPECT_TRUE(a.primary_key);
  EXPECT_EQ(meta->columns[1].type, "varchar(10)");
  // The default is SQL text, so a string literal keeps its quotes, while the parentheses around
  // 1+2 below are not part of it.
  EXPECT_EQ(meta->columns[1].default_value, std::optional<std::string>("'x'"));
  // A column declared without a type gives an empty string, not an error.
  EXPECT_EQ(meta->columns[2].type, "");
  EXPECT_FALSE(meta->columns[2].primary_key);
  EXPECT_EQ(meta->columns[3].default_value, std::optional<std::string>("1+2"));
}

TEST_F(SqlCatalogTest, TableWithoutKeyAndMissingTable) {
  Exec("CREATE TABLE nokey (a, b)");
  auto meta = LoadSQLiteTableMeta(Ctx(), *pool_, "main", "nokey");
  ASSERT_TRUE(meta) << meta.error().message();
  EXPECT_TRUE(meta->primary_keys.empty());
  for (const ColumnInfo& c : meta->columns) EXPECT_FALSE(c.primary_key);

  auto missing = LoadSQLiteTableMeta(Ctx(), *pool_, "main", "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "table not found");
  // The key is checked along with the text because the unknown schema below is told apart by it.
  EXPECT_EQ(missing.error().key(), "table.not_found");

  // An unknown schema is the engine's own error, not a missing table.
  auto schema = LoadSQLiteTableMeta(Ctx(), *pool_, "nosuch", "nokey");
  ASSERT_FALSE(schema);
  EXPECT_NE(schema.error().message().find("unknown database"), std::string::npos) << schema.error().message();
  EXPECT_NE(schema.error().key(), "table.not_found");

  // A hostile name stays a name: it is quoted, not spliced.
  auto hostile = LoadSQLiteTableMeta(Ctx(), *pool_, "main", "x\"); DROP TABLE nokey; --");
  ASSERT_FALSE(hostile);
  // Reading the table again shows that the DROP inside the name never ran.
  EXPECT_TRUE(LoadSQLiteTableMeta(Ctx(), *pool_, "main", "nokey"));
}

// table_info answers for views as well, so a view's columns load without a "table not found"; the
// expression column b counts like any other.
TEST_F(SqlCatalogTest, ViewColumnsAreListed) {
  Exec("CREATE TABLE t (a INT)");
  Exec("CREATE VIEW v AS SELECT a, a + 1 AS b FROM t");
  auto meta = LoadSQLiteTableMeta(Ctx(), *pool_, "main", "v");
  ASSERT_TRUE(meta) << meta.error().message();
  EXPECT_EQ(meta->columns.size(), 2u);
}

TEST_F(SqlCatalogTest, DdlOfTablesOnlyAndVersion) {
  Exec("CREATE TABLE t (a INT, \"we\"\"ird\" TEXT)");
  Exec("CREATE VIEW v AS SELECT 1");
  auto ddl = GetSQLiteTableDDL(Ctx(), *pool_, "main", "t");
  ASSERT_TRUE(ddl) << ddl.error().message();
  // The statement comes back as it was written, with the doubled quotes inside the column name.
  EXPECT_EQ(*ddl, "CREATE TABLE t (a INT, \"we\"\"ird\" TEXT)");

  auto view = GetSQLiteTableDDL(Ctx(), *pool_, "main", "v");
  ASSERT_FALSE(view);
  // The query looks only at rows of type 'table', so a view gives no row at all. That is the
  // access layer's error, not "table not found".
  EXPECT_EQ(view.error().message(), sqldb::NoRowsError().message());

  auto version = SQLiteVersion(Ctx(), *pool_);
  ASSERT_TRUE(version) << version.error().message();
  // Only the major version is compared, so a newer SQLite 3 library does not break the test.
  EXPECT_EQ(version->substr(0, 2), "3.");
}

TEST_F(SqlCatalogTest, EndedContextIsReported) {
  Exec("CREATE TABLE t (a)");
  auto ctx = Context::WithCancel(Context::Background());
  // Cancelled before the call is made. The table exists, so the error can come only from the
  // context.
  ctx->Cancel();
  auto meta = LoadSQLiteTableMeta(ctx, *pool_, "main", "t");
  ASSERT_FALSE(meta);
  EXPECT_EQ(meta.error().message(), "context canceled");
}

}  // namespace
}  // namespace korvane::sqlcatalog
