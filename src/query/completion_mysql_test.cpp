/*
 * Runs the completion queries against a live MariaDB server named by environment variables;
 * without one the tests are skipped, or fail when peers are required. SetUp builds the database
 * anew for each test and TearDown drops it, so no test sees another's data. The expectations pin
 * the order of names, the type texts and the empty result for unknown names.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "base/testing/peer_env.hpp"
#include "query/completion.hpp"
#include "sqldb/mysql.hpp"

namespace korvane::query {
namespace {

using peer_env::Env;

std::optional<sqldb::MySQLOptions> RootOptions() {
  // The value is host, colon, port, split at the last colon so that the host may hold colons
  // itself: "db:3307" gives host "db" and port 3307. The port is required, since stoul throws when
  // it finds no number.
  const char* addr = Env("KORVANE_TEST_MYSQL");
  if (!addr) return std::nullopt;
  const std::string a = addr;
  sqldb::MySQLOptions o;
  o.host = a.substr(0, a.rfind(':'));
  o.port = static_cast<unsigned>(std::stoul(a.substr(a.rfind(':') + 1)));
  o.user = Env("KORVANE_TEST_MYSQL_USER") ? Env("KORVANE_TEST_MYSQL_USER") : "root";
  o.password = Env("KORVANE_TEST_MYSQL_PASSWORD") ? Env("KORVANE_TEST_MYSQL_PASSWORD") : "";
  return o;
}

// A new deadline starts with each call, so a statement gets the full time-out and not what earlier
// ones left over.
ContextPtr Ctx() { return Context::WithTimeout(Context::Background(), kCompletionTimeout); }

// A database of the MariaDB peer with a table that has a primary key, a
// unique key and comments, a second table and a view.
class MySQLCompletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opts = RootOptions();
    if (!opts) {
      // FAIL and GTEST_SKIP both return from SetUp with pool_ still null. GoogleTest then leaves
      // out the test body but still calls TearDown, which is why that one checks the pool.
      if (peer_env::PeersRequired()) FAIL() << "MariaDB peer missing";
      GTEST_SKIP() << "KORVANE_TEST_MYSQL not set";
    }
    auto p = sqldb::OpenMySQL(*opts);
    ASSERT_TRUE(p) << p.error().message();
    pool_ = *p;
    // The process id keeps test processes that share a server apart; the leading DROP clears what
    // a crashed run with the same id left.
    db_ = "korvane_complete_" + std::to_string(getpid());
    for (const std::string& sql : {
             "DROP DATABASE IF EXISTS `" + db_ + "`",
             "CREATE DATABASE `" + db_ + "`",
             "CREATE TABLE `" + db_ +
                 "`.`orders` (id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT COMMENT 'the key', "
                 "code VARCHAR(20) NOT NULL, total DECIMAL(12,2), PRIMARY KEY (id), UNIQUE KEY (code))",
             "CREATE TABLE `" + db_ + "`.`Zebra` (a INT)",
             "CREATE VIEW `" + db_ + "`.`big_orders` AS SELECT id FROM `" + db_ + "`.`orders` WHERE total > 100",
         }) {
      auto r = pool_->Exec(Ctx(), sql);
      ASSERT_TRUE(r) << sql << ": " << r.error().message();
    }
  }
  void TearDown() override {
    if (!pool_) return;
    (void)pool_->Exec(Ctx(), "DROP DATABASE IF EXISTS `" + db_ + "`");
    pool_->Close();
  }
  sqldb::PoolPtr pool_;
  std::string db_;
};

TEST_F(MySQLCompletionTest, TablesAndViewsInNameOrder) {
  auto names = ListTablesForComplete(Ctx(), *pool_, db_);
  ASSERT_TRUE(names) << names.error().cause.message();
  // MariaDB's information schema compares names case-insensitively here.
  EXPECT_EQ(*names, (std::vector<std::string>{"big_orders", "orders", "Zebra"}));

  // On MySQL an unknown database is no error but an empty list, unlike on SQLite.
  auto missing = ListTablesForComplete(Ctx(), *pool_, db_ + "_missing");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
}

TEST_F(MySQLCompletionTest, ColumnsPlainAndRich) {
  auto names = ListColumnNamesForComplete(Ctx(), *pool_, db_, "orders");
  ASSERT_TRUE(names) << names.error().cause.message();
  // Columns come in table order; sorted by name, "code" would be first.
  EXPECT_EQ(*names, (std::vector<std::string>{"id", "code", "total"}));

  auto rich = ListColumnMetaForComplete(Ctx(), *pool_, db_, "orders");
  ASSERT_TRUE(rich) << rich.error().cause.message();
  ASSERT_EQ(rich->size(), 3u);
  EXPECT_EQ((*rich)[0].name, "id");
  EXPECT_EQ((*rich)[0].type, "bigint");
  // The type is the bare name, the column type the full text. The width 20 is filled in by
  // MariaDB, as the CREATE TABLE gives none.
  EXPECT_EQ((*rich)[0].column_type, "bigint(20) unsigned");
  EXPECT_TRUE((*rich)[0].is_primary);
  EXPECT_EQ((*rich)[0].comment, "the key");
  EXPECT_FALSE((*rich)[1].is_primary);  // UNI is no primary key
  EXPECT_EQ((*rich)[2].column_type, "decimal(12,2)");
  EXPECT_EQ((*rich)[2].comment, "");

  auto missing = ListColumnNamesForComplete(Ctx(), *pool_, db_, "nope");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  auto missing_rich = ListColumnMetaForComplete(Ctx(), *pool_, db_, "nope");
  ASSERT_TRUE(missing_rich);
  EXPECT_TRUE(missing_rich->empty());
}

TEST_F(MySQLCompletionTest, NamesAreParametersNotSql) {
  // Pasted between single quotes, this name would turn the condition into one that is true for all
  // rows and list columns. Bound as a parameter it is just the name of a table that does not
  // exist.
  auto names = ListColumnNamesForComplete(Ctx(), *pool_, db_, "x' OR '1'='1");
  ASSERT_TRUE(names) << names.error().cause.message();
  EXPECT_TRUE(names->empty());
}

}  // namespace
}  // namespace korvane::query
