/*
 * Checks the server's routes by their exact status, body, headers and log lines. Most tests go
 * through the fixture's Do, which builds a request by hand, runs it through the router against an
 * in-memory transport and has Parse turn the written bytes into a Reply. The body limit test
 * instead serves the same router on a loopback socket from a second thread, with RawExchange as
 * its client. Log lines land in a list that the test thread and a serving thread may both touch,
 * so a mutex guards it. The last two tests need no fixture.
 */
#include "server/server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <thread>

#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>

#include "i18n/i18n.hpp"
#include "log/log.hpp"

namespace korvane::server {
namespace {

namespace fs = std::filesystem;

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-cased names
  std::string body;
};

// Expects `raw` to begin with a status line. The code is the three characters after the first
// space, so "HTTP/1.1 404 Not Found" gives 404; on empty input std::stoi throws, which fails the
// test.
Reply Parse(const std::string& raw) {
  Reply r;
  auto head_end = raw.find("\r\n\r\n");
  std::string head = raw.substr(0, head_end);
  r.body = head_end == std::string::npos ? "" : raw.substr(head_end + 4);
  auto line_end = head.find("\r\n");
  std::string status_line = head.substr(0, line_end);
  r.status = std::stoi(status_line.substr(status_line.find(' ') + 1, 3));
  // With no line break after the status line there are no headers, and starting at the end of
  // `head` skips the loop.
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    auto e = head.find("\r\n", pos);
    // The last header has no line break of its own, because `head` was cut just before the blank
    // line.
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    auto colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    // When a name occurs twice the later value replaces the earlier one.
    r.headers[name] = value;
    // After the last header this lies past the end of `head`, which ends the loop.
    pos = e + 2;
  }
  // A chunked body is not used by these routes.
  return r;
}

class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "korvane-server-XXXXXX").string();
    // mkdtemp overwrites the X's in `t` itself, so it needs a writable string, and the directory
    // it makes is new for each test.
    dir_ = ::mkdtemp(t.data());
    auto db = store::DB::Open(dir_);
    ASSERT_TRUE(db.has_value());
    config::Config cfg;
    cfg.host = "127.0.0.1";
    // Requests do not travel through this port: Do calls the router directly, and the socket test
    // passes its own options.
    cfg.port = 1;
    cfg.data_dir = dir_;
    srv_ = Server::New(cfg, *db, "1.18.0");
    // The sink captures `this`, so it must be taken out before the fixture is destroyed. It locks
    // because a request may be logged from the serving thread.
    log::SetSinkForTest([this](std::string_view line) {
      std::lock_guard lock(mu_);
      logs_.emplace_back(line);
    });
  }
  void TearDown() override {
    // The order matters: the sink goes first so that no later line reaches the fixture, then the
    // server, and last the directory it was given as its data directory.
    log::SetSinkForTest(nullptr);
    srv_.reset();
    fs::remove_all(dir_);
  }

  // Runs one request without a socket. The target is split at the first '?': "/api/v1/health/?x=1"
  // gives the path "/api/v1/health/" and the query "x=1". Nothing is percent-decoded here, so raw
  // and plain path are equal and targets should hold no escapes.
  Reply Do(const std::string& method, const std::string& target, std::vector<http::HeaderField> headers = {}) {
    http::Request req;
    req.method = method;
    req.target = target;
    auto q = target.find('?');
    req.raw_path = target.substr(0, q);
    req.path = req.raw_path;
    req.raw_query = q == std::string::npos ? "" : target.substr(q + 1);
    req.headers = std::move(headers);
    req.remote_addr = "127.0.0.1:5555";
    req.remote_ip = "127.0.0.1";
    http::MemoryTransport transport;
    http::Ctx c(std::move(req), transport);
    srv_->Router().Serve(c);
    // Has to come before `written` is parsed, so that the reply is complete by then.
    c.CompleteReply();
    return Parse(transport.written);
  }

  // Hands out a copy, so the caller can index it without holding the lock.
  std::vector<std::string> Logs() {
    std::lock_guard lock(mu_);
    return logs_;
  }

  std::string dir_;
  std::unique_ptr<Server> srv_;
  std::mutex mu_;
  std::vector<std::string> logs_;
};

