// The console and the export through the real server, at their edges: a
// client that hangs up while a statement or a download is still running, a
// result far larger than the row limit, and values at the ends of their types.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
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

// Sends one POST with the client's cookies, reads up to `want` bytes of the
// reply (0: none), runs `before_hangup` and hangs up.
std::string PostAndHangUp(const e2e::HttpClient& http, int port, const std::string& target, const json& body,
                          size_t want, const std::function<void()>& before_hangup = {}) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    std::string cookies;
    for (const auto& [k, v] : http.Cookies()) cookies += (cookies.empty() ? "" : "; ") + k + "=" + v;
    const std::string b = body.dump();
    const std::string req = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                            "Cookie: " + cookies + "\r\nContent-Length: " + std::to_string(b.size()) + "\r\n\r\n" + b;
    (void)::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    char buf[4096];
    while (got.size() < want) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    if (before_hangup) before_hangup();
  }
  ::close(fd);
  return got;
}

class ConsoleRunsE2E : public e2e::ConsoleSuite<ConsoleRunsE2E> {
 protected:
  // The tunnel checks host keys against $HOME/.ssh/known_hosts.
  static void SetUpTestSuite() {
    scratch_ = std::make_unique<e2e::ScratchEnv>("korvane-v3-home");
    StartSuite(scratch_->Options(), e2e::PeerUser::kLimited);
  }
  static void TearDownTestSuite() {
    StopSuite();
    scratch_.reset();
  }

  // The MariaDB peer through the sshd peer's tunnel.
  int64_t Tunnel() {
    json body = e2e::MySQLPeerBody("tunnel");
    e2e::AddSSHPeer(body);
    return Connect(tunnel_id_, body);
  }

  // Markers carry the process id, so that a statement left by an earlier run
  // of this binary is never taken for one of this run.
  static std::string Mark(const char* base) { return std::string(base) + "-" + std::to_string(::getpid()); }

  static inline int64_t tunnel_id_ = 0;
  static inline std::unique_ptr<e2e::ScratchEnv> scratch_;
};

// A client that hangs up ends its statement on the server, for a console run
// and for a download cut after its first bytes; the server keeps serving.
// (An export drops comments, so its markers are string literals.)
TEST_F(ConsoleRunsE2E, HangingUpStopsTheServerStatement) {
  if (!NeedMySQL()) GTEST_SKIP() << "KORVANE_TEST_MYSQL not set";
  const int64_t id = MySQL();
  bool seen = false;
  PostAndHangUp(*http_, srv_->Port(), Base(id) + "/query",
                {{"sql", "SELECT SLEEP(30) /* " + Mark("v3-hangup-run") + " */"}}, 0,
                [&] { seen = WaitSeen(Mark("v3-hangup-run")); });
  EXPECT_TRUE(seen);
  EXPECT_EQ(WaitGone(Mark("v3-hangup-run")), 0u);

  const std::string head = PostAndHangUp(
      *http_, srv_->Port(), Base(id) + "/query/export",
      {{"database", DB()},
       {"format", "json"},
       {"sql", "SELECT seq, REPEAT('x', 200), '" + Mark("v3-hangup-export") + "' FROM seq_1_to_50000000"}},
      64 * 1024);
  EXPECT_NE(head.find("200 OK"), std::string::npos) << head.substr(0, 200);
  EXPECT_NE(head.find(Mark("v3-hangup-export")), std::string::npos);
  EXPECT_EQ(WaitGone(Mark("v3-hangup-export")), 0u);

  json d = RunOK(id, {{"sql", "SELECT 1"}});
  EXPECT_EQ(d["results"][0]["result"]["rows"], json::parse("[[1]]"));
}

// A result far beyond the row limit is cut at the limit and the rest is not
// left running on the server.
TEST_F(ConsoleRunsE2E, HugeResultIsCutAtTheLimit) {
  if (!NeedMySQL()) GTEST_SKIP() << "KORVANE_TEST_MYSQL not set";
  const int64_t id = MySQL();
  json d = RunOK(id, {{"database", DB()},
                      {"maxRows", 3},
                      {"sql", "SELECT seq /* " + Mark("v3-huge") + " */ FROM seq_1_to_100000000"}});
  const json& sel = d["results"][0]["result"];
  EXPECT_EQ(sel["rows"], json::parse("[[1],[2],[3]]"));
  EXPECT_EQ(sel["truncated"], true);
  EXPECT_EQ(WaitGone(Mark("v3-huge")), 0u);
}

