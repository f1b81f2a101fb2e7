// The console's run, cancel and export through the real router, against a
// SQLite file and the MariaDB peer (KORVANE_TEST_MYSQL).

#include "query/query_service.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "activity/activity_service.hpp"
#include "base/testing/peer_env.hpp"
#include "i18n/request.hpp"
#include "query/execute.hpp"
#include "sqldb/mysql.hpp"
#include "sqldb/sqlite.hpp"

namespace korvane::query {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The ids are keys into the lookup lambda of SetUp, not rows of a stored connection list. Several
// tests write them straight into paths, such as /connections/2/query/export for the SQLite pool,
// so changing a value here means changing those paths too.
constexpr int64_t kMySQLID = 1;
constexpr int64_t kSQLiteID = 2;
constexpr int64_t kSpareID = 3;  // a MySQL pool a test may close
// ctest runs each test in a process of its own, possibly at the same time:
// one database (and lock name) per process.
const std::string kTestDB = "korvane_query_t" + std::to_string(::getpid());
// User locks of GET_LOCK are named server-wide, not per database, so a separate test database
// would not keep two processes apart; the pid in the name does.
const std::string kLockName = "korvane_q_lock" + std::to_string(::getpid());

// One raw HTTP reply, split by Parse. The body is kept as text because exports are compared byte
// for byte; Json() parses it on demand and throws if it is not JSON, which GoogleTest reports as a
// failure.
struct Reply {
  int status = 0;
  std::string head;
  std::string body;      // de-chunked for streamed replies
  bool complete = true;  // a chunked reply ended with its final chunk
  json Json() const { return json::parse(body); }
  // Finds a header by its exact, case-sensitive name. The leading line break keeps a name from
  // matching in the middle of another one. The head is cut before its closing blank line, so the
  // last header has no line break after it: find then gives npos, and substr clamps the oversized
  // length to the end of the head.
  std::string Header(std::string_view name) const {
    const std::string key = "\r\n" + std::string(name) + ": ";
    const auto p = head.find(key);
    if (p == std::string::npos) return "";
    const auto e = head.find("\r\n", p + key.size());
    return head.substr(p + key.size(), e - p - key.size());
  }
};

// Splits a raw reply into head and body, de-chunking a chunked body.
Reply Parse(const std::string& raw) {
  Reply r;
  // Takes the three characters after the first space: in "HTTP/1.1 200 OK" the space is at 8, so
  // this reads "200". If nothing was written there is no number, and stoi throws.
  r.status = std::stoi(raw.substr(raw.find(' ') + 1, 3));
  const auto hend = raw.find("\r\n\r\n");
  r.head = raw.substr(0, hend);
  std::string rest = raw.substr(hend + 4);
  if (r.head.find("Transfer-Encoding: chunked") == std::string::npos) {
    r.body = rest;
    return r;
  }
  // Stays false until the zero-length chunk is seen. That is how the tests tell a finished
  // download from one that was broken off after its 200 status had gone out.
  r.complete = false;
  size_t pos = 0;
  // Each round reads a hexadecimal size line, then that many bytes, then the line break after
  // them. For "5\r\nhello\r\n0\r\n\r\n", eol is 1 and n is 5, so the data starts at 3 and pos
  // moves to 1 + 2 + 5 + 2 = 10, where the size 0 ends the body.
  while (pos < rest.size()) {
    const auto eol = rest.find("\r\n", pos);
    if (eol == std::string::npos) break;
    const size_t n = std::stoul(rest.substr(pos, eol - pos), nullptr, 16);
    if (n == 0) {
      r.complete = true;
      break;
    }
    // substr clamps, so a chunk that was cut short still adds the bytes that arrived. pos then
    // lies past the end, the loop stops, and complete stays false.
    r.body += rest.substr(eol + 2, n);
    pos = eol + 2 + n + 2;
  }
  return r;
}

using peer_env::Env;

// Gives each test its own store directory, SQLite file, service and router, and sends requests
// through the router in memory without a socket. MySQL is optional: mysql_ stays null when its
// variable is not set, and the tests that need it ask NeedMySQL first.
class QueryServiceTest : public ::testing::Test {
 protected:
  // GoogleTest calls this once per suite, and MySQLExportTest inherits it, so it can run twice in
  // one process. The tests compare English message texts, for which Post sends the en-US language
  // header.
  static void SetUpTestSuite() { i18n::InstallTranslator(); }

  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "korvane-querysvc-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which is why it gets the string's own buffer and why t
    // holds the real directory name afterwards.
    ASSERT_NE(::mkdtemp(t.data()), nullptr);
    dir_ = t;
    auto db = store::DB::Open(dir_);
    ASSERT_TRUE(db) << db.error().message();
    db_ = *db;
    activity_ = std::make_unique<activity::Service>(*db_);

    sqldb::SQLiteOptions o;
    o.path = dir_ + "/target.db";
    auto lite = sqldb::OpenSQLite(o);
    ASSERT_TRUE(lite) << lite.error().message();
    sqlite_ = *lite;

    if (const char* addr = Env("KORVANE_TEST_MYSQL")) {
      sqldb::MySQLOptions m;
      const std::string a(addr);
      // Splits at the last colon, so "db:3306" gives host "db" and port 3306. The variable has to
      // carry a port, since the text after the colon goes to stoul.
      m.host = a.substr(0, a.rfind(':'));
      m.port = static_cast<unsigned>(std::stoul(a.substr(a.rfind(':') + 1)));
      m.user = Env("KORVANE_TEST_MYSQL_USER") ? Env("KORVANE_TEST_MYSQL_USER") : "root";
      m.password = Env("KORVANE_TEST_MYSQL_PASSWORD") ? Env("KORVANE_TEST_MYSQL_PASSWORD") : "";
      mysql_opts_ = m;
      auto pool = sqldb::OpenMySQL(m);
      ASSERT_TRUE(pool) << pool.error().message();
      mysql_ = *pool;
      auto ctx = Context::WithTimeout(Context::Background(), 20s);
      // The name is unique only among live processes. A run that was killed before TearDown may
      // have left a database under a pid that is now used again, so the drop comes before the
      // create.
      ASSERT_TRUE(mysql_->Exec(ctx, "DROP DATABASE IF EXISTS " + kTestDB));
      ASSERT_TRUE(mysql_->Exec(ctx, "CREATE DATABASE " + kTestDB));
    }

