/*
 * Runs SQL text on SQLite connections for a pool and keeps compiled statements cached per
 * connection. OpenSQLite gives the pool a connector that opens connections. Query and Exec walk
 * the text statement by statement: Take compiles or reuses, Bind attaches arguments, SQLite steps,
 * and Put gives the statement back. Query leaves its last statement with a rows object, which
 * holds it until Close. While a call runs, an ended context can stop it through the interrupter,
 * the progress handler or the busy handler. Rows and statement objects keep a raw pointer to their
 * connection, so they must not outlive it.
 */
#include "sqldb/sqlite.hpp"

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace korvane::sqldb {
namespace {

// Must run before SQLite initialises itself, hence also at static-init time.
const bool kUrisOff = [] {
  // Works during static initialisation because the once_flag inside the function is
  // constant-initialised, whatever order the other globals are set up in.
  DisableSQLiteURIs();
  return true;
}();

constexpr size_t kStmtCacheSize = 64;
constexpr int kProgressOps = 1000;

ErrorCode KindOf(int ext) {
  switch (ext) {
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY: return ErrorCode::kAlreadyExists;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ErrorCode::kUnavailable;
    default: break;
  }
  // Extended codes keep the primary code in the low byte: SQLITE_CONSTRAINT_NOTNULL is 1299, and
  // 1299 & 0xff is 19, SQLITE_CONSTRAINT. The exact UNIQUE and PRIMARY KEY codes must be matched
  // first, since they share that low byte.
  if ((ext & 0xff) == SQLITE_CONSTRAINT) return ErrorCode::kInvalidArgument;
  if ((ext & 0xff) == SQLITE_BUSY || (ext & 0xff) == SQLITE_LOCKED) return ErrorCode::kUnavailable;
  return ErrorCode::kUnknown;
}

// Lets a context's end interrupt whatever this connection runs, from any
// thread, and never after the connection is gone or has moved on to
// another call (the generation check).
struct Interrupter {
  // Guards both db and gen. A callback holds it across sqlite3_interrupt, so the connection cannot
  // be closed in the middle of that call.
  std::mutex mu;
  sqlite3* db = nullptr;
  uint64_t gen = 0;
};

// Ties one call on a connection to its context. Arming takes a new generation and disarming moves
// past it: if gen is 4, arming makes it 5 and the callback remembers 5; after Disarm it is 6, so a
// late callback finds 6 and does nothing.
class Armed {
 public:
  Armed() = default;
  Armed(std::shared_ptr<Interrupter> it, const ContextPtr& ctx) : it_(std::move(it)) {
    uint64_t g;
    {
      // The lock ends with this block, before OnDone is called, because the callback takes the
      // same mutex and would deadlock if it ran from inside OnDone.
      std::lock_guard lock(it_->mu);
      g = ++it_->gen;
    }
    // Background never ends: nothing to register (and no shared lock to take).
    if (ctx == Context::Background()) return;
    // The callback captures its own shared_ptr, so the Interrupter outlives the connection if a
    // callback is still pending. It then finds db null and leaves SQLite alone.
    reg_ = ctx->OnDone([it = it_, g] {
      std::lock_guard lock(it->mu);
      if (it->db && it->gen == g) sqlite3_interrupt(it->db);
    });
  }
  // Moving empties the source's it_, so destroying the source does not advance the generation and
  // cancel the new owner's arming.
  Armed(Armed&&) = default;
  Armed& operator=(Armed&& o) noexcept {
    Disarm();
    it_ = std::move(o.it_);
    reg_ = std::move(o.reg_);
    return *this;
  }
  ~Armed() { Disarm(); }
  void Disarm() {
    // The registration is dropped before the mutex is taken, so this thread does not hold mu while
    // it calls into the context.
    reg_.Reset();
    if (it_) {
      std::lock_guard lock(it_->mu);
      ++it_->gen;
    }
    it_.reset();
  }

 private:
  std::shared_ptr<Interrupter> it_;
  Context::Registration reg_;
};

// Decides whether the text left after a statement holds another one. " ; -- done" is blank; "
// SELECT 2" is not, and neither is a lone '-' or '/'.
bool OnlyBlank(const char* p, const char* end) {
  // Whitespace, ';' and comments only.
  while (p < end) {
    if (*p == ';' || *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') {
      ++p;
    } else if (p + 1 < end && p[0] == '-' && p[1] == '-') {
      while (p < end && *p != '\n') ++p;
    } else if (p + 1 < end && p[0] == '/' && p[1] == '*') {
      const char* q = p + 2;
      while (q + 1 < end && !(q[0] == '*' && q[1] == '/')) ++q;
      p = q + 1 < end ? q + 2 : end;
    } else {
      return false;
    }
  }
  return true;
}

class SQLiteConn;

// A result set over a statement on which Query has already made the first step. It owns that
// statement until Close gives it back to the connection.
class SQLiteRows final : public DriverRows {
 public:
  SQLiteRows(SQLiteConn* conn, sqlite3_stmt* stmt, std::string key, ContextPtr ctx, Armed armed, bool has_row);
  ~SQLiteRows() override { (void)Close(); }
  const std::vector<Column>& Columns() const override { return cols_; }
  Result<bool> Next() override;
  Cell Get(int i) const override;
  Status Close() override;

 private:
  SQLiteConn* conn_;
  sqlite3_stmt* stmt_;
  std::string key_;
  // Keeps the context alive for as long as Next needs it, since the connection itself holds just a
  // raw pointer.
  ContextPtr ctx_;
  // Taken over from Query, so the context's end can still interrupt steps made by later Next
  // calls.
  Armed armed_;
  std::vector<Column> cols_;
  bool first_ = true;
  bool has_row_;
  // True once the statement has no more rows or has failed. Next then stops stepping and Get
  // returns a default cell.
  bool finished_;
};

// Holds the text, not a compiled handle. Query and Exec go back through the connection's cache, so
// eviction of the compiled form costs a recompile and leaves this object usable.
class SQLiteStmt final : public DriverStmt {
 public:
  SQLiteStmt(SQLiteConn* conn, std::string sql, int n) : conn_(conn), sql_(std::move(sql)), n_(n) {}
  int NumInput() const override { return n_; }
  Result<std::unique_ptr<DriverRows>> Query(const ContextPtr& ctx, std::span<const Arg> args) override;
  Result<ExecResult> Exec(const ContextPtr& ctx, std::span<const Arg> args) override;

 private:
  SQLiteConn* conn_;
  std::string sql_;
  int n_;
};

class SQLiteConn final : public DriverConn {
 public:
  SQLiteConn(sqlite3* db, std::chrono::milliseconds busy, std::function<Status(std::string_view)> check_attach = {})
      : db_(db), busy_(busy), intr_(std::make_shared<Interrupter>()), check_attach_(std::move(check_attach)) {
    // No lock is needed yet: nothing else can hold the Interrupter while the constructor runs.
    intr_->db = db;
    sqlite3_extended_result_codes(db_, 1);
    // SQLite keeps this pointer as the handlers' argument, so the object must stay at one address
    // until the database is closed.
    sqlite3_busy_handler(db_, &SQLiteConn::BusyHandler, this);
    sqlite3_progress_handler(db_, kProgressOps, &SQLiteConn::Progress, this);
    if (check_attach_) sqlite3_set_authorizer(db_, &SQLiteConn::Authorize, this);
  }
  ~SQLiteConn() override {
    {
      // Clearing db under the mutex comes before the close: a callback already running finishes
      // first, and a later one sees null.
      std::lock_guard lock(intr_->mu);
      intr_->db = nullptr;
    }
    for (auto& [sql, st] : lru_) sqlite3_finalize(st);
    lru_.clear();
    index_.clear();
    // The cached statements are finalised above because sqlite3_close_v2 puts off the real close
    // while statements on the handle remain.
    sqlite3_close_v2(db_);
  }

  Driver driver() const override { return Driver::kSQLite; }
  sqlite3* db() const { return db_; }

  // Prepares the statements of `sql` one after the other and binds each its
  // share of `args`. `run(key, stmt, last, args_used)` then owns the statement
  // (null for a piece with none, such as a comment) and answers whether to go on.
  template <class Run>
  Status EachStatement(std::string_view sql, std::span<const Arg> args, Run&& run) {
    // Example: "INSERT INTO t VALUES (?, ?); SELECT ?" with three arguments. The first round binds
    // args[0, 2) and sets used to 2; the second binds args[2, 3), is the last, and finds the count
    // exact.
    std::string_view rest = sql;
    size_t used = 0;
    for (;;) {
      std::string key;
      const char* tail = nullptr;
      auto st = Take(rest, &key, &tail);
      if (!st) return std::unexpected(st.error());
      sqlite3_stmt* stmt = *st;
      std::string_view after = tail ? std::string_view(tail, rest.data() + rest.size() - tail) : std::string_view();
      bool last = !tail;  // Take leaves it null when only blanks follow
      if (stmt) {
        int n = sqlite3_bind_parameter_count(stmt);
        if (auto b = Bind(stmt, args, used, n, last); !b) {
          // run has not been given the statement yet, so it is returned here.
          Put(key, stmt);
          return std::unexpected(b.error());
        }
        used += n;
      }
      Result<bool> more = run(key, stmt, last, used);
      if (!more) return std::unexpected(more.error());
      if (!*more || last) return {};
      rest = after;
    }
  }

  // Steps `stmt` to its end; its error (the statement returned) when it fails.
  Status Drain(const std::string& key, sqlite3_stmt* stmt, int rc, const Context* ctx) {
    while (rc == SQLITE_ROW) rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE) {
      // The error is read before Put, whose reset and finalise calls can replace the code and
      // message kept on the connection. On success the caller still owns the statement.
      auto e = Err(rc, ctx);
      Put(key, stmt);
      return std::unexpected(e);
    }
    return {};
  }

  Result<std::unique_ptr<DriverRows>> Query(const ContextPtr& ctx, std::string_view sql,
                                            std::span<const Arg> args) override {
    if (auto st = ctx->Check(); !st) return std::unexpected(st.error());
    // Armed before the first step, so a context that ends while that step runs can interrupt it.
    Armed armed(intr_, ctx);
    Current cur(this, ctx.get());
    std::unique_ptr<DriverRows> rows;
    auto st = EachStatement(sql, args, [&](std::string& key, sqlite3_stmt* stmt, bool last, size_t) -> Result<bool> {
      // No statement at the last piece means that the text was blank as a whole, such as a lone
      // comment. Query has no rows to give for it, while Exec accepts it.
      if (!stmt) {
        if (last) return std::unexpected(Error(ErrorCode::kInvalidArgument, "sql: empty statement"));
        return true;
      }
      // The first step happens here so that execution errors come out of Query itself. Whether it
      // found a row is passed on, and the first Next reports that without stepping again.
      int rc = sqlite3_step(stmt);
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        auto e = Err(rc, ctx.get());
        Put(key, stmt);
        return std::unexpected(e);
      }
      if (last) {
        // The key, the statement and the arming move into the rows object together. Current does
        // not: it ends with this call, and Next sets it again around its own step.
        rows.reset(new SQLiteRows(this, stmt, std::move(key), ctx, std::move(armed), rc == SQLITE_ROW));
        return false;
      }
      // Earlier statements of a multi-statement text run for their effects.
      if (auto d = Drain(key, stmt, rc, ctx.get()); !d) return std::unexpected(d.error());
      Put(key, stmt);
      return true;
    });
    if (!st) return std::unexpected(st.error());
    return rows;
  }

  Result<ExecResult> Exec(const ContextPtr& ctx, std::string_view sql, std::span<const Arg> args) override {
    if (auto st = ctx->Check(); !st) return std::unexpected(st.error());
    Armed armed(intr_, ctx);
    Current cur(this, ctx.get());
    ExecResult res;
    auto st = EachStatement(sql, args,
                            [&](const std::string& key, sqlite3_stmt* stmt, bool last, size_t used) -> Result<bool> {
                              if (!stmt) {
                                // Bind never runs for a blank text, so surplus arguments have to
                                // be caught here. One argument for a lone comment gives "expected
                                // 0 arguments, got 1".
                                if (last && used < args.size())
                                  return std::unexpected(ArgCountError(used, args.size()));
                                return true;
                              }
                              if (auto d = Drain(key, stmt, sqlite3_step(stmt), ctx.get()); !d)
                                return std::unexpected(d.error());
                              // Overwritten after each statement, so a multi-statement text
                              // reports the values SQLite shows after its last one.
                              res.rows_affected = sqlite3_changes64(db_);
                              res.last_insert_id = sqlite3_last_insert_rowid(db_);
                              Put(key, stmt);
                              return true;
                            });
    if (!st) return std::unexpected(st.error());
    return res;
  }

  Result<std::unique_ptr<DriverStmt>> Prepare(const ContextPtr& ctx, std::string_view sql) override {
    if (auto st = ctx->Check(); !st) return std::unexpected(st.error());
    std::string key;
    const char* tail = nullptr;
    // Compiles now so that syntax errors show here and the parameters can be counted. Put then
    // leaves a single-statement text in the cache, ready for the first Query or Exec.
    auto st = Take(sql, &key, &tail);
    if (!st) return std::unexpected(st.error());
    if (!*st) return std::unexpected(Error(ErrorCode::kInvalidArgument, "sql: empty statement"));
    int n = sqlite3_bind_parameter_count(*st);
    Put(key, *st);
    return std::unique_ptr<DriverStmt>(new SQLiteStmt(this, std::string(sql), n));
  }

  Status Ping(const ContextPtr& ctx) override {
    auto r = Exec(ctx, "SELECT 1", {});
    if (!r) return std::unexpected(r.error());
    return {};
  }

  Status Begin(const ContextPtr& ctx, const TxOptions& opts) override {
    // A writer takes the write lock up front so two transactions never
    // deadlock upgrading their read locks.
    auto r = Exec(ctx, opts.read_only ? "BEGIN" : "BEGIN IMMEDIATE", {});
    if (!r) return std::unexpected(r.error());
    return {};
  }
  Status Commit(const ContextPtr& ctx) override {
    auto r = Exec(ctx, "COMMIT", {});
    if (!r) {
      // A failed COMMIT leaves the transaction open: end it.
      if (!sqlite3_get_autocommit(db_)) (void)Exec(Context::Background(), "ROLLBACK", {});
      return std::unexpected(r.error());
    }
    return {};
  }
  Status Rollback(const ContextPtr& ctx) override {
    if (sqlite3_get_autocommit(db_)) return {};  // already ended (e.g. by an interrupted statement)
    auto r = Exec(ctx, "ROLLBACK", {});
    if (!r) return std::unexpected(r.error());
    return {};
  }
  bool Healthy() const override { return !bad_; }
  void MarkBad() override { bad_ = true; }
  Status ResetSession(const ContextPtr& ctx) override {
    // A connection that comes back with a transaction open (a lone BEGIN)
    // would hold the write lock for the next user.
    if (!sqlite3_get_autocommit(db_)) {
      auto r = Exec(Context::WithTimeout(ctx, std::chrono::seconds(10)), "ROLLBACK", {});
      if (!r) return std::unexpected(r.error());
    }
    return {};
  }

  // --- used by rows and statements ---

  Error Err(int rc, const Context* ctx) const {
    if (ctx) {
      if (auto e = ctx->Err(); e && (rc == SQLITE_INTERRUPT || (rc & 0xff) == SQLITE_BUSY || rc == SQLITE_ABORT))
        return *e;
      if (rc == SQLITE_INTERRUPT) {
        if (auto e = ctx->Err()) return *e;
      }
    }
    int ext = sqlite3_extended_errcode(db_);
    const char* msg = sqlite3_errmsg(db_);
    // The connection may have no failure recorded for this call; the code passed in is then the
    // better source.
    if (ext == SQLITE_OK || ext == SQLITE_ROW || ext == SQLITE_DONE) ext = rc;
    // An ATTACH the check refused says why, not just "not authorized".
    if ((ext & 0xff) == SQLITE_AUTH && refused_) return Error(*refused_).WithNative(ext);
    return Error(KindOf(ext), msg && *msg ? msg : sqlite3_errstr(rc)).WithNative(ext);
  }

  static Error ArgCountError(size_t want, size_t got) {
    return Error(ErrorCode::kInvalidArgument,
                 "sql: expected " + std::to_string(want) + " arguments, got " + std::to_string(got));
  }

  /// Binds args[from, from+n); for the last statement all args must be used.
  Status Bind(sqlite3_stmt* stmt, std::span<const Arg> args, size_t from, int n, bool last) {
    // With from 2 and n 1, three arguments fit. A fourth is an error if this is the last
    // statement; otherwise it is left for the next one.
    if (from + n > args.size() || (last && from + n != args.size()))
      return std::unexpected(ArgCountError(last ? from + n : from + n, args.size()));
    for (int i = 0; i < n; ++i) {
      const Arg& a = args[from + i];
      int rc = std::visit(
          [&](const auto& v) -> int {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
              // SQLite numbers parameters from 1, hence i + 1.
              return sqlite3_bind_null(stmt, i + 1);
            } else if constexpr (std::is_same_v<T, bool>) {
              return sqlite3_bind_int64(stmt, i + 1, v ? 1 : 0);
            } else if constexpr (std::is_same_v<T, int64_t>) {
              return sqlite3_bind_int64(stmt, i + 1, v);
            } else if constexpr (std::is_same_v<T, uint64_t>) {
              if (v <= static_cast<uint64_t>(INT64_MAX))
                return sqlite3_bind_int64(stmt, i + 1, static_cast<int64_t>(v));
              std::string s = std::to_string(v);  // beyond SQLite's integers: keep it exact as text
              // s dies on return, so SQLITE_TRANSIENT makes SQLite take its own copy. The string
              // and blob cases do the same, because rows may go on stepping after the caller's
              // arguments are gone.
              return sqlite3_bind_text64(stmt, i + 1, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            } else if constexpr (std::is_same_v<T, double>) {
              return sqlite3_bind_double(stmt, i + 1, v);
            } else if constexpr (std::is_same_v<T, std::string>) {
              return sqlite3_bind_text64(stmt, i + 1, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            } else {
              // A null pointer would bind SQL NULL. The address of this byte with length 0 binds
              // an empty blob instead.
              static const char kEmpty = 0;
              return sqlite3_bind_blob64(stmt, i + 1, v.data.empty() ? &kEmpty : v.data.data(), v.data.size(),
                                         SQLITE_TRANSIENT);
            }
          },
          a.value());
      if (rc != SQLITE_OK) return std::unexpected(Err(rc, nullptr));
    }
    return {};
  }

  /// A prepared statement for the first statement of `sql`, from the cache
  /// when the text is one statement. `*tail` gets the rest (nullptr if none).
  Result<sqlite3_stmt*> Take(std::string_view sql, std::string* key, const char** tail) {
    auto it = index_.find(sql);
    if (it != index_.end()) {
      // A cached statement leaves the cache while in use, so two users of the same text never
      // share a handle; the second one compiles its own. Put brings it back.
      sqlite3_stmt* st = it->second->second;
      *key = std::move(it->second->first);
      lru_.erase(it->second);
      index_.erase(it);
      *tail = nullptr;
      return st;
    }
    sqlite3_stmt* st = nullptr;
    const char* t = nullptr;
    // Both are cleared before compiling because Authorize runs inside sqlite3_prepare_v3 and sets
    // them for this statement.
    attached_ = false;
    refused_.reset();
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, &t);
    if (rc != SQLITE_OK) {
      auto e = Err(rc, current_);
      sqlite3_finalize(st);
      return std::unexpected(e);
    }
    const char* end = sql.data() + sql.size();
    // "SELECT 1; -- done" leaves a blank tail, so the entire text becomes the key. "SELECT 1;
    // SELECT 2" leaves " SELECT 2": the first part gets no key, and the second is later taken as a
    // text of its own and cached under it.
    if (!t || OnlyBlank(t, end)) {
      *tail = nullptr;
      // An ATTACH is checked again each time it runs: its file may change.
      if (attached_) key->clear();
      else key->assign(sql);
    } else {
      *tail = t;
      key->clear();  // part of a multi-statement text: not cached
    }
    return st;
  }

  /// Gives a statement back: cached when it has a key, else finalised.
  void Put(const std::string& key, sqlite3_stmt* st) {
    if (!st) return;
    // Reset ends the execution and lets go of the locks it held; clearing the bindings frees the
    // argument copies.
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    // The key is already present when the same text was in use twice and the other handle came
    // back first. One copy is enough.
    if (key.empty() || index_.count(key)) {
      sqlite3_finalize(st);
      return;
    }
    lru_.emplace_front(key, st);
    index_[key] = lru_.begin();
    // The 65th entry pushes out the one at the back, which was returned longest ago. The index
    // entry goes before pop_back, because its key is read from that list node.
    if (lru_.size() > kStmtCacheSize) {
      sqlite3_finalize(lru_.back().second);
      index_.erase(lru_.back().first);
      lru_.pop_back();
    }
  }

  /// Sets the context the progress and busy handlers look at, for a scope.
  class Current {
   public:
    // Remembers the previous context so that scopes can nest, and clears the wait clock so that an
    // earlier call's lock wait does not count against this one.
    Current(SQLiteConn* c, const Context* ctx) : c_(c), prev_(c->current_) {
      c_->current_ = ctx;
      c_->busy_since_.reset();
    }
    ~Current() { c_->current_ = prev_; }

   private:
    SQLiteConn* c_;
    const Context* prev_;
  };

 private:
  // SQLite calls this about every kProgressOps virtual machine steps. A nonzero answer stops the
  // statement with SQLITE_INTERRUPT, which Err turns into the context's error.
  static int Progress(void* p) {
    auto* self = static_cast<SQLiteConn*>(p);
    return self->current_ && self->current_->Done() ? 1 : 0;
  }
  // Returning 0 gives up and the statement fails with SQLITE_BUSY; returning 1 tries the lock
  // again. count is the number of earlier calls for the same lock, so 0 starts the clock.
  static int BusyHandler(void* p, int count) {
    auto* self = static_cast<SQLiteConn*>(p);
    if (self->current_ && self->current_->Done()) return 0;
    auto now = std::chrono::steady_clock::now();
    if (count == 0 || !self->busy_since_) self->busy_since_ = now;
    // Measured in elapsed time, not in number of tries. A timeout of 0 gives up on the first call,
    // because 0 >= 0.
    if (now - *self->busy_since_ >= self->busy_) return 0;
    // The first ten waits are 1 ms, for locks that clear quickly; later ones are 5 ms.
    auto step = std::chrono::milliseconds(count < 10 ? 1 : 5);
    if (self->current_) self->current_->WaitFor(step);
    else std::this_thread::sleep_for(step);
    return 1;
  }

  // Checks every ATTACH's file (also the one VACUUM INTO writes); an
  // attached file leaves the connection unfit to share.
  static int Authorize(void* p, int action, const char* file, const char*, const char*, const char*) {
    if (action != SQLITE_ATTACH) return SQLITE_OK;
    auto* self = static_cast<SQLiteConn*>(p);
    // Both flags are set before the check, so even a refused ATTACH makes Healthy return false.
    // The authorizer is installed only when check_attach_ is set, so calling it below needs no
    // test.
    self->attached_ = true;
    self->bad_ = true;
    if (file == nullptr) {
      self->refused_ = Error(ErrorCode::kPermissionDenied, "ATTACH takes its file name as a string literal only");
      return SQLITE_DENY;
    }
    if (auto st = self->check_attach_(file); !st) {
      self->refused_ = st.error();
      return SQLITE_DENY;
    }
    return SQLITE_OK;
  }

  sqlite3* db_;
  std::chrono::milliseconds busy_;
  // Shared with the context callbacks, which may still hold it after this connection is destroyed.
  std::shared_ptr<Interrupter> intr_;
  std::function<Status(std::string_view)> check_attach_;
  bool attached_ = false;         // the statement being prepared attaches a file
  std::optional<Error> refused_;  // why the last ATTACH was refused
  bool bad_ = false;
  // Borrowed, and set only through Current, which puts the old value back when its scope ends.
  const Context* current_ = nullptr;
  std::optional<std::chrono::steady_clock::time_point> busy_since_;
  // Idle statements, most recently returned first. Those in use are not in here, so the destructor
  // finalises just the idle ones.
  std::list<std::pair<std::string, sqlite3_stmt*>> lru_;
  // Transparent, so a lookup by the query text needs no copy of it.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  // Points into lru_. List iterators stay valid while other entries come and go, so the two change
  // together just for the entry concerned.
  std::unordered_map<std::string, std::list<std::pair<std::string, sqlite3_stmt*>>::iterator, TextHash, std::equal_to<>>
      index_;

  friend class SQLiteRows;
};

