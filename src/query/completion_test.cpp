/*
 * Checks the completion queries on a throwaway SQLite file, so no server is needed. The fixture
 * creates two tables and a view in an order that differs from the expected one, which shows that
 * the sorting is done by the queries. Unknown schemas and tables must fail here at the query
 * stage, where MySQL answers with an empty list.
 */
#include "query/completion.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "sqldb/sqlite.hpp"

namespace korvane::query {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

ContextPtr Ctx() { return Context::WithTimeout(Context::Background(), kCompletionTimeout); }

class SQLiteCompletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together make the path unique, so tests may run in parallel
    // processes.
    path_ = fs::temp_directory_path() / ("completion-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db");
    // A file left by a crashed run would make the CREATE statements fail on existing names.
    fs::remove(path_);
    sqldb::SQLiteOptions o;
    o.path = path_.string();
    auto p = sqldb::OpenSQLite(o);
    ASSERT_TRUE(p) << p.error().message();
    pool_ = *p;
    for (const char* sql :
         {"CREATE TABLE zeta (id INTEGER PRIMARY KEY, name TEXT NOT NULL)",
          "CREATE TABLE alpha (a INT, b VARCHAR(20), PRIMARY KEY (b, a))", "CREATE VIEW beta AS SELECT 1 AS one"}) {
      ASSERT_TRUE(pool_->Exec(Ctx(), sql));
    }
  }
  void TearDown() override {
    // The pool is closed first so that no connection still uses the file when it is removed.
    pool_->Close();
    fs::remove(path_);
  }
  fs::path path_;
  sqldb::PoolPtr pool_;
};

TEST_F(SQLiteCompletionTest, TablesThenViews) {
  auto names = ListTablesForComplete(Ctx(), *pool_, "main");
  ASSERT_TRUE(names) << names.error().cause.message();
  // Tables come first, then views, sorted by name within each group; a single sort would give
  // alpha, beta, zeta.
  EXPECT_EQ(*names, (std::vector<std::string>{"alpha", "zeta", "beta"}));

  auto bad = ListTablesForComplete(Ctx(), *pool_, "nope");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().stage, CompletionStage::kQuery);
}

TEST_F(SQLiteCompletionTest, ColumnsPlainAndRich) {
  auto names = ListColumnNamesForComplete(Ctx(), *pool_, "main", "alpha");
  ASSERT_TRUE(names);
  // The key of alpha is declared as (b, a), so this also shows that columns follow the table
  // definition and not the key.
  EXPECT_EQ(*names, (std::vector<std::string>{"a", "b"}));

  auto rich = ListColumnMetaForComplete(Ctx(), *pool_, "main", "zeta");
  ASSERT_TRUE(rich);
  ASSERT_EQ(rich->size(), 2u);
  EXPECT_EQ((*rich)[0].name, "id");
  EXPECT_EQ((*rich)[0].type, "INTEGER");
  EXPECT_EQ((*rich)[0].column_type, "INTEGER");
  EXPECT_TRUE((*rich)[0].is_primary);
  EXPECT_FALSE((*rich)[1].is_primary);
  // SQLite has no column comments, so the field stays empty.
  EXPECT_EQ((*rich)[1].comment, "");

  auto missing = ListColumnNamesForComplete(Ctx(), *pool_, "main", "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().stage, CompletionStage::kQuery);
  EXPECT_EQ(missing.error().cause.message(), "table not found");
}

}  // namespace
}  // namespace korvane::query