    // The lambda captures the fixture and reads the pool members on every request, so a test can
    // set spare_ after the service is built. An unknown id, or a pool that was never opened, gives
    // the error that clients see as code 10403.
    service_ = std::make_unique<Service>(
        [this](int64_t id) -> Result<sqldb::PoolPtr> {
          if (id == kSQLiteID) return sqlite_;
          if (id == kMySQLID && mysql_) return mysql_;
          if (id == kSpareID && spare_) return spare_;
          return Fail("connection not active");
        },
        *db_, activity_.get());
    auto api = router_.NewGroup("/api/v1");
    // The guard only passes control on, so every request reaches its handler and the tests see the
    // console's own replies.
    service_->RegisterRoutes(api, [](http::Ctx& c) { c.Next(); });
  }

  // The database is dropped while its pool is still open, and the store is closed before its
  // directory is removed. The error_code overload keeps a failed clean-up from throwing out of the
  // fixture.
  void TearDown() override {
    if (mysql_) {
      auto ctx = Context::WithTimeout(Context::Background(), 20s);
      (void)mysql_->Exec(ctx, "DROP DATABASE IF EXISTS " + kTestDB);
      mysql_->Close();
    }
    sqlite_->Close();
    db_->Close();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  bool NeedMySQL() {
    if (mysql_) return true;
    // Where the peers are required, the missing variable counts as a failure. The caller still
    // skips the rest of its test, but GoogleTest reports a test with a recorded failure as failed,
    // not as skipped.
    if (peer_env::PeersRequired()) ADD_FAILURE() << "KORVANE_TEST_MYSQL not set";
    return false;
  }

  // Serves one request on the calling thread. Request, transport and context are all local, so
  // tests can call this from several threads at once to run, cancel and export side by side.
  // fail_after is handed to the transport to play a client that goes away in mid-reply.
  Reply Post(const std::string& path, const json& body, std::optional<size_t> fail_after = std::nullopt) {
    const std::string text = body.dump();
    http::Request req;
    req.method = "POST";
    req.target = req.path = req.raw_path = path;
    req.headers.push_back({"Content-Type", "application/json"});
    req.headers.push_back({"X-Korvane-Lang", "en-US"});
    req.has_body = true;
    req.content_length = text.size();
    http::MemoryTransport transport(text);
    transport.fail_after = fail_after;
    {
      // The context lives in a scope of its own so that it is finished and destroyed before the
      // written bytes are parsed.
      http::Ctx c(std::move(req), transport);
      router_.Serve(c);
      c.CompleteReply();
    }
    return Parse(transport.written);
  }

  Reply Run(int64_t conn, const json& body) {
    return Post("/api/v1/connections/" + std::to_string(conn) + "/query", body);
  }
  // The data of a successful run (fails the test otherwise).
  json RunOK(int64_t conn, const json& body) {
    // Uses EXPECT, because ASSERT cannot be used in a function that returns a value. After a
    // failed run the test therefore goes on with whatever "data" holds, or with null if the reply
    // has none.
    Reply r = Run(conn, body);
    EXPECT_EQ(r.status, 200) << r.body;
    json j = r.Json();
    EXPECT_EQ(j["code"], 0) << r.body;
    return j["data"];
  }

  // Rows of `sql` on the MySQL peer through a connection of its own.
  std::vector<std::vector<std::optional<std::string>>> MySQLRows(const std::string& sql) {
    // Queries the pool directly and not through the service, so these look-ups add nothing to the
    // history or activity tables that the tests count. NULL cells come back as nullopt and all
    // others as text, which is why numbers are compared with strings such as "1".
    std::vector<std::vector<std::optional<std::string>>> out;
    auto ctx = Context::WithTimeout(Context::Background(), 10s);
    auto rows = mysql_->Query(ctx, sql);
    EXPECT_TRUE(rows) << rows.error().message();
    if (!rows) return out;
    while (true) {
      auto more = rows->Next();
      if (!more || !*more) break;
      std::vector<std::optional<std::string>> row;
      for (int i = 0; i < rows->ColumnCount(); ++i)
        row.push_back(rows->IsNull(i) ? std::nullopt : std::optional<std::string>(rows->String(i)));
      out.push_back(std::move(row));
    }
    return out;
  }

  // Server-side statements whose text contains `marker`, other than this look-up.
  size_t ServerStatementsWith(const std::string& marker) {
    // The look-up's own text contains the marker as well and would find itself, so statements that
    // mention PROCESSLIST are left out. Tests put the marker in an SQL comment, where it shows in
    // the server's process list without changing the statement.
    return MySQLRows("SELECT ID FROM information_schema.PROCESSLIST WHERE INFO LIKE '%" + marker +
                     "%' AND INFO NOT LIKE '%PROCESSLIST%'")
        .size();
  }

  // Reads the service's own store, not a target database. A failed query is recorded and gives an
  // empty table.
  store::Table Store(const std::string& sql) {
    auto t = db_->QueryAll(Context::Background(), sql);
    EXPECT_TRUE(t) << t.error().message();
    return t ? *t : store::Table{};
  }

  std::string dir_;
  store::DBPtr db_;
  std::unique_ptr<activity::Service> activity_;
  sqldb::PoolPtr sqlite_;
  sqldb::PoolPtr mysql_;
  sqldb::PoolPtr spare_;
  sqldb::MySQLOptions mysql_opts_;
  // Declared after db_ and activity_ so that it is destroyed before them: the service is built on
  // a reference to the store and a raw pointer to the activity service.
  std::unique_ptr<Service> service_;
  http::Router router_;
};

// Each bad request must stop at its own check. A missing or non-string "sql" is a malformed
// request (10400), while blanks, comments and bare semicolons are well-formed but hold no
// statement (10401). An export answers that last case with 10420, as it does for a statement that
// is not a SELECT. Connection 9 has no pool and gives 10403.
TEST_F(QueryServiceTest, EarlyRejections) {
  struct Case {
    std::string path;
    json body;
    int code;
  } cases[] = {
      {"/api/v1/connections/0/query", {{"sql", "SELECT 1"}}, 10020},
      {"/api/v1/connections/abc/query", {{"sql", "SELECT 1"}}, 10020},
      {"/api/v1/connections/2/query", json::object(), 10400},
      {"/api/v1/connections/2/query", {{"sql", 5}}, 10400},
      {"/api/v1/connections/2/query", {{"sql", "   "}}, 10401},
      {"/api/v1/connections/2/query", {{"sql", "-- nothing\n;;"}}, 10401},
      {"/api/v1/connections/9/query", {{"sql", "SELECT 1"}}, 10403},
      {"/api/v1/connections/2/query/cancel", json::object(), 10400},
      {"/api/v1/connections/9/query/export", {{"sql", "SELECT 1"}}, 10403},
      {"/api/v1/connections/2/query/export", {{"sql", "UPDATE t SET x = 1"}}, 10420},
      {"/api/v1/connections/2/query/export", {{"sql", "/* only */"}}, 10420},
  };
  for (const auto& tc : cases) {
    Reply r = Post(tc.path, tc.body);
    EXPECT_EQ(r.status, 400) << tc.path << " " << tc.body.dump();
    EXPECT_EQ(r.Json()["code"], tc.code) << tc.path << " " << tc.body.dump() << " " << r.body;
  }
  // Early rejections leave no history.
  EXPECT_TRUE(Store("SELECT id FROM query_history").rows.empty());
}

TEST_F(QueryServiceTest, SQLiteRunShapesResultsAndRecordsOnce) {
  const std::string sql =
      " CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, score REAL, b BLOB, at DATETIME);\n"
      "INSERT INTO t VALUES (1, 'x', 2.5, x'00ff', '2024-03-05 14:07:09.500'),"
      " (9007199254740993, NULL, 9e999, NULL, NULL);\n"
      "SELECT id, name, score, b, at FROM t ORDER BY id\n";
  // SQLite has no database of this name and the run still succeeds, so the field does not affect
  // execution here. It is recorded all the same, as the history and activity checks below show.
  json d = RunOK(kSQLiteID, {{"sql", sql}, {"database", "ignored"}});
  EXPECT_EQ(d["sql"], sql);  // as received, untrimmed
  EXPECT_EQ(d["statements"], 3);
  ASSERT_EQ(d["results"].size(), 3u) << d.dump();
  const json& r = d["results"];
  EXPECT_EQ(r[0]["index"], 1);
  EXPECT_EQ(r[0]["type"], "exec");
  EXPECT_EQ(r[0]["result"]["message"], "Query OK");
  EXPECT_FALSE(r[0]["result"].contains("lastInsertId"));
  EXPECT_EQ(r[1]["result"]["affectedRows"], 2);
  // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold. lastInsertId is
  // still sent as a JSON number, whereas the same value as a cell of the SELECT below is sent as a
  // string.
  EXPECT_EQ(r[1]["result"]["lastInsertId"], 9007199254740993LL);
  EXPECT_EQ(r[2]["type"], "select");
  EXPECT_EQ(r[2]["sql"], "SELECT id, name, score, b, at FROM t ORDER BY id");
  const json& sel = r[2]["result"];
  EXPECT_EQ(sel["columns"], json({"id", "name", "score", "b", "at"}));
  EXPECT_EQ(sel["columnTypes"], json({"INTEGER", "TEXT", "REAL", "BLOB", "DATETIME"}));
  // 9e999 overflows to infinity in SQLite, and JSON has no such number, so the cell is null just
  // like a real NULL. The fraction .500 loses its trailing zeros, and the blob carries its size in
  // bytes next to its hex text.
  EXPECT_EQ(sel["rows"], json::parse(R"([[1,"x",2.5,{"blob":true,"hex":"0x00ff","size":2},"2024-03-05 14:07:09.5"],
                                         ["9007199254740993",null,null,null,null]])"));
  EXPECT_EQ(sel["rowCount"], 2);
  EXPECT_EQ(sel["truncated"], false);
  EXPECT_EQ(sel["duration"], r[2]["duration"]);

  auto hist = Store("SELECT connection_id, database_name, sql_text, success, error_message FROM query_history");
  // Three statements sent in one request make one history row and one activity row, both holding
  // the whole text as received.
  ASSERT_EQ(hist.rows.size(), 1u);
  EXPECT_EQ(hist.rows[0][0].Int(), kSQLiteID);
  EXPECT_EQ(hist.rows[0][1].Text(), "ignored");
  EXPECT_EQ(hist.rows[0][2].Text(), sql);
  EXPECT_EQ(hist.rows[0][3].Int(), 1);
  EXPECT_EQ(hist.rows[0][4].Text(), "");
  auto act = Store("SELECT category, action, connection_id, scope, detail, success FROM activity_log");
  ASSERT_EQ(act.rows.size(), 1u);
  // The category is "mysql" although this run went to SQLite; what it names is not the type of the
  // target.
  EXPECT_EQ(act.rows[0][0].Text(), "mysql");
  EXPECT_EQ(act.rows[0][1].Text(), "query");
  EXPECT_EQ(act.rows[0][3].Text(), "ignored");
  EXPECT_EQ(act.rows[0][4].Text(), sql);
  EXPECT_EQ(act.rows[0][5].Int(), 1);
}

TEST_F(QueryServiceTest, RowLimitAndEmptyResults) {
  const std::string eleven =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 11) SELECT x FROM c";
  struct Case {
    int64_t max_rows;
    int64_t row_count;
    bool truncated;
  } cases[] = {{10, 10, true}, {11, 11, false}, {0, 11, false}, {-3, 11, false}, {1, 1, true}};
  for (const auto& tc : cases) {
    json d = RunOK(kSQLiteID, {{"sql", eleven}, {"maxRows", tc.max_rows}});
    const json& sel = d["results"][0]["result"];
    EXPECT_EQ(sel["rowCount"], tc.row_count) << tc.max_rows;
    EXPECT_EQ(sel["rows"].size(), static_cast<size_t>(tc.row_count)) << tc.max_rows;
    EXPECT_EQ(sel["truncated"], tc.truncated) << tc.max_rows;
  }
  json d = RunOK(kSQLiteID, {{"sql", "SELECT 1 AS x WHERE 0"}});
  // An empty result must be sent as [] and not as null, and it still names its columns.
  EXPECT_EQ(d["results"][0]["result"]["rows"], json::array());
  EXPECT_EQ(d["results"][0]["result"]["columns"], json({"x"}));
  EXPECT_EQ(ClampMaxRows(50001), 50000);
  EXPECT_EQ(ClampTimeoutSec(601), 600);
  // The caps above are hard upper bounds, but a negative timeout is not clamped to the nearest
  // valid value: it becomes 60 seconds.
  EXPECT_EQ(ClampTimeoutSec(-5), 60);
}