SQLiteRows::SQLiteRows(SQLiteConn* conn, sqlite3_stmt* stmt, std::string key, ContextPtr ctx, Armed armed, bool has_row)
    : conn_(conn),
      stmt_(stmt),
      key_(std::move(key)),
      ctx_(std::move(ctx)),
      armed_(std::move(armed)),
      has_row_(has_row),
      finished_(!has_row) {
  int n = sqlite3_column_count(stmt_);
  cols_.resize(n);
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(stmt_, i);
    // SQLite gives null for an expression such as count(*), which has no declared type or source
    // table; those fields become empty strings.
    const char* decl = sqlite3_column_decltype(stmt_, i);
    cols_[i].name = name ? name : "";
    cols_[i].type_name = decl ? decl : "";
    const char* table = sqlite3_column_table_name(stmt_, i);
    cols_[i].table = table ? table : "";
  }
}

Result<bool> SQLiteRows::Next() {
  if (!stmt_) return false;
  if (first_) {
    first_ = false;
    return has_row_;
  }
  // Without this stop, another step after the end would make SQLite reset the statement and run it
  // again, repeating the effects of, say, an INSERT with RETURNING.
  if (finished_) return false;
  // A context error here does not mark the rows finished; the statement stays held until Close.
  if (auto st = ctx_->Check(); !st) return std::unexpected(st.error());
  SQLiteConn::Current cur(conn_, ctx_.get());
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  finished_ = true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(conn_->Err(rc, ctx_.get()));
}

