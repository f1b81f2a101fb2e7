#pragma once

// SQLite client adapter: opens a saved connection's database file as a pool
// of the SQL access layer, and tests it. The file name is always taken
// literally (no URI parameters), and the metadata store's own file is never
// opened as a target.

#include <functional>
#include <string>
#include <string_view>

#include "sqldb/sqlite.hpp"

namespace korvane::sqliteutil {

struct ConnConfig {
  /// The database file's path, or ":memory:".
  std::string file_path;
};

struct Opened {
  sqldb::PoolPtr pool;
  /// Always present; does nothing (kept for the same shape as other adapters).
  std::function<void()> cleanup;
};

/// Names the metadata store's file, refused as a target from then on
/// (called once at start-up; empty turns the check off).
void SetInternalDatabasePath(const std::string& path);
/// True when `path` names the metadata store's file: the same device and
/// inode when both exist (links and other spellings are caught), else the
/// same cleaned absolute path.
bool IsInternalDatabase(const std::string& path);

/// True when an ATTACH or VACUUM INTO of `file` would reach a file in the
/// metadata store's directory or below it, however the name is spelt
/// (relative, "..", links to the file or to a directory, a "file:" URI):
/// compared by device and inode, for a file that does not exist yet by the
/// directory its name leads into.
bool InDataDirectory(std::string_view file);

/// Opens the pool (one connection, foreign_keys on, WAL journal), every
/// ATTACH checked with InDataDirectory. Errors:
/// "database file path is required", "cannot open Korvane's internal
/// metadata database", and SQLite's own when the first connection opens.
[[nodiscard]] Result<Opened> Open(const ConnConfig& cfg);
/// A ping under a 10-second deadline.
[[nodiscard]] Status Ping(sqldb::Pool& pool);
/// Open, one ping under 15 s, then close; the ping's error.
[[nodiscard]] Status TestConnection(const ConnConfig& cfg);
/// "sqlite3 %q" with the path.
std::string FormatTestSQL(const ConnConfig& cfg);

}  // namespace korvane::sqliteutil
