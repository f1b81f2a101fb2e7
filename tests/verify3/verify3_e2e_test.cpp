// The console and the export through the real server, at their edges: a
// client that hangs up while a statement or a download is still running, a
// result far larger than the row limit, and values at the ends of their types.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "sqldb/mysql.hpp"
#include "support/harness.hpp"

namespace korvane {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// An unset variable and an empty one both give null, so one pointer test tells callers whether a
// setting is present.
const char* Env(const char* n) {
  const char* v = std::getenv(n);
  return v && *v ? v : nullptr;
}

// Sends one POST with the client's cookies, reads up to `want` bytes of the
// reply (0: none), runs `before_hangup` and hangs up.
std::string PostAndHangUp(const e2e::HttpClient& http, int port, const std::string& target, const json& body,
                          size_t want, const std::function<void()>& before_hangup = {}) {
  // A raw socket lets the test choose the exact moment the connection closes. If the socket or the
  // connect fails, the result is empty and `before_hangup` never runs.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    std::string cookies;
    // The login session lives in the client's cookies, so they are copied into the hand-written
    // request. Pairs a=1 and b=2 become "a=1; b=2", with no separator before the first.
    for (const auto& [k, v] : http.Cookies()) cookies += (cookies.empty() ? "" : "; ") + k + "=" + v;
    const std::string b = body.dump();
    const std::string req = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                            "Cookie: " + cookies + "\r\nContent-Length: " + std::to_string(b.size()) + "\r\n\r\n" + b;
    (void)::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    char buf[4096];
    // With `want` 0 the loop is skipped and no byte of the reply is read. Otherwise it stops once
    // enough has arrived, so the result can run past `want` by up to 4095 bytes, or fall short if
    // the server closes first.
    while (got.size() < want) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    // Runs while the socket is still open, so the callback can watch the server working on the
    // request before the client disappears.
    if (before_hangup) before_hangup();
  }
  ::close(fd);
  return got;
}

