/*
 * Opens the SQLite file, runs statements on its connection pool and lets one writer at a time
 * through. Exec and Begin take the writer lock; Query does without it. Begin records its
 * transaction and thread in the DB, and later store calls from that thread find the record through
 * ThreadTx and run inside the transaction, while other threads wait to write or read beside it.
 * Commit, Rollback and destruction end in Tx::State::Finish, which clears the record, ends the
 * transaction and then frees the lock. QueryAll and QueryRow pass through ReadAll, which copies
 * the rows and closes the stream.
 */
#include "store/store.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cstdlib>

#include "config/config.hpp"
#include "sqldb/sqlite.hpp"

namespace korvane::store {
namespace {

Error TxDoneError() {
  return Error(ErrorCode::kInternal, "sql: transaction has already been committed or rolled back");
}

// Takes the Result itself, so a failed Query passes straight through. A failing Close fails the
// whole read, even with the rows in hand.
Result<Table> ReadAll(Result<sqldb::Rows> rows) {
  if (!rows) return std::unexpected(rows.error());
  Table t;
  const auto& cols = rows->Columns();
  std::vector<bool> is_time(cols.size());
  t.columns.reserve(cols.size());
  for (size_t i = 0; i < cols.size(); i++) {
    t.columns.push_back(cols[i].name);
    is_time[i] = IsTimeDeclType(cols[i].type_name);
  }
  for (;;) {
    auto more = rows->Next();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    Row row(cols.size());
    for (size_t i = 0; i < cols.size(); i++) {
      sqldb::Cell c = rows->Get(static_cast<int>(i));
      Value& v = row[i];
      v.kind = c.kind;
      v.i = c.kind == sqldb::Kind::kUint ? static_cast<int64_t>(c.u) : c.i;
      v.d = c.d;
      if (c.kind == sqldb::Kind::kText || c.kind == sqldb::Kind::kBlob) v.text.assign(c.bytes);
      // Goes by the declared column type, so the text of an expression such as strftime() is kept,
      // and so is a number in a DATETIME column.
      if (is_time[i] && c.kind == sqldb::Kind::kText) v.text = StoredTimeToRFC3339(v.text);
    }
    t.rows.push_back(std::move(row));
  }
  if (auto s = rows->Close(); !s) return std::unexpected(s.error());
  return t;
}

Result<Row> FirstRow(Result<Table> t) {
  if (!t) return std::unexpected(t.error());
  if (t->rows.empty()) return std::unexpected(sqldb::NoRowsError());
  return std::move(t->rows.front());
}

// Makes a relative path absolute, so a later change of working directory does not move the file.
// When getcwd fails, the path stays relative.
std::string AbsolutePath(const std::string& p) {
  if (!p.empty() && p[0] == '/') return config::CleanPath(p);
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return config::CleanPath(p);
  return config::JoinPath(cwd, p);
}

}  // namespace

// ---- Value ----

int64_t Value::Int() const {
  switch (kind) {
    case sqldb::Kind::kInt:
    case sqldb::Kind::kUint: return i;
    case sqldb::Kind::kDouble: return static_cast<int64_t>(d);
    case sqldb::Kind::kText:
    case sqldb::Kind::kBlob: {
      int64_t n = 0;
      // Reads the leading number and ignores the rest: "12ab" gives 12. A leading space or plus
      // sign, or a value beyond 64 bits, gives 0.
      auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
      return ec == std::errc() ? n : 0;
    }
    case sqldb::Kind::kNull: break;
  }
  return 0;
}

double Value::Double() const {
  switch (kind) {
    case sqldb::Kind::kInt:
    case sqldb::Kind::kUint: return static_cast<double>(i);
    case sqldb::Kind::kDouble: return d;
    case sqldb::Kind::kText:
    case sqldb::Kind::kBlob: return std::strtod(text.c_str(), nullptr);
    case sqldb::Kind::kNull: break;
  }
  return 0;
}

std::string Value::Text() const {
  switch (kind) {
    case sqldb::Kind::kInt:
    case sqldb::Kind::kUint: return std::to_string(i);
    case sqldb::Kind::kDouble: {
      char buf[64];
      // The shortest digits that read back as the same double, so 0.1 stays "0.1".
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
      return ec == std::errc() ? std::string(buf, end) : std::to_string(d);
    }
    case sqldb::Kind::kText:
    case sqldb::Kind::kBlob: return text;
    case sqldb::Kind::kNull: break;
  }
  return "";
}

std::optional<std::string> Value::OptText() const {
  if (null()) return std::nullopt;
  return Text();
}

// Both parts must match, so a kNotFound error with another SQLSTATE does not count.
bool IsNoRows(const Error& e) { return e.Is(ErrorCode::kNotFound) && e.sqlstate() == "02000"; }

// ---- Tx ----

struct Tx::State {
  DBPtr db;
  // Declared before `tx` so the transaction ends before the lock is released.
  WriterGuard lock;
  std::optional<sqldb::Tx> tx;
  bool finished = false;