// The index counts from 0 and is not checked. Text and blob cells are views into SQLite's memory,
// valid until the next step or Close, so copy what must last longer.
Cell SQLiteRows::Get(int i) const {
  Cell c;
  if (!stmt_ || finished_) return c;
  switch (sqlite3_column_type(stmt_, i)) {
    case SQLITE_INTEGER:
      c.kind = Kind::kInt;
      c.i = sqlite3_column_int64(stmt_, i);
      break;
    case SQLITE_FLOAT:
      c.kind = Kind::kDouble;
      c.d = sqlite3_column_double(stmt_, i);
      break;
    case SQLITE_TEXT: {
      c.kind = Kind::kText;
      // sqlite3_column_text comes before sqlite3_column_bytes because it may convert the value,
      // and the length must describe the converted text.
      auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
      int n = sqlite3_column_bytes(stmt_, i);
      c.bytes = std::string_view(p ? p : "", p ? n : 0);
      break;
    }
    case SQLITE_BLOB: {
      c.kind = Kind::kBlob;
      auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
      int n = sqlite3_column_bytes(stmt_, i);
      // SQLite returns null for a zero-length blob; the view is then empty but still has a
      // non-null pointer.
      c.bytes = std::string_view(p ? p : "", p ? n : 0);
      break;
    }
    default: break;
  }
  return c;
}

