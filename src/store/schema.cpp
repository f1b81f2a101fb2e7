// The store's schema: eighteen create statements, then the columns that
// later versions added to older tables. Nothing is ever dropped, renamed or
// retyped, so a store written by any older version opens and gains what it lacks.

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "store/store.hpp"

namespace korvane::store {
namespace {

using Columns = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kCreateStatements[] = {
    R"(CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  username TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP
))",
    R"(CREATE TABLE IF NOT EXISTS connections (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  host TEXT NOT NULL,
  port INTEGER NOT NULL DEFAULT 3306,
  username TEXT NOT NULL,
  password_enc TEXT,
  database_name TEXT DEFAULT '',
  charset TEXT DEFAULT 'utf8mb4',
  environment TEXT DEFAULT 'Development',
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
))",
    R"(CREATE TABLE IF NOT EXISTS query_history (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  connection_id INTEGER,
  database_name TEXT,
  sql_text TEXT NOT NULL,
  duration_ms INTEGER DEFAULT 0,
  success INTEGER NOT NULL DEFAULT 1,
  error_message TEXT,
  executed_at DATETIME DEFAULT CURRENT_TIMESTAMP
))",
    R"(CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS sessions (
  id TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL,
  expires_at DATETIME NOT NULL,
  FOREIGN KEY (user_id) REFERENCES users(id) ON DELETE CASCADE
))",
    "CREATE INDEX IF NOT EXISTS idx_sessions_user ON sessions(user_id)",
    "CREATE INDEX IF NOT EXISTS idx_query_history_time ON query_history(executed_at DESC)",
    R"(CREATE TABLE IF NOT EXISTS query_favorites (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  connection_id INTEGER,
  database_name TEXT,
  sql_text TEXT NOT NULL,
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP
))",
    R"(CREATE TABLE IF NOT EXISTS table_favorites (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  connection_id INTEGER NOT NULL,
  database_name TEXT NOT NULL,
  table_name TEXT NOT NULL,
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  UNIQUE(connection_id, database_name, table_name)
))",
    "CREATE INDEX IF NOT EXISTS idx_table_favorites_scope ON table_favorites(connection_id, database_name, "
    "created_at DESC)",
    R"(CREATE TABLE IF NOT EXISTS activity_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  network TEXT NOT NULL DEFAULT 'online',
  category TEXT NOT NULL,
  action TEXT NOT NULL,
  connection_id INTEGER,
  scope TEXT,
  target TEXT,
  detail TEXT NOT NULL DEFAULT '',
  success INTEGER NOT NULL DEFAULT 1,
  error_message TEXT,
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP
))",
    "CREATE INDEX IF NOT EXISTS idx_activity_log_time ON activity_log(network, created_at DESC)",
    R"(CREATE TABLE IF NOT EXISTS charts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  connection_id INTEGER NOT NULL,
  database_name TEXT NOT NULL,
  name TEXT NOT NULL,
  sql_text TEXT NOT NULL,
  refresh_sec INTEGER NOT NULL DEFAULT 0,
  network TEXT NOT NULL DEFAULT 'online',
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  updated_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  UNIQUE(connection_id, database_name, name, network)
))",
    "CREATE INDEX IF NOT EXISTS idx_charts_scope ON charts(connection_id, database_name, network, name)",
    R"(CREATE TABLE IF NOT EXISTS transfer_tasks (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  network TEXT NOT NULL DEFAULT 'online',
  source_conn_id INTEGER NOT NULL,
  source_conn_name TEXT NOT NULL DEFAULT '',
  source_db TEXT NOT NULL,
  source_table TEXT NOT NULL,
  target_conn_id INTEGER NOT NULL,
  target_conn_name TEXT NOT NULL DEFAULT '',
  target_db TEXT NOT NULL,
  target_table TEXT NOT NULL,
  conflict_strategy TEXT NOT NULL DEFAULT 'fail',
  consistency_mode TEXT NOT NULL DEFAULT 'chunked',
  write_mode TEXT NOT NULL DEFAULT 'insert_ignore',
  strip_foreign_keys INTEGER NOT NULL DEFAULT 1,
  run_analyze INTEGER NOT NULL DEFAULT 1,
  concurrency INTEGER NOT NULL DEFAULT 1,
  chunk_size INTEGER NOT NULL DEFAULT 10000,
  cursor_mode TEXT NOT NULL DEFAULT '',
  cursor_columns_json TEXT NOT NULL DEFAULT '[]',
  writable_columns_json TEXT NOT NULL DEFAULT '[]',
  status TEXT NOT NULL DEFAULT 'PENDING',
  phase TEXT NOT NULL DEFAULT 'Queued',
  estimated_rows INTEGER NOT NULL DEFAULT 0,
  copied_rows INTEGER NOT NULL DEFAULT 0,
  total_chunks INTEGER NOT NULL DEFAULT 0,
  completed_chunks INTEGER NOT NULL DEFAULT 0,
  retry_count INTEGER NOT NULL DEFAULT 0,
  ddl_applied INTEGER NOT NULL DEFAULT 0,
  error_message TEXT NOT NULL DEFAULT '',
  started_at DATETIME,
  finished_at DATETIME,
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
))",
    "CREATE INDEX IF NOT EXISTS idx_transfer_tasks_network_time ON transfer_tasks(network, id DESC)",
    R"(CREATE TABLE IF NOT EXISTS transfer_chunks (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  task_id INTEGER NOT NULL,
  chunk_index INTEGER NOT NULL,
  range_start_json TEXT NOT NULL DEFAULT '',
  range_end_json TEXT NOT NULL DEFAULT '',
  last_cursor_json TEXT NOT NULL DEFAULT '',
  copied_rows INTEGER NOT NULL DEFAULT 0,
  need_idempotent_first INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'PENDING',
  updated_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (task_id) REFERENCES transfer_tasks(id) ON DELETE CASCADE,
  UNIQUE(task_id, chunk_index)
))",
    "CREATE INDEX IF NOT EXISTS idx_transfer_chunks_task ON transfer_chunks(task_id, chunk_index)",
};
// Eleven tables and seven indexes. Without the comma between two entries the compiler would join
// their literals into one string, and the lower count stops the build here;
// idx_table_favorites_scope spans two literals and counts once.
static_assert(std::size(kCreateStatements) == 18);

