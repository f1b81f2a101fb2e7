#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "http/ctx.hpp"
#include "http/router.hpp"

namespace korvane::http {

/// Listener settings. The defaults are the process's own.
struct ServerOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 8080;  ///< 0 picks a free port (read it back with Port())
  /// From accept (or from the first byte of a kept-alive request) to the end of the headers.
  std::chrono::milliseconds read_header_timeout = std::chrono::seconds(10);
  /// How long a kept-alive connection may wait for its next request.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(120);
  /// Request line and headers above this answer 431 (1 MiB plus the 4 KiB
  /// slack the Go server allows).
  std::size_t max_header_bytes = (1u << 20) + 4096;
  /// How long a request body may send nothing before the connection is closed.
  std::chrono::milliseconds body_idle_timeout = std::chrono::seconds(10);
  /// Connections one client address may hold. At the bound, a new connection
  /// closes that address's connection stalled longest (mid-request or idle;
  /// never one whose request is with a handler), or is refused when there is none.
  int max_conns_per_client = 512;
  /// Handler threads for routes that stream their body (uploads); more such
  /// requests wait, holding no thread.
  int upload_workers = 32;
  /// Threads doing accept, header and body reads and idle waits (0: chosen from the CPU count).
  int io_threads = 0;
  /// Handler threads kept ready; more are started while every one is busy, so a
  /// slow handler or client never queues the others.
  int min_workers = 8;
  int max_workers = 2048;
};

/// The HTTP/1.1 server. Accept, header reads, body reads and keep-alive waits
/// run on io threads (a waiting connection holds no handler thread). Each
/// request head is matched to its route's BodyRule first: a body over the
/// limit is refused unread (413), a buffered body is read whole on the io
/// threads; then the request goes to a handler thread, which runs the router
/// and writes the reply on the connection's socket. A streamed body (uploads)
/// is read by its handler, on a bounded share of threads, with an idle time-out.
///
///   http::Server srv(opts, router);
///   if (auto st = srv.Listen(); !st) ...        // "listen tcp 127.0.0.1:8080: bind: address already in use"
///   std::thread t([&] { auto st = srv.Serve(); });
///   srv.Shutdown(deadline);
class Server {
 public:
  /// `router` must outlive the server.
  Server(ServerOptions opts, const Router& router);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  /// Binds and listens. Fails when the address cannot be resolved or bound.
  [[nodiscard]] Status Listen();
  /// The bound port (after Listen).
  uint16_t Port() const;
  /// Serves until Shutdown; returns success when stopped by Shutdown, an error
  /// when serving failed. Listen must have succeeded.
  [[nodiscard]] Status Serve();
  /// Graceful stop: stops accepting, closes idle connections, waits for
  /// requests in flight until `deadline`. Past it, cancels their contexts,
  /// closes their connections and fails with DeadlineError().
  [[nodiscard]] Status Shutdown(std::chrono::steady_clock::time_point deadline);

  /// Counters for tests and benchmarks.
  struct Stats {
    uint64_t accepted = 0;
    uint64_t requests = 0;
    int workers = 0;       ///< handler threads alive
    int busy_workers = 0;  ///< handler threads running a request
    int open_connections = 0;
    uint64_t evicted = 0;  ///< connections closed to keep a client address under its bound
    uint64_t refused = 0;  ///< connections refused at that bound
  };
  Stats GetStats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::http
