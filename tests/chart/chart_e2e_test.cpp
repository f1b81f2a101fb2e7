#include <unistd.h>

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "sqldb/mysql.hpp"
#include "store/store.hpp"
#include "support/fixture.hpp"
#include "support/harness.hpp"
#include "support/suite.hpp"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using e2e::Env;

// 2024-01-15 00:00:00 UTC.
constexpr int64_t kDay = 1705276800;

// One server for the suite, running in Asia/Shanghai (+08:00, no daylight
// saving) while the MariaDB peer runs in UTC, with a saved MySQL connection
// to the peer's test database, connected.
class ChartE2E : public e2e::SqlSuite<ChartE2E> {
 protected:
  static void SetUpTestSuite() {
    if (!Env("KORVANE_TEST_MYSQL")) return;
    db_name_ = Env("KORVANE_TEST_MYSQL_DB");
    e2e::StartOptions so;
    so.env["TZ"] = "Asia/Shanghai";
    StartSuite(so, e2e::PeerUser::kLimited);
    if (!peer_) return;
    auto ctx = Context::WithTimeout(Context::Background(), 20s);
    // Test processes run in parallel: a table of their own.
    tbl_ = "chart_e2e_" + std::to_string(::getpid());
    std::string ins = "INSERT INTO " + tbl_ + " VALUES ";
    // Wall times written in +08:00: 08:00..08:29 there is 00:00..00:29 UTC.
    for (int i = 0; i < 30; ++i) {
      ins += (i ? "," : "") + std::string("('2024-01-15 08:") + (i < 10 ? "0" : "") + std::to_string(i) + ":00', '" +
             (i % 2 ? "api" : "web") + "', " + std::to_string(i) + ")";
    }
    for (const std::string& sql :
         {"DROP TABLE IF EXISTS " + tbl_,
          "CREATE TABLE " + tbl_ + " (created_at DATETIME, host VARCHAR(10), value INT)", ins}) {
      if (!peer_->Exec(ctx, sql)) return;
    }
  }
  static void TearDownTestSuite() {
    if (peer_ && !tbl_.empty()) {
      (void)peer_->Exec(Context::WithTimeout(Context::Background(), 20s), "DROP TABLE IF EXISTS " + tbl_);
    }
    StopSuite();
  }

  void SetUp() override {
    if (!NeedMySQL()) GTEST_SKIP() << "KORVANE_TEST_MYSQL not set";
    SqlSuite::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_GT(MySQL(), 0);
  }

  std::string Base() { return SqlSuite::Base(MySQL()); }

  static inline std::string db_name_;
  static inline std::string tbl_;
};

