#include "server/server.hpp"

#include <execinfo.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <exception>
#include <typeinfo>

#include "activity/activity_service.hpp"
#include "auth/auth_service.hpp"
#include "chart/chart_service.hpp"
#include "connection/connection_manager.hpp"
#include "connection/connection_service.hpp"
#include "database/database_service.hpp"
#include "favorite/favorite_service.hpp"
#include "i18n/request.hpp"
#include "jsonout/writer.hpp"
#include "log/log.hpp"
#include "mongo/mongo_service.hpp"
#include "query/query_service.hpp"
#include "redis/redis_service.hpp"
#include "response/response.hpp"
#include "sqliteutil/sqliteutil.hpp"
#include "table/table_service.hpp"
#include "tableddl/ddl_service.hpp"
#include "tablefavorite/table_favorite_service.hpp"
#include "transfer/transfer_service.hpp"

namespace korvane::server {
namespace {

constexpr auto kReadHeaderTimeout = std::chrono::seconds(10);
constexpr auto kIdleTimeout = std::chrono::seconds(120);

// The listener takes a bare address: "[::1]" listens as "::1".
std::string ListenHost(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

void WriteStderr(std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(2, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

void ReportFault(const http::Ctx& c, std::string_view what) {
  std::string msg = "[Recovery] panic recovered: ";
  msg += c.Method();
  msg += " ";
  msg += c.Path();
  msg += ": ";
  msg += what;
  msg += "\n";
  WriteStderr(msg);
  void* frames[64];
  int n = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, n, 2);
}

}  // namespace

// ---- middlewares ----

http::Handler RecoveryMiddleware() {
  return [](http::Ctx& c) {
    std::string what;
    try {
      c.Next();
      return;
    } catch (const std::exception& e) {
      what = std::string(typeid(e).name()) + ": " + e.what();
    } catch (...) {
      what = "unknown exception";
    }
    ReportFault(c, what);
    if (c.HeadersSent() || c.Context()->Done()) {
      // Too late for a status, or nobody is listening: just end the connection.
      c.CloseAfterReply();
      c.Abort();
      return;
    }
    c.ResetReply();
    c.AbortWithStatus(500);
  };
}

http::Handler SecurityHeadersMiddleware() {
  return [](http::Ctx& c) {
    c.SetHeader("X-Content-Type-Options", "nosniff");
    c.SetHeader("X-Frame-Options", "DENY");
    c.SetHeader("Referrer-Policy", "same-origin");
    c.SetHeader("Content-Security-Policy", kContentSecurityPolicy);
    c.Next();
  };
}

http::Handler BodyLimitMiddleware(uint64_t max_bytes) {
  return [max_bytes](http::Ctx& c) {
    // A route's own (smaller) limit stays.
    if (!c.BodyLimit() || *c.BodyLimit() > max_bytes) c.SetBodyLimit(max_bytes);
    c.Next();
  };
}

http::Handler CrossSiteWriteGuard() {
  return [](http::Ctx& c) {
    const std::string_view m = c.Method();
    if (m == "POST" || m == "PUT" || m == "PATCH" || m == "DELETE") {
      // Browsers name where a request comes from; clients without the header
      // (command-line tools, older browsers) and same-origin pages pass. Host
      // plays no part, so reverse proxies keep working.
      const std::string_view site = c.Header("Sec-Fetch-Site");
      if (EqualFoldAscii(site, "cross-site") || EqualFoldAscii(site, "same-site")) {
        log::Warn("cross-site write refused", {{"method", m}, {"path", c.Path()}, {"origin", c.Header("Origin")}});
        response::Fail(c, response::codes::kCrossSiteRefused);
        c.Abort();
        return;
      }
    }
    c.Next();
  };
}

http::Handler BodyTooLargeHandler() {
  return [](http::Ctx& c) {
    const uint64_t limit = c.BodyLimit().value_or(0);
    log::Warn("request body too large", {{"method", c.Method()}, {"path", c.Path()}, {"limit", limit}});
    response::Fail(c, response::codes::kBodyTooLarge, {limit}, [limit](jsonout::Writer& w) {
      w.BeginObject();
      w.Field("limit", limit);
      w.EndObject();
    });
  };
}

http::Handler LoggerMiddleware() {
  return [](http::Ctx& c) {
    c.Next();
    // The path as the handlers left it: the web client's fallback shows "/".
    if (c.Path() == kHealthPath) return;
    log::Info("request", {{"method", c.Method()}, {"path", c.Path()}, {"status", c.StatusCode()}});
  };
}

http::Handler HealthHandler(std::string version) {
  return [version = std::move(version)](http::Ctx& c) {
    response::OKWith(c, [&](jsonout::Writer& w) {
      w.BeginObject();
      w.Key("status");
      w.String("ok");
      w.Key("version");
      w.String(version);
      w.EndObject();
    });
  };
}

std::string SignalName(int sig) {
  switch (sig) {
    case SIGINT: return "interrupt";
    case SIGTERM: return "terminated";
    case SIGHUP: return "hangup";
    case SIGQUIT: return "quit";
    default: break;
  }
  const char* s = ::strsignal(sig);
  std::string name = s ? s : "signal " + std::to_string(sig);
  if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') name[0] = static_cast<char>(name[0] - 'A' + 'a');
  return name;
}

// ---- Server ----

Server::Server(const config::Config& cfg, store::DBPtr db, std::string version)
    : cfg_(cfg), db_(std::move(db)), version_(std::move(version)), router_(std::make_unique<http::Router>()) {}

Server::~Server() = default;

std::unique_ptr<Server> Server::New(const config::Config& cfg, store::DBPtr db, std::string version) {
  std::unique_ptr<Server> s(new Server(cfg, std::move(db), std::move(version)));
  i18n::InstallTranslator();

  // The pool registry is created here, before the services, holding the
  // configuration; the shutdown sequence closes it through hooks_.pools.
  s->pools_ = std::make_unique<connection::Manager>();
  s->hooks_.pools = [m = s->pools_.get()] { m->CloseAll(); };
  // SQLite targets never open the store's own file.
  if (s->db_) sqliteutil::SetInternalDatabasePath(s->db_->Path());

  // Every request passes these in this order before its route's handlers.
  s->router_->Use(RecoveryMiddleware());
  s->router_->Use(SecurityHeadersMiddleware());
  s->router_->Use(BodyLimitMiddleware());
  s->router_->Use(LoggerMiddleware());
  s->router_->Use(CrossSiteWriteGuard());
  // Bodies are limited per route (http::body): what a route does not state
  // comes from here; requests that match no route are sessionless.
  s->router_->SetDefaultBody(http::body::kJSON);
  s->router_->SetNoRouteBody(http::body::kPublic);
  s->router_->BodyTooLarge({BodyTooLargeHandler()});

  s->RegisterRoutes();

  http::ServerOptions opts;
  opts.host = ListenHost(cfg.host);
  opts.port = static_cast<uint16_t>(cfg.port);
  opts.read_header_timeout = kReadHeaderTimeout;
  opts.idle_timeout = kIdleTimeout;
  s->http_ = std::make_unique<http::Server>(opts, *s->router_);
  return s;
}

void Server::RegisterRoutes() {
  // Services are built once here, in this order, from plain references; none
  // owns another and all of them serve every request concurrently:
  //   auth, activity, connection (hands the registry its token saver),
  //   database, table, query, chart, redis, mongo, favorite, tablefavorite,
  //   transfer (builds the transfer engine, which marks the tasks the previous
  //   run left active as interrupted; set hooks_.transfers to its Shutdown).

  auth_ = std::make_unique<auth::Service>(*db_);
  activity_ = std::make_unique<activity::Service>(*db_);
  // Hands the registry its Firestore token saver.
  connection_ = std::make_unique<connection::Service>(*db_, cfg_, *pools_, *activity_);
  database_ = std::make_unique<database::Service>(
      database::PoolAccess{[pools = pools_.get()](int64_t id) { return pools->GetDB(id); },
                           [pools = pools_.get()](int64_t id) { return pools->GetDBType(id); }},
      activity_.get());
  tableddl_ = std::make_unique<tableddl::Service>(
      tableddl::PoolAccess{[pools = pools_.get()](int64_t id) { return pools->GetDB(id); },
                           [pools = pools_.get()](int64_t id) { return pools->GetDBType(id); }},
      activity_.get());
  // Table workbench: catalogue, grid pages, row edits and exports.
  table_ = std::make_unique<table::Service>(
      table::PoolAccess{[pools = pools_.get()](int64_t id) { return pools->GetDB(id); },
                        [pools = pools_.get()](int64_t id) { return pools->GetDBType(id); }},
      activity_.get());
  query_ = std::make_unique<query::Service>([pools = pools_.get()](int64_t id) { return pools->GetDB(id); }, *db_,
                                            activity_.get());
  chart_ = std::make_unique<chart::Service>([pools = pools_.get()](int64_t id) { return pools->GetDB(id); }, *db_,
                                            activity_.get());
  // Redis browser: connects saved connections on first use.
  redis_ = std::make_unique<redis::Service>(*pools_, *connection_, *db_, activity_.get());
  // MongoDB browser: connects a saved connection on first use.
  mongo_ = std::make_unique<mongo::Service>(*pools_, *connection_, *db_, activity_.get());
  favorite_ = std::make_unique<favorite::Service>(*db_);
  tablefavorite_ = std::make_unique<tablefavorite::Service>(*db_);

  auto api = router_->NewGroup("/api/v1");
  api.GET("/health", HealthHandler(version_));
  // status, init, login and logout open; me and change-password guarded.
  auth_->RegisterRoutes(api.WithBody(http::body::kPublic));
  guard_ = auth_->Middleware();

  // Next, each on `api` with guard_, in this order: the RegisterRoutes of
  // connection, database, table, query, chart, redis, mongo, favorite,
  // tablefavorite, activity and transfer.
  connection_->RegisterRoutes(api, guard_);
  database_->RegisterRoutes(api, guard_);
  tableddl_->RegisterRoutes(api, guard_);
  table_->RegisterRoutes(api, guard_);
  query_->RegisterRoutes(api, guard_);
  chart_->RegisterRoutes(api, guard_);
  redis_->RegisterRoutes(api, guard_);
  mongo_->RegisterRoutes(api, guard_);
  favorite_->RegisterRoutes(api, guard_);
  tablefavorite_->RegisterRoutes(api, guard_);
  activity_->RegisterRoutes(api, guard_);

  // Transfers: the engine recovers the tasks the previous run left active;
  // the shutdown sequence interrupts the running ones.
  transfer_ = std::make_unique<transfer::Service>(*db_, *pools_, *connection_, activity_.get());
  transfer_->RegisterRoutes(api, guard_);
  hooks_.transfers = [t = transfer_.get()] { t->Shutdown(); };

  // Everything without a route: the 404 envelope under /api/, else the web client.
  router_->NoRoute({SpaHandler()});
}

Status Server::Run() {
  if (!cfg_.IsLoopback()) {
    log::Warn(
        "WARNING: Korvane is listening on a non-loopback address. Use --host 127.0.0.1 or "
        "KORVANE_HOST=127.0.0.1 to restrict local access.");
  }
  log::Info("Korvane starting", {{"addr", cfg_.Addr()}, {"data_dir", cfg_.data_dir}});
  {
    std::lock_guard lock(mu_);
    if (shutting_down_) return {};
  }
  if (auto st = http_->Listen(); !st) return st;
  {
    std::lock_guard lock(mu_);
    if (shutting_down_) return {};
  }
  return http_->Serve();
}

void Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
  {
    std::lock_guard lock(mu_);
    if (shutting_down_) return;
    shutting_down_ = true;
  }
  // Only this step is bounded by the deadline; past it requests may still run.
  (void)http_->Shutdown(deadline);
  if (hooks_.transfers) hooks_.transfers();
  if (hooks_.pools) hooks_.pools();
  if (db_) db_->Close();
  std::lock_guard lock(mu_);
  shut_down_ = true;
}

uint16_t Server::Port() const { return http_ ? http_->Port() : 0; }

}  // namespace korvane::server
