/*
 * Drives the chart routes through a real router and checks the status, code and message of the
 * replies, along with the rows that runs leave in the history and activity tables. For each test
 * the fixture builds a new metadata database in a temporary directory, three saved connections,
 * the activity and chart services and a router. The refusal tests need no SQL server; the two
 * tests that run charts to completion or failure use the MariaDB peer named in the environment and
 * skip when it is not set. On the peer each process uses a table named after its process id.
 */
#include "chart/chart_service.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "activity/activity_service.hpp"
#include "base/testing/peer_env.hpp"
#include "http/testing/route_call.hpp"
#include "i18n/request.hpp"
#include "sqldb/mysql.hpp"

namespace korvane::chart {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using peer_env::Env;

constexpr int64_t kMySQL = 1;  // connected when the MariaDB peer runs
constexpr int64_t kRedis = 2;
constexpr int64_t kOffline = 3;  // a MySQL connection that is not connected
// 2024-01-15 00:00:00 UTC.
constexpr int64_t kDay = 1705276800;

// The chart routes over a real metadata store, behind a pass-through guard;
// connection 1 reaches the MariaDB peer's test database when it runs.
class ChartServiceTest : public ::testing::Test {
 protected:
  // Runs before each test, so ids, charts and history rows start afresh. A fatal assertion here
  // skips the test body but not TearDown, which is why TearDown checks its pointers.
  void SetUp() override {
    i18n::InstallTranslator();
    std::string t = (std::filesystem::temp_directory_path() / "chart-svc-XXXXXX").string();
    ASSERT_NE(::mkdtemp(t.data()), nullptr);
    dir_ = t;
    auto db = store::DB::Open(dir_ + "/data");
    ASSERT_TRUE(db.has_value()) << db.error().message();
    db_ = *db;
    // The order of the types fixes the ids behind the constants: the first row gets 1 (mysql), the
    // second 2 (redis) and the third 3 (mysql).
    for (const char* type : {"mysql", "redis", "mysql"}) {
      ASSERT_TRUE(db_->Exec(Context::Background(),
                            "INSERT INTO connections (name, host, username, type) VALUES ('c', 'h', 'u', ?)",
                            {std::string(type)}));
    }
    if (const char* addr = Env("KORVANE_TEST_MYSQL")) {
      const std::string a = addr;
      sqldb::MySQLOptions o;
      // The split is at the last colon: "db:3307" gives host "db" and port 3307.
      o.host = a.substr(0, a.rfind(':'));
      o.port = static_cast<unsigned>(std::stoul(a.substr(a.rfind(':') + 1)));
      o.user = Env("KORVANE_TEST_MYSQL_LIMITED_USER");
      o.password = Env("KORVANE_TEST_MYSQL_LIMITED_PASSWORD");
      auto p = sqldb::OpenMySQL(o);
      ASSERT_TRUE(p.has_value());
      pool_ = *p;
      test_db_ = Env("KORVANE_TEST_MYSQL_DB");
      // Test processes run in parallel: tables of their own.
      tbl_ = "chart_svc_" + std::to_string(::getpid());
    }
    activity_ = std::make_unique<activity::Service>(*db_);
    // The lookup reads pool_ at the time of the call. Without a peer, connection 1 fails in the
    // same way as kOffline, so tests that expect a result must call RequirePeer first.
    svc_ = std::make_unique<Service>(
        [this](int64_t id) -> Result<sqldb::PoolPtr> {
          if (id == kMySQL && pool_) return pool_;
          return Fail("connection not active");
        },
        *db_, activity_.get());
    router_ = std::make_unique<http::Router>();
    svc_->RegisterRoutes(router_->NewGroup("/api/v1"), [](http::Ctx&) {});
  }
  void TearDown() override {
    // The table is dropped while the pool is still open, and the chart service goes before the
    // pool and database it was built on are closed. The directory is removed last, once the
    // database no longer uses its files.
    if (pool_ && !tbl_.empty()) {
      (void)pool_->Exec(Context::WithTimeout(Context::Background(), 20s),
                        "DROP TABLE IF EXISTS " + test_db_ + "." + tbl_);
    }
    svc_.reset();
    if (pool_) pool_->Close();
    if (db_) db_->Close();
    std::filesystem::remove_all(dir_);
  }