TEST_F(QueryServiceTest, FailedStatementStopsTheBatch) {
  Reply r = Run(kSQLiteID, {{"sql", "SELECT 1; SELEC 2; SELECT 3"}});
  EXPECT_EQ(r.status, 400);
  json j = r.Json();
  EXPECT_EQ(j["code"], 10405);
  EXPECT_EQ(j["message"], "query failed at statement 2");
  EXPECT_EQ(j["data"]["statement"], 2);
  EXPECT_EQ(j["data"]["statements"], 3);
  // Only statement 1 has a result: the batch ends at the failure, statement 3 never runs, and what
  // was already produced is returned with the error.
  ASSERT_EQ(j["data"]["results"].size(), 1u);
  EXPECT_NE(j["data"]["detail"].get<std::string>().find("syntax error"), std::string::npos) << r.body;
  auto hist = Store("SELECT sql_text, success, error_message FROM query_history");
  ASSERT_EQ(hist.rows.size(), 1u);
  EXPECT_EQ(hist.rows[0][0].Text(), "SELECT 1; SELEC 2; SELECT 3");
  EXPECT_EQ(hist.rows[0][1].Int(), 0);
  // History keeps the database's own error text from "detail", not the general message shown to
  // the user.
  EXPECT_EQ(hist.rows[0][2].Text(), j["data"]["detail"].get<std::string>());

  j = Run(kSQLiteID, {{"sql", "SELEC 1; SELECT 2"}}).Json();
  EXPECT_EQ(j["data"]["statement"], 1);
  // With the first statement failing there are no results at all, and "results" reads as null
  // here, not as an empty array. Clients have to accept both forms.
  EXPECT_TRUE(j["data"]["results"].is_null());
  EXPECT_EQ(Store("SELECT count(*) FROM activity_log WHERE success = 0").rows[0][0].Int(), 2);
}

