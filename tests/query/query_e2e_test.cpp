// The SQL console through the real server: saved connections to the MariaDB
// peer and to a SQLite file, connected through the connections API, then
// runs, time-outs, cancels, exports, history and completion over HTTP.

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <set>
#include <string>
#include <thread>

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

class QueryE2E : public e2e::ConsoleSuite<QueryE2E> {
 protected:
  static void TearDownTestSuite() {
    if (peer_) {
      auto ctx = Context::WithTimeout(Context::Background(), 10s);
      for (const char* base : {"qe2e_types", "qe2e_export"})
        (void)peer_->Exec(ctx, "DROP TABLE IF EXISTS " + Table(base));
    }
    StopSuite();
  }

  static std::string Table(const char* base) { return std::string(base) + "_" + std::to_string(::getpid()); }
};

TEST_F(QueryE2E, MySQLTypedValuesHistoryAndCompletion) {
  if (!NeedMySQL()) GTEST_SKIP() << "KORVANE_TEST_MYSQL not set";
  const std::string t = Table("qe2e_types");
  json d =
      RunOK(MySQL(), {{"database", DB()},
                      {"sql", "DROP TABLE IF EXISTS " + t +
                                  "; SET SESSION sql_mode = '';"
                                  "CREATE TABLE " +
                                  t +
                                  " (id BIGINT UNSIGNED PRIMARY KEY, amount DECIMAL(30,10), at DATETIME(6), d DATE,"
                                  " name VARCHAR(20), raw VARBINARY(8), f FLOAT);"
                                  "INSERT INTO " +
                                  t +
                                  " VALUES (18446744073709551615, 12345678901234567890.0123456789,"
                                  " '2024-03-05 14:07:09.500000', '0000-00-00', 'h\u00e9 \"q\"', 'abc', 1.1), (1, "
                                  "NULL, NULL, NULL, NULL, NULL, NULL);"
                                  "SELECT * FROM " +
                                  t + " ORDER BY id DESC"}});
  const json& sel = d["results"].back()["result"];
  EXPECT_EQ(sel["rows"], json::parse(R"([["18446744073709551615","12345678901234567890.0123456789",
      "2024-03-05 14:07:09.5","0000-00-00","h\u00e9 \"q\"",{"blob":true,"hex":"0x616263","size":3},1.1],
      [1,null,null,null,null,null,null]])"))
      << sel.dump();
  EXPECT_EQ(sel["columnTypes"][0], "UNSIGNED BIGINT");

  auto h = http_->Get("/api/v1/query/history?limit=1");
  ASSERT_EQ(h.Json()["code"], 0) << h.body;
  EXPECT_EQ(h.Json()["data"]["items"][0]["connectionId"], MySQL());
  EXPECT_EQ(h.Json()["data"]["items"][0]["success"], true);

  auto tables = http_->Get(Base(MySQL()) + "/metadata/tables?database=" + DB());
  ASSERT_EQ(tables.Json()["code"], 0) << tables.body;
  bool found = false;
  const json names = tables.Json()["data"];
  for (const auto& n : names) found = found || n == t;
  EXPECT_TRUE(found) << t << " in " << tables.body;
}