TEST_F(ChartE2E, SaveAndRunAChartForATimeWindow) {
  const std::string sql =
      "SELECT $__timeGroup(created_at) AS __time, host AS __series, SUM(value) AS __value "
      "FROM " +
      tbl_ + " WHERE $__timeFilter(created_at) GROUP BY __time, host ORDER BY __time";
  auto r = http_->PostJSON(
      Base() + "/charts",
      {{"name", "load"}, {"database", db_name_}, {"sql", sql}, {"rangePreset", "today"}, {"intervalSec", 60}});
  ASSERT_EQ(r.status, 200) << r.body;
  const int64_t id = r.Json()["data"]["id"];
  r = http_->Get(Base() + "/charts?database=" + db_name_);
  ASSERT_EQ(r.Json()["data"].size(), 1u) << r.body;
  EXPECT_EQ(r.Json()["data"][0]["name"], "load");

  r = http_->PostJSON(Base() + "/charts/" + std::to_string(id) + "/query",
                      {{"from", kDay}, {"to", kDay + 1200}, {"interval", 600}});
  ASSERT_EQ(r.status, 200) << r.body;
  const json d = r.Json()["data"];
  EXPECT_EQ(d["mode"], "long");
  EXPECT_EQ(d["rowCount"], 4);
  ASSERT_EQ(d["series"].size(), 2u);
  // Rows come grouped by time, then host: "api" is seen first.
  EXPECT_EQ(d["series"][0]["name"], "api");
  EXPECT_EQ(d["series"][1]["name"], "web");
  // Minutes 0..9 UTC: web has 0+2+4+6+8, bucket at the window's first instant.
  EXPECT_EQ(d["series"][1]["points"], json::parse("[[1705276800,20],[1705277400,70]]"));
  EXPECT_EQ(d["truncated"], false);

  // Day buckets follow the server's calendar day (midnight in +08:00).
  r = http_->PostJSON(Base() + "/chart/query",
                      {{"database", db_name_},
                       {"sql", "SELECT $__timeGroup(created_at) AS __time, COUNT(*) AS n FROM " + tbl_ +
                                   " WHERE $__timeFilter(created_at) GROUP BY __time"},
                       {"from", kDay - 86400},
                       {"to", kDay + 86400},
                       {"interval", 86400}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"]["series"][0]["points"], json::parse("[[1705248000,30]]"));

  r = http_->Get("/api/v1/query/history");
  if (r.status == 200) {
    EXPECT_NE(r.body.find(tbl_), std::string::npos);
  }

  r = http_->Delete(Base() + "/charts/" + std::to_string(id));
  EXPECT_EQ(r.Json()["code"], 0);
  r = http_->Get(Base() + "/charts/" + std::to_string(id));
  EXPECT_EQ(r.Json()["code"], 10813);
}

TEST_F(ChartE2E, ARunCutAtTheCellBudgetKeepsMemoryBounded) {
  const auto kib = [&](const char* field) -> int64_t {
    const std::string status = e2e::ReadFile("/proc/" + std::to_string(srv_->pid()) + "/status");
    const auto at = status.find(field);
    return at == std::string::npos ? -1 : std::stoll(status.substr(at + std::strlen(field)));
  };
  const int64_t rss_before = kib("VmRSS:");
  ASSERT_GT(rss_before, 0);
  // 300 rows of 1 MB: unbounded, the run held them all.
  auto r = http_->PostJSON(Base() + "/chart/query",
                           {{"database", db_name_},
                            {"sql",
                             "SELECT $__timeGroup(t) AS __time, v, REPEAT('x', 1048576) AS big FROM "
                             "(SELECT FROM_UNIXTIME(" +
                                 std::to_string(kDay) +
                                 " + seq) AS t, seq AS v "
                                 "FROM seq_1_to_300) s WHERE $__timeFilter(t)"},
                            {"from", kDay},
                            {"to", kDay + 3600},
                            {"interval", 60}});
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
  const json d = r.Json()["data"];
  EXPECT_EQ(d["truncated"], true) << r.body.substr(0, 300);
  const int64_t peak = kib("VmHWM:");
  EXPECT_LT(peak - rss_before, 400 * 1024) << "peak " << peak << " KiB, before " << rss_before << " KiB";
}

TEST_F(ChartE2E, AClientThatGoesAwayStopsTheQueryOnTheServer) {
  e2e::HttpClient quick(srv_->Port());
  quick.SetDefaultHeader("X-Korvane-Lang", "en");
  quick.timeout = 1s;
  ASSERT_EQ(e2e::LoginAsAdmin(quick).Json()["code"], 0);
  const std::string marker = "SLEEP(25.5)";
  auto r = quick.PostJSON(Base() + "/chart/query",
                          {{"database", db_name_},
                           {"sql", "SELECT $__timeGroup(created_at) AS __time, " + marker + " AS v FROM " + tbl_ +
                                       " WHERE $__timeFilter(created_at) LIMIT 1"},
                           {"from", kDay},
                           {"to", kDay + 60}});
  EXPECT_EQ(r.status, 0) << r.body;  // the client gave up

  // The server notices, kills the statement and discards the session.
  int running = -1;
  for (int i = 0; i < 100 && running != 0; ++i) {
    std::this_thread::sleep_for(100ms);
    auto rows = peer_->Query(Context::WithTimeout(Context::Background(), 5s),
                             "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE ? "
                             "AND ID <> CONNECTION_ID()",
                             {"%" + marker + "%"});
    ASSERT_TRUE(rows.has_value()) << rows.error().message();
    ASSERT_TRUE(*rows->Next());
    running = static_cast<int>(rows->Int64(0));
    (void)rows->Close();
  }
  EXPECT_EQ(running, 0) << "the chart query still runs on the server";

  // The run was recorded as failed with the cancellation (read from the
  // server's own store file beside it).
  auto store = store::DB::Open(srv_->DataDir());
  ASSERT_TRUE(store.has_value()) << store.error().message();
  std::string recorded;
  for (int i = 0; i < 50 && recorded.empty(); ++i) {
    auto row = (*store)->QueryRow(Context::Background(),
                                  "SELECT error_message FROM query_history WHERE success = 0 AND sql_text LIKE ?",
                                  {"%" + marker + "%"});
    if (row) recorded = (*row)[0].Text();
    else std::this_thread::sleep_for(100ms);
  }
  (*store)->Close();
  EXPECT_EQ(recorded, "context canceled");
}

TEST_F(ChartE2E, GuardedAndTranslated) {
  e2e::HttpClient anon(srv_->Port());
  EXPECT_EQ(anon.Get(Base() + "/charts?database=x").status, 401);
  auto r = http_->PostJSON(Base() + "/chart/query",
                           {{"database", db_name_}, {"sql", "DELETE FROM " + tbl_}, {"from", 1}, {"to", 2}},
                           {{"X-Korvane-Lang", "zh"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Json()["code"], 10804);
  EXPECT_EQ(r.Json()["data"]["detail"], "图表 SQL 必须是单条 SELECT 或 WITH 语句");
}

}  // namespace
}  // namespace korvane
