// Whatever a client sends on a connection: request heads, Content-Length
// and chunked bodies, keep-alive runs of requests. The real server runs on a
// loopback port for the whole session; each input is one connection whose
// client stops sending after the input and reads until the server closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "http/bind.hpp"
#include "http/multipart.hpp"
#include "http/server.hpp"

namespace {

using namespace korvane::http;

struct Echo {
  std::string sql;
  int64_t n = 0;
};

void Routes(Router& r) {
  r.GET("/", [](Ctx& c) { c.Data(200, "text/plain", "ok"); });
  // Reads the body in small pieces, as streaming handlers do.
  r.POST("/body", [](Ctx& c) {
    c.SetBodyLimit(64 << 10);
    char buf[7];
    std::size_t total = 0;
    for (;;) {
      auto n = c.ReadBody(buf, sizeof buf);
      if (!n) {
        c.Data(413, "text/plain", n.error().message());
        return;
      }
      if (*n == 0) break;
      total += *n;
    }
    c.Data(200, "text/plain", std::to_string(total));
  });
  r.POST("/json", [](Ctx& c) {
    static const auto schema = Schema<Echo>("Echo").Field("sql", &Echo::sql).Field("n", &Echo::n);
    Echo e;
    auto st = BindJSON(c, e, schema);
    c.Data(st ? 200 : 400, "text/plain", st ? e.sql : st.error().message());
  });
  r.POST("/upload", [](Ctx& c) {
    auto form = ParseMultipartForm(c, 1024);
    c.Data(form ? 200 : 400, "text/plain", form ? "ok" : form.error().message());
  });
  r.GET("/params/:id/*rest", [](Ctx& c) {
    c.Data(200, "text/plain", std::string(c.Param("id")) + std::string(c.Query("q")) + std::string(c.Header("X-A")));
  });
}

uint16_t port = 0;

// The server and its serving thread for the whole run; stopped and joined
// at exit, so no thread outlives what it serves.
struct Running {
  Router router;
  std::unique_ptr<Server> server;
  std::thread serve;
  ~Running() {
    if (serve.joinable()) {
      (void)server->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(2));
      serve.join();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static Running run;
  Routes(run.router);
  ServerOptions opts;
  opts.port = 0;
  opts.read_header_timeout = std::chrono::seconds(2);
  opts.idle_timeout = std::chrono::seconds(2);
  opts.max_header_bytes = 16 << 10;
  run.server = std::make_unique<Server>(opts, run.router);
  if (auto st = run.server->Listen(); !st) {
    std::fprintf(stderr, "listen: %s\n", st.error().message().c_str());
    std::abort();
  }
  port = run.server->Port();
  run.serve = std::thread([] { (void)run.server->Serve(); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) std::abort();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // libFuzzer's timers interrupt system calls; a connect carries on regardless.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    pollfd p{fd, POLLOUT, 0};
    int err = errno;
    if (err == EINTR) {
      while (::poll(&p, 1, 5000) < 0 && errno == EINTR) {
      }
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    }
    if (err != 0) {
      std::fprintf(stderr, "connect to the server under test: %s\n", std::strerror(err));
      std::abort();
    }
  }
  for (size_t off = 0; off < size;) {
    const ssize_t n = ::send(fd, data + off, size - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the server may close early (a bad head)
    off += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  char buf[16384];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  ::close(fd);
  return 0;
}