TEST_F(QueryE2E, MySQLTimeoutAndCancelStopTheServerStatement) {
  if (!NeedMySQL()) GTEST_SKIP() << "KORVANE_TEST_MYSQL not set";
  const int64_t id = MySQL();
  auto r = Run(id, {{"sql", "SELECT SLEEP(30) /* qe2e-timeout */"}, {"timeoutSec", 1}});
  EXPECT_EQ(r.Json()["code"], 10405) << r.body;
  EXPECT_EQ(r.Json()["message"], "query failed at statement 1");
  EXPECT_EQ(r.Json()["data"]["detail"], "context deadline exceeded");
  EXPECT_EQ(WaitGone("qe2e-timeout"), 0u);

  auto run = std::async(std::launch::async, [&] {
    e2e::HttpClient other(srv_->Port());
    other.SetDefaultHeader("X-Korvane-Lang", "en");
    e2e::LoginAsAdmin(other);
    return other.PostJSON(Base(id) + "/query", {{"sql", "SELECT SLEEP(30) /* qe2e-cancel */"}, {"queryId", "e2e-q"}});
  });
  for (int i = 0; i < 100 && ServerStatementsWith("qe2e-cancel") == 0; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(ServerStatementsWith("qe2e-cancel"), 1u);
  auto c = http_->PostJSON(Base(id) + "/query/cancel", {{"queryId", "e2e-q"}});
  EXPECT_EQ(c.Json()["data"]["cancelled"], true) << c.body;
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  auto done = run.get();
  EXPECT_EQ(done.Json()["code"], 10405) << done.body;
  EXPECT_EQ(done.Json()["data"]["detail"], "context canceled");
  EXPECT_EQ(WaitGone("qe2e-cancel"), 0u);
  EXPECT_EQ(http_->PostJSON(Base(id) + "/query/cancel", {{"queryId", "e2e-q"}}).Json()["data"]["cancelled"], false);
}

TEST_F(QueryE2E, MySQLExportsStreamAndAFailureIsNeverComplete) {
  if (!NeedMySQL()) GTEST_SKIP() << "KORVANE_TEST_MYSQL not set";
  const int64_t id = MySQL();
  const std::string t = Table("qe2e_export");
  RunOK(id, {{"database", DB()},
             {"sql", "DROP TABLE IF EXISTS " + t + "; CREATE TABLE " + t + " (id INT, note TEXT); INSERT INTO " + t +
                         " VALUES (1, 'a,b \"c\"\\nd \u00e9'), (2, NULL)"}});
  auto r = http_->PostJSON(Base(id) + "/query/export",
                           {{"database", DB()}, {"sql", "SELECT * FROM " + t + " ORDER BY id LIMIT 1"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(r.Header("Content-Disposition"), "attachment; filename=\"query-result.csv\"");
  EXPECT_EQ(r.body, "\xEF\xBB\xBF\"id\",\"note\"\r\n\"1\",\"a,b \"\"c\"\"\nd \xC3\xA9\"\r\n\"2\",\"\"\r\n");

  r = http_->PostJSON(Base(id) + "/query/export",
                      {{"database", DB()}, {"format", "JSON"}, {"sql", "SELECT * FROM " + t + " ORDER BY id"}});
  EXPECT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.Json(), json::parse("[{\"id\":1,\"note\":\"a,b \\\"c\\\"\\nd \u00e9\"},{\"id\":2,\"note\":null}]"));

  // The server fails after tens of thousands of rows: the download is cut,
  // without its final chunk, so no client takes it for a whole file.
  r = http_->PostJSON(Base(id) + "/query/export",
                      {{"database", DB()},
                       {"format", "json"},
                       {"sql", "SELECT seq FROM seq_1_to_100000 WHERE IF(seq = 70000, (SELECT 1 UNION SELECT 2), 1)"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.error, "incomplete chunked body");
  auto act = http_->Get("/api/v1/activity?limit=1");
  ASSERT_EQ(act.Json()["code"], 0) << act.body;
  EXPECT_EQ(act.Json()["data"]["items"][0]["action"], "export_query") << act.body;
  EXPECT_EQ(act.Json()["data"]["items"][0]["success"], false) << act.body;
}

// The server's own count of logins by one user (USER_STATISTICS), and a root
// pool to read it: the global Connections counter also counts other suites.
class SessionReuseE2E : public QueryE2E {
 protected:
  void SetUp() override {
    QueryE2E::SetUp();
    if (!NeedMySQL()) return;
    const std::string a = Env("KORVANE_TEST_MYSQL");
    sqldb::MySQLOptions o;
    o.host = e2e::AddrHost(a);
    o.port = static_cast<unsigned>(e2e::AddrPort(a));
    o.user = Env("KORVANE_TEST_MYSQL_USER");
    o.password = Env("KORVANE_TEST_MYSQL_PASSWORD");
    auto pool = sqldb::OpenMySQL(o);
    ASSERT_TRUE(pool);
    root_ = *pool;
    user_ = "kq_reuse_" + std::to_string(::getpid());
    for (const std::string& sql :
         {std::string("SET GLOBAL userstat = 1"), "DROP USER IF EXISTS " + user_,
          "CREATE USER " + user_ + " IDENTIFIED BY 'reuse-pw'", "GRANT SELECT ON " + DB() + ".* TO " + user_}) {
      auto r = root_->Exec(Ctx(), sql);
      ASSERT_TRUE(r) << sql << ": " << r.error().message();
    }
  }
  void TearDown() override {
    if (root_) {
      (void)root_->Exec(Ctx(), "DROP USER IF EXISTS " + user_);
      root_->Close();
    }
  }
  static ContextPtr Ctx() { return Context::WithTimeout(Context::Background(), 10s); }
  int64_t Logins() {
    auto r = sqldb::QueryRow(
        *root_, Ctx(), "SELECT TOTAL_CONNECTIONS FROM information_schema.USER_STATISTICS WHERE USER = ?", {user_});
    return r && (*r)[0] ? std::stoll(*(*r)[0]) : 0;
  }
  int64_t SessionsOfUser() {
    auto r =
        sqldb::QueryRow(*root_, Ctx(), "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = ?", {user_});
    return r && (*r)[0] ? std::stoll(*(*r)[0]) : -1;
  }
  sqldb::PoolPtr root_;
  std::string user_;
};

TEST_F(SessionReuseE2E, RunsNamingADatabaseKeepTheirPooledSession) {
  if (!NeedMySQL()) GTEST_SKIP() << "KORVANE_TEST_MYSQL not set";
  json body = e2e::MySQLPeerBody("reuse");
  body["username"] = user_;
  body["password"] = "reuse-pw";
  const int64_t id = e2e::SaveAndConnect(*http_, body);
  EXPECT_GE(SessionsOfUser(), 1) << "connect leaves an idle session in the pool";
  const int64_t before = Logins();
  std::set<int64_t> sessions;
  for (int i = 0; i < 200; ++i) {
    json d = RunOK(id, {{"database", DB()}, {"sql", "SELECT CONNECTION_ID() AS id, DATABASE() AS db"}});
    const json& row = d["results"][0]["result"]["rows"][0];
    ASSERT_EQ(row[1], DB()) << d.dump();
    sessions.insert(row[0].get<int64_t>());
  }
  // Runs naming no database get the connection's default (none) on the same session.
  json d = RunOK(id, {{"sql", "SELECT CONNECTION_ID() AS id, DATABASE() AS db"}});
  EXPECT_EQ(d["results"][0]["result"]["rows"][0][1], nullptr);
  sessions.insert(d["results"][0]["result"]["rows"][0][0].get<int64_t>());
  EXPECT_LE(Logins() - before, 1) << "each run opened a server session of its own";
  EXPECT_EQ(sessions.size(), 1u);
  EXPECT_GE(SessionsOfUser(), 1) << "the pool keeps its idle session after the runs";
}

TEST_F(QueryE2E, MySQLRunCutAtTheCellBudgetKeepsMemoryBounded) {
  if (!NeedMySQL()) GTEST_SKIP() << "KORVANE_TEST_MYSQL not set";
  const auto kib = [&](const char* field) -> int64_t {
    const std::string status = e2e::ReadFile("/proc/" + std::to_string(srv_->pid()) + "/status");
    const auto at = status.find(field);
    return at == std::string::npos ? -1 : std::stoll(status.substr(at + std::strlen(field)));
  };
  const int64_t rss_before = kib("VmRSS:");
  // 300 rows of 1 MB: unbounded, the run held about 900 MB.
  json d = RunOK(MySQL(), {{"database", DB()},
                           {"sql", "SELECT seq, REPEAT('x', 1048576) AS big FROM seq_1_to_300 /* qe2e-budget */"},
                           {"maxRows", 50000}});
  const json& res = d["results"][0]["result"];
  EXPECT_EQ(res["truncated"], true);
  EXPECT_GT(res["rowCount"].get<int64_t>(), 0);
  EXPECT_LT(res["rowCount"].get<int64_t>(), 64);
  const int64_t peak = kib("VmHWM:");
  ASSERT_GT(rss_before, 0);
  EXPECT_LT(peak - rss_before, 400 * 1024) << "peak " << peak << " KiB, before " << rss_before << " KiB";
  // Stopped on the server as at the row limit, not read to its end.
  EXPECT_EQ(WaitGone("qe2e-budget"), 0u);
}

TEST_F(QueryE2E, SQLiteConsoleCannotAttachTheProgramsOwnStore) {
  const int64_t id = SQLite();
  const std::string dir = srv_->DataDir();
  const std::string outside = e2e::MakeTempDir("korvane-attach");
  ::symlink(dir.c_str(), (outside + "/data").c_str());
  for (const std::string& target : {dir + "/korvane.db", dir + "/./sub/../korvane.db", outside + "/data/korvane.db",
                                    "file:" + dir + "/korvane.db?mode=ro"}) {
    for (const std::string& sql : {"ATTACH DATABASE '" + target + "' AS k; SELECT password_hash FROM k.users",
                                   "VACUUM INTO '" + target + "-copy'"}) {
      auto r = Run(id, {{"sql", sql}});
      EXPECT_EQ(r.Json()["code"], 10405) << sql << ": " << r.body;
      EXPECT_EQ(r.Json()["data"]["detail"], "cannot attach a file of Korvane's data directory") << r.body;
    }
  }
  // Other files still attach.
  json d =
      RunOK(id, {{"sql", "ATTACH '" + outside + "/other.db' AS o; CREATE TABLE o.t (a); SELECT COUNT(*) FROM o.t"}});
  EXPECT_EQ(d["results"].back()["result"]["rows"], json::parse("[[0]]"));
  e2e::RemoveTree(outside);
}

TEST_F(QueryE2E, SQLiteRunAndExport) {
  const int64_t id = SQLite();
  json d = RunOK(id, {{"sql",
                       "DROP TABLE IF EXISTS s; CREATE TABLE s (id INTEGER, v REAL, b BLOB);"
                       "INSERT INTO s VALUES (1, 9e999, x'ff00'), (9007199254740993, 0.5, NULL);"
                       "SELECT * FROM s ORDER BY id"}});
  EXPECT_EQ(d["results"].back()["result"]["rows"],
            json::parse(R"([[1,null,{"blob":true,"hex":"0xff00","size":2}],["9007199254740993",0.5,null]])"));
  auto r = http_->PostJSON(Base(id) + "/query/export", {{"sql", "SELECT * FROM s ORDER BY id"}, {"format", "json"}});
  EXPECT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(r.body,
            "[\n{\"id\":1,\"v\":null,\"b\":{\"blob\":true,\"size\":2}},\n"
            "{\"id\":\"9007199254740993\",\"v\":0.5,\"b\":null}\n]\n");
  // A transaction left open by one run is gone before the next.
  RunOK(id, {{"sql", "BEGIN; DELETE FROM s"}});
  d = RunOK(id, {{"sql", "SELECT COUNT(*) FROM s"}});
  EXPECT_EQ(d["results"][0]["result"]["rows"], json::parse("[[2]]"));
}

}  // namespace
}  // namespace korvane
