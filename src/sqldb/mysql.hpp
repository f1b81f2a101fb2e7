#pragma once

// MySQL/MariaDB driver of the SQL access layer, over MariaDB Connector/C.
//
// Every connection: utf8mb4 (unless told otherwise), TCP even for
// "localhost", LOAD DATA LOCAL refused, only challenge-response auth
// plugins (no clear-text password), CLIENT_MULTI_RESULTS (for CALL), never
// auto-reconnect. Rows stream from the socket (mysql_use_result): nothing
// buffers a whole result. A deadline or cancel sends KILL QUERY from a
// second connection, cuts the socket if the statement does not end soon,
// and the connection is discarded.

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sqldb/sqldb.hpp"

typedef struct st_mysql MYSQL;

namespace korvane::sqldb {

using namespace std::chrono_literals;

struct MySQLOptions {
  std::string host = "127.0.0.1";
  unsigned port = 3306;
  std::string user;
  std::string password;
  /// Default database of every session; empty for none.
  std::string database;
  /// Connection character set; empty means "utf8mb4".
  std::string charset;
  /// When set, connect to this Unix-domain socket instead of host:port
  /// (how a pool reaches a server through an SSH tunnel).
  std::string unix_socket;
  bool use_tls = false;
  /// TLS without certificate and host-name verification.
  bool tls_skip_verify = false;
  /// Bound on TCP connect, handshake and authentication of each connection.
  std::chrono::milliseconds connect_timeout = 10s;
  /// Per network read/write bounds (0: none; the context still applies).
  std::chrono::milliseconds read_timeout{0};
  std::chrono::milliseconds write_timeout{0};
  /// TCP keep-alive idle period of each connection (0: system default, off).
  std::chrono::milliseconds keepalive{0};
  /// Statements with arguments are sent as text with the values written in
  /// by the client (one round trip) instead of as server-side prepared
  /// statements. Strings are escaped for the session (NO_BACKSLASH_ESCAPES
  /// honoured), bytes are written as X'..'.
  bool interpolate_params = false;
  /// With unix_socket: when a connection is lost during its handshake, may
  /// give the reason the link itself failed (a tunnel's refused channel),
  /// reported instead of the bare "Lost connection".
  std::function<std::optional<Error>()> link_error;
  PoolOptions pool{.max_open = 10, .max_idle = -1, .max_lifetime = 30min, .max_idle_time = 10min};
};

/// Opens a pool; no connection is made until the first use (Ping, a query).
[[nodiscard]] Result<PoolPtr> OpenMySQL(const MySQLOptions& opts);

/// "Error %d (%s): %s" — the form callers show for server and client errors.
std::string FormatMySQLError(unsigned number, std::string_view sqlstate, std::string_view message);
/// The error number inside a FormatMySQLError text (0 when there is none).
unsigned MySQLErrorNumber(const Error& err);

/// Writes `args` into the '?' placeholders of `sql` (placeholders inside
/// quoted strings, identifiers and comments are left alone; those inside
/// executable comments are filled). `escape` escapes a string's bytes for
/// a single-quoted literal. Fails when the counts differ.
[[nodiscard]] Result<std::string> InterpolateParams(std::string_view sql, std::span<const Arg> args,
                                                    bool no_backslash_escapes,
                                                    const std::function<std::string(std::string_view)>& escape);

/// InterpolateParams with the escaping of `conn`'s session, for a statement
/// run as text: its rows then stream in the text protocol, which costs less
/// to read than a prepared statement's.
[[nodiscard]] Result<std::string> InterpolateForConn(const Conn& conn, std::string_view sql, std::span<const Arg> args);

/// The name of a result column's type ("INT", "UNSIGNED BIGINT", "VARCHAR",
/// "BLOB"...), from its protocol type code, flags and character set number.
std::string MySQLTypeName(int type, unsigned flags, unsigned charsetnr);
/// A string column holds bytes, not text, when its character set is binary
/// (63). BINARY_FLAG is not the test: text columns with a binary collation have it.
inline bool IsBinaryCharset(unsigned charsetnr) { return charsetnr == 63; }

/// MySQL specifics of a leased connection (nullptr / 0 for other drivers).
MYSQL* MySQLHandle(const Conn& conn);
uint64_t MySQLThreadId(const Conn& conn);
/// The database the session has selected ("" for none), as the server
/// reports it. A pooled session keeps the one its last user selected.
std::string MySQLCurrentDatabase(const Conn& conn);
/// Makes `database` (empty: the pool's default database, or none) the
/// session's current one, with no round trip when it already is: sessions
/// come back to the pool with the database they last used.
[[nodiscard]] Status SelectMySQLDatabase(const ContextPtr& ctx, Conn& conn, std::string_view database);
/// Warnings of the connection's last statement (fetch SHOW WARNINGS only when > 0).
unsigned MySQLWarningCount(const Conn& conn);

}  // namespace korvane::sqldb