// Can be called again, as the destructor does: the null stmt_ makes the second call do nothing.
// Disarming keeps this context from interrupting the connection's next user.
Status SQLiteRows::Close() {
  if (!stmt_) return {};
  conn_->Put(key_, stmt_);
  stmt_ = nullptr;
  armed_.Disarm();
  return {};
}

Result<std::unique_ptr<DriverRows>> SQLiteStmt::Query(const ContextPtr& ctx, std::span<const Arg> args) {
  return conn_->Query(ctx, sql_, args);
}
Result<ExecResult> SQLiteStmt::Exec(const ContextPtr& ctx, std::span<const Arg> args) {
  return conn_->Exec(ctx, sql_, args);
}

class SQLiteConnector final : public Connector {
 public:
  explicit SQLiteConnector(SQLiteOptions opts) : opts_(std::move(opts)) {}
  Driver driver() const override { return Driver::kSQLite; }

  Result<std::unique_ptr<DriverConn>> Connect(const ContextPtr& ctx) override {
    if (auto st = ctx->Check(); !st) return std::unexpected(st.error());
    // A changed copy is opened, while check_file still sees the name as configured: "file:a.db"
    // opens as "./file:a.db".
    std::string path = opts_.path;
    // Even with URI names off, never let a relative "file:" name be read as one.
    if (path.rfind("file:", 0) == 0) path = "./" + path;
    // SQLite's own connection mutex is off, so one thread at a time may use the connection.
    // sqlite3_interrupt is the exception, and it is what the Interrupter calls from other threads.
    int flags = SQLITE_OPEN_NOMUTEX;
    if (opts_.read_only) flags |= SQLITE_OPEN_READONLY;
    else flags |= SQLITE_OPEN_READWRITE | (opts_.create ? SQLITE_OPEN_CREATE : 0);
    // Checked before opening, since with the create flag the open could already make a refused
    // file.
    if (opts_.check_file) {
      if (auto st = opts_.check_file(opts_.path); !st) return std::unexpected(st.error());
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
      // A failed open usually still yields a handle, which holds the message and has to be closed.
      // It is null when SQLite could not allocate one, and sqlite3_errstr then supplies the text.
      std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
      sqlite3_close_v2(db);
      return std::unexpected(Error(ErrorCode::kUnavailable, msg).WithNative(rc));
    }
    // From here on conn owns the handle, so the early returns below close it.
    auto conn = std::make_unique<SQLiteConn>(db, opts_.busy_timeout, opts_.check_attach);
    if (opts_.check_file) {
      // Again now that the file is open: the name may have been swapped.
      if (auto st = opts_.check_file(opts_.path); !st) return std::unexpected(st.error());
    }
    // Run in order, and the first failure drops the connection. The attach check is already
    // installed, so it applies to these statements too.
    for (const auto& s : opts_.init) {
      auto r = conn->Exec(ctx, s, {});
      if (!r) return std::unexpected(r.error());
    }
    return std::unique_ptr<DriverConn>(std::move(conn));
  }