TEST_F(ConsoleRunsE2E, MySQLValuesAtTheEndsOfTheirTypes) {
  if (!NeedMySQL()) GTEST_SKIP() << "KORVANE_TEST_MYSQL not set";
  json d =
      RunOK(MySQL(),
            {{"sql",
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
TEST_F(ConsoleRunsE2E, SQLiteOddValuesAndHugeResults) {
  const int64_t id = SQLite();
  auto r = http_->PostJSON(Base(id) + "/query",
                           {{"sql", "SELECT 0.0/0, 1e999, -1e999, CAST(x'c328' AS TEXT), x'', 9223372036854775807"}});
  ASSERT_EQ(r.status, 200) << r.body;
  const json rows = r.Json()["data"]["results"][0]["result"]["rows"];
  ASSERT_TRUE(rows.is_array()) << r.body;
  EXPECT_EQ(rows[0][0], nullptr);
  EXPECT_EQ(rows[0][1], nullptr);
  EXPECT_EQ(rows[0][2], nullptr);
  EXPECT_EQ(rows[0][4], "");
  EXPECT_EQ(rows[0][5], "9223372036854775807");

  json d = RunOK(
      id, {{"maxRows", 2}, {"sql", "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i FROM n"}});
  EXPECT_EQ(d["results"][0]["result"]["rows"], json::parse("[[1],[2]]"));
  EXPECT_EQ(d["results"][0]["result"]["truncated"], true);
}

// Through the SSH tunnel: a time-out, a hang-up and a result cut at the limit
// all end the statement on the server; disconnecting mid-run fails the run
// instead of hanging it.
TEST_F(ConsoleRunsE2E, TunnelRunsStopOnTheServer) {
  if (!NeedMySQL()) GTEST_SKIP() << "KORVANE_TEST_MYSQL not set";
  if (!Env("KORVANE_TEST_SSH")) {
    if (Env("KORVANE_TEST_REQUIRE_PEERS")) ADD_FAILURE() << "sshd peer missing";
    GTEST_SKIP() << "KORVANE_TEST_SSH not set";
  }
  const int64_t id = Tunnel();
  auto r = http_->PostJSON(Base(id) + "/query",
                           {{"sql", "SELECT SLEEP(30) /* " + Mark("v3-tunnel-timeout") + " */"}, {"timeoutSec", 1}});
  EXPECT_EQ(r.Json()["code"], 10405) << r.body;
  EXPECT_EQ(r.Json()["data"]["detail"], "context deadline exceeded") << r.body;
  EXPECT_EQ(WaitGone(Mark("v3-tunnel-timeout")), 0u);

  bool seen = false;
  PostAndHangUp(*http_, srv_->Port(), Base(id) + "/query/export",
                {{"sql", "SELECT SLEEP(30), '" + Mark("v3-tunnel-hangup") + "'"}}, 0,
                [&] { seen = WaitSeen(Mark("v3-tunnel-hangup")); });
  EXPECT_TRUE(seen);
  EXPECT_EQ(WaitGone(Mark("v3-tunnel-hangup")), 0u);

  json d = RunOK(id, {{"database", DB()},
                      {"maxRows", 2},
                      {"sql", "SELECT seq /* " + Mark("v3-tunnel-huge") + " */ FROM seq_1_to_100000000"}});
  EXPECT_EQ(d["results"][0]["result"]["rows"], json::parse("[[1],[2]]"));
  EXPECT_EQ(WaitGone(Mark("v3-tunnel-huge")), 0u);

  auto run = std::async(std::launch::async, [&] {
    e2e::HttpClient other(srv_->Port());
    e2e::LoginAsAdmin(other);
    return other.PostJSON(Base(id) + "/query", {{"sql", "SELECT SLEEP(5) /* " + Mark("v3-tunnel-drop") + " */"}});
  });
  EXPECT_TRUE(WaitSeen(Mark("v3-tunnel-drop")));
  EXPECT_EQ(http_->PostJSON(Base(id) + "/disconnect", json::object()).Json()["code"], 0);
  ASSERT_EQ(run.wait_for(15s), std::future_status::ready);
  EXPECT_EQ(run.get().Json()["code"], 10405);
  tunnel_id_ = 0;
}

// SQLite statements end at the time-out and on cancel.
TEST_F(ConsoleRunsE2E, SQLiteTimeoutAndCancel) {
  const int64_t id = SQLite();
  const std::string endless = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT COUNT(*) FROM n";
  auto r = http_->PostJSON(Base(id) + "/query", {{"sql", endless}, {"timeoutSec", 1}});
  EXPECT_EQ(r.Json()["code"], 10405) << r.body;
  EXPECT_EQ(r.Json()["data"]["detail"], "context deadline exceeded") << r.body;

  auto run = std::async(std::launch::async, [&] {
    e2e::HttpClient other(srv_->Port());
    e2e::LoginAsAdmin(other);
    return other.PostJSON(Base(id) + "/query", {{"sql", endless}, {"queryId", "v3-sqlite"}});
  });
  bool cancelled = false;
  for (int i = 0; i < 100 && !cancelled; ++i) {
    cancelled =
        http_->PostJSON(Base(id) + "/query/cancel", {{"queryId", "v3-sqlite"}}).Json()["data"]["cancelled"] == true;
    if (!cancelled) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(cancelled);
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  r = run.get();
  EXPECT_EQ(r.Json()["data"]["detail"], "context canceled") << r.body;
  EXPECT_EQ(RunOK(id, {{"sql", "SELECT 7"}})["results"][0]["result"]["rows"], json::parse("[[7]]"));
}

}  // namespace
}  // namespace korvane
