/*
 * Checks that the server refuses or outlasts requests that could hurt it: writes a browser marks
 * as coming from another site, bodies over the size limit, and bodies that never finish arriving.
 * Well-formed requests go through HttpClient, while unfinished and oversized ones are written byte
 * by byte to a loopback socket by RawConn, which also reads the reply. Memory is measured from
 * outside, from the resident size of the server process before and after the large requests. Each
 * test starts its own server.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/harness.hpp"

namespace korvane::e2e {
namespace {

using namespace std::chrono_literals;

// A raw connection, for requests the HTTP client will not send.
class RawConn {
 public:
  // A failed connect is only noted, so callers check ok() before relying on the connection.
  explicit RawConn(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // After ten seconds without data a read gives up, so a server that never replies yields a
    // short or empty reply instead of a hang.
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  // The object owns the descriptor and must not be copied, or it would be closed twice; the vector
  // of slow clients therefore holds pointers.
  ~RawConn() { ::close(fd_); }
  bool ok() const { return ok_; }
  bool Send(std::string_view s) {
    while (!s.empty()) {
      // The kernel may take only part of the data, hence the loop. The flag turns a closed peer
      // into a false result instead of a signal that would kill the test process.
      const ssize_t n = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      s.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Reads until the head and `Content-Length` body are in (or the peer closes).
  std::string ReadReply() {
    std::string out;
    char buf[4096];
    for (;;) {
      const auto head = out.find("\r\n\r\n");
      if (head != std::string::npos) {
        const auto cl = out.find("Content-Length: ");
        // The header name with its colon and space is 16 characters. With the head ending at
        // offset 100 and a length of 20, the reply is complete at 124 bytes.
        if (cl != std::string::npos && out.size() >= head + 4 + std::stoul(out.substr(cl + 16))) return out;
      }
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

// Reads the resident size from the Linux process table, in KiB, or gives -1 when the process or
// the line is not there.
long RssKiB(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST(Limits, WritesFromAnotherSiteAreRefusedWithTheForbiddenEnvelope) {
  auto srv = Korvane::Start();
  ASSERT_TRUE(srv->ok()) << srv->error();
  HttpClient http(srv->Port());
  http.SetDefaultHeader("X-Korvane-Lang", "en-US");
  ASSERT_EQ(LoginAsAdmin(http).status, 200);
  const nlohmann::json conn = {{"name", "x"}, {"type", "sqlite"}, {"host", "/tmp/x.db"}, {"username", "-"}};
  for (const char* site : {"cross-site", "same-site"}) {
    SCOPED_TRACE(site);
    auto r = http.PostJSON("/api/v1/connections", conn, {{"Sec-Fetch-Site", site}});
    EXPECT_EQ(r.status, 403);
    // The whole body is compared, so the key order and the absence of a data member count too.
    EXPECT_EQ(r.body, R"({"code":10003,"message":"cross-site request refused"})");
    // No connection has been saved yet, so 403 instead of 404 shows that the site is checked
    // before the id is looked up.
    EXPECT_EQ(http.Request("DELETE", "/api/v1/connections/1", {}, {{"Sec-Fetch-Site", site}}).status, 403);
    auto out = http.PostJSON("/api/v1/auth/logout", nlohmann::json::object(), {{"Sec-Fetch-Site", site}});
    EXPECT_EQ(out.status, 403);
  }
  // Nothing was saved, the session still stands; the same request from the
  // program's own pages (or a tool that sends no header) goes through.
  auto list = http.Get("/api/v1/connections");
  ASSERT_EQ(list.status, 200);
  EXPECT_TRUE(list.Json()["data"].empty()) << list.body;
  EXPECT_EQ(http.PostJSON("/api/v1/connections", conn, {{"Sec-Fetch-Site", "same-origin"}}).status, 200);
  EXPECT_EQ(http.PostJSON("/api/v1/connections", conn).status, 200);
  // Both saves sent the same body, so a repeated name is accepted.
  EXPECT_EQ(http.Get("/api/v1/connections").Json()["data"].size(), 2u);
}

TEST(Limits, SlowBodiesLeaveHealthAndLoginAnswering) {
  auto srv = Korvane::Start();
  ASSERT_TRUE(srv->ok()) << srv->error();
  HttpClient http(srv->Port());
  http.timeout = 5000ms;
  ASSERT_EQ(LoginAsAdmin(http).status, 200);
  // More connections than there are handler threads, each sending a login
  // body's first bytes and then nothing.
  std::vector<std::unique_ptr<RawConn>> slow;
  // The test process needs an open descriptor for each of these, so a low limit on open files
  // fails the assertion below.
  for (int i = 0; i < 2100; ++i) {
    slow.push_back(std::make_unique<RawConn>(srv->Port()));
    ASSERT_TRUE(slow.back()->ok()) << i;
    // The head promises 100 bytes but only 9 follow, which leaves the server waiting for the rest.
    slow.back()->Send(
        "POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
        "Content-Length: 100\r\n\r\n{\"usernam");
  }
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(http.Get("/api/v1/health").status, 200);
    // A new client in each round shows that newcomers are served too, not only the one that logged
    // in before the stall.
    HttpClient fresh(srv->Port());
    fresh.timeout = 5000ms;
    EXPECT_EQ(LoginAsAdmin(fresh).status, 200);
    EXPECT_EQ(fresh.Get("/api/v1/auth/me").status, 200);
  }
  EXPECT_TRUE(srv->Running());
}

TEST(Limits, HugeBodiesAreRefusedBeforeTheyAreRead) {
  auto srv = Korvane::Start();
  ASSERT_TRUE(srv->ok()) << srv->error();
  const long before = RssKiB(srv->pid());
  for (int i = 0; i < 5; ++i) {
    RawConn c(srv->Port());
    ASSERT_TRUE(c.ok());
    c.Send(
        "POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nX-Korvane-Lang: en-US\r\nContent-Type: application/json\r\n"
        "Content-Length: 104857600\r\n\r\n{\"username\":\"");
    // The reply comes at once; what the client goes on sending is dropped.
    (void)c.Send(std::string(1 << 20, 'a'));
    // The head announces 100 MiB but about 1 MiB is sent, so a server that waited for the whole
    // body would leave this reply empty.
    const std::string reply = c.ReadReply();
    EXPECT_EQ(reply.rfind("HTTP/1.1 413 ", 0), 0u) << reply;
    EXPECT_NE(
        reply.find(R"x({"code":10007,"message":"request body too large (limit 65536 bytes)","data":{"limit":65536}})x"),
        std::string::npos)
        << reply;
  }
  // A chunked body states no length: cut once read past the limit.
  RawConn chunked(srv->Port());
  chunked.Send("POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
  // The chunk size is hexadecimal: 10000 is 65536 bytes, so the first chunk just reaches the limit
  // and the second passes it.
  const std::string piece = "10000\r\n" + std::string(0x10000, 'b') + "\r\n";
  for (int i = 0; i < 4; ++i) (void)chunked.Send(piece);
  EXPECT_EQ(chunked.ReadReply().rfind("HTTP/1.1 413 ", 0), 0u);
  const long after = RssKiB(srv->pid());
  ASSERT_GT(before, 0);
  // The growth allowed is 32 MiB, against 100 MiB announced by each of the five requests.
  EXPECT_LT(after - before, 32 * 1024) << "RSS went from " << before << " KiB to " << after << " KiB";
}

}  // namespace
}  // namespace korvane::e2e