 private:
  SQLiteOptions opts_;
};

}  // namespace

void DisableSQLiteURIs() {
  static std::once_flag once;
  // SQLite accepts this setting only before it is initialised, so code that opens databases
  // directly has to call this function first. Repeated calls do nothing.
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_URI, 0); });
}

Result<PoolPtr> OpenSQLite(const SQLiteOptions& opts, bool connect_now) {
  (void)kUrisOff;
  // Covers a caller that runs during static initialisation, before the initialiser of kUrisOff in
  // this file.
  DisableSQLiteURIs();
  if (opts.path.empty()) return Fail(ErrorCode::kInvalidArgument, "sqlite: empty database path");
  auto pool = Pool::Create(std::make_unique<SQLiteConnector>(opts), opts.pool);
  if (connect_now) {
    // Opening the file and running the init statements share one limit of 30 seconds. On failure
    // the pool is closed before the error is returned.
    auto c = pool->Acquire(Context::WithTimeout(Context::Background(), std::chrono::seconds(30)));
    if (!c) {
      pool->Close();
      return std::unexpected(c.error());
    }
  }
  return pool;
}

sqlite3* SQLiteHandle(const Conn& conn) {
  // SQLiteConn is the class here that reports kSQLite, and the static_cast relies on that tag. The
  // connection keeps ownership of the handle, so callers must not close it.
  if (conn.driver() && conn.driver()->driver() == Driver::kSQLite) return static_cast<SQLiteConn*>(conn.driver())->db();
  return nullptr;
}

}  // namespace korvane::sqldb
