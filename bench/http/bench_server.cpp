// A small server over the HTTP layer for load tests: GET /api/v1/health with
// the global middleware shape of the real process (recovery, security
// headers, body limit, request log without output), and POST /api/v1/echo.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "http/router.hpp"
#include "http/server.hpp"
#include "response/response.hpp"

using korvane::http::Ctx;

// Wraps two routes in four middlewares and serves them on loopback until SIGTERM or SIGINT. The
// first argument is the port and the second the number of I/O threads. The main thread runs Serve
// while a second thread waits for the signal and then calls Shutdown with a five-second deadline.
int main(int argc, char** argv) {
  korvane::http::ServerOptions opts;
  opts.host = "127.0.0.1";
  opts.port = argc > 1 ? static_cast<uint16_t>(std::atoi(argv[1])) : 0;
  if (argc > 2) opts.io_threads = std::atoi(argv[2]);

  korvane::http::Router r;
  // An exception thrown further down the chain unwinds through Next to this handler, which resets
  // the reply before setting the 500.
  r.Use([](Ctx& c) {
    try {
      c.Next();
    } catch (...) {
      c.ResetReply();
      c.AbortWithStatus(500);
    }
  });
  r.Use([](Ctx& c) {
    c.SetHeader("X-Content-Type-Options", "nosniff");
    c.SetHeader("X-Frame-Options", "DENY");
    c.SetHeader("Referrer-Policy", "same-origin");
    c.Next();
  });
  r.Use([](Ctx& c) {
    // 256u << 20 is 268,435,456 bytes; it is set before Next so that it applies when the echo
    // handler reads the body.
    c.SetBodyLimit(256u << 20);
    c.Next();
  });
  r.Use([](Ctx& c) {
    c.Next();
    // Read after Next, so it is the status the handlers left; volatile keeps the otherwise unused
    // read from being optimised away.
    volatile int status = c.StatusCode();  // a real logger would write it out
    (void)status;
  });
  auto api = r.NewGroup("/api/v1");
  api.GET("/health", [](Ctx& c) {
    korvane::response::OKWith(c, [](korvane::jsonout::Writer& w) {
      w.BeginObject();
      w.Field("status", "ok");
      w.Field("version", "1.18.0");
      w.EndObject();
    });
  });
  api.POST("/echo", [](Ctx& c) {
    auto body = c.ReadAllBody();
    if (!body) {
      korvane::response::BadRequest(c, 10000, "invalid request");
      return;
    }
    korvane::response::OK(c, std::to_string(body->size()));
  });
  r.NoRoute({[](Ctx& c) { korvane::response::NotFound(c, "not found"); }});

  korvane::http::Server srv(opts, r);
  if (auto st = srv.Listen(); !st) {
    std::fprintf(stderr, "%s\n", st.error().message().c_str());
    return 1;
  }
  std::printf("%u\n", srv.Port());
  // A piped stdout is buffered, so without the flush a waiting script would not see the port.
  std::fflush(stdout);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // sigwait needs these signals blocked, and the stopper thread inherits this mask.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&set, &sig);
    (void)srv.Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  });
  auto st = srv.Serve();
  stopper.join();
  return st ? 0 : 1;
}