TEST_F(QueryServiceTest, SQLiteTransactionLeftOpenIsRolledBack) {
  RunOK(kSQLiteID, {{"sql", "CREATE TABLE t2 (a INTEGER)"}});
  RunOK(kSQLiteID, {{"sql", "BEGIN; INSERT INTO t2 VALUES (1)"}});
  // The next run gets the connection clean: no open transaction, no uncommitted row.
  json d = RunOK(kSQLiteID, {{"sql", "SELECT count(*) AS n FROM t2; BEGIN; COMMIT"}});
  EXPECT_EQ(d["results"][0]["result"]["rows"], json::parse("[[0]]"));
}

TEST_F(QueryServiceTest, SQLiteExport) {
  RunOK(kSQLiteID, {{"sql",
                     "CREATE TABLE e (id INTEGER, name TEXT, b BLOB); "
                     "INSERT INTO e VALUES (1, 'a,\"b\"' || char(10) || 'é', x'0102'), (2, NULL, NULL)"}});
  Reply r = Post("/api/v1/connections/2/query/export", {{"sql", "SELECT * FROM e ORDER BY id LIMIT 1;"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.Header("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(r.Header("Content-Disposition"), "attachment; filename=\"query-result.csv\"");
  // The sent statement ends in LIMIT 1, yet both rows are expected, because an export drops the
  // final LIMIT by default. The file starts with a UTF-8 byte order mark, each field is quoted
  // with inner quotes doubled, NULL becomes an empty field, and a blob is shown only by its size.
  EXPECT_EQ(r.body,
            "\xEF\xBB\xBF\"id\",\"name\",\"b\"\r\n\"1\",\"a,\"\"b\"\"\n\xC3\xA9\",\"<BLOB 2>\"\r\n"
            "\"2\",\"\",\"\"\r\n");
  auto act = Store("SELECT action, detail, success FROM activity_log ORDER BY id DESC LIMIT 1");
  EXPECT_EQ(act.rows[0][0].Text(), "export_query");
  EXPECT_EQ(act.rows[0][1].Text(), "SELECT * FROM e ORDER BY id");
  EXPECT_EQ(act.rows[0][2].Int(), 1);
  // An export writes no history.
  EXPECT_EQ(Store("SELECT count(*) FROM query_history").rows[0][0].Int(), 1);
}

TEST_F(QueryServiceTest, MySQLTypedValues) {
  if (!NeedMySQL()) GTEST_SKIP() << "KORVANE_TEST_MYSQL not set";
  json d = RunOK(kMySQLID, {{"database", kTestDB}, {"sql", R"(
SET SESSION sql_mode = '';
CREATE TABLE types (i INT, bi BIGINT, ub BIGINT UNSIGNED, d DECIMAL(30,10), f FLOAT, db DOUBLE, dt DATE,
  dtm DATETIME(6), ts TIMESTAMP NULL, v VARCHAR(20), tx TEXT, vb VARBINARY(10), bl BLOB, bt BIT(8), j JSON, y YEAR);
INSERT INTO types VALUES (-1, 9007199254740992, 18446744073709551615, 12345678901234567890.0123456789, 1.1, 0.1,
  '2024-03-05', '2024-03-05 14:07:09.500000', '2024-03-05 14:07:09', 'héllo <&>', 'a\nb', 'abc', REPEAT('x', 100),
  b'101', '{"a":1}', 2024);
INSERT INTO types VALUES (2147483647, -9007199254740992, 9007199254740991, -0.5, NULL, 1e300, '0000-00-00', '0000-00-00 00:00:00',
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
SELECT * FROM types ORDER BY i)"}});
  const json& sel = d["results"].back()["result"];
  // The JSON column is expected as TEXT because MariaDB implements JSON as an alias of a text
  // type.
  EXPECT_EQ(sel["columnTypes"],
            json({"INT", "BIGINT", "UNSIGNED BIGINT", "DECIMAL", "FLOAT", "DOUBLE", "DATE", "DATETIME", "TIMESTAMP",
                  "VARCHAR", "TEXT", "VARBINARY", "BLOB", "BIT", "TEXT", "YEAR"}))
      << sel["columnTypes"].dump();
  // The hex preview stops after 32 bytes: the column holds 100 times 'x', byte 0x78, so 32 pairs
  // are expected while "size" still says 100.
  std::string hex100 = "0x";
  for (int i = 0; i < 32; ++i) hex100 += "78";
  json want = json::array();
  // Integers are JSON numbers only up to 2^53 - 1: 9007199254740991 stays a number in the second
  // row, while 9007199254740992 and its negative are strings. DECIMAL is a string whatever its
  // size and keeps its scale, so -0.5 reads "-0.5000000000". b'101' is the single byte 0x05.
  want.push_back(json::parse(R"([-1,"9007199254740992","18446744073709551615","12345678901234567890.0123456789",1.1,0.1,
    "2024-03-05","2024-03-05 14:07:09.5","2024-03-05 14:07:09","h\u00e9llo <&>","a\nb",
    {"blob":true,"hex":"0x616263","size":3},{"blob":true,"hex":")" +
                             hex100 + R"(","size":100},
    {"blob":true,"hex":"0x05","size":1},"{\"a\":1}",2024])"));
  want.push_back(
      json::parse(R"([2147483647,"-9007199254740992",9007199254740991,"-0.5000000000",null,1e300,"0000-00-00",
    "0000-00-00 00:00:00.000000",null,null,null,null,null,null,null,null])"));
  EXPECT_EQ(sel["rows"], want) << sel["rows"].dump();
  // Exact texts on the wire, not just equal numbers.
  const std::string raw = Run(kMySQLID, {{"database", kTestDB}, {"sql", "SELECT f, db FROM types ORDER BY i"}}).body;
  // A FLOAT of 1.1 widened to double would print as 1.100000023841858, so it has to be formatted
  // at its own precision. The next check fixes the exponent form, which a comparison of parsed
  // numbers cannot see.
  EXPECT_NE(raw.find("[1.1,0.1]"), std::string::npos) << raw;
  EXPECT_NE(raw.find("[null,1e+300]"), std::string::npos) << raw;
}

TEST_F(QueryServiceTest, MySQLWarningsOnlyForTheStatementThatRaisedThem) {
  if (!NeedMySQL()) GTEST_SKIP() << "KORVANE_TEST_MYSQL not set";
  json d = RunOK(kMySQLID, {{"database", kTestDB},
                            {"sql",
                             "SET SESSION sql_mode = ''; CREATE TABLE w (c VARCHAR(2)); "
                             "INSERT INTO w VALUES ('abcdef'); SELECT 1 AS one; SHOW WARNINGS"}});
  const json& r = d["results"];
  ASSERT_EQ(r.size(), 5u);
  // Six characters do not fit VARCHAR(2), so the INSERT, third in the batch, raises the warning. A
  // SELECT without a table need not reset the server's warning list, so the old entry must not be
  // repeated on the results that follow.
  ASSERT_TRUE(r[2].contains("warnings")) << r[2].dump();
  EXPECT_EQ(r[2]["warnings"][0]["level"], "Warning");
  EXPECT_EQ(r[2]["warnings"][0]["code"], 1265);
  EXPECT_EQ(r[2]["result"]["affectedRows"], 1);
  EXPECT_FALSE(r[3].contains("warnings")) << r[3].dump();
  EXPECT_FALSE(r[4].contains("warnings")) << r[4].dump();
  for (int i : {0, 1}) EXPECT_FALSE(r[i].contains("warnings")) << i;
}

TEST_F(QueryServiceTest, MySQLSessionStateDecidesWhetherTheConnectionIsShared) {
  if (!NeedMySQL()) GTEST_SKIP() << "KORVANE_TEST_MYSQL not set";
  // CONNECTION_ID() identifies the server session, so comparing two values tells whether the pool
  // handed out the same session or a new one.
  auto conn_id = [&](const json& body) {
    json d = RunOK(kMySQLID, body);
    return d["results"].back()["result"]["rows"][0][0];
  };
  const json plain = {{"sql", "SELECT CONNECTION_ID() AS id"}};
  const json first = conn_id(plain);
  EXPECT_EQ(conn_id(plain), first) << "a plain run returns its connection to the pool";

  json d = RunOK(kMySQLID, {{"sql", "SET @a = 1; SELECT @a AS a"}});
  EXPECT_EQ(d["results"][1]["result"]["rows"], json::parse("[[1]]"));
  EXPECT_EQ(conn_id({{"sql", "SELECT @a AS a"}}), nullptr) << "the session with @a was closed";

  // Each of these leaves state on the session: the next run gets another connection.
  RunOK(kMySQLID, {{"database", kTestDB}, {"sql", "CREATE TABLE lk (a INT)"}});
  // The first entry is a version comment, which the server executes, so a SET hidden inside it has
  // to be noticed like a plain one. The others leave a user lock, a table lock, an open
  // transaction and a changed default database. Handing on such a session would let one run affect
  // the next.
  const std::string stateful[] = {"/*!40101 SET @b = 2 */", "SELECT GET_LOCK('" + kLockName + "', 0)",
                                  "LOCK TABLES " + kTestDB + ".lk READ", "BEGIN", "USE " + kTestDB};
  for (const std::string& sql : stateful) {
    const json before = conn_id(plain);
    (void)Run(kMySQLID, {{"sql", sql}});
    const json after = conn_id(plain);
    EXPECT_NE(after, before) << sql;
  }
  // The lock went with its closed session.
  EXPECT_EQ(MySQLRows("SELECT IS_FREE_LOCK('" + kLockName + "')")[0][0], "1");

  // A statement the server refused leaves the session as it was.
  const json kept = conn_id(plain);
  (void)Run(kMySQLID, {{"sql", "SELEC broken"}});
  EXPECT_EQ(conn_id(plain), kept);

  // A named database is selected on the pooled session; a run naming none
  // gets the connection's own default (none here) on the same session.
  EXPECT_EQ(conn_id({{"database", kTestDB}, {"sql", "SELECT CONNECTION_ID()"}}), kept);
  EXPECT_EQ(conn_id({{"database", kTestDB}, {"sql", "SELECT CONNECTION_ID()"}}), kept);
  d = RunOK(kMySQLID, {{"sql", "SELECT CONNECTION_ID(), DATABASE()"}});
  EXPECT_EQ(d["results"][0]["result"]["rows"], json::array({json::array({kept, nullptr})}));
}

TEST_F(QueryServiceTest, MySQLUseFailureAndProcedureResultSets) {
  if (!NeedMySQL()) GTEST_SKIP() << "KORVANE_TEST_MYSQL not set";
  Reply r = Run(kMySQLID, {{"database", "korvane_no_such_db"}, {"sql", "SELECT 1"}});
  EXPECT_EQ(r.status, 400);
  json j = r.Json();
  EXPECT_EQ(j["code"], 10404);
  EXPECT_EQ(j["message"], "failed to use database");
  EXPECT_NE(j["data"]["detail"].get<std::string>().find("Unknown database"), std::string::npos) << r.body;
  auto hist = Store("SELECT success, duration_ms, database_name FROM query_history");
  // Unlike the early rejections, a run that fails on selecting its database has already reached
  // the server, so it is recorded as a failed run.
  ASSERT_EQ(hist.rows.size(), 1u);
  EXPECT_EQ(hist.rows[0][0].Int(), 0);
  EXPECT_EQ(hist.rows[0][2].Text(), "korvane_no_such_db");

  json d = RunOK(kMySQLID, {{"database", kTestDB},
                            {"sql",
                             "DELIMITER $$\nCREATE PROCEDURE p() BEGIN SELECT 1 AS a; SELECT 2 AS b; END$$\n"
                             "DELIMITER ;\nCALL p();\nSELECT seq FROM seq_1_to_100000; SELECT 3 AS c"},
                            {"maxRows", 5}});
  const json& res = d["results"];
  // The script has four statements but gives five results, since CALL p() returns two. "index"
  // counts results, so the second set of the CALL is 3 although the CALL is statement 2. The
  // DELIMITER lines are not sent as statements and leave no trace in "sql".
  ASSERT_EQ(res.size(), 5u) << res.dump();
  EXPECT_EQ(res[1]["result"]["columns"], json({"a"}));
  EXPECT_EQ(res[2]["result"]["columns"], json({"b"}));
  EXPECT_EQ(res[2]["index"], 3);
  EXPECT_EQ(res[2]["sql"], "CALL p()");
  // maxRows applies to each result on its own: this one is cut at 5, and the statement after it
  // still runs on the same session.
  EXPECT_EQ(res[3]["result"]["truncated"], true);
  EXPECT_EQ(res[3]["result"]["rowCount"], 5);
  EXPECT_EQ(res[4]["result"]["rows"], json::parse("[[3]]"));
}

TEST_F(QueryServiceTest, MySQLResultCutAtTheLimitIsStoppedNotDrained) {
  if (!NeedMySQL()) GTEST_SKIP() << "KORVANE_TEST_MYSQL not set";
  const auto start = std::chrono::steady_clock::now();
  json d = RunOK(kMySQLID, {{"database", kTestDB},
                            {"sql", "SET @a = 5; SELECT a.seq FROM seq_1_to_20000 a, seq_1_to_2000 b; SELECT @a AS a"},
                            {"maxRows", 5}});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "40 million rows were read off the wire";
  ASSERT_EQ(d["results"].size(), 3u) << d.dump();
  EXPECT_EQ(d["results"][1]["result"]["truncated"], true);
  EXPECT_EQ(d["results"][1]["result"]["rowCount"], 5);
  EXPECT_FALSE(d["results"][1].contains("warnings")) << d["results"][1].dump();
  // @a exists only in the session that set it. Reading 5 here shows that the long SELECT was
  // stopped by itself, without closing the connection under it.
  EXPECT_EQ(d["results"][2]["result"]["rows"], json::parse("[[5]]")) << "the session survived the stop";
  // A later statement of the same session is not hit by the stop.
  d = RunOK(kMySQLID, {{"sql", "SELECT seq FROM seq_1_to_1000 LIMIT 3; SELECT SLEEP(0.2) AS s, 7 AS n"},
                       {"database", kTestDB},
                       {"maxRows", 2}});
  // The first statement has 3 rows and a limit of 2, so it may be over by the time the stop
  // reaches the server, which could then strike the next statement. SLEEP returns 0 only if it was
  // not interrupted, hence the expected 0 beside the 7.
  EXPECT_EQ(d["results"][1]["result"]["rows"], json::parse("[[0,7]]"));
}

TEST_F(QueryServiceTest, MySQLTimeoutStopsTheStatementOnTheServer) {
  if (!NeedMySQL()) GTEST_SKIP() << "KORVANE_TEST_MYSQL not set";
  const auto start = std::chrono::steady_clock::now();
  Reply r = Run(kMySQLID, {{"sql", "SELECT 1; SELECT SLEEP(30) AS s /* korvane-timeout-mark */"}, {"timeoutSec", 1}});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  json j = r.Json();
  EXPECT_EQ(j["code"], 10405) << r.body;
  EXPECT_EQ(j["data"]["statement"], 2);
  EXPECT_EQ(j["data"]["detail"], "context deadline exceeded");
  size_t left = 1;
  // The reply can arrive before the server has ended the statement, so the process list is polled
  // for about 5 seconds instead of being read once.
  for (int i = 0; i < 50 && left > 0; ++i) {
    left = ServerStatementsWith("korvane-timeout-mark");
    if (left) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(left, 0u) << "the statement still runs on the server";
}

TEST_F(QueryServiceTest, MySQLCancelFromAnotherRequest) {
  if (!NeedMySQL()) GTEST_SKIP() << "KORVANE_TEST_MYSQL not set";
  auto run = std::async(std::launch::async, [&] {
    return Run(kMySQLID, {{"sql", "SELECT SLEEP(30) AS s /* korvane-cancel-mark */"}, {"queryId", "q-1"}});
  });
  // Waits until the run is registered and its statement is visible on the server. A cancel sent
  // earlier could end the run before there was anything to kill, and the check of the process list
  // would prove nothing.
  for (int i = 0; i < 100 && (service_->RunningCount() == 0 || ServerStatementsWith("korvane-cancel-mark") == 0); ++i)
    std::this_thread::sleep_for(50ms);
  ASSERT_EQ(service_->RunningCount(), 1u);
  // An id that matches nothing is no error: the reply is still 200 and "cancelled" is false. Both
  // the connection in the path and the queryId have to match a registered run.
  auto cancel = [&](int64_t conn, const std::string& qid) {
    Reply c = Post("/api/v1/connections/" + std::to_string(conn) + "/query/cancel", {{"queryId", qid}});
    EXPECT_EQ(c.status, 200);
    return c.Json()["data"]["cancelled"].get<bool>();
  };
  EXPECT_FALSE(cancel(kSQLiteID, "q-1")) << "another connection's path leaves the run alone";
  EXPECT_FALSE(cancel(kMySQLID, "q-other"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(cancel(kMySQLID, "q-1"));
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  json j = run.get().Json();
  EXPECT_EQ(j["code"], 10405);
  EXPECT_EQ(j["data"]["detail"], "context canceled");
  size_t left = 1;
  for (int i = 0; i < 50 && left > 0; ++i) {
    left = ServerStatementsWith("korvane-cancel-mark");
    if (left) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(service_->RunningCount(), 0u);
  EXPECT_FALSE(cancel(kMySQLID, "q-1")) << "a finished run cannot be cancelled";
}

TEST_F(QueryServiceTest, SQLiteTimeoutInterruptsAndThePoolStaysUsable) {
  const auto start = std::chrono::steady_clock::now();
  Reply r = Run(kSQLiteID, {{"sql",
                             "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                             "SELECT count(*) FROM c"},
                            {"timeoutSec", 1}});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(r.Json()["code"], 10405) << r.body;
  EXPECT_EQ(r.Json()["data"]["detail"], "context deadline exceeded");
  // The pool has a single connection, so this run has to reuse the one that was just interrupted.
  EXPECT_EQ(RunOK(kSQLiteID, {{"sql", "SELECT 7"}})["results"][0]["result"]["rows"], json::parse("[[7]]"));
}

TEST_F(QueryServiceTest, MySQLEarlierRunUnderTheSameIDLeavesTheLaterCancellable) {
  if (!NeedMySQL()) GTEST_SKIP() << "KORVANE_TEST_MYSQL not set";
  auto first = std::async(std::launch::async, [&] {
    return Run(kMySQLID, {{"sql", "SELECT SLEEP(1) /* korvane-same-a */"}, {"queryId", "same"}});
  });
  // Seeing the first statement on the server before starting the second fixes the order: the later
  // run then takes over the entry for "same".
  for (int i = 0; i < 100 && ServerStatementsWith("korvane-same-a") == 0; ++i) std::this_thread::sleep_for(20ms);
  auto second = std::async(std::launch::async, [&] {
    return Run(kMySQLID, {{"sql", "SELECT SLEEP(30) /* korvane-same-b */"}, {"queryId", "same"}});
  });
  for (int i = 0; i < 100 && ServerStatementsWith("korvane-same-b") == 0; ++i) std::this_thread::sleep_for(20ms);
  // Waits for the first run to finish, and so to clean up, before cancelling. It must not remove
  // the entry that now belongs to the second run; the token in ActiveQuery tells which run owns
  // it.
  EXPECT_EQ(first.get().Json()["code"], 0);
  Reply c = Post("/api/v1/connections/1/query/cancel", {{"queryId", "same"}});
  EXPECT_EQ(c.Json()["data"]["cancelled"], true) << c.body;
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(second.get().Json()["data"]["detail"], "context canceled");
}

TEST_F(QueryServiceTest, CellBudgetCutsARunAsTheRowLimitDoes) {
  // 200 rows of 1 MB: the run keeps what fits in its budget, marked truncated.
  json d = RunOK(kSQLiteID, {{"sql",
                              "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 200) "
                              "SELECT x, printf('%.*c', 1000000, 'x') AS big FROM c; SELECT 1 AS one"},
                             {"maxRows", 50000}});
  ASSERT_EQ(d["results"].size(), 2u);
  const json& cut = d["results"][0]["result"];
  EXPECT_EQ(cut["truncated"], true);
  EXPECT_GT(cut["rowCount"].get<int64_t>(), 50);
  // maxRows is 50000, far above the 200 rows, so only the byte budget can have cut the result. The
  // bounds ask for more than 50 rows of a million bytes each, without going over kMaxRunCellBytes.
  EXPECT_LE(cut["rowCount"].get<int64_t>() * 1000000, kMaxRunCellBytes);
  EXPECT_EQ(cut["rows"].size(), cut["rowCount"].get<size_t>());
  // The budget is the run's: a later result of the same run is cut too.
  EXPECT_EQ(d["results"][1]["result"]["truncated"], true);
  EXPECT_EQ(d["results"][1]["result"]["rowCount"], 0);
  // The next run has a budget of its own.
  d = RunOK(kSQLiteID, {{"sql", "SELECT 1 AS one"}});
  EXPECT_EQ(d["results"][0]["result"]["rows"], json::parse("[[1]]"));
}

TEST_F(QueryServiceTest, CancelEndsARunWaitingForASession) {
  // The SQLite pool has one connection: the first run holds it.
  auto holder = std::async(std::launch::async, [&] {
    return Run(kSQLiteID,
               {{"sql", "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c"},
                {"queryId", "holder"}});
  });
  for (int i = 0; i < 100 && service_->RunningCount() < 1; ++i) std::this_thread::sleep_for(20ms);
  auto waiting = std::async(std::launch::async, [&] {
    return Run(kSQLiteID, {{"sql", "SELECT 1; SELECT 2"}, {"queryId", "waiting"}});
  });
  for (int i = 0; i < 100 && service_->RunningCount() < 2; ++i) std::this_thread::sleep_for(20ms);
  // A run has to be registered before it asks the pool for a session. Otherwise a cancel could not
  // find it during the wait, and it would stay blocked until its own deadline.
  ASSERT_EQ(service_->RunningCount(), 2u) << "the waiting run is registered";
  Reply c = Post("/api/v1/connections/2/query/cancel", {{"queryId", "waiting"}});
  EXPECT_EQ(c.Json()["data"]["cancelled"], true) << c.body;
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready) << "the cancel ended the wait";
  json j = waiting.get().Json();
  EXPECT_EQ(j["code"], 10405) << j.dump();
  EXPECT_EQ(j["data"]["detail"], "context canceled");
  // No statement had started yet, but the failure is reported at statement 1, with the full count
  // of 2.
  EXPECT_EQ(j["data"]["statement"], 1);
  EXPECT_EQ(j["data"]["statements"], 2);
  EXPECT_EQ(holder.wait_for(100ms), std::future_status::timeout) << "the other run goes on";
  c = Post("/api/v1/connections/2/query/cancel", {{"queryId", "holder"}});
  EXPECT_EQ(c.Json()["data"]["cancelled"], true) << c.body;
  ASSERT_EQ(holder.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(service_->RunningCount(), 0u);
  auto hist = Store("SELECT success, error_message FROM query_history ORDER BY id");
  ASSERT_EQ(hist.rows.size(), 2u);
  // The waiting run started second but ended first, so it holds the lower history id. A run that
  // never got a session is still recorded.
  EXPECT_EQ(hist.rows[0][1].Text(), "context canceled");
}

// SQLite runs inside the process and has no server statement to kill, so ending the run's context
// must be enough to interrupt an endless recursion.
TEST_F(QueryServiceTest, SQLiteCancel) {
  auto run = std::async(std::launch::async, [&] {
    return Run(kSQLiteID,
               {{"sql", "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c"},
                {"queryId", "lite"}});
  });
  for (int i = 0; i < 100 && service_->RunningCount() == 0; ++i) std::this_thread::sleep_for(20ms);
  Reply c = Post("/api/v1/connections/2/query/cancel", {{"queryId", "lite"}});
  EXPECT_EQ(c.Json()["data"]["cancelled"], true) << c.body;
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(run.get().Json()["data"]["detail"], "context canceled");
}

TEST_F(QueryServiceTest, MySQLPoolClosedDuringARunAndAnExport) {
  if (!NeedMySQL()) GTEST_SKIP() << "KORVANE_TEST_MYSQL not set";
  auto pool = sqldb::OpenMySQL(mysql_opts_);
  ASSERT_TRUE(pool);
  // Set before the threads start, because the lookup lambda reads it from theirs. A separate pool
  // is closed here since TearDown still needs mysql_ to drop the database.
  spare_ = *pool;
  auto run = std::async(std::launch::async, [&] { return Run(kSpareID, {{"sql", "SELECT SLEEP(2); SELECT 1"}}); });
  auto exp = std::async(std::launch::async, [&] {
    return Post("/api/v1/connections/3/query/export",
                {{"database", kTestDB}, {"sql", "SELECT a.seq FROM seq_1_to_100000 a, seq_1_to_10 b"}});
  });
  std::this_thread::sleep_for(300ms);
  spare_->Close();  // what a disconnect does while requests still use the pool
  // Only the return within 20 seconds is checked. Whether each request fails or finishes depends
  // on how far it had come when the pool closed, so the replies are read and dropped.
  ASSERT_EQ(run.wait_for(20s), std::future_status::ready);
  ASSERT_EQ(exp.wait_for(20s), std::future_status::ready);
  (void)run.get();
  (void)exp.get();
  // New requests see the closed pool as an error, never a crash.
  Reply r = Run(kSpareID, {{"sql", "SELECT 1"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Json()["code"], 10403) << r.body;
}

// Adds a table with awkward values to the base fixture: a comma, quotes, a line break, a non-ASCII
// letter, an integer above 2^53 and a blob in row 1, and mostly NULLs in row 2. Without MySQL the
// set-up ends early and each test skips itself.
class MySQLExportTest : public QueryServiceTest {
 protected:
  void SetUp() override {
    QueryServiceTest::SetUp();
    if (!mysql_) return;
    RunOK(kMySQLID, {{"database", kTestDB},
                     {"sql",
                      "CREATE TABLE ex (id INT, name VARCHAR(50), big BIGINT, bl BLOB, at DATETIME);"
                      "INSERT INTO ex VALUES (1, 'comma, \"quote\"\\nnew line \u00e9', 9007199254740993, 'xy',"
                      " '2024-03-05 14:07:09'), (2, NULL, 1, NULL, NULL)"}});
  }
  Reply Export(const json& body, std::optional<size_t> fail_after = std::nullopt) {
    return Post("/api/v1/connections/1/query/export", body, fail_after);
  }
  // The newest activity row. Tests address its cells by position, in the order of the SELECT list:
  // 0 action, 1 detail, 2 success, 3 error text.
  store::Row LastActivity() {
    auto t = Store("SELECT action, detail, success, error_message FROM activity_log ORDER BY id DESC LIMIT 1");
    return t.rows.empty() ? store::Row{} : t.rows[0];
  }
};

TEST_F(MySQLExportTest, CSVAndJSONWithTrickyText) {
  if (!NeedMySQL()) GTEST_SKIP() << "KORVANE_TEST_MYSQL not set";
  // Of several statements, the last is the one exported and the only one logged. The earlier
  // UPDATE still runs first, and the LIMIT 1 is dropped, so both rows are in the file.
  Reply r = Export({{"database", kTestDB}, {"sql", "UPDATE ex SET id = id; SELECT * FROM ex ORDER BY id LIMIT 1"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.Header("Content-Disposition"), "attachment; filename=\"query-result.csv\"");
  EXPECT_EQ(r.Header("Cache-Control"), "no-store");
  EXPECT_EQ(r.body,
            "\xEF\xBB\xBF\"id\",\"name\",\"big\",\"bl\",\"at\"\r\n"
            "\"1\",\"comma, \"\"quote\"\"\nnew line \xC3\xA9\",\"9007199254740993\",\"<BLOB 2>\","
            "\"2024-03-05 14:07:09\"\r\n"
            "\"2\",\"\",\"1\",\"\",\"\"\r\n");
  auto act = LastActivity();
  EXPECT_EQ(act[0].Text(), "export_query");
  EXPECT_EQ(act[1].Text(), "SELECT * FROM ex ORDER BY id");
  EXPECT_EQ(act[2].Int(), 1);

  r = Export({{"database", kTestDB},
              {"sql", "SELECT * FROM ex ORDER BY id LIMIT 1"},
              {"format", " Json "},
              {"keepLimit", true}});
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.Header("Content-Disposition"), "attachment; filename=\"query-result.json\"");
  // The format " Json " is accepted despite its blanks and capital. keepLimit leaves the LIMIT in
  // place, so one row comes out. In an export a blob has only its size and no hex preview, unlike
  // in a run.
  EXPECT_EQ(r.body,
            "[\n{\"id\":1,\"name\":\"comma, \\\"quote\\\"\\nnew line \xC3\xA9\",\"big\":\"9007199254740993\","
            "\"bl\":{\"blob\":true,\"size\":2},\"at\":\"2024-03-05 14:07:09\"}\n]\n");
  EXPECT_EQ(LastActivity()[1].Text(), "SELECT * FROM ex ORDER BY id LIMIT 1");

  // A LIMIT with a placeholder stays, and the server refuses it before any byte is sent.
  r = Export({{"database", kTestDB}, {"sql", "SELECT * FROM ex LIMIT ?"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Json()["code"], 10405);
  EXPECT_EQ(r.Json()["message"], "query failed");
  EXPECT_EQ(LastActivity()[2].Int(), 0);
}

TEST_F(MySQLExportTest, ServerErrorMidStreamLeavesAnUnfinishedDownload) {
  if (!NeedMySQL()) GTEST_SKIP() << "KORVANE_TEST_MYSQL not set";
  // The inner UNION yields two rows where one value is allowed, and IF evaluates it only at seq
  // 70000. The server therefore fails after 69999 good rows, when the 200 status and most of the
  // file are already sent.
  Reply r = Export({{"format", "json"},
                    {"database", kTestDB},
                    {"sql", "SELECT seq FROM seq_1_to_100000 WHERE IF(seq = 70000, (SELECT 1 UNION SELECT 2), 1)"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(r.complete) << "no final chunk after a failure";
  ASSERT_GT(r.body.size(), 2u);
  EXPECT_EQ(r.body.substr(0, 11), "[\n{\"seq\":1}");
  // The closing bracket must be absent, so that the broken file does not parse as a complete
  // array.
  EXPECT_NE(r.body.substr(r.body.size() - 3), "\n]\n");
  EXPECT_EQ(r.body.back(), '}') << "the file ends after the last whole row";
  // Every row the server sent before its error is in the file.
  size_t objects = 0;
  for (size_t p = r.body.find('{'); p != std::string::npos; p = r.body.find('{', p + 1)) ++objects;
  EXPECT_EQ(objects, 69999u);
  auto act = LastActivity();
  EXPECT_EQ(act[2].Int(), 0);
  EXPECT_NE(act[3].Text().find("Subquery returns more than 1 row"), std::string::npos) << act[3].Text();
}

TEST_F(MySQLExportTest, ClientGoneStopsTheServerStatement) {
  if (!NeedMySQL()) GTEST_SKIP() << "KORVANE_TEST_MYSQL not set";
  const auto start = std::chrono::steady_clock::now();
  // The join has 100,000 × 1,000 = 100 million rows, while the transport is set to fail after
  // 65,536 bytes. Finishing in time is possible only if the failed write ends the export and the
  // statement behind it.
  Reply r = Export({{"database", kTestDB},
                    {"sql", "SELECT a.seq, b.seq /* korvane-gone-mark */ FROM seq_1_to_100000 a, seq_1_to_1000 b"}},
                   64 * 1024);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_FALSE(r.complete);
  EXPECT_EQ(LastActivity()[2].Int(), 0);
  size_t left = 1;
  for (int i = 0; i < 50 && left > 0; ++i) {
    left = ServerStatementsWith("korvane-gone-mark");
    if (left) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(left, 0u);
}
}  // namespace
}  // namespace korvane::query