// The server, the direct database pool and the connection ids are shared by the whole suite, while
// each test gets its own logged-in HTTP client. The pool `peer_` looks at the database from
// outside the server under test.
class Verify3E2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The suite owns this raw pointer until TearDownTestSuite deletes it. A failed start is not
    // reported here; SetUp asserts on it for each test.
    srv_ = e2e::Korvane::Start().release();
    if (!srv_->ok()) return;
    const char* addr = Env("KORVANE_TEST_MYSQL");
    // With no address `peer_` stays null: the MySQL tests skip through NeedMySQL, and the SQLite
    // test still runs.
    if (!addr) return;
    const std::string a = addr;
    sqldb::MySQLOptions o;
    // The split is at the last colon, so "db:3307" gives host "db" and port 3307.
    o.host = a.substr(0, a.rfind(':'));
    o.port = static_cast<unsigned>(std::stoi(a.substr(a.rfind(':') + 1)));
    // This is the same account MySQL() gives the server. An account without the PROCESS privilege
    // sees only its own threads, so sharing it is what makes the server's statements visible to
    // `peer_`.
    o.user = Env("KORVANE_TEST_MYSQL_LIMITED_USER");
    o.password = Env("KORVANE_TEST_MYSQL_LIMITED_PASSWORD");
    o.database = Env("KORVANE_TEST_MYSQL_DB");
    auto pool = sqldb::OpenMySQL(o);
    if (pool) peer_ = *pool;
  }
  static void TearDownTestSuite() {
    if (peer_) {
      peer_->Close();
      peer_.reset();
    }
    if (srv_) {
      srv_->Stop();
      delete srv_;
      srv_ = nullptr;
    }
  }

  void SetUp() override {
    ASSERT_NE(srv_, nullptr);
    ASSERT_TRUE(srv_->ok()) << srv_->error();
    http_ = std::make_unique<e2e::HttpClient>(srv_->Port());
    http_->SetDefaultHeader("X-Korvane-Lang", "en");
    ASSERT_EQ(e2e::LoginAsAdmin(*http_).status, 200);
  }

  // False tells the caller to skip. When peers are required, a failure is recorded first, and the
  // test then counts as failed even though it skips.
  bool NeedMySQL() {
    if (Env("KORVANE_TEST_MYSQL") && peer_) return true;
    if (Env("KORVANE_TEST_REQUIRE_PEERS")) ADD_FAILURE() << "MariaDB peer missing";
    return false;
  }

  // `id` refers to one of the static ids, where 0 means not made yet. The first call creates the
  // connection and opens it; later calls, also from other tests, return the stored id without a
  // request.
  int64_t Connect(int64_t& id, const json& body) {
    if (id != 0) return id;
    auto r = http_->PostJSON("/api/v1/connections", body);
    EXPECT_EQ(r.Json()["code"], 0) << r.body;
    const int64_t made = r.Json()["data"]["id"];
    r = http_->PostJSON("/api/v1/connections/" + std::to_string(made) + "/connect", json::object());
    EXPECT_EQ(r.Json()["code"], 0) << r.body;
    id = made;
    return id;
  }
  int64_t MySQL() {
    const std::string a = Env("KORVANE_TEST_MYSQL");
    return Connect(mysql_id_, {{"name", "peer"}, {"type", "mysql"}, {"host", a.substr(0, a.rfind(':'))},
                               {"port", std::stoi(a.substr(a.rfind(':') + 1))},
                               {"username", Env("KORVANE_TEST_MYSQL_LIMITED_USER")},
                               {"password", Env("KORVANE_TEST_MYSQL_LIMITED_PASSWORD")}});
  }
  int64_t SQLite() {
    return Connect(sqlite_id_, {{"name", "file"}, {"type", "sqlite"}, {"host", srv_->DataDir() + "/v3.db"}});
  }

  std::string Base(int64_t id) const { return "/api/v1/connections/" + std::to_string(id); }
  // Checks the HTTP status and the `code` in the body separately, then hands back only the `data`
  // part.
  json RunOK(int64_t id, const json& body) {
    auto r = http_->PostJSON(Base(id) + "/query", body);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Json()["code"], 0) << r.body;
    return r.Json()["data"];
  }
  static std::string DB() { return Env("KORVANE_TEST_MYSQL_DB"); }

  // Counts running statements whose text contains the marker. This query contains the marker too,
  // so the PROCESSLIST condition keeps it from counting itself. A failed query gives 99, which
  // WaitGone cannot mistake for "nothing left".
  size_t ServerStatementsWith(const std::string& marker) {
    auto ctx = Context::WithTimeout(Context::Background(), 10s);
    auto rows = peer_->Query(ctx, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE '%" + marker +
                                      "%' AND INFO NOT LIKE '%PROCESSLIST%'");
    if (!rows) return 99;
    auto more = rows->Next();
    return more && *more ? static_cast<size_t>(rows->Int64(0)) : 99;
  }
  // Polls up to 100 times at 50 ms, about 5 seconds plus query time.
  bool WaitSeen(const std::string& marker) {
    for (int i = 0; i < 100; ++i) {
      if (ServerStatementsWith(marker) > 0) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // Returns 0 as soon as nothing matches, else the last count after 50 tries, about 5 seconds of
  // waiting. `left` starts at 1 so that the loop is entered.
  size_t WaitGone(const std::string& marker) {
    size_t left = 1;
    for (int i = 0; i < 50 && left > 0; ++i) {
      left = ServerStatementsWith(marker);
      if (left) std::this_thread::sleep_for(100ms);
    }
    return left;
  }

  static inline e2e::Korvane* srv_ = nullptr;
  static inline sqldb::PoolPtr peer_;
  static inline int64_t mysql_id_ = 0;
  static inline int64_t sqlite_id_ = 0;
  std::unique_ptr<e2e::HttpClient> http_;
};

// A client that hangs up ends its statement on the server, for a console run
// and for a download cut after its first bytes; the server keeps serving.
TEST_F(Verify3E2E, HangingUpStopsTheServerStatement) {
  if (!NeedMySQL()) GTEST_SKIP() << "KORVANE_TEST_MYSQL not set";
  const int64_t id = MySQL();
  bool seen = false;
  // SLEEP sends no row until it ends, so nothing is read. Waiting for the marker before hanging up
  // matters: otherwise WaitGone could pass because the statement had never started. The 30 seconds
  // outlast the polling pauses, so the statement should not end by itself meanwhile.
  PostAndHangUp(*http_, srv_->Port(), Base(id) + "/query", {{"sql", "SELECT SLEEP(30) /* v3-hangup-run */"}}, 0,
                [&] { seen = WaitSeen("v3-hangup-run"); });
  EXPECT_TRUE(seen);
  EXPECT_EQ(WaitGone("v3-hangup-run"), 0u);

  // Fifty million rows of 200 characters are about 10 GB, so the download is far from finished
  // after 64 KB. The seq_1_to_N tables come from MariaDB's sequence engine and need a database
  // selected.
  const std::string head =
      PostAndHangUp(*http_, srv_->Port(), Base(id) + "/query/export",
                    {{"database", DB()}, {"format", "json"},
                     {"sql", "SELECT seq, REPEAT('x', 200) /* v3-hangup-export */ FROM seq_1_to_50000000"}},
                    64 * 1024);
  EXPECT_NE(head.find("200 OK"), std::string::npos) << head.substr(0, 200);
  EXPECT_EQ(WaitGone("v3-hangup-export"), 0u);

  // The same connection id must still answer after both hang-ups.
  json d = RunOK(id, {{"sql", "SELECT 1"}});
  EXPECT_EQ(d["results"][0]["result"]["rows"], json::parse("[[1]]"));
}

// A result far beyond the row limit is cut at the limit and the rest is not
// left running on the server.
TEST_F(Verify3E2E, HugeResultIsCutAtTheLimit) {
  if (!NeedMySQL()) GTEST_SKIP() << "KORVANE_TEST_MYSQL not set";
  const int64_t id = MySQL();
  json d = RunOK(id, {{"database", DB()}, {"maxRows", 3},
                      {"sql", "SELECT seq /* v3-huge */ FROM seq_1_to_100000000"}});
  const json& sel = d["results"][0]["result"];
  EXPECT_EQ(sel["rows"], json::parse("[[1],[2],[3]]"));
  EXPECT_EQ(sel["truncated"], true);
  EXPECT_EQ(WaitGone("v3-huge"), 0u);
}

TEST_F(Verify3E2E, MySQLValuesAtTheEndsOfTheirTypes) {
  if (!NeedMySQL()) GTEST_SKIP() << "KORVANE_TEST_MYSQL not set";
  // The integers sit on both sides of a limit: -9007199254740991 is -(2^53 - 1) and comes back as
  // a JSON number, while one less comes back as a string, because a double no longer holds every
  // integer there. The 65-digit decimal is a string too, and the latin1 byte e9 arrives as the
  // character U+00E9.
  json d = RunOK(MySQL(), {{"sql",
      "SELECT CAST('12345678901234567890123456789012345.123456789012345678901234567890' AS DECIMAL(65,30)) a,"
      " -9223372036854775808 b, -9007199254740991 c, -9007199254740992 d, CAST(0 AS UNSIGNED) e,"
      " CONVERT(x'e9' USING latin1) f, CAST('0000-00-00 00:00:00' AS DATETIME) g, TIME'-838:59:59' h,"
      " CAST(1e-7 AS DOUBLE) i, x'' j, ''  k"}});
  EXPECT_EQ(d["results"][0]["result"]["rows"],
            json::parse(R"([["12345678901234567890123456789012345.123456789012345678901234567890",
              "-9223372036854775808",-9007199254740991,"-9007199254740992",0,"\u00e9","0000-00-00 00:00:00",
              "-838:59:59",1e-7,{"blob":true,"hex":"0x","size":0},""]])"))
      << d.dump();
}

