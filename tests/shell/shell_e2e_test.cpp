#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "i18n/i18n.hpp"
#include "support/harness.hpp"

namespace korvane::e2e {
namespace {

using namespace std::chrono_literals;

void ExpectSecurityHeaders(const Response& r) {
  EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r.Header("X-Frame-Options"), "DENY");
  const std::string csp = r.Header("Content-Security-Policy");
  for (const char* part :
       {"script-src 'self';", "worker-src 'self';", "connect-src 'self';", "frame-ancestors 'none'"}) {
    EXPECT_NE(csp.find(part), std::string::npos) << part << " in " << csp;
  }
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
  EXPECT_EQ(r.Header("Referrer-Policy"), "same-origin");
}

// One server for the read-only checks of this file.
class ShellE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { srv_ = Korvane::Start(); }
  static void TearDownTestSuite() { srv_.reset(); }
  void SetUp() override { ASSERT_TRUE(srv_ && srv_->ok()) << (srv_ ? srv_->error() : "no server"); }
  static inline std::unique_ptr<Korvane> srv_;
};

TEST_F(ShellE2E, HealthWithoutSessionAndUnlogged) {
  HttpClient http(srv_->Port());
  Response r = http.Get("/api/v1/health");
  ASSERT_EQ(r.status, 200) << r.error;
  auto j = r.Json();
  EXPECT_EQ(j, nlohmann::json::parse(R"({"code":0,"message":"success","data":{"status":"ok","version":"1.18.0"}})"));
  EXPECT_EQ(r.body, R"({"code":0,"message":"success","data":{"status":"ok","version":"1.18.0"}})");
  EXPECT_NE(r.Header("Content-Type").find("application/json"), std::string::npos);
  ExpectSecurityHeaders(r);
  EXPECT_TRUE(srv_->LogLines("path=/api/v1/health").empty()) << srv_->Stdout();
}

TEST_F(ShellE2E, NotFoundEnvelopeInBothLanguages) {
  const std::string zh = i18n::TranslateLiteral("not found", i18n::Lang::kZhCN);
  struct Case {
    std::string method, path, lang, message;
  };
  const std::vector<Case> cases = {
      {"GET", "/api/v1/no-such-route", "en-US", "not found"},   {"GET", "/api/v1/no-such-route", "", zh},
      {"GET", "/api/v1/no-such-route", " en-GB ", "not found"}, {"GET", "/api/v1/no-such-route", "fr", zh},
      {"DELETE", "/api/v1/health", "english", "not found"},     {"POST", "/api/v2/anything", "zh-CN", zh},
  };
  HttpClient http(srv_->Port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " [" + c.lang + "]");
    std::vector<std::pair<std::string, std::string>> h;
    if (!c.lang.empty()) h.emplace_back("X-Korvane-Lang", c.lang);
    Response r = http.Request(c.method, c.path, "", h);
    ASSERT_EQ(r.status, 404) << r.error << r.body;
    EXPECT_EQ(r.body, R"({"code":10004,"message":")" + c.message + R"("})");
    ExpectSecurityHeaders(r);
  }
  EXPECT_TRUE(srv_->WaitForLog("msg=request method=GET path=/api/v1/no-such-route status=404"));
  EXPECT_TRUE(srv_->WaitForLog("msg=request method=POST path=/api/v2/anything status=404"));
}

TEST_F(ShellE2E, GuardedRouteWithoutSession) {
  HttpClient http(srv_->Port());
  Response r = http.Get("/api/v1/auth/me", {{"X-Korvane-Lang", "en"}});
  ASSERT_EQ(r.status, 401) << r.error;
  EXPECT_EQ(r.body, R"({"code":10001,"message":"not authenticated"})");
  ExpectSecurityHeaders(r);
}

TEST_F(ShellE2E, TrailingSlashRedirects) {
  HttpClient http(srv_->Port());
  Response r = http.Get("/api/v1/health/?probe=1");
  ASSERT_EQ(r.status, 301) << r.error;
  EXPECT_EQ(r.Header("Location"), "/api/v1/health?probe=1");
  EXPECT_FALSE(r.HasHeader("X-Frame-Options"));

  r = http.Request("POST", "/api/v1/auth/login/", "{}", {{"Content-Type", "application/json"}});
  ASSERT_EQ(r.status, 307) << r.error;
  EXPECT_EQ(r.Header("Location"), "/api/v1/auth/login");
  EXPECT_TRUE(srv_->LogLines("path=/api/v1/health/").empty());
  EXPECT_TRUE(srv_->LogLines("path=/api/v1/auth/login/").empty());
}

TEST_F(ShellE2E, WebClientPagesCarryHeadersAndLogAsStartPage) {
  HttpClient http(srv_->Port());
  Response r = http.Get("/workspace/some/page");
  ASSERT_NE(r.status, 0) << r.error;
  ExpectSecurityHeaders(r);
  EXPECT_TRUE(srv_->WaitForLog("msg=request method=GET path=/ status=" + std::to_string(r.status)));
  EXPECT_TRUE(srv_->LogLines("path=/workspace").empty());
}

