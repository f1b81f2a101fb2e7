/*
 * Turns connection settings into driver options and then into a pool, with an SSH tunnel in
 * between when the settings enable one. OpenWithOptions does the work: it starts from MySQLConfig,
 * overlays the caller's options, takes the tunnel or the keep-alive branch and opens the pool. The
 * caller then owns both the pool and the cleanup function, and closes the pool first, as
 * TestConnection does. The session helpers at the end act on sessions that are already open.
 */
#include "mysqlutil/mysqlutil.hpp"

#include <mysql.h>

#include <algorithm>
#include <atomic>

#include "base/strings.hpp"

namespace korvane::mysqlutil {
namespace {

using namespace std::chrono_literals;

// Numbers the network names of tunnelled and keep-alive pools.
std::atomic<int64_t> net_counter{0};

constexpr const char* kRaiseCTE = "SET SESSION cte_max_recursion_depth = 1000000";

}  // namespace

std::string Address(const ConnConfig& cfg) { return JoinHostPort(cfg.host, cfg.port); }

sqldb::MySQLOptions MySQLConfig(const ConnConfig& cfg) {
  sqldb::MySQLOptions o;
  o.host = cfg.host;
  o.port = static_cast<unsigned>(cfg.port);
  o.user = cfg.username;
  o.password = cfg.password;
  o.database = cfg.database;
  o.charset = cfg.charset.empty() ? "utf8mb4" : cfg.charset;
  o.use_tls = cfg.use_tls;
  // The skip flag counts only together with TLS, so one left set on a plaintext connection comes
  // out false.
  o.tls_skip_verify = cfg.use_tls && cfg.tls_skip_verify;
  o.connect_timeout = 10s;
  return o;
}

Result<Opened> OpenWithOptions(const ConnConfig& cfg, const OpenOptions& opts) {
  sqldb::MySQLOptions o = MySQLConfig(cfg);
  if (opts.dial_timeout.count() > 0) o.connect_timeout = opts.dial_timeout;
  if (opts.read_timeout.count() > 0) o.read_timeout = opts.read_timeout;
  if (opts.write_timeout.count() > 0) o.write_timeout = opts.write_timeout;
  o.interpolate_params = opts.interpolate_params;
  int max_open = opts.max_open_conns > 0 ? opts.max_open_conns : 10;
  // With max_open 2 the idle limit is min(2, 5) = 2; with neither given it is min(10, 5) = 5.
  int max_idle = opts.max_idle_conns > 0 ? opts.max_idle_conns : std::min(max_open, 5);
  o.pool =
      sqldb::PoolOptions{.max_open = max_open, .max_idle = max_idle, .max_lifetime = 30min, .max_idle_time = 10min};
  Opened out;
  if (cfg.ssh && cfg.ssh->EnabledAndValid()) {
    auto client = tunnel::Dial(*cfg.ssh);
    if (!client) return WrapErr(client.error(), "ssh tunnel");
    // Connector/C takes no dial function: the tunnel serves a private Unix
    // socket and every pool connection (and KILL connection) goes through it.
    auto path = (*client)->ServeUnix(cfg.host, cfg.port);
    if (!path) {
      (*client)->Close();
      return WrapErr(path.error(), "ssh tunnel");
    }
    o.unix_socket = *path;
    // The pool's callback holds the tunnel weakly and out.cleanup holds it strongly, so the
    // callback alone does not keep the tunnel alive.
    std::weak_ptr<tunnel::Client> weak = *client;
    o.link_error = [weak]() -> std::optional<Error> {
      if (auto c = weak.lock()) return c->TakeOpenError();
      return Error(ErrorCode::kUnavailable, "ssh: tunnel is closed");
    };
    out.network = "korvanessh" + std::to_string(++net_counter);
    out.cleanup = [c = *client] { c->Close(); };
  } else if (opts.keep_alive.count() > 0) {
    // Reached only without a tunnel: keep_alive has no effect on a tunnelled pool.
    o.keepalive = opts.keep_alive;
    out.network = "korvanetcp" + std::to_string(++net_counter);
  }
  auto pool = sqldb::OpenMySQL(o);
  if (!pool) {
    // The caller never receives `out` on this path, so a tunnel dialled above has to be closed
    // here.
    if (out.cleanup) out.cleanup();
    return std::unexpected(pool.error());
  }
  out.pool = *pool;
  return out;
}

Result<Opened> Open(const ConnConfig& cfg) { return OpenWithOptions(cfg, OpenOptions{}); }

Status Ping(sqldb::Pool& pool) { return pool.Ping(Context::WithTimeout(Context::Background(), 10s)); }

Status TestConnection(const ConnConfig& cfg) {
  auto opened = Open(cfg);
  if (!opened) return std::unexpected(opened.error());
  auto st = opened->pool->Ping(Context::WithTimeout(Context::Background(), 15s));
  // The pool's connections run through the tunnel, so the pool closes first; `st` keeps the ping's
  // result across both steps.
  opened->pool->Close();
  if (opened->cleanup) opened->cleanup();
  return st;
}

std::string FormatTestSQL(const ConnConfig& cfg) {
  std::string user = cfg.username.empty() ? "root" : cfg.username;
  int port = cfg.port == 0 ? 3306 : cfg.port;
  return "SELECT 1; -- " + user + "@" + cfg.host + ":" + std::to_string(port);
}

void RaiseCTERecursionLimit(const ContextPtr& ctx, sqldb::Conn& conn) {
  // MariaDB has no such variable: the refused SET would stay in the session's
  // diagnostics and show up in the user's own SHOW WARNINGS.
  if (MYSQL* h = sqldb::MySQLHandle(conn)) {
    const char* info = mysql_get_server_info(h);
    if (info && std::string_view(info).find("MariaDB") != std::string_view::npos) return;
  }
  (void)conn.Exec(ctx, kRaiseCTE);
}
Status PrepareSession(const ContextPtr& ctx, sqldb::Conn& conn, std::string_view database) {
  // A failed selection returns at once, so the limit is raised only on a session that has its
  // database.
  if (auto st = sqldb::SelectMySQLDatabase(ctx, conn, database); !st) return st;
  RaiseCTERecursionLimit(ctx, conn);
  return {};
}

void RaiseCTERecursionLimit(const ContextPtr& ctx, sqldb::Tx& tx) { (void)tx.Exec(ctx, kRaiseCTE); }
void RaiseCTERecursionLimit(const ContextPtr& ctx, sqldb::Pool& pool) { (void)pool.Exec(ctx, kRaiseCTE); }

}  // namespace korvane::mysqlutil