// SQLite: NaN and the infinities become null, a text value that is not UTF-8
// never breaks the JSON reply, an empty blob of an expression (no declared
// type) is the empty text, and a huge recursive result stops at the limit.
TEST_F(Verify3E2E, SQLiteOddValuesAndHugeResults) {
  const int64_t id = SQLite();
  // Posted directly rather than through RunOK, so that the ASSERTs stop the test before a bad
  // reply is indexed.
  auto r = http_->PostJSON(Base(id) + "/query",
                           {{"sql", "SELECT 0.0/0, 1e999, -1e999, CAST(x'c328' AS TEXT), x'', 9223372036854775807"}});
  ASSERT_EQ(r.status, 200) << r.body;
  const json rows = r.Json()["data"]["results"][0]["result"]["rows"];
  ASSERT_TRUE(rows.is_array()) << r.body;
  EXPECT_EQ(rows[0][0], nullptr);
  EXPECT_EQ(rows[0][1], nullptr);
  EXPECT_EQ(rows[0][2], nullptr);
  // Column 3 is not compared. Its bytes c3 28 are invalid UTF-8, since 28 cannot continue the
  // sequence c3 opens; the check is that the reply parsed at all.
  EXPECT_EQ(rows[0][4], "");
  EXPECT_EQ(rows[0][5], "9223372036854775807");

  // The recursion has no end condition, so a reply can arrive only if reading stops at the limit.
  json d = RunOK(id, {{"maxRows", 2},
                      {"sql", "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i FROM n"}});
  EXPECT_EQ(d["results"][0]["result"]["rows"], json::parse("[[1],[2]]"));
  EXPECT_EQ(d["results"][0]["result"]["truncated"], true);
}

}  // namespace
}  // namespace korvane
