// The dump writer against the MariaDB peer: the exact text of small dumps,
// read failures left as comments, and outputs that fail part-way.

#include "database/dump_export.hpp"

#include <gtest/gtest.h>

#include "base/testing/peer_env.hpp"
#include "sqldb/mysql.hpp"

namespace korvane::database {
namespace {

using namespace std::chrono_literals;
using peer_env::Env;

class StringOutput final : public DumpOutput {
 public:
  explicit StringOutput(size_t fail_after = SIZE_MAX) : fail_after_(fail_after) {}
  bool Write(std::string_view text) override {
    if (text_.size() + text.size() > fail_after_) return false;
    text_ += text;
    return true;
  }
  void Flush() override { ++flushes_; }
  std::string text_;
  int flushes_ = 0;

 private:
  size_t fail_after_;
};

class DumpExportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* addr = Env("KORVANE_TEST_MYSQL");
    if (!addr) return;
    const std::string a = addr;
    sqldb::MySQLOptions o;
    o.host = a.substr(0, a.rfind(':'));
    o.port = static_cast<unsigned>(std::stoi(a.substr(a.rfind(':') + 1)));
    o.user = Env("KORVANE_TEST_MYSQL_USER");
    o.password = Env("KORVANE_TEST_MYSQL_PASSWORD");
    auto pool = sqldb::OpenMySQL(o);
    if (!pool) return;
    pool_ = *pool;
    ctx_ = Context::WithTimeout(Context::Background(), 120s);
    for (const std::string& s :
         {"DROP DATABASE IF EXISTS " + db_, "CREATE DATABASE " + db_, "CREATE TABLE " + db_ + ".`empty` (a INT)",
          "CREATE TABLE " + db_ +
              ".`rows` (id INT PRIMARY KEY, g INT AS (id + 1) STORED, "
              "d DATETIME DEFAULT CURRENT_TIMESTAMP)",
          "INSERT INTO " + db_ + ".`rows` (id, d) SELECT seq, '2024-01-01' FROM " + db_ + ".seq_1_to_250"})
      ASSERT_TRUE(pool_->Exec(ctx_, s)) << s;
  }
  static void TearDownTestSuite() {
    if (!pool_) return;
    (void)pool_->Exec(ctx_, "DROP DATABASE IF EXISTS " + db_);
    pool_->Close();
  }
  void SetUp() override {
    if (pool_) return;
    if (Env("KORVANE_TEST_REQUIRE_PEERS")) FAIL() << "MariaDB peer missing";
    GTEST_SKIP() << "KORVANE_TEST_MYSQL not set";
  }

  DumpReport Dump(StringOutput& out, const std::vector<std::string>& tables, ExportOptions opts) {
    // A failed write cancels the dump's context: each dump has its own.
    const ContextPtr ctx = Context::WithTimeout(Context::Background(), 60s);
    auto conn = pool_->Acquire(ctx);
    EXPECT_TRUE(conn);
    return WriteDump(ctx, *conn, out, name_, tables, opts, false, "2024-01-01 00:00:00");
  }

  static inline sqldb::PoolPtr pool_;
  static inline ContextPtr ctx_;
  static inline const std::string name_ = "dumpfmt_" + std::to_string(::getpid());
  static inline const std::string db_ = "`" + name_ + "`";
};

TEST_F(DumpExportTest, ExactTextOfStructureAndData) {
  StringOutput out;
  const DumpReport r = Dump(out, {"empty", "rows"}, {.structure = true, .data = true, .drop_table = true});
  EXPECT_TRUE(r.errors.empty());
  const std::string& t = out.text_;
  EXPECT_EQ(
      t.rfind("-- Korvane SQL export\n-- Database: " + name_ +
                  "\n-- Generated: 2024-01-01 00:00:00\n\nSET NAMES utf8mb4;\nSET "
                  "SQL_MODE='NO_AUTO_VALUE_ON_ZERO';\nSET FOREIGN_KEY_CHECKS=0;\n\nDROP TABLE IF EXISTS `empty`;\n"
                  "CREATE TABLE `empty` (",
              0),
      0u)
      << t;
  // A table without rows: its CREATE, a blank line, and the data part's blank line.
  EXPECT_NE(t.find(";\n\n\nDROP TABLE IF EXISTS `rows`;\n"), std::string::npos) << t;
  // 250 rows: 100, 100 and 50; the stored generated column is left out, the expression default kept.
  const std::string head = "INSERT INTO `rows` (`id`,`d`) VALUES\n";
  size_t at = t.find(head);
  std::vector<int> counts;
  while (at != std::string::npos) {
    const size_t end = t.find(";\n", at);
    const std::string stmt = t.substr(at, end - at);
    counts.push_back(static_cast<int>(std::count(stmt.begin(), stmt.end(), '\n')));
    at = t.find(head, end);
  }
  EXPECT_EQ(counts, (std::vector<int>{100, 100, 50}));
  EXPECT_NE(t.find("(1,'2024-01-01 00:00:00'),\n(2,"), std::string::npos);
  EXPECT_TRUE(t.ends_with("00:00:00');\n\nSET FOREIGN_KEY_CHECKS=1;\n")) << t.substr(t.size() - 80);
  EXPECT_GE(out.flushes_, 2);
}

TEST_F(DumpExportTest, ReadFailuresBecomeComments) {
  StringOutput out;
  const DumpReport r = Dump(out, {"gho\nst", "empty"}, {.structure = true, .data = true});
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_TRUE(r.incomplete);
  EXPECT_EQ(r.errors[0].rfind("gho\nst: Error 1146 (42S02)", 0), 0u) << r.errors[0];
  // The name's line break cannot start a SQL line of its own.
  EXPECT_NE(out.text_.find("-- ERROR reading structure for gho\\nst: Error 1146 (42S02): Table '"), std::string::npos)
      << out.text_;
  EXPECT_NE(out.text_.find("CREATE TABLE `empty`"), std::string::npos);
  EXPECT_TRUE(out.text_.ends_with("SET FOREIGN_KEY_CHECKS=1;\n"));
}

TEST_F(DumpExportTest, FailingOutput) {
  StringOutput header_only(10);
  DumpReport r = Dump(header_only, {"rows"}, {.structure = true, .data = true});
  EXPECT_TRUE(r.aborted);
  EXPECT_TRUE(header_only.text_.empty());

  // Cut inside the rows: the table loop ends, the rest is attempted and recorded.
  StringOutput cut(2000);
  r = Dump(cut, {"rows", "empty"}, {.structure = true, .data = true});
  EXPECT_FALSE(r.aborted);
  ASSERT_FALSE(r.errors.empty());
  EXPECT_EQ(r.errors.front(), "write stream failed: client went away");
  EXPECT_EQ(cut.text_.find("CREATE TABLE `empty`"), std::string::npos);
}

}  // namespace
}  // namespace korvane::database