// Columns the connections table gained with SSH tunnels and panel modes.
const Columns& ConnectionColumnsFirst() {
  // Built once, on the first call. The NOT NULL entries carry a default because SQLite refuses to
  // add a NOT NULL column without one. ssh_password_enc and ssh_private_key_enc have neither, so
  // rows from before the upgrade read NULL there.
  static const Columns c = {
      {"ssh_enabled", "INTEGER NOT NULL DEFAULT 0"},
      {"ssh_host", "TEXT NOT NULL DEFAULT ''"},
      {"ssh_port", "INTEGER NOT NULL DEFAULT 22"},
      {"ssh_username", "TEXT NOT NULL DEFAULT ''"},
      {"ssh_password_enc", "TEXT"},
      {"ssh_private_key_enc", "TEXT"},
      {"ssh_private_key_path", "TEXT NOT NULL DEFAULT ''"},
      {"ssh_auth_method", "TEXT NOT NULL DEFAULT 'password'"},
      {"network", "TEXT NOT NULL DEFAULT 'online'"},
  };
  return c;
}

// Columns the connections table gained with Redis, MongoDB, TLS and grouping.
const Columns& ConnectionColumnsLast() {
  // A row that predates `type` reads 'mysql' afterwards. Changing a default here affects only
  // files that have yet to gain the column.
  static const Columns c = {
      {"type", "TEXT NOT NULL DEFAULT 'mysql'"},
      {"redis_mode", "TEXT NOT NULL DEFAULT 'standalone'"},
      {"redis_db", "INTEGER NOT NULL DEFAULT 0"},
      {"redis_addrs", "TEXT NOT NULL DEFAULT ''"},
      {"sentinel_master", "TEXT NOT NULL DEFAULT ''"},
      {"use_tls", "INTEGER NOT NULL DEFAULT 0"},
      {"tls_skip_verify", "INTEGER NOT NULL DEFAULT 0"},
      {"mongo_auth_method", "TEXT NOT NULL DEFAULT ''"},
      {"mongo_key_path", "TEXT NOT NULL DEFAULT ''"},
      {"ssh_passphrase_enc", "TEXT"},
      {"color", "TEXT NOT NULL DEFAULT ''"},
      {"group_name", "TEXT NOT NULL DEFAULT ''"},
  };
  return c;
}