// A missing header is compared as an empty string, so it shows up as a plain mismatch instead of
// an exception from at().
void ExpectSecurityHeaders(const Reply& r) {
  EXPECT_EQ(r.headers.count("x-content-type-options") ? r.headers.at("x-content-type-options") : "", "nosniff");
  EXPECT_EQ(r.headers.count("x-frame-options") ? r.headers.at("x-frame-options") : "", "DENY");
  EXPECT_EQ(r.headers.count("referrer-policy") ? r.headers.at("referrer-policy") : "", "same-origin");
  EXPECT_EQ(r.headers.count("content-security-policy") ? r.headers.at("content-security-policy") : "",
            kContentSecurityPolicy);
}

TEST_F(ServerFixture, HealthIsOpenAndUnlogged) {
  Reply r = Do("GET", "/api/v1/health");
  EXPECT_EQ(r.status, 200);
  // The version is the one SetUp passed to Server::New, so both have to change together.
  EXPECT_EQ(r.body, R"({"code":0,"message":"success","data":{"status":"ok","version":"1.18.0"}})");
  ExpectSecurityHeaders(r);
  EXPECT_TRUE(Logs().empty());
}

TEST_F(ServerFixture, UnknownApiPathsAnswerTheNotFoundEnvelope) {
  struct Case {
    std::string method, path, lang, message;
  };
  const std::string zh = i18n::TranslateLiteral("not found", i18n::Lang::kZhCN);
  // If the catalogue had no Chinese text, both languages would give the same body and the cases
  // below could not tell them apart.
  ASSERT_NE(zh, "not found");
  // An absent language and the unsupported "fr" both fall back to Chinese, while "EN" counts as
  // English despite its case and missing region. A known path with the wrong method answers 404,
  // just like an unknown path.
  const std::vector<Case> cases = {
      {"GET", "/api/v1/nope", "en-US", "not found"},
      {"GET", "/api/v1/nope", "", zh},
      {"DELETE", "/api/v1/health", "EN", "not found"},
      {"POST", "/api/v1/nowhere", "fr", zh},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.method + " " + tc.path + " " + tc.lang);
    std::vector<http::HeaderField> h;
    if (!tc.lang.empty()) h.push_back({"X-Korvane-Lang", tc.lang});
    Reply r = Do(tc.method, tc.path, h);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, R"({"code":10004,"message":")" + tc.message + R"("})");
    ExpectSecurityHeaders(r);
  }
  // The health path is never logged, whatever the method.
  auto logs = Logs();
  // Four requests leave three lines, since the DELETE on the health path is skipped. That is why
  // the POST, the fourth case, is found at index 2.
  ASSERT_EQ(logs.size(), cases.size() - 1);
  EXPECT_NE(logs[0].find("level=INFO msg=request method=GET path=/api/v1/nope status=404"), std::string::npos)
      << logs[0];
  EXPECT_NE(logs[2].find("method=POST path=/api/v1/nowhere status=404"), std::string::npos) << logs[2];
}

TEST_F(ServerFixture, TrailingSlashRedirectCarriesNoHeadersAndIsNotLogged) {
  Reply r = Do("GET", "/api/v1/health/?x=1");
  EXPECT_EQ(r.status, 301);
  // The slash is dropped but the query has to survive the redirect.
  EXPECT_EQ(r.headers["location"], "/api/v1/health?x=1");
  EXPECT_EQ(r.headers.count("x-frame-options"), 0u);
  EXPECT_TRUE(Logs().empty());
  EXPECT_EQ(Do("POST", "/api/v1/health/").status, 404);  // no POST route to redirect to
}

TEST_F(ServerFixture, FaultBecomesEmpty500WithHeaders) {
  // The route is added to the running fixture's router, so the exception passes through the same
  // middleware as the server's own routes.
  srv_->Router().Handle("GET", "/api/v1/boom", {[](http::Ctx&) -> void { throw std::runtime_error("kaboom"); }});
  Reply r = Do("GET", "/api/v1/boom");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "");
  ExpectSecurityHeaders(r);
  EXPECT_TRUE(Logs().empty());  // a faulting request passes the logger by
  // The server goes on serving.
  EXPECT_EQ(Do("GET", "/api/v1/health").status, 200);
}

