#pragma once

// MySQL client adapter: turns a saved connection's MySQL settings into an
// open pool of the SQL access layer (directly or through an SSH tunnel) and
// tests them.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "sqldb/mysql.hpp"
#include "tunnel/tunnel.hpp"

namespace korvane::mysqlutil {

/// MySQL settings of a saved connection.
struct ConnConfig {
  std::string host;
  int port = 0;
  std::string username;
  std::string password;
  /// Default database of the sessions; empty for none.
  std::string database;
  /// Connection character set; empty means "utf8mb4".
  std::string charset;
  bool use_tls = false;
  bool tls_skip_verify = false;
  /// SSH tunnel settings; absent for a direct connection.
  std::shared_ptr<const tunnel::Config> ssh;
};

/// Pool options; a zero value means the default.
struct OpenOptions {
  std::chrono::milliseconds dial_timeout{0};   ///< default 10 s
  std::chrono::milliseconds read_timeout{0};   ///< default none
  std::chrono::milliseconds write_timeout{0};  ///< default none
  /// Direct connections only: TCP keep-alive period of each connection.
  std::chrono::milliseconds keep_alive{0};
  int max_open_conns = 0;  ///< default 10
  int max_idle_conns = 0;  ///< default min(max open, 5)
  /// Date and time columns always arrive as the server's text in this
  /// layer; kept for callers that set it.
  bool disable_parse_time = false;
  /// Arguments are written into the statement text by the client (one round
  /// trip) instead of being sent to a server-side prepared statement.
  bool interpolate_params = false;
};

/// An opened pool and what must be closed with it.
struct Opened {
  sqldb::PoolPtr pool;
  /// Closes the tunnel (when there is one); empty for direct connections.
  /// Run it after closing the pool.
  std::function<void()> cleanup;
  /// "korvanessh%d" / "korvanetcp%d" for tunnelled and keep-alive pools
  /// (process-wide numbering, never reused); empty otherwise.
  std::string network;
};

/// "host:port"; a host containing ':' is bracketed.
std::string Address(const ConnConfig& cfg);
/// The driver settings for `cfg` (no tunnel applied yet).
sqldb::MySQLOptions MySQLConfig(const ConnConfig& cfg);

/// Opens the pool (no connection is made yet); through an SSH tunnel when
/// cfg.ssh is enabled and valid ("ssh tunnel: %w" when it cannot be dialled).
/// A failure leaves nothing open.
[[nodiscard]] Result<Opened> OpenWithOptions(const ConnConfig& cfg, const OpenOptions& opts);
[[nodiscard]] Result<Opened> Open(const ConnConfig& cfg);
/// A ping under a 10-second deadline of its own.
[[nodiscard]] Status Ping(sqldb::Pool& pool);
/// Open, one ping under 15 s, then close everything; the ping's error.
[[nodiscard]] Status TestConnection(const ConnConfig& cfg);
/// "SELECT 1; -- user@host:port" shown as a test's statement (never run).
std::string FormatTestSQL(const ConnConfig& cfg);

/// Raises the CTE recursion limit of a dedicated session; errors ignored.
void RaiseCTERecursionLimit(const ContextPtr& ctx, sqldb::Conn& conn);
void RaiseCTERecursionLimit(const ContextPtr& ctx, sqldb::Tx& tx);
void RaiseCTERecursionLimit(const ContextPtr& ctx, sqldb::Pool& pool);

/// Readies a leased session for a console or chart run: `database` selected
/// (empty: the connection's own; no round trip when it already is), then the
/// CTE recursion limit raised. The selection's error; the limit never fails.
[[nodiscard]] Status PrepareSession(const ContextPtr& ctx, sqldb::Conn& conn, std::string_view database);

}  // namespace korvane::mysqlutil