TEST(ShellSession, HarnessLoginKeepsTheCookie) {
  auto srv = Korvane::Start();
  ASSERT_TRUE(srv->ok()) << srv->error();
  HttpClient http(srv->Port());
  Response login = LoginAsAdmin(http);
  ASSERT_EQ(login.status, 200) << login.body;
  EXPECT_EQ(http.Cookies().count("korvane_session"), 1u);
  Response me = http.Get("/api/v1/auth/me");
  ASSERT_EQ(me.status, 200) << me.body;
  EXPECT_EQ(me.Json()["data"]["username"], "admin");
  // Logging in again on a fresh client works against the same account.
  HttpClient other(srv->Port());
  EXPECT_EQ(LoginAsAdmin(other).status, 200);
  EXPECT_EQ(http.PostJSON("/api/v1/auth/logout", nlohmann::json::object()).status, 200);
  EXPECT_EQ(http.Get("/api/v1/auth/me").status, 401);
}

TEST(ShellLifecycle, StateAndStartupLog) {
  auto srv = Korvane::Start();
  ASSERT_TRUE(srv->ok()) << srv->error();
  std::string key = ReadFile(srv->DataDir() + "/secret.key");
  EXPECT_EQ(key.size(), 45u);
  struct stat st {};
  ASSERT_EQ(::stat((srv->DataDir() + "/secret.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(srv->DataDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(::stat((srv->DataDir() + "/korvane.db").c_str(), &st), 0);

  auto starting = srv->LogLines("msg=\"Korvane starting\"");
  ASSERT_EQ(starting.size(), 1u) << srv->Stdout();
  EXPECT_NE(starting[0].find("level=INFO"), std::string::npos);
  EXPECT_NE(starting[0].find("addr=127.0.0.1:" + std::to_string(srv->Port())), std::string::npos);
  EXPECT_NE(starting[0].find("data_dir=" + srv->DataDir()), std::string::npos);
  EXPECT_TRUE(srv->LogLines("non-loopback").empty());

  // The store runs with a write-ahead journal...
  EXPECT_EQ(::stat((srv->DataDir() + "/korvane.db-wal").c_str(), &st), 0);
  EXPECT_EQ(srv->Stop(SIGTERM), 0);
  EXPECT_EQ(srv->LogLines("msg=\"shutdown signal received\" signal=terminated").size(), 1u) << srv->Stdout();
  // ...which the shutdown sequence folds back when it closes the store.
  EXPECT_NE(::stat((srv->DataDir() + "/korvane.db-wal").c_str(), &st), 0);
  EXPECT_NE(::stat((srv->DataDir() + "/korvane.db-shm").c_str(), &st), 0);

  // A second start on the same directory keeps the key.
  StartOptions again;
  again.data_dir = srv->DataDir();
  auto srv2 = Korvane::Start(again);
  ASSERT_TRUE(srv2->ok()) << srv2->error();
  EXPECT_EQ(ReadFile(srv2->DataDir() + "/secret.key"), key);
  EXPECT_EQ(srv2->Stop(SIGINT), 0);
  EXPECT_EQ(srv2->LogLines("msg=\"shutdown signal received\" signal=interrupt").size(), 1u) << srv2->Stdout();
}

TEST(ShellLifecycle, RepeatedSignalsEndOnceAndCleanly) {
  auto srv = Korvane::Start();
  ASSERT_TRUE(srv->ok()) << srv->error();
  srv->Signal(SIGTERM);
  srv->Signal(SIGINT);
  srv->Signal(SIGTERM);
  auto status = srv->Wait(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(srv->LogLines("shutdown signal received").size(), 1u) << srv->Stdout();
}

// A request in flight when the signal comes is finished before the process
// ends; a second signal meanwhile changes nothing.
TEST(ShellLifecycle, ShutdownLetsTheRequestInFlightFinish) {
  auto srv = Korvane::Start();
  ASSERT_TRUE(srv->ok()) << srv->error();
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(srv->Port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string body = R"({"username":"nobody","password":"wrong-password"})";
  std::string head =
      "POST /api/v1/auth/login HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
      "X-Korvane-Lang: en-US\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";
  // The handler is now waiting for the rest of the body.
  std::string first = head + body.substr(0, 10);
  ASSERT_EQ(::send(fd, first.data(), first.size(), MSG_NOSIGNAL), static_cast<ssize_t>(first.size()));
  std::this_thread::sleep_for(300ms);
  srv->Signal(SIGTERM);
  ASSERT_TRUE(srv->WaitForLog("shutdown signal received"));
  srv->Signal(SIGINT);
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(srv->Running()) << srv->Stdout();

  std::string rest = body.substr(10);
  ASSERT_EQ(::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL), static_cast<ssize_t>(rest.size()));
  std::string reply;
  char buf[4096];
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<size_t>(n));
  ::close(fd);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 4")) << reply;
  EXPECT_NE(reply.find("\"code\":"), std::string::npos) << reply;

  auto status = srv->Wait(8s);  // well before the 10-second deadline
  ASSERT_TRUE(status.has_value()) << srv->Stdout();
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(srv->LogLines("shutdown signal received").size(), 1u);
  EXPECT_EQ(srv->LogLines("msg=request method=POST path=/api/v1/auth/login").size(), 1u) << srv->Stdout();
}

TEST(ShellLifecycle, SecondInstanceOnBusyPortExits1) {
  auto first = Korvane::Start();
  ASSERT_TRUE(first->ok()) << first->error();
  std::string dir = MakeTempDir();
  RunResult second = RunToEnd({"-host", "127.0.0.1", "-port", std::to_string(first->Port()), "-data-dir", dir});
  RemoveTree(dir);
  EXPECT_EQ(second.status, 1) << second.out << second.err;
  EXPECT_NE(second.out.find("level=ERROR msg=\"server error\""), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("address already in use"), std::string::npos) << second.out;
  EXPECT_EQ(second.out.find("shutdown signal received"), std::string::npos);
  // The first one is untouched.
  HttpClient http(first->Port());
  EXPECT_EQ(http.Get("/api/v1/health").status, 200);
  EXPECT_EQ(first->Stop(), 0);
}

TEST(ShellLifecycle, NonLoopbackWarning) {
  struct Case {
    std::string host;
    bool warns;
  };
  for (const Case& c : {Case{"localhost", false}, Case{"0.0.0.0", true}}) {
    SCOPED_TRACE(c.host);
    StartOptions opts;
    int port = FreePort();
    std::string dir = MakeTempDir();
    opts.args = std::vector<std::string>{"-port", std::to_string(port), "-data-dir", dir};
    opts.env = {{"KORVANE_HOST", c.host}};
    opts.port = port;
    opts.wait_healthy = false;
    auto srv = Korvane::Start(opts);
    ASSERT_TRUE(srv->WaitForLog("Korvane starting")) << srv->Stdout() << srv->Stderr();
    std::string warning =
        "level=WARN msg=\"WARNING: Korvane is listening on a non-loopback address. Use --host 127.0.0.1 or "
        "KORVANE_HOST=127.0.0.1 to restrict local access.\"";
    EXPECT_EQ(srv->LogLines(warning).size(), c.warns ? 1u : 0u) << srv->Stdout();
    EXPECT_EQ(srv->Stop(), 0) << srv->Stdout();
    RemoveTree(dir);
  }
}

TEST(ShellCommandLine, FlagsAndStartupFailures) {
  std::string dir = MakeTempDir();
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    std::string out_has;  // in standard output
    std::string err_has;  // in standard error
  };
  std::filesystem::create_directories(dir + "/bad");
  { std::ofstream(dir + "/bad/korvane.db") << std::string(2048, 'x'); }
  const std::vector<Case> cases = {
      {"version", {"-version", "-data-dir", "/proc/no/such/dir"}, {}, 0, "Korvane v1.18.0\n", ""},
      {"version two dashes", {"--version"}, {{"KORVANE_PORT", "abc"}}, 0, "Korvane v1.18.0\n", ""},
      {"help", {"-h"}, {}, 0, "", "Usage of "},
      {"unknown flag", {"-nope"}, {}, 2, "", "flag provided but not defined: -nope\nUsage of "},
      {"bad port flag", {"-port", "eighty"}, {}, 2, "", "invalid value \"eighty\" for flag -port: parse error"},
      {"bad env port",
       {"-port", "9000", "-data-dir", dir + "/a"},
       {{"KORVANE_PORT", "abc"}},
       1,
       "level=ERROR msg=\"config error\" error=\"invalid KORVANE_PORT: strconv.Atoi: parsing \\\"abc\\\": invalid "
       "syntax\"",
       ""},
      {"port out of range",
       {"-port", "65536", "-data-dir", dir + "/b"},
       {},
       1,
       "msg=\"config error\" error=\"invalid port: 65536\"",
       ""},
      {"env port zero", {"-data-dir", dir + "/c"}, {{"KORVANE_PORT", "0"}}, 1, "error=\"invalid port: 0\"", ""},
      {"not a database",
       {"-host", "127.0.0.1", "-port", std::to_string(FreePort()), "-data-dir", dir + "/bad"},
       {},
       1,
       "level=ERROR msg=\"database error\" error=\"migration failed: file is not a database\"",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = RunToEnd(c.args, c.env);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
  }
  struct stat st {};
  EXPECT_NE(::stat("/proc/no/such/dir", &st), 0);
  RemoveTree(dir);
}

}  // namespace
}  // namespace korvane::e2e
