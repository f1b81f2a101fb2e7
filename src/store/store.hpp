#pragma once

// The metadata store: the program's own SQLite file korvane.db in the data
// directory, shared by every service that keeps state.
//
// Concurrency: the file is opened in WAL mode on a small pool of connections.
// Reads run in parallel; every write (Exec, and every transaction from Begin)
// is serialised by one writer lock of the store, so writers queue in the
// process instead of spinning on SQLite's busy handler. A statement issued
// on the store by a thread that has a transaction open on it goes through
// that transaction, so nested use never deadlocks and sees its own writes.
//
// Prefer QueryAll/QueryRow: they read the whole result and free the
// connection at once. A streamed Query holds a connection until its Rows is
// closed; do not keep one open across other store calls.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "sqldb/sqldb.hpp"

namespace korvane::store {

/// Name of the store file inside the data directory.
inline constexpr std::string_view kFileName = "korvane.db";

/// One cell of a materialised row.
struct Value {
  sqldb::Kind kind = sqldb::Kind::kNull;
  int64_t i = 0;
  double d = 0;
  /// Text and blob bytes. For columns declared DATE, DATETIME or TIMESTAMP
  /// that hold a parseable date, the RFC 3339 UTC form ("2024-05-01T12:34:56Z").
  std::string text;

  bool null() const { return kind == sqldb::Kind::kNull; }
  /// Integers as they are, doubles truncated, text parsed (0 when not a number); NULL 0.
  int64_t Int() const;
  double Double() const;
  bool Bool() const { return Int() != 0; }
  /// Text of the cell: numbers formatted, NULL "".
  std::string Text() const;
  /// nullopt for NULL, else Text().
  std::optional<std::string> OptText() const;
};

using Row = std::vector<Value>;

/// A whole result set.
struct Table {
  std::vector<std::string> columns;
  std::vector<Row> rows;
};

class DB;
using DBPtr = std::shared_ptr<DB>;

/// The store's writer lock: one holder at a time, waits bounded by a context.
class WriterLock {
 public:
  /// Waits until the lock is free or the context ends (its error then).
  [[nodiscard]] Status Acquire(const ContextPtr& ctx);
  void Release();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
};

/// Holds a WriterLock until destroyed or Release()d. Move-only.
class WriterGuard {
 public:
  WriterGuard() = default;
  explicit WriterGuard(WriterLock* l) : lock_(l) {}
  WriterGuard(WriterGuard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
  WriterGuard& operator=(WriterGuard&& o) noexcept {
    if (this != &o) {
      Release();
      lock_ = std::exchange(o.lock_, nullptr);
    }
    return *this;
  }
  ~WriterGuard() { Release(); }
  void Release() {
    if (lock_) std::exchange(lock_, nullptr)->Release();
  }
  bool held() const { return lock_ != nullptr; }

 private:
  WriterLock* lock_ = nullptr;
};

/// A write transaction on the store. Holds the store's writer lock from Begin
/// until Commit/Rollback; rolled back when destroyed without Commit. Use it
/// from the thread that began it. Move-only.
class Tx {
 public:
  Tx(Tx&&) noexcept;
  Tx& operator=(Tx&&) = delete;
  ~Tx();

  [[nodiscard]] Result<sqldb::ExecResult> Exec(const ContextPtr& ctx, std::string_view sql,
                                               const sqldb::Args& args = {});
  [[nodiscard]] Result<Table> QueryAll(const ContextPtr& ctx, std::string_view sql, const sqldb::Args& args = {});
  /// The first row; sqldb::NoRowsError() ("sql: no rows in result set") when none.
  [[nodiscard]] Result<Row> QueryRow(const ContextPtr& ctx, std::string_view sql, const sqldb::Args& args = {});
  [[nodiscard]] Result<sqldb::Rows> Query(const ContextPtr& ctx, std::string_view sql, const sqldb::Args& args = {});
  [[nodiscard]] Status Commit();
  [[nodiscard]] Status Rollback();

  struct State;

