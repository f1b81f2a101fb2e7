#pragma once

// SQLite driver of the SQL access layer.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sqldb/sqldb.hpp"

struct sqlite3;

namespace korvane::sqldb {

/// How to open a SQLite database.
struct SQLiteOptions {
  /// A plain file name, taken literally ("?" and "#" are part of the name;
  /// URI file names are off process-wide), or ":memory:".
  std::string path;
  bool read_only = false;
  /// Create the file when missing (ignored when read_only).
  bool create = true;
  /// How long a statement waits for another connection's lock before
  /// failing with "database is locked" (the context's deadline still wins).
  std::chrono::milliseconds busy_timeout{5000};
  /// Statements run on every new connection, e.g. "PRAGMA foreign_keys = ON".
  std::vector<std::string> init;
  /// Runs before each connection opens the file (and again once it is
  /// open); an error refuses the connection. Used to keep the metadata
  /// store's own file out of reach of saved connections.
  std::function<Status(const std::string& path)> check_file;
  /// When set, every ATTACH on the connection (VACUUM INTO attaches its
  /// target too) has its file name checked first, and an error refuses the
  /// statement with that error's text. An ATTACH whose file name is not a
  /// string literal cannot be checked and is refused. Once a connection has
  /// attached a file it is closed after use, never shared.
  std::function<Status(std::string_view file)> check_attach;
  /// Pool limits; SQLite pools usually hold a single connection.
  PoolOptions pool{.max_open = 1, .max_idle = 1};
};

/// Opens a pool. Makes no connection yet unless `connect_now` is set, in which
/// case the first connection is opened (and its init statements run) so that
/// errors surface here.
[[nodiscard]] Result<PoolPtr> OpenSQLite(const SQLiteOptions& opts, bool connect_now = false);

/// The raw handle of a SQLite connection leased from a pool (nullptr for
/// other drivers). Use only while holding the Conn.
sqlite3* SQLiteHandle(const Conn& conn);

/// Turns URI file names off for the whole process. Called by OpenSQLite;
/// exposed for code that opens SQLite directly.
void DisableSQLiteURIs();

/// Errors of this driver carry SQLite's message as their text ("UNIQUE
/// constraint failed: t.a"). Their kind: kAlreadyExists for UNIQUE and
/// PRIMARY KEY violations, kInvalidArgument for other constraint failures,
/// kUnavailable for "database is locked"/busy, kCanceled/kDeadlineExceeded
/// when the context ended, kUnknown otherwise.

}  // namespace korvane::sqldb