  bool open() const { return !finished && tx.has_value() && !tx->done(); }

  // Ends the transaction (rolling back when still open), forgets it and only
  // then lets the next writer in. Runs once: after the lock is released the
  // store's registration belongs to the next transaction.
  void Finish() {
    if (finished) return;
    finished = true;
    if (db) {
      db->tx_state_ = nullptr;
      db->tx_thread_.store(std::thread::id(), std::memory_order_release);
    }
    tx.reset();
    lock.Release();
  }

  ~State() { Finish(); }
};

Tx::Tx(std::unique_ptr<State> state) : state_(std::move(state)) {}
Tx::Tx(Tx&& o) noexcept = default;
Tx::~Tx() = default;

Result<sqldb::ExecResult> Tx::Exec(const ContextPtr& ctx, std::string_view sql, const sqldb::Args& args) {
  if (!state_ || !state_->open()) return std::unexpected(TxDoneError());
  return state_->tx->Exec(ctx, sql, args);
}

Result<sqldb::Rows> Tx::Query(const ContextPtr& ctx, std::string_view sql, const sqldb::Args& args) {
  if (!state_ || !state_->open()) return std::unexpected(TxDoneError());
  return state_->tx->Query(ctx, sql, args);
}

Result<Table> Tx::QueryAll(const ContextPtr& ctx, std::string_view sql, const sqldb::Args& args) {
  return ReadAll(Query(ctx, sql, args));
}

Result<Row> Tx::QueryRow(const ContextPtr& ctx, std::string_view sql, const sqldb::Args& args) {
  return FirstRow(QueryAll(ctx, sql, args));
}

Status Tx::Commit() {
  if (!state_ || !state_->open()) return std::unexpected(TxDoneError());
  auto s = state_->tx->Commit();
  // Runs even when the commit failed: the lock is freed and this Tx cannot be used again.
  state_->Finish();
  return s;
}

Status Tx::Rollback() {
  if (!state_ || !state_->open()) return std::unexpected(TxDoneError());
  auto s = state_->tx->Rollback();
  state_->Finish();
  return s;
}

// ---- DB ----

DB::DB(std::string path, sqldb::PoolPtr pool) : path_(std::move(path)), pool_(std::move(pool)) {}

DB::~DB() { Close(); }

Result<DBPtr> DB::Open(const std::string& data_dir, const OpenOptions& opts) {
  if (auto s = config::MakeDirAll(data_dir, 0700); !s) return WrapErr(s.error(), "create data dir");
  std::string path = AbsolutePath(config::JoinPath(data_dir, kFileName));

  sqldb::SQLiteOptions so;
  so.path = path;
  so.busy_timeout = opts.busy_timeout;
  // WAL with synchronous NORMAL: commits stay atomic and the file is never
  // corrupted, but a commit no longer waits for an fsync (about 3 ms here),
  // which every activity entry of every request used to pay twice. An OS
  // crash may lose the last commits before the next checkpoint.
  so.init = {"PRAGMA foreign_keys = ON", "PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL"};
  // Zero or a negative count still gives one connection.
  int n = std::max(1, opts.connections);
  // Connections stay open for the life of the process.
  so.pool = sqldb::PoolOptions{.max_open = n, .max_idle = n};
  auto pool = sqldb::OpenSQLite(so);
  if (!pool) return WrapErr(pool.error(), "open sqlite");

  // make_shared cannot reach the private constructor. Begin calls shared_from_this, so a DB must
  // be owned by a shared_ptr.
  DBPtr db(new DB(path, std::move(*pool)));
  if (auto s = db->Migrate(); !s) {
    db->Close();
    return std::unexpected(s.error());
  }
  return db;
}

Tx::State* DB::ThreadTx() const {
  // Other threads leave before touching tx_state_, which is a plain pointer. The default id that
  // Finish stores equals no running thread's, so nobody matches between transactions.
  if (tx_thread_.load(std::memory_order_acquire) != std::this_thread::get_id()) return nullptr;
  return tx_state_;
}

Status WriterLock::Acquire(const ContextPtr& ctx) {
  std::unique_lock lock(mu_);
  // Wait in short slices so a cancel or deadline ends the wait.
  constexpr auto kSlice = std::chrono::milliseconds(20);
  // A free lock is granted without a look at the context. Waiters have no queue: whichever thread
  // gets mu_ first after a release takes the lock.
  while (held_) {
    if (auto e = ctx->Err()) return std::unexpected(*e);
    if (ctx->Deadline() && ctx->Remaining() <= Context::Clock::duration::zero()) {
      return std::unexpected(DeadlineError());
    }
    cv_.wait_for(lock, std::min<Context::Clock::duration>(kSlice, ctx->Remaining()));
  }
  held_ = true;
  return {};
}

void WriterLock::Release() {
  {
    std::lock_guard lock(mu_);
    held_ = false;
  }
  cv_.notify_one();
}

Result<WriterGuard> DB::LockWriter(const ContextPtr& ctx) {
  if (auto s = writer_.Acquire(ctx); !s) return std::unexpected(s.error());
  return WriterGuard(&writer_);
}

Result<sqldb::ExecResult> DB::Exec(const ContextPtr& ctx, std::string_view sql, const sqldb::Args& args) {
  if (Tx::State* st = ThreadTx()) return st->tx->Exec(ctx, sql, args);
  auto lock = LockWriter(ctx);
  if (!lock) return std::unexpected(lock.error());
  return pool_->Exec(ctx, sql, args);
}

Result<sqldb::Rows> DB::Query(const ContextPtr& ctx, std::string_view sql, const sqldb::Args& args) {
  if (Tx::State* st = ThreadTx()) return st->tx->Query(ctx, sql, args);
  // Takes no writer lock; in WAL mode a reader sees the last committed state while a writer works.
  return pool_->Query(ctx, sql, args);
}

Result<Table> DB::QueryAll(const ContextPtr& ctx, std::string_view sql, const sqldb::Args& args) {
  return ReadAll(Query(ctx, sql, args));
}

Result<Row> DB::QueryRow(const ContextPtr& ctx, std::string_view sql, const sqldb::Args& args) {
  return FirstRow(QueryAll(ctx, sql, args));
}

Result<Tx> DB::Begin(const ContextPtr& ctx) {
  if (ThreadTx() != nullptr) {
    // The writer lock is ours already: waiting for it again would never end.
    return Fail(ErrorCode::kInternal, "store: a transaction is already open on this thread");
  }
  // The lock comes before the connection, so waiting writers do not use up the pool that readers
  // need. When pool_->Begin fails, the guard lets the next writer in.
  auto lock = LockWriter(ctx);
  if (!lock) return std::unexpected(lock.error());
  auto tx = pool_->Begin(ctx);
  if (!tx) return std::unexpected(tx.error());
  auto st = std::make_unique<Tx::State>();
  st->db = shared_from_this();
  st->lock = std::move(*lock);
  st->tx.emplace(std::move(*tx));
  // Registered last, once the transaction is open; from here on this thread's store calls run
  // inside it.
  tx_state_ = st.get();
  tx_thread_.store(std::this_thread::get_id(), std::memory_order_release);
  return Tx(std::move(st));
}

Result<bool> DB::HasAdmin(const ContextPtr& ctx) {
  auto row = QueryRow(ctx, "SELECT COUNT(*) FROM users");
  if (!row) return std::unexpected(row.error());
  return !row->empty() && (*row)[0].Int() > 0;
}

void DB::Close() {
  if (pool_) pool_->Close();
}

bool DB::closed() const { return !pool_ || pool_->closed(); }

}  // namespace korvane::store
