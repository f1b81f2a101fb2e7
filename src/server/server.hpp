#pragma once

// The process's HTTP side: the routing engine with its four global
// middlewares, every service built once and registered under /api/v1, the
// built-in web client for every other path, and the listener.
//
// Start-up (main.cpp):  auto srv = Server::New(cfg, db, kVersion);
//                       Status st = srv->Run();      // blocks until Shutdown
// On a signal:          srv->Shutdown(now + 10s);    // from another thread

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "config/config.hpp"
#include "http/ctx.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "store/store.hpp"

namespace korvane::tableddl {
class Service;
}
namespace korvane::auth {
class Service;
}
namespace korvane::table {
class Service;
}
namespace korvane::activity {
class Service;
}
namespace korvane::favorite {
class Service;
}
namespace korvane::mongo {
class Service;
}
namespace korvane::connection {
class Manager;
class Service;
}  // namespace korvane::connection
namespace korvane::transfer {
class Service;
}
namespace korvane::chart {
class Service;
}
namespace korvane::database {
class Service;
}
namespace korvane::redis {
class Service;
}
namespace korvane::query {
class Service;
}
namespace korvane::tablefavorite {
class Service;
}

namespace korvane::server {

/// The program version, fixed at build time.
#ifdef KORVANE_VERSION
inline constexpr std::string_view kVersion = KORVANE_VERSION;
#else
inline constexpr std::string_view kVersion = "1.18.0";
#endif

/// Request bodies are cut off past this many bytes (256 MiB).
inline constexpr uint64_t kMaxBodyBytes = uint64_t{1} << 28;
/// The pages show text from databases: scripts and workers come only from
/// the program's own files (no inline script, no eval), requests go only to
/// its own origin, and no other page may frame it. Inline styles stay allowed:
/// the component library and the editor set them.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; worker-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; object-src 'none'; "
    "base-uri 'self'; form-action 'self'; frame-ancestors 'none'";
/// Path of the health route; its requests are not logged.
inline constexpr std::string_view kHealthPath = "/api/v1/health";

/// Steps of the shutdown sequence that belong to services built by the
/// wiring. Each runs once, in the order of the fields, after the HTTP server
/// has stopped; an unset step is skipped.
struct ShutdownHooks {
  /// Interrupts running transfer tasks and waits for them (transfer engine).
  std::function<void()> transfers;
  /// Closes every open client of the pool registry.
  std::function<void()> pools;
};

class Server {
 public:
  /// Builds the engine, the middlewares, every service and route and the
  /// listener settings from the configuration and the store. Never fails.
  static std::unique_ptr<Server> New(const config::Config& cfg, store::DBPtr db, std::string version);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  /// Logs the start-up lines, listens on cfg.Addr() and serves until Shutdown.
  /// Success means serving ended because Shutdown closed the listener (the
  /// "server closed" condition); an error means listening or serving failed
  /// ("listen tcp 127.0.0.1:8080: bind: address already in use").
  [[nodiscard]] Status Run();

  /// The shutdown sequence: the HTTP server stops accepting and waits for
  /// requests in flight until `deadline` (its outcome is not checked); then,
  /// each run to its end, the transfer engine, the pool registry and the
  /// store are closed. Safe to call once from any thread, also before Run.
  void Shutdown(std::chrono::steady_clock::time_point deadline);

  /// The port being listened on (0 before Run has bound it).
  uint16_t Port() const;
  const std::string& Version() const { return version_; }
  http::Router& Router() { return *router_; }
  const config::Config& Config() const { return cfg_; }
  const store::DBPtr& DB() const { return db_; }
  /// The pool registry (one per process).
  connection::Manager& Pools() { return *pools_; }

 private:
  Server(const config::Config& cfg, store::DBPtr db, std::string version);
  /// Builds the services and attaches every route, in their fixed order.
  void RegisterRoutes();

  config::Config cfg_;
  store::DBPtr db_;
  std::string version_;
  std::unique_ptr<http::Router> router_;
  std::unique_ptr<http::Server> http_;
  ShutdownHooks hooks_;
  /// Built before the services and destroyed after them: the connection
  /// service's refresh tasks use it until they are joined.
  std::unique_ptr<connection::Manager> pools_;

  // Services, built once by RegisterRoutes and shared by every request.
  std::unique_ptr<auth::Service> auth_;
  std::unique_ptr<activity::Service> activity_;
  std::unique_ptr<connection::Service> connection_;
  std::unique_ptr<database::Service> database_;
  std::unique_ptr<tableddl::Service> tableddl_;
  std::unique_ptr<table::Service> table_;
  std::unique_ptr<query::Service> query_;
  std::unique_ptr<chart::Service> chart_;
  std::unique_ptr<redis::Service> redis_;
  std::unique_ptr<favorite::Service> favorite_;
  std::unique_ptr<tablefavorite::Service> tablefavorite_;
  std::unique_ptr<mongo::Service> mongo_;
  /// Last, so its engine's workers are joined before the services they use go.
  std::unique_ptr<transfer::Service> transfer_;
  /// The session guard every guarded group puts first in its chain.
  http::Handler guard_;

  std::mutex mu_;
  bool shutting_down_ = false;
  bool shut_down_ = false;
};

// ---- global middlewares, in the order New installs them (exposed for tests) ----

/// Catches a fault (exception) of any later handler: writes it with a stack
/// trace to standard error and answers HTTP 500 with an empty body (the
/// connection is closed instead when the reply had already started or the
/// client has gone).
http::Handler RecoveryMiddleware();
/// Sets X-Content-Type-Options, X-Frame-Options, Referrer-Policy and
/// Content-Security-Policy on every reply.
http::Handler SecurityHeadersMiddleware();
/// Refuses POST, PUT, PATCH and DELETE that a browser marks as coming from
/// another site (Sec-Fetch-Site "cross-site" or "same-site"): 403, code 10003.
http::Handler CrossSiteWriteGuard();
/// Answers a request whose body is over its route's limit: 413 with code
/// 10007, the limit in the message and as data {"limit": bytes}.
http::Handler BodyTooLargeHandler();
/// Limits how much of the request body handlers can read (a route's own
/// smaller limit stays).
http::Handler BodyLimitMiddleware(uint64_t max_bytes = kMaxBodyBytes);
/// After the chain: logs "request" with method, path and status, except for the health route.
http::Handler LoggerMiddleware();

/// GET /api/v1/health: {"status":"ok","version":<version>}.
http::Handler HealthHandler(std::string version);
/// The no-route handler: the 404 envelope under /api/, the built-in web
/// client (a file, or its start page) everywhere else.
http::Handler SpaHandler();

/// Names the process log gives signals ("interrupt", "terminated").
std::string SignalName(int sig);

}  // namespace korvane::server
