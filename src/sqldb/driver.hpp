#pragma once

// The interface each SQL driver (SQLite, MySQL) implements underneath the
// shared Pool/Conn/Rows/Tx API of sqldb.hpp. Callers normally never see it;
// driver-specific code reaches the concrete connection through Conn::driver().

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace korvane::sqldb {

/// Which database engine a pool talks to.
enum class Driver { kSQLite, kMySQL };

/// Bytes bound as a BLOB (a plain std::string is bound as text).
struct Blob {
  std::string data;
};

/// One statement argument. Built implicitly from the usual C++ values:
/// `pool->Exec(ctx, "UPDATE t SET a = ? WHERE id = ?", {name, id})`.
class Arg {
 public:
  using Storage = std::variant<std::nullptr_t, bool, int64_t, uint64_t, double, std::string, Blob>;

  Arg() : v_(nullptr) {}
  Arg(std::nullptr_t) : v_(nullptr) {}
  Arg(bool b) : v_(b) {}
  Arg(int i) : v_(int64_t{i}) {}
  Arg(long i) : v_(int64_t{i}) {}
  Arg(long long i) : v_(int64_t{i}) {}
  Arg(unsigned i) : v_(uint64_t{i}) {}
  Arg(unsigned long i) : v_(uint64_t{i}) {}
  Arg(unsigned long long i) : v_(uint64_t{i}) {}
  Arg(double d) : v_(d) {}
  Arg(std::string s) : v_(std::move(s)) {}
  Arg(std::string_view s) : v_(std::string(s)) {}
  Arg(const char* s) : v_(std::string(s)) {}
  Arg(Blob b) : v_(std::move(b)) {}
  template <class T>
  Arg(const std::optional<T>& o) : Arg(o ? Arg(*o) : Arg()) {}

  const Storage& value() const { return v_; }
  bool is_null() const { return std::holds_alternative<std::nullptr_t>(v_); }

 private:
  Storage v_;
};

using Args = std::vector<Arg>;

/// Kind of one cell of the current row.
enum class Kind { kNull, kInt, kUint, kDouble, kText, kBlob };

/// One cell of the current row. `bytes` points into the driver's buffer and is
/// valid until the next Next() or Close() of the rows. MySQL text-protocol
/// cells are always kText/kBlob (the server's own text); SQLite cells carry the
/// storage class of the value.
struct Cell {
  Kind kind = Kind::kNull;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  std::string_view bytes{};

  bool null() const { return kind == Kind::kNull; }
};

/// Result column metadata.
struct Column {
  std::string name;
  /// The driver's type name: the declared type for SQLite (may be empty, as
  /// for expressions), the MySQL type name ("VARCHAR", "UNSIGNED BIGINT", "BLOB"...).
  std::string type_name;
  /// True for binary string columns (MySQL charset number 63); SQLite: false.
  bool binary = false;
  /// MySQL only: protocol type code, charset number, flags, decimals, length.
  int mysql_type = -1;
  unsigned charsetnr = 0;
  unsigned flags = 0;
  unsigned decimals = 0;
  unsigned long length = 0;
  std::string table;  ///< originating table alias (MySQL), may be empty
};

struct ExecResult {
  int64_t rows_affected = 0;
  int64_t last_insert_id = 0;
};

enum class Isolation { kDefault, kReadUncommitted, kReadCommitted, kRepeatableRead, kSerializable };

struct TxOptions {
  Isolation isolation = Isolation::kDefault;
  bool read_only = false;
};

/// A driver's open result set. Owned by a Rows.
class DriverRows {
 public:
  virtual ~DriverRows() = default;
  virtual const std::vector<Column>& Columns() const = 0;
  /// Advances to the next row: true with a row, false at the end of this result set.
  [[nodiscard]] virtual Result<bool> Next() = 0;
  /// The cell `i` (0-based) of the current row.
  virtual Cell Get(int i) const = 0;
  /// Moves to the next result set of a multi-result statement (CALL);
  /// false when there is none. Unread rows of the current one are skipped.
  [[nodiscard]] virtual Result<bool> NextResultSet() { return false; }
  /// True when another result set follows the current one.
  virtual bool HasNextResultSet() const { return false; }
  /// Finishes the statement (skips unread rows). Idempotent.
  [[nodiscard]] virtual Status Close() = 0;
};

/// A driver's prepared statement, bound to one connection.
class DriverStmt {
 public:
  virtual ~DriverStmt() = default;
  virtual int NumInput() const = 0;
  [[nodiscard]] virtual Result<std::unique_ptr<DriverRows>> Query(const ContextPtr& ctx, std::span<const Arg> args) = 0;
  [[nodiscard]] virtual Result<ExecResult> Exec(const ContextPtr& ctx, std::span<const Arg> args) = 0;
};

/// A driver's connection. Used by one thread at a time (the lease holder);
/// a deadline or cancel of the context given to a call interrupts it.
class DriverConn {
 public:
  virtual ~DriverConn() = default;
  virtual Driver driver() const = 0;
  [[nodiscard]] virtual Result<std::unique_ptr<DriverRows>> Query(const ContextPtr& ctx, std::string_view sql,
                                                                  std::span<const Arg> args) = 0;
  [[nodiscard]] virtual Result<ExecResult> Exec(const ContextPtr& ctx, std::string_view sql,
                                                std::span<const Arg> args) = 0;
  [[nodiscard]] virtual Result<std::unique_ptr<DriverStmt>> Prepare(const ContextPtr& ctx, std::string_view sql) = 0;
  [[nodiscard]] virtual Status Ping(const ContextPtr& ctx) = 0;
  [[nodiscard]] virtual Status Begin(const ContextPtr& ctx, const TxOptions& opts) = 0;
  [[nodiscard]] virtual Status Commit(const ContextPtr& ctx) = 0;
  [[nodiscard]] virtual Status Rollback(const ContextPtr& ctx) = 0;
  /// False once the connection is known to be unusable or its session state
  /// unknown (interrupted statement, lost link): the pool then closes it.
  virtual bool Healthy() const = 0;
  /// Marks the connection unusable so it is closed instead of pooled.
  virtual void MarkBad() = 0;
  /// Called when a connection comes back to the pool: puts it in a clean
  /// state (rolls back a transaction left open) or fails, which discards it.
  /// Bounds its own work (the context given is usually Background).
  [[nodiscard]] virtual Status ResetSession(const ContextPtr& ctx) = 0;
  /// A cheap check that an idle connection is still alive (no round trip).
  virtual bool Alive() { return true; }
};

/// Opens new connections for a pool.
class Connector {
 public:
  virtual ~Connector() = default;
  virtual Driver driver() const = 0;
  [[nodiscard]] virtual Result<std::unique_ptr<DriverConn>> Connect(const ContextPtr& ctx) = 0;
};

}  // namespace korvane::sqldb