 private:
  friend class DB;
  explicit Tx(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

struct OpenOptions {
  /// Connections in the pool (readers in parallel; writes are serialised anyway).
  int connections = 8;
  /// How long a statement waits for another process's lock on the file.
  std::chrono::milliseconds busy_timeout{5000};
};

/// The store handle. Built by Open, shared by every service, closed once at
/// shutdown; calls after Close fail with "sql: database is closed". Thread-safe.
class DB : public std::enable_shared_from_this<DB> {
 public:
  /// Creates the directory (0700), opens korvane.db with foreign keys on, WAL
  /// and the busy timeout, and brings the schema up to date. Errors:
  /// "create data dir: %w", "open sqlite: %w", "migration failed: %w" and the
  /// column-upgrade errors.
  [[nodiscard]] static Result<DBPtr> Open(const std::string& data_dir, const OpenOptions& opts = {});

  ~DB();
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  /// Full path of korvane.db.
  const std::string& Path() const { return path_; }

  /// Runs a statement that may write, under the writer lock.
  [[nodiscard]] Result<sqldb::ExecResult> Exec(const ContextPtr& ctx, std::string_view sql,
                                               const sqldb::Args& args = {});
  /// Runs a query and reads every row; the connection is free on return.
  [[nodiscard]] Result<Table> QueryAll(const ContextPtr& ctx, std::string_view sql, const sqldb::Args& args = {});
  /// The first row of a query; sqldb::NoRowsError() when there is none.
  [[nodiscard]] Result<Row> QueryRow(const ContextPtr& ctx, std::string_view sql, const sqldb::Args& args = {});
  /// A streamed query (reads only); the Rows hold a connection until closed.
  [[nodiscard]] Result<sqldb::Rows> Query(const ContextPtr& ctx, std::string_view sql, const sqldb::Args& args = {});
  /// Begins a write transaction (BEGIN IMMEDIATE) holding the writer lock.
  [[nodiscard]] Result<Tx> Begin(const ContextPtr& ctx);

  /// True when a users row exists ("SELECT COUNT(*) FROM users" > 0).
  [[nodiscard]] Result<bool> HasAdmin(const ContextPtr& ctx);

  /// Brings the schema up to date (run by Open; safe to run again).
  [[nodiscard]] Status Migrate();
  /// Adds the named columns a table lacks, in the order given. Errors:
  /// "read table info: %w", "iterate table info: %w", "add column %s: %w".
  [[nodiscard]] Status EnsureColumns(std::string_view table,
                                     const std::vector<std::pair<std::string, std::string>>& columns);

  /// Closes the pool; idempotent.
  void Close();
  bool closed() const;

 private:
  friend class Tx;
  friend struct Tx::State;
  DB(std::string path, sqldb::PoolPtr pool);
  /// The transaction this thread has open on this store, or nullptr.
  Tx::State* ThreadTx() const;
  /// Takes the writer lock, waiting no longer than the context allows.
  [[nodiscard]] Result<WriterGuard> LockWriter(const ContextPtr& ctx);

  std::string path_;
  sqldb::PoolPtr pool_;
  WriterLock writer_;
  // The one open transaction (writers are exclusive) and the thread that
  // began it; only that thread reads tx_state_.
  std::atomic<std::thread::id> tx_thread_{};
  Tx::State* tx_state_ = nullptr;
};

/// True for the error of a query that found no row.
bool IsNoRows(const Error& e);

/// A stored DATE/DATETIME/TIMESTAMP text as RFC 3339 in UTC: a trailing "Z" is
/// ignored, a missing zone is UTC, fractional seconds appear only when not
/// zero ("2024-05-01 12:34:56" -> "2024-05-01T12:34:56Z"). Text that does not
/// parse comes back unchanged.
std::string StoredTimeToRFC3339(std::string_view stored);
/// Parses stored time text to an instant; nullopt when it does not parse.
std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> ParseStoredTime(std::string_view stored);
/// An instant as RFC 3339 UTC text, with fractional seconds only when not zero.
std::string FormatRFC3339(std::chrono::sys_time<std::chrono::nanoseconds> t);

/// True when a declared column type names a date/time (DATE, DATETIME, TIMESTAMP).
bool IsTimeDeclType(std::string_view decltype_text);

}  // namespace korvane::store