// Keyset pages list a panel mode's rows by id, newest first. Without these the
// planner takes the (network, created_at) index and sorts every row of the
// mode for each page. They come after the column upgrades because `network`
// is itself an added column of two of the tables.
constexpr const char* kPageIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_activity_log_network_id ON activity_log(network, id DESC)",
    "CREATE INDEX IF NOT EXISTS idx_query_history_network_id ON query_history(network, id DESC)",
    "CREATE INDEX IF NOT EXISTS idx_query_favorites_network_id ON query_favorites(network, id DESC)",
};

}  // namespace

// Runs in three steps: create statements, added columns, page indexes. No transaction is opened
// around them, so on a failure the earlier statements stay applied; the next run passes over what
// is there and goes on from the gap. A fresh file takes the same steps, since its create
// statements hold the original columns and the rest are added right after.
Status DB::Migrate() {
  // Open and migrate run without a deadline.
  auto ctx = Context::Background();
  for (const char* sql : kCreateStatements) {
    if (auto r = Exec(ctx, sql); !r) return WrapErr(r.error(), "migration failed");
  }
  if (auto s = EnsureColumns("connections", ConnectionColumnsFirst()); !s) return s;
  if (auto s = EnsureColumns("query_favorites",
                             {{"remark", "TEXT NOT NULL DEFAULT ''"}, {"network", "TEXT NOT NULL DEFAULT 'online'"}});
      !s) {
    return s;
  }
  if (auto s = EnsureColumns("query_history", {{"network", "TEXT NOT NULL DEFAULT 'online'"}}); !s) return s;
  // Charts need no `network` here, as their create statement has it and idx_charts_scope, made
  // earlier, already relies on it. A chart saved before these columns reads '7d', 0, 0 and 86400.
  if (auto s = EnsureColumns("charts", {{"range_preset", "TEXT NOT NULL DEFAULT '7d'"},
                                        {"range_from", "INTEGER NOT NULL DEFAULT 0"},
                                        {"range_to", "INTEGER NOT NULL DEFAULT 0"},
                                        {"interval_sec", "INTEGER NOT NULL DEFAULT 86400"}});
      !s) {
    return s;
  }
  // Reads the table's columns again and appends at the end. On a fresh file connections grows from
  // 11 columns to 20 in the first pass and to 32 here, so column positions follow this order of
  // calls.
  if (auto s = EnsureColumns("connections", ConnectionColumnsLast()); !s) return s;
  for (const char* sql : kPageIndexes) {
    if (auto r = Exec(ctx, sql); !r) return WrapErr(r.error(), "migration failed");
  }
  return {};
}

// Reads the present column names, then adds the absent ones one at a time. Names alone are
// compared: a column that exists with another type or default is left as it is. The match is by
// exact case while SQLite ignores case in column names, so spell an entry exactly as the table has
// it. A table that does not exist gives no rows here, and the first ALTER then reports it.
Status DB::EnsureColumns(std::string_view table, const Columns& columns) {
  auto ctx = Context::Background();
  // The table names are the program's own constants, never user input.
  auto info = QueryAll(ctx, "PRAGMA table_info(" + std::string(table) + ")");
  if (!info) return WrapErr(info.error(), "read table info");
  std::vector<std::string> existing;
  existing.reserve(info->rows.size());
  for (const auto& row : info->rows) {
    // A table_info row holds the column's position at index 0 and its name at 1; the check keeps
    // that read in bounds.
    if (row.size() < 2) return Fail(ErrorCode::kInternal, "iterate table info: short row");
    existing.push_back(row[1].Text());
  }
  for (const auto& [name, decl] : columns) {
    // `existing` is not extended after an ALTER, so a name may appear once in `columns`; a second
    // entry would be tried again and refused as a duplicate.
    if (std::find(existing.begin(), existing.end(), name) != existing.end()) continue;
    // Identifiers cannot be bound as parameters, so the statement is pasted together, for example
    // ALTER TABLE charts ADD COLUMN range_from INTEGER NOT NULL DEFAULT 0. Existing rows read the
    // default, which SQLite requires to be a constant here: CURRENT_TIMESTAMP is refused.
    auto r = Exec(ctx, "ALTER TABLE " + std::string(table) + " ADD COLUMN " + name + " " + decl);
    if (!r) return WrapErr(r.error(), "add column " + name);
  }
  return {};
}

}  // namespace korvane::store