TEST_F(ServerFixture, ClientPagesAreLoggedAsTheStartPage) {
  Reply r = Do("GET", "/workspace");
  ExpectSecurityHeaders(r);
  auto logs = Logs();
  ASSERT_EQ(logs.size(), 1u);
  // The space after the slash is part of the check: "path=/workspace status=" would not match. The
  // no-route handler replaces the request's path with the one served, and the logger sees that.
  EXPECT_NE(logs[0].find("path=/ status="), std::string::npos) << logs[0];
}

TEST_F(ServerFixture, AuthRoutesOpenAndGuarded) {
  EXPECT_EQ(Do("GET", "/api/v1/auth/status").status, 200);
  // The language is fixed because the body is compared word for word, and without the header the
  // message would be Chinese.
  Reply r = Do("GET", "/api/v1/auth/me", {{"X-Korvane-Lang", "en-US"}});
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body, R"({"code":10001,"message":"not authenticated"})");
  ExpectSecurityHeaders(r);
}

// Covers the Sec-Fetch-Site check on writes. Both "cross-site" and "same-site" are refused, in any
// letter case tried here, whereas "same-origin", "none" and an absent header go through. The 400
// of an empty login shows that the handler was reached, and a 403 where a missing session would
// give 401 shows that the check runs first.
TEST_F(ServerFixture, WritesFromOtherSitesAreRefusedBeforeAnyHandler) {
  const std::string refused = R"({"code":10003,"message":"cross-site request refused"})";
  struct Case {
    std::string method, path, site;
    int status;
  };
  const std::vector<Case> cases = {
      {"POST", "/api/v1/auth/login", "cross-site", 403},
      {"POST", "/api/v1/auth/login", "same-site", 403},
      {"DELETE", "/api/v1/connections/1", "Cross-Site", 403},  // before the session guard too
      {"PUT", "/api/v1/connections/1", "same-site", 403},
      {"PATCH", "/api/v1/anything", "cross-site", 403},
      {"POST", "/login", "cross-site", 403},               // the client's pages as well
      {"POST", "/api/v1/auth/login", "same-origin", 400},  // reaches the handler: no body
      {"POST", "/api/v1/auth/login", "none", 400},
      {"POST", "/api/v1/auth/login", "", 400},            // command-line clients send none
      {"GET", "/api/v1/auth/status", "cross-site", 200},  // reads pass
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.method + " " + tc.path + " " + tc.site);
    std::vector<http::HeaderField> h{{"X-Korvane-Lang", "en-US"}};
    if (!tc.site.empty()) h.push_back({"Sec-Fetch-Site", tc.site});
    Reply r = Do(tc.method, tc.path, h);
    EXPECT_EQ(r.status, tc.status) << r.body;
    if (tc.status == 403) {
      EXPECT_EQ(r.body, refused);
      ExpectSecurityHeaders(r);
    }
  }
  // Chinese too.
  Reply zh = Do("POST", "/api/v1/auth/login", {{"Sec-Fetch-Site", "cross-site"}});
  EXPECT_EQ(zh.body, R"({"code":10003,"message":"已拒绝来自其他站点的请求"})");
}

