#pragma once

// SQL access layer shared by the metadata store and the SQL clients.
//
//   Pool   a set of connections to one database (shared_ptr; Close() while
//          others still use it is safe: their calls fail, nothing dangles).
//   Conn   one connection leased from a pool; returned on destruction, or
//          discarded when its session state is unknown.
//   Rows   a streamed result: rows are read one at a time from the driver.
//          A Rows obtained from a Pool holds its connection until closed.
//   Tx     a transaction on one connection; rolled back unless committed.
//
// Every call takes a Context; its deadline or cancel really stops the running
// statement (SQLite: sqlite3_interrupt, MySQL: KILL QUERY) and the call fails
// with "context deadline exceeded" / "context canceled".

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "sqldb/driver.hpp"

namespace korvane::sqldb {

class Pool;
using PoolPtr = std::shared_ptr<Pool>;
class Conn;
class Tx;
/// One leased driver connection, shared by the Conn and the Rows and Stmts
/// made on it: it goes back to the pool when the last of them is gone, so a
/// Conn (or Tx) closed while its rows are still open never leaves them
/// pointing at a connection someone else is using.
struct Lease;

/// Limits of a pool. A value <= 0 means "no limit" for durations; max_idle
/// < 0 means "the smaller of max_open and 5".
struct PoolOptions {
  int max_open = 10;
  int max_idle = -1;
  std::chrono::steady_clock::duration max_lifetime{};
  std::chrono::steady_clock::duration max_idle_time{};
};

/// Pool counters (for tests and the status pages).
struct PoolStats {
  int open = 0;  ///< connections open (idle + in use + being opened)
  int idle = 0;
  int in_use = 0;
  int64_t wait_count = 0;
  bool closed = false;
};

/// A streamed result set. Move-only. Read with `while (auto r = rows.Next(); r && *r)`.
class Rows {
 public:
  Rows() = default;
  Rows(Rows&&) noexcept;
  Rows& operator=(Rows&&) noexcept;
  ~Rows();

  const std::vector<Column>& Columns() const;
  int ColumnCount() const { return static_cast<int>(Columns().size()); }

  /// Advances to the next row; false at the end. After an error, or false
  /// with no further result set, the rows are closed (the connection is
  /// free again).
  [[nodiscard]] Result<bool> Next();
  /// Cell `i` of the current row (see Cell for lifetime).
  Cell Get(int i) const;
  bool IsNull(int i) const { return Get(i).null(); }
  /// Integer value: integers as they are, doubles truncated, text parsed
  /// (0 when it is not a number); NULL gives 0.
  int64_t Int64(int i) const;
  double Double(int i) const;
  /// Text of the cell: numbers formatted, NULL gives "".
  std::string String(int i) const;
  /// Bytes of a text/blob cell without copying (empty for numbers and NULL).
  std::string_view Bytes(int i) const { return Get(i).bytes; }

  /// Moves to the next result set (MySQL multi-result statements).
  [[nodiscard]] Result<bool> NextResultSet();
  /// Closes the statement; idempotent. Returns the error of finishing it.
  [[nodiscard]] Status Close();

  /// For drivers' own extensions (e.g. MySQL field access).
  DriverRows* driver() const { return rows_.get(); }

 private:
  friend class Conn;
  friend class Pool;
  friend class Tx;
  friend class Stmt;
  std::unique_ptr<DriverRows> rows_;
  std::shared_ptr<Lease> lease_;  // the connection the rows read from
  bool done_ = false;
};

/// A prepared statement on one Conn (the Conn must outlive it).
class Stmt {
 public:
  Stmt() = default;
  Stmt(std::shared_ptr<Lease> lease, std::unique_ptr<DriverStmt> s) : lease_(std::move(lease)), stmt_(std::move(s)) {}
  Stmt(Stmt&&) noexcept = default;
  Stmt& operator=(Stmt&&) = delete;
  int NumInput() const { return stmt_ ? stmt_->NumInput() : 0; }
  [[nodiscard]] Result<Rows> Query(const ContextPtr& ctx, const Args& args = {});
  [[nodiscard]] Result<ExecResult> Exec(const ContextPtr& ctx, const Args& args = {});

 private:
  std::shared_ptr<Lease> lease_;  // declared first: outlives the statement
  std::unique_ptr<DriverStmt> stmt_;
};

/// One connection leased from a pool. Move-only; returned to the pool when
/// it and every Rows/Stmt made on it are gone (or closed), closed instead
/// when Discard() was called or the driver reports the session unusable.
/// A MySQL connection runs one statement at a time: finish or close its
/// Rows before the next statement ("mysql: connection busy" otherwise).
class Conn {
 public:
  Conn(std::shared_ptr<Pool> pool, std::unique_ptr<DriverConn> conn);
  Conn(Conn&&) noexcept = default;
  Conn& operator=(Conn&&) noexcept = delete;
  ~Conn();

  [[nodiscard]] Result<Rows> Query(const ContextPtr& ctx, std::string_view sql, const Args& args = {});
  [[nodiscard]] Result<ExecResult> Exec(const ContextPtr& ctx, std::string_view sql, const Args& args = {});
  [[nodiscard]] Result<Stmt> Prepare(const ContextPtr& ctx, std::string_view sql);
  /// Starts a transaction on this connection (the Tx borrows it).
  [[nodiscard]] Result<Tx> Begin(const ContextPtr& ctx, const TxOptions& opts = {});
  [[nodiscard]] Status Ping(const ContextPtr& ctx);