  // False tells the caller to skip. When peers are required, a failure is recorded first, so a
  // missing server fails the run instead of passing as a skip.
  bool RequirePeer() {
    if (pool_) return true;
    if (peer_env::PeersRequired()) ADD_FAILURE() << "MariaDB peer missing";
    return false;
  }

  testing::Reply Call(const std::string& method, const std::string& path, const json& body = nullptr,
                      std::string mode = "", std::string lang = "en") {
    testing::Call call;
    call.method = method;
    call.target = "/api/v1" + path;
    // A null body, which is also the default, sends no body at all rather than the JSON text
    // "null".
    if (!body.is_null()) call.body = body.dump();
    call.headers.push_back({"X-Korvane-Lang", lang});
    // The network header is left out when no mode is given, so those requests get the service's
    // default mode.
    if (!mode.empty()) call.headers.push_back({"X-Korvane-Network", mode});
    return testing::Serve(*router_, call);
  }

  void Exec(const std::string& sql) {
    auto r = pool_->Exec(Context::WithTimeout(Context::Background(), 20s), sql);
    // ASSERT returns only from this helper. After a failed statement the test is marked failed,
    // but its body goes on.
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  // Counts the rows of all connections; the database is new for each test, so the count starts at
  // 0.
  int64_t HistoryCount() {
    return (*db_->QueryRow(Context::Background(), "SELECT COUNT(*) FROM query_history"))[0].Int();
  }

  std::string dir_;
  store::DBPtr db_;
  sqldb::PoolPtr pool_;
  std::string test_db_;
  std::string tbl_;
  std::unique_ptr<activity::Service> activity_;
  std::unique_ptr<Service> svc_;
  std::unique_ptr<http::Router> router_;
};

TEST_F(ChartServiceTest, PathIds) {
  // The outcomes fit a number reading with C prefixes that stops at the first character it can't
  // use: "0x01" and "1abc" give 1, while "09" is an octal 0 cut off at the 9 and is refused like
  // "0".
  const std::pair<const char*, int> conn_cases[] = {{"0x01", 200}, {"1abc", 200}, {"0", 400},
                                                    {"-3", 400},   {"09", 400},   {"x", 400}};
  for (const auto& [id, status] : conn_cases) {
    SCOPED_TRACE(id);
    auto r = Call("GET", std::string("/connections/") + id + "/charts?database=app");
    EXPECT_EQ(r.status, status);
    if (status == 400) {
      EXPECT_EQ(r.Code(), 10801);
      EXPECT_EQ(r.Message(), "invalid connection id");
    }
  }
  // The connection id is valid here, so the refusal comes from the chart id and has its own code.
  auto r = Call("GET", "/connections/1/charts/09");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Code(), 10813);
  EXPECT_EQ(r.Message(), "invalid chart id");
}

TEST_F(ChartServiceTest, CreateListGetUpdateDelete) {
  // The name is sent with blanks around it and stored without them. The range and interval are
  // left out, so the reply shows their defaults, 7d and 86400 seconds.
  auto r = Call("POST", "/connections/1/charts", {{"name", " cpu "}, {"database", "app"}, {"sql", ""}});
  ASSERT_EQ(r.status, 200) << r.body;
  const json c = r.Json()["data"];
  EXPECT_EQ(c["name"], "cpu");
  EXPECT_EQ(c["rangePreset"], "7d");
  EXPECT_EQ(c["intervalSec"], 86400);
  EXPECT_EQ(c["connectionId"], 1);
  EXPECT_EQ(c["sql"], std::string(kDefaultChartSQL));
  EXPECT_TRUE(c["createdAt"].get<std::string>().ends_with("Z"));
  const int64_t id = c["id"];

  ASSERT_EQ(Call("POST", "/connections/1/charts", {{"name", "Alpha"}, {"database", "app"}}).status, 200);
  // Names are unique per network mode: the same name is accepted under "offline", while the next
  // request, without the header, collides with the first chart.
  ASSERT_EQ(Call("POST", "/connections/1/charts", {{"name", "cpu"}, {"database", "app"}}, "offline").status, 200);
  r = Call("POST", "/connections/1/charts", {{"name", "cpu"}, {"database", "app"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Code(), 10814);
  EXPECT_EQ(r.Message(), "duplicate_name");
  EXPECT_EQ(r.Json()["data"]["detail"], "a chart with this name already exists");

  r = Call("GET", "/connections/1/charts?database=app");
  ASSERT_EQ(r.status, 200);
  // Two of the three charts are listed, as the offline one belongs to another mode. Alpha was
  // created after cpu but comes first, so the list is not in creation order.
  ASSERT_EQ(r.Json()["data"].size(), 2u);
  EXPECT_EQ(r.Json()["data"][0]["name"], "Alpha");
  // The query value decodes to two blanks, which count as no database.
  r = Call("GET", "/connections/1/charts?database=%20%20");
  EXPECT_EQ(r.Code(), 10800);
  EXPECT_EQ(r.Message(), "database is required");
  // A database without charts gives an empty array, not null or an error.
  r = Call("GET", "/connections/1/charts?database=nothing");
  EXPECT_EQ(r.body, R"({"code":0,"message":"success","data":[]})");

  const std::string path = "/connections/1/charts/" + std::to_string(id);
  r = Call("PUT", path, {{"name", ""}, {"sql", "SELECT 2"}, {"rangePreset", "1M"}, {"intervalSec", 60}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"]["name"], "cpu");
  EXPECT_EQ(r.Json()["data"]["sql"], "SELECT 2");
  r = Call("PUT", path, {{"sql", "SELECT 2"}, {"rangePreset", ""}, {"intervalSec", 60}});
  EXPECT_EQ(r.Code(), 10800);
  EXPECT_EQ(r.Json()["data"]["detail"], "invalid time range");
  // The id exists, but charts are looked up within the request's mode, so from "offline" it is not
  // found.
  r = Call("PUT", path, {{"sql", "SELECT 2"}, {"rangePreset", "7d"}, {"intervalSec", 60}}, "offline");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Code(), 10813);
  EXPECT_EQ(r.Message(), "chart not found");
  // Renaming onto another chart's name is refused with the same code as creating a duplicate.
  r = Call("PUT", path, {{"name", "Alpha"}, {"sql", "SELECT 2"}, {"rangePreset", "7d"}, {"intervalSec", 60}});
  EXPECT_EQ(r.Code(), 10814);
  r = Call("PUT", path, {{"name", "x"}, {"sql", "  "}, {"rangePreset", "7d"}, {"intervalSec", 60}});
  EXPECT_EQ(r.Message(), "sql is required");

  // 60 comes from the accepted update; the chart was created with 86400.
  EXPECT_EQ(Call("GET", path).Json()["data"]["intervalSec"], 60);
  // A delete from the other mode must not touch the chart, so this comes before the real delete.
  EXPECT_EQ(Call("DELETE", path, nullptr, "offline").Code(), 10813);
  r = Call("DELETE", path);
  EXPECT_EQ(r.body, R"({"code":0,"message":"success"})");
  EXPECT_EQ(Call("GET", path).Code(), 10813);
}

TEST_F(ChartServiceTest, RefusalsAndLanguages) {
  // A custom range must start above 0; a start of 0 is refused even though it lies before the end.
  auto r = Call("POST", "/connections/1/charts",
                {{"name", "a"}, {"database", "app"}, {"rangePreset", "custom"}, {"rangeFrom", 0}, {"rangeTo", 5}});
  EXPECT_EQ(r.Code(), 10811);
  EXPECT_EQ(r.Message(), "invalid_time_range");
  // For a chart error the message stays a fixed key in every language and only the detail is
  // translated.
  r = Call("POST", "/connections/1/charts", {{"name", "a"}, {"database", "app"}, {"refreshSec", 7}}, "", "zh");
  EXPECT_EQ(r.Code(), 10800);
  EXPECT_EQ(r.Message(), "invalid_request");
  EXPECT_EQ(r.Json()["data"]["detail"], "refreshSec 必须为 0、5、10、30 或 60");
  r = Call("POST", "/connections/1/charts", {{"name", "a"}}, "", "zh");
  EXPECT_EQ(r.Code(), 10800);
  EXPECT_NE(r.Message(), "invalid request");  // a catalogue text: translated
  r = Call("POST", "/connections/1/charts", {{"name", "a"}, {"database", " "}});
  EXPECT_EQ(r.Message(), "name and database are required");
  // A field of the wrong JSON type fails the body as a whole, before the required fields are
  // looked at.
  r = Call("POST", "/connections/1/charts", {{"name", 5}, {"database", "x"}});
  EXPECT_EQ(r.Message(), "invalid request");

  for (const auto& [method, path] :
       std::vector<std::pair<std::string, std::string>>{{"GET", "/connections/2/charts?database=a"},
                                                        {"POST", "/connections/2/charts"},
                                                        {"POST", "/connections/2/chart/query"}}) {
    SCOPED_TRACE(path);
    // One body holds what both POST routes need, so the connection's type is the only reason left
    // for a refusal.
    r = Call(method, path, {{"name", "a"}, {"database", "x"}, {"sql", "SELECT 1"}, {"from", 1}, {"to", 2}});
    EXPECT_EQ(r.Code(), 10802);
    EXPECT_EQ(r.Message(), "not_mysql");
  }
  // An unknown connection shares its code with a malformed id; the detail tells them apart.
  r = Call("GET", "/connections/99/charts?database=a");
  EXPECT_EQ(r.Code(), 10801);
  EXPECT_EQ(r.Json()["data"]["detail"], "connection not found");
}

TEST_F(ChartServiceTest, RunRefusalsBeforeTheServer) {
  const std::string ok = "SELECT $__timeGroup(ts) AS __time, 1 AS v FROM t WHERE $__timeFilter(ts)";
  struct Case {
    const char* name;
    json body;
    int64_t conn;
    int code;
    const char* message;
  };
  // The cases also fix the order of the checks. "from_zero" has unusable SQL yet reports the
  // window, so the window is checked first. Without a peer connection 1 has no pool, yet its cases
  // expect other codes than 10803, so the pool is looked up last. In "bad_bucket" the SQL has both
  // needed macros and fails only at the bucket 0.
  const Case cases[] = {
      {"from_eq_to", {{"database", "d"}, {"sql", ok}, {"from", 5}, {"to", 5}}, kMySQL, 10811, "invalid_time_range"},
      {"from_zero",
       {{"database", "d"}, {"sql", "nonsense"}, {"from", 0}, {"to", 5}},
       kMySQL,
       10811,
       "invalid_time_range"},
      {"no_database", {{"sql", ok}, {"from", 1}, {"to", 5}}, kMySQL, 10800, "database and sql are required"},
      {"two_statements",
       {{"database", "d"}, {"sql", ok + "; SELECT 1"}, {"from", 1}, {"to", 5}},
       kMySQL,
       10804,
       "invalid_chart_sql"},
      {"bad_bucket",
       {{"database", "d"}, {"sql", ok + " AND $__timeGroup(ts, 0)"}, {"from", 1}, {"to", 5}},
       kMySQL,
       10806,
       "invalid_macro_arg"},
      {"not_connected",
       {{"database", "d"}, {"sql", ok}, {"from", 1}, {"to", 5}},
       kOffline,
       10803,
       "connection not active"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Call("POST", "/connections/" + std::to_string(c.conn) + "/chart/query", c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.Code(), c.code);
    EXPECT_EQ(r.Message(), c.message);
  }
  // Runs refused before they reach the server leave no history row, though none of them was
  // silent.
  EXPECT_EQ(HistoryCount(), 0);
  auto r = Call("POST", "/connections/1/chart/query", nullptr);
  EXPECT_EQ(r.Message(), "invalid request");
}

TEST_F(ChartServiceTest, SavedChartRunsAgainstMariaDB) {
  if (!RequirePeer()) GTEST_SKIP() << "KORVANE_TEST_MYSQL not set";
  Exec("DROP TABLE IF EXISTS " + test_db_ + "." + tbl_);
  Exec("CREATE TABLE " + test_db_ + "." + tbl_ + " (ts DATETIME NOT NULL, host VARCHAR(10), v INT)");
  // Stored in the program's zone (Europe/Berlin for this binary: +01:00 in January).
  std::string ins = "INSERT INTO " + test_db_ + "." + tbl_ + " VALUES ";
  // Writes one row a minute from 01:00 to 01:29 local time, which is 00:00 to 00:29 UTC. Every
  // third row, starting with 0, belongs to "db" and the others to "web".
  for (int i = 0; i < 30; ++i) {
    ins += (i ? "," : "") + std::string("('2024-01-15 ") + (i < 10 ? "01:0" : "01:") + std::to_string(i) + ":00', '" +
           (i % 3 ? "web" : "db") + "', " + std::to_string(i) + ")";
  }
  Exec(ins);

  // The table name has no database in front, so the run works only if the service selects the
  // chart's database first. The setup statements name the database themselves.
  const std::string sql = "SELECT $__timeGroup(ts) AS __time, host AS __series, SUM(v) AS __value FROM " + tbl_ +
                          " WHERE $__timeFilter(ts) GROUP BY __time, host ORDER BY __time";
  auto r = Call("POST", "/connections/1/charts", {{"name", "by host"}, {"database", test_db_}, {"sql", sql}});
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string run = "/connections/1/charts/" + std::to_string(r.Json()["data"]["id"].get<int64_t>()) + "/query";

  // 1800 seconds in steps of 600 make 3 buckets, and with 2 hosts that gives the 6 rows expected
  // below.
  r = Call("POST", run, {{"from", kDay}, {"to", kDay + 1800}, {"interval", 600}});
  ASSERT_EQ(r.status, 200) << r.body;
  json d = r.Json()["data"];
  EXPECT_EQ(d["mode"], "long");
  EXPECT_EQ(d["interval"], 600);
  EXPECT_EQ(d["truncated"], false);
  EXPECT_EQ(d["rowCount"], 6);
  EXPECT_EQ(d["seriesDropped"], 0);
  ASSERT_EQ(d["series"].size(), 2u);
  EXPECT_EQ(d["series"][0]["name"], "db");
  // Minutes 0..9 of the UTC hour 00: db has 0, 3, 6, 9.
  EXPECT_EQ(d["series"][0]["points"][0], json::array({kDay, 18}));
  // The reply carries the SQL after macro expansion, with the window start as a number.
  EXPECT_NE(d["executedSql"].get<std::string>().find("FROM_UNIXTIME(1705276800)"), std::string::npos);
  EXPECT_TRUE(d["duration"].is_number_integer());
  EXPECT_EQ(HistoryCount(), 1);
  auto hist = db_->QueryRow(Context::Background(), "SELECT sql_text, success, database_name FROM query_history");
  EXPECT_EQ((*hist)[0].Text(), sql);  // the text before expansion
  EXPECT_EQ((*hist)[1].Int(), 1);
  auto act = db_->QueryRow(Context::Background(), "SELECT category, action, scope FROM activity_log");
  ASSERT_TRUE(act.has_value());
  EXPECT_EQ((*act)[0].Text(), "mysql");
  EXPECT_EQ((*act)[1].Text(), "chart_query");
  EXPECT_EQ((*act)[2].Text(), test_db_);

  // No interval: derived from the window and the point limit, and not forced.
  r = Call("POST", run, {{"from", kDay}, {"to", kDay + 86400}, {"silent", true}});
  // A day comes out in steps of 43 seconds, about 2009 buckets.
  EXPECT_EQ(r.Json()["data"]["interval"], 43);
  r = Call("POST", run, {{"from", kDay}, {"to", kDay + 1000}, {"silent", true}, {"maxPoints", 0}});
  // A window of 1000 seconds gives steps of one second, and a maxPoints of 0 is accepted.
  EXPECT_EQ(r.Json()["data"]["interval"], 1);
  EXPECT_EQ(HistoryCount(), 1);  // silent runs are not recorded

  // Wide shape with a point limit: the first rows and truncated.
  r = Call("POST", "/connections/1/chart/query",
           {{"database", test_db_},
            {"sql", "SELECT $__timeGroup(ts) AS __time, v FROM " + tbl_ + " WHERE $__timeFilter(ts) ORDER BY ts"},
            {"from", kDay},
            {"to", kDay + 3600},
            {"interval", 60},
            {"maxPoints", 7},
            {"silent", true}});
  ASSERT_EQ(r.status, 200) << r.body;
  // All 30 rows lie in the window, so the limit of 7 cuts the result. With no __series column each
  // value column is a series named after itself, here "v".
  d = r.Json()["data"];
  EXPECT_EQ(d["mode"], "wide");
  EXPECT_EQ(d["truncated"], true);
  EXPECT_EQ(d["rowCount"], 7);
  EXPECT_EQ(d["series"][0]["name"], "v");

  // Wide cells that are NULL or no number are null points.
  r = Call("POST", "/connections/1/chart/query",
           {{"database", test_db_},
            {"sql", "SELECT $__timeGroup(ts) AS __time, IF(v % 2 = 0, v / 4, NULL) AS half FROM " + tbl_ +
                        " WHERE $__timeFilter(ts) ORDER BY ts LIMIT 3"},
            {"from", kDay},
            {"to", kDay + 3600},
            {"interval", 60},
            {"silent", true}});
  ASSERT_EQ(r.status, 200) << r.body;
  // The values 0, 1 and 2 give 0 / 4 = 0, NULL for the odd one and 2 / 4 = 0.5, one minute apart.
  EXPECT_EQ(r.Json()["data"]["series"][0]["points"],
            json::parse("[[1705276800,0],[1705276860,null],[1705276920,0.5]]"));

  // The pool keeps no session that has the chart's database selected.
  EXPECT_EQ(pool_->Stats().idle, 0);
}

TEST_F(ChartServiceTest, RunFailuresAreRecorded) {
  if (!RequirePeer()) GTEST_SKIP() << "KORVANE_TEST_MYSQL not set";
  // The column "nope" exists in no table here. The first run fails earlier, at selecting the
  // database; the second gets as far as this column.
  const std::string sql = "SELECT $__timeGroup(ts) AS __time, nope AS v FROM " + tbl_ + " WHERE $__timeFilter(ts)";
  auto r = Call("POST", "/connections/1/chart/query",
                {{"database", "no_such_db_here"}, {"sql", sql}, {"from", 1}, {"to", 100}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Code(), 10815);
  EXPECT_EQ(r.Message(), "failed to use database");
  // Only the start of the number is checked, because the server may answer 1049 (unknown database)
  // or 1044 (access denied), depending on the user's rights.
  EXPECT_NE(r.Json()["data"]["detail"].get<std::string>().find("Error 10"), std::string::npos) << r.body;
  auto h = db_->QueryRow(Context::Background(), "SELECT duration_ms, success, error_message FROM query_history");
  ASSERT_TRUE(h.has_value());
  // The duration is 0 because the chart's statement never ran.
  EXPECT_EQ((*h)[0].Int(), 0);
  EXPECT_EQ((*h)[1].Int(), 0);
  EXPECT_FALSE((*h)[2].Text().empty());

  Exec("DROP TABLE IF EXISTS " + test_db_ + "." + tbl_);
  Exec("CREATE TABLE " + test_db_ + "." + tbl_ + " (ts DATETIME)");
  r = Call("POST", "/connections/1/chart/query", {{"database", test_db_}, {"sql", sql}, {"from", 1}, {"to", 100}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Code(), 10812);
  EXPECT_EQ(r.Message(), "query failed");
  EXPECT_NE(r.Json()["data"]["detail"].get<std::string>().find("Error 1054"), std::string::npos) << r.body;
  // A failed statement still returns the expanded SQL, so the user can see what was sent.
  EXPECT_NE(r.Json()["data"]["executedSql"].get<std::string>().find("FROM_UNIXTIME(1)"), std::string::npos);
  EXPECT_EQ(HistoryCount(), 2);

  // ValidateSQL doesn't look at column names, so the alias "t" passes it and the refusal comes
  // from the missing __time column. The table is empty, so no rows are needed for it.
  r = Call("POST", "/connections/1/chart/query",
           {{"database", test_db_},
            {"sql", "SELECT $__timeGroup(ts) AS t, 1 AS v FROM " + tbl_ + " WHERE $__timeFilter(ts)"},
            {"from", 1},
            {"to", 100}},
           "", "zh");
  EXPECT_EQ(r.Code(), 10809);
  EXPECT_EQ(r.Message(), "missing_time_column");
  EXPECT_EQ(r.Json()["data"]["detail"], "结果必须包含 __time 列");
}

}  // namespace
}  // namespace korvane::chart