// A raw request to the whole server (router and HTTP layer) on a free port.
std::string RawExchange(uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Limits each wait for data to five seconds, so a server that never answers fails the test
  // instead of hanging it.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string out;
  // A failed connect or a partial send leaves `out` empty. MSG_NOSIGNAL turns a write to a closed
  // connection into an error, where SIGPIPE would end the test process.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[4096];
    // Reads until the peer closes or the timeout strikes, which is why the requests below ask for
    // "Connection: close".
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

TEST_F(ServerFixture, BodiesOverTheirRoutesLimitAre413BeforeReading) {
  http::ServerOptions o;
  // Port 0 lets the system pick a free port, which http.Port() reports after Listen.
  o.port = 0;
  http::Server http(o, srv_->Router());
  // Listening comes before the thread starts, so the first connect cannot arrive too early. The
  // ASSERT also belongs here: returning past a joinable std::thread would terminate the process.
  ASSERT_TRUE(http.Listen());
  std::thread t([&] { (void)http.Serve(); });
  struct Case {
    std::string path;
    uint64_t length;
    int status;
    uint64_t limit;
  };
  // Status 0 marks the request that must be let through. Its 2 MiB (2097152 bytes) exceed the 1
  // MiB limit of /api/v1/connections but fit the 32 MiB of the query route, so the limit must be
  // chosen by route.
  const std::vector<Case> cases = {
      {"/api/v1/auth/login", 100'000, 413, 64 << 10},            // no session: small
      {"/api/v1/connections", 2 << 20, 413, 1 << 20},            // settings
      {"/api/v1/connections/1/query", 40 << 20, 413, 32 << 20},  // SQL text
      {"/api/v1/nowhere", 100'000, 413, 64 << 10},               // no route
      {"/api/v1/connections/1/query", 2 << 20, 0, 0},            // under its limit: read, then the guard
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.path + " " + std::to_string(tc.length));
    std::string req = "POST " + tc.path +
                      " HTTP/1.1\r\nHost: x\r\nX-Korvane-Lang: en-US\r\nConnection: close\r\n"
                      "Content-Length: " +
                      std::to_string(tc.length) + "\r\n\r\n";
    // Only the accepted case sends its body. The others announce a length and send nothing more,
    // so a 413 can come only from the Content-Length header.
    if (tc.status == 0) req += std::string(tc.length, ' ');
    Reply r = Parse(RawExchange(http.Port(), req));
    if (tc.status == 0) {
      EXPECT_EQ(r.status, 401) << r.body;
      continue;
    }
    EXPECT_EQ(r.status, 413);
    const std::string n = std::to_string(tc.limit);
    EXPECT_EQ(r.body, "{\"code\":10007,\"message\":\"request body too large (limit " + n +
                          " bytes)\",\"data\":{\"limit\":" + n + "}}");
    EXPECT_EQ(r.headers["connection"], "close");
    ExpectSecurityHeaders(r);
  }
  (void)http.Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(2));
  // The thread uses `http` by reference and must have ended before that object goes out of scope.
  t.join();
}

// The limit acts on reading, not on arrival. With a limit of 16, a body of 16 bytes is read whole
// and one of 17 gives the error, yet 1000 bytes pass unnoticed when the handler never reads them,
// although their length is declared.
TEST(Server, BodyLimitAppliesAsTheHandlerReads) {
  http::Router router;
  router.Use(BodyLimitMiddleware(16));
  std::string got_error;
  size_t got_bytes = 0;
  router.Handle("POST", "/read", {[&](http::Ctx& c) {
                  auto body = c.ReadAllBody();
                  if (body) got_bytes = body->size();
                  else got_error = body.error().message();
                  c.JSON(400, "{}");
                }});
  router.Handle("POST", "/ignore", {[](http::Ctx& c) { c.JSON(200, "{}"); }});
  for (const auto& [path, body, want_error, want_bytes] :
       std::vector<std::tuple<std::string, std::string, std::string, size_t>>{
           {"/read", std::string(16, 'a'), "", 16},
           {"/read", std::string(17, 'a'), std::string(http::kBodyTooLarge), 0},
           {"/ignore", std::string(1000, 'a'), "", 0},
       }) {
    // The handler writes to these through references, so a value left from the previous case would
    // leak into this one.
    got_error.clear();
    got_bytes = 0;
    http::Request req;
    req.method = "POST";
    req.target = req.raw_path = req.path = path;
    req.has_body = true;
    req.content_length = body.size();
    http::MemoryTransport transport(body);
    http::Ctx c(std::move(req), transport);
    router.Serve(c);
    EXPECT_EQ(got_error, want_error) << path << " " << body.size();
    EXPECT_EQ(got_bytes, want_bytes);
  }
}

TEST(Server, SignalNames) {
  EXPECT_EQ(SignalName(SIGINT), "interrupt");
  EXPECT_EQ(SignalName(SIGTERM), "terminated");
}

}  // namespace
}  // namespace korvane::server