  /// The connection will be closed, not pooled, when released (its session
  /// state is unknown to us: console statements, locks, interrupted runs).
  void Discard();
  /// Gives the connection back (or closes it when discarded). Idempotent.
  void Close();

  DriverConn* driver() const;
  Driver kind() const;
  bool valid() const { return driver() != nullptr; }

 private:
  std::shared_ptr<Lease> lease_;
};

/// A transaction. Rolled back when destroyed without Commit(). A Tx from
/// Pool::Begin owns its connection; one from Conn::Begin borrows it. Once a
/// statement of it is stopped by its context, the others fail and Commit
/// rolls back (the engine may have ended the transaction already).
class Tx {
 public:
  Tx(Tx&&) noexcept;
  Tx& operator=(Tx&&) = delete;
  ~Tx();

  [[nodiscard]] Result<Rows> Query(const ContextPtr& ctx, std::string_view sql, const Args& args = {});
  [[nodiscard]] Result<ExecResult> Exec(const ContextPtr& ctx, std::string_view sql, const Args& args = {});
  [[nodiscard]] Result<Stmt> Prepare(const ContextPtr& ctx, std::string_view sql);
  /// Commits; when the Begin context has ended first, rolls back and fails
  /// with its error.
  [[nodiscard]] Status Commit();
  [[nodiscard]] Status Rollback();
  bool done() const { return done_; }
  Conn& conn() { return *conn_; }

 private:
  friend class Conn;
  friend class Pool;
  Tx(ContextPtr ctx, Conn* conn, std::unique_ptr<Conn> owned);
  [[nodiscard]] Status Usable() const;
  ContextPtr ctx_;
  Conn* conn_ = nullptr;
  std::unique_ptr<Conn> owned_;
  bool done_ = false;
  std::optional<Error> aborted_;  // a statement of it was stopped by its context
};

/// A pool of connections made by a Connector. Thread-safe.
class Pool : public std::enable_shared_from_this<Pool> {
 public:
  static PoolPtr Create(std::unique_ptr<Connector> connector, PoolOptions opts = {});
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  Driver driver() const { return driver_; }

  /// Leases a connection, waiting for a free one while `max_open` are in use.
  [[nodiscard]] Result<Conn> Acquire(const ContextPtr& ctx);
  /// Runs a query on a leased connection; the Rows hold the lease until closed.
  [[nodiscard]] Result<Rows> Query(const ContextPtr& ctx, std::string_view sql, const Args& args = {});
  [[nodiscard]] Result<ExecResult> Exec(const ContextPtr& ctx, std::string_view sql, const Args& args = {});
  /// Begins a transaction on a leased connection held by the Tx.
  [[nodiscard]] Result<Tx> Begin(const ContextPtr& ctx, const TxOptions& opts = {});
  /// Leases a connection and pings it.
  [[nodiscard]] Status Ping(const ContextPtr& ctx);

  void SetLimits(const PoolOptions& opts);
  PoolStats Stats() const;
  /// Closes idle connections now and the others as they come back; later
  /// calls fail with "sql: database is closed". Idempotent.
  void Close();
  bool closed() const;

 private:
  friend class Conn;
  friend struct Lease;
  struct Idle {
    std::unique_ptr<DriverConn> conn;
    std::chrono::steady_clock::time_point created;
    std::chrono::steady_clock::time_point since;
  };
  Pool(std::unique_ptr<Connector> connector, PoolOptions opts);
  void Release(std::unique_ptr<DriverConn> conn, bool discard);
  int MaxIdleLocked() const;
  bool ExpiredLocked(const Idle& idle, std::chrono::steady_clock::time_point now) const;

  std::unique_ptr<Connector> connector_;
  Driver driver_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  PoolOptions opts_;
  std::deque<Idle> idle_;
  // Creation time of every open connection, keyed by its address, so a
  // returned connection's lifetime is known.
  std::vector<std::pair<const DriverConn*, std::chrono::steady_clock::time_point>> born_;
  int open_ = 0;
  int in_use_ = 0;
  int64_t wait_count_ = 0;
  bool closed_ = false;
};

/// "sql: database is closed"
Error ClosedError();
/// "sql: no rows in result set"
Error NoRowsError();
/// True for NoRowsError() (by its kind and SQLSTATE, wrapped or not).
bool IsNoRows(const Error& e);

/// Runs `sql` and reads the first row's cells as text into `out` (NULL as
/// nullopt); NoRowsError() when there is none. For one-value look-ups.
[[nodiscard]] Result<std::vector<std::optional<std::string>>> QueryRow(Pool& pool, const ContextPtr& ctx,
                                                                       std::string_view sql, const Args& args = {});
[[nodiscard]] Result<std::vector<std::optional<std::string>>> QueryRow(Conn& conn, const ContextPtr& ctx,
                                                                       std::string_view sql, const Args& args = {});
[[nodiscard]] Result<std::vector<std::optional<std::string>>> QueryRow(Tx& tx, const ContextPtr& ctx,
                                                                       std::string_view sql, const Args& args = {});

}  // namespace korvane::sqldb
