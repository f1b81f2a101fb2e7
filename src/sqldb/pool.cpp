/*
 * Leases driver connections from a bounded pool and runs queries, statements and transactions on
 * them. Pool::Acquire reuses an idle connection, dials a new one or waits, then wraps the result
 * in a Conn around a shared Lease. Rows and Stmt copy that Lease, so the connection goes back
 * through Pool::Release when the last holder lets go, not when the Conn closes. Release resets the
 * session, then keeps the connection idle or closes it. Counters, idle list and creation times are
 * guarded by mu_; dialing, resetting and closing happen outside it.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "sqldb/sqldb.hpp"

namespace korvane::sqldb {

Error ClosedError() { return Error(ErrorCode::kUnavailable, "sql: database is closed"); }
// SQLSTATE 02000 is SQL's own "no data".
Error NoRowsError() { return Error(ErrorCode::kNotFound, "sql: no rows in result set").WithNative(0, "02000"); }
// Both the code and the SQLSTATE must match, so another kNotFound error is not mistaken for an
// empty result.
bool IsNoRows(const Error& e) { return e.Is(ErrorCode::kNotFound) && e.sqlstate() == "02000"; }

namespace {

std::span<const Arg> Span(const Args& a) { return {a.data(), a.size()}; }

// NaN and infinities are handled first because to_chars would spell them "nan" and "inf". Other
// values get the shortest text that reads back to the same double, e.g. 0.1 gives "0.1".
std::string FormatDouble(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d);
  return ec == std::errc() ? std::string(buf, p) : std::string();
}

}  // namespace

// ---- Lease ----

struct Lease {
  // Keeps the pool alive while a connection is out, so Release() below never runs on a destroyed
  // pool.
  std::shared_ptr<Pool> pool;
  std::unique_ptr<DriverConn> conn;
  ~Lease() {
    if (!conn || !pool) return;
    bool bad = !conn->Healthy();
    pool->Release(std::move(conn), bad);
  }
};

// ---- Rows ----

Rows::Rows(Rows&& o) noexcept : rows_(std::move(o.rows_)), lease_(std::move(o.lease_)), done_(o.done_) {}

Rows& Rows::operator=(Rows&& o) noexcept {
  // Closing first ends the old result and gives up its lease before the new members move in; on
  // self-assignment that would destroy the very rows being kept.
  if (this != &o) {
    (void)Close();
    rows_ = std::move(o.rows_);
    lease_ = std::move(o.lease_);
    done_ = o.done_;
  }
  return *this;
}

// rows_ is declared before lease_, so plain member destruction would drop the lease first. Close()
// resets them in the order the driver needs.
Rows::~Rows() { (void)Close(); }

const std::vector<Column>& Rows::Columns() const {
  // Lets a closed or empty Rows still return a valid reference, with a column count of 0.
  static const std::vector<Column> kNone;
  return rows_ ? rows_->Columns() : kNone;
}

Result<bool> Rows::Next() {
  if (!rows_ || done_) return false;
  auto r = rows_->Next();
  if (!r) {
    auto err = r.error();
    (void)Close();
    return std::unexpected(err);
  }
  // The end of the last result set frees the connection at once.
  if (!*r && !rows_->HasNextResultSet()) {
    // An error from finishing the statement replaces the plain "no more rows" answer, so a late
    // failure is not lost.
    if (auto st = Close(); !st) return std::unexpected(st.error());
  }
  // A false here means another result set follows; the rows stay open so that NextResultSet() can
  // move to it.
  return r;
}

Cell Rows::Get(int i) const {
  if (!rows_ || i < 0 || i >= static_cast<int>(rows_->Columns().size())) return {};
  return rows_->Get(i);
}

// A uint64 above the int64 range wraps, so 18446744073709551615 reads as -1. Text is parsed from
// its first character up to the first one that does not fit: "42abc" gives 42, while " 42" gives 0
// because from_chars skips no spaces. Text too large for int64 leaves v at 0.
int64_t Rows::Int64(int i) const {
  Cell c = Get(i);
  switch (c.kind) {
    case Kind::kNull: return 0;
    case Kind::kInt: return c.i;
    case Kind::kUint: return static_cast<int64_t>(c.u);
    case Kind::kDouble: return static_cast<int64_t>(c.d);
    default: {
      int64_t v = 0;
      std::from_chars(c.bytes.data(), c.bytes.data() + c.bytes.size(), v);
      return v;
    }
  }
}

double Rows::Double(int i) const {
  Cell c = Get(i);
  switch (c.kind) {
    case Kind::kNull: return 0;
    case Kind::kInt: return static_cast<double>(c.i);
    case Kind::kUint: return static_cast<double>(c.u);
    case Kind::kDouble: return c.d;
    default: {
      // strtod needs a terminating NUL, which a string_view does not promise, hence the copy.
      std::string s(c.bytes);
      return std::strtod(s.c_str(), nullptr);
    }
  }
}

std::string Rows::String(int i) const {
  Cell c = Get(i);
  switch (c.kind) {
    case Kind::kNull: return {};
    case Kind::kInt: return std::to_string(c.i);
    case Kind::kUint: return std::to_string(c.u);
    case Kind::kDouble: return FormatDouble(c.d);
    default: return std::string(c.bytes);
  }
}

Result<bool> Rows::NextResultSet() {
  if (!rows_ || done_) return false;
  auto r = rows_->NextResultSet();
  if (!r) {
    auto err = r.error();
    (void)Close();
    return std::unexpected(err);
  }
  // Unlike Next(), a false result does not close the rows here; the caller or the destructor does.
  return r;
}

Status Rows::Close() {
  Status st;
  // done_ makes the driver's Close run at most once; a repeated call returns success.
  if (rows_ && !done_) st = rows_->Close();
  done_ = true;
  rows_.reset();  // before the connection it reads from
  lease_.reset();
  return st;
}

// ---- Stmt ----

Result<Rows> Stmt::Query(const ContextPtr& ctx, const Args& args) {
  if (!stmt_) return Fail(ErrorCode::kInternal, "sql: statement is closed");
  auto r = stmt_->Query(ctx, Span(args));
  if (!r) return std::unexpected(r.error());
  Rows rows;
  rows.rows_ = std::move(*r);
  // The rows take their own share of the lease, so the connection stays out of the pool even if
  // the Stmt and Conn go first.
  rows.lease_ = lease_;
  return rows;
}

Result<ExecResult> Stmt::Exec(const ContextPtr& ctx, const Args& args) {
  if (!stmt_) return Fail(ErrorCode::kInternal, "sql: statement is closed");
  return stmt_->Exec(ctx, Span(args));
}

// ---- Conn ----

Conn::Conn(std::shared_ptr<Pool> pool, std::unique_ptr<DriverConn> conn) : lease_(std::make_shared<Lease>()) {
  // The connection must already be counted in the pool's in_use_, because the end of this lease
  // subtracts it again.
  lease_->pool = std::move(pool);
  lease_->conn = std::move(conn);
}

Conn::~Conn() { Close(); }

DriverConn* Conn::driver() const { return lease_ ? lease_->conn.get() : nullptr; }

// The pool is asked first, then the connection itself. After Close() neither is there and the
// answer is kSQLite.
Driver Conn::kind() const {
  if (lease_ && lease_->pool) return lease_->pool->driver();
  return driver() ? driver()->driver() : Driver::kSQLite;
}

Result<Rows> Conn::Query(const ContextPtr& ctx, std::string_view sql, const Args& args) {
  if (!driver()) return Fail(ErrorCode::kInternal, "sql: connection is already closed");
  auto r = driver()->Query(ctx, sql, Span(args));
  if (!r) return std::unexpected(r.error());
  Rows rows;
  rows.rows_ = std::move(*r);
  rows.lease_ = lease_;
  return rows;
}

Result<ExecResult> Conn::Exec(const ContextPtr& ctx, std::string_view sql, const Args& args) {
  if (!driver()) return Fail(ErrorCode::kInternal, "sql: connection is already closed");
  return driver()->Exec(ctx, sql, Span(args));
}

Result<Stmt> Conn::Prepare(const ContextPtr& ctx, std::string_view sql) {
  if (!driver()) return Fail(ErrorCode::kInternal, "sql: connection is already closed");
  auto r = driver()->Prepare(ctx, sql);
  if (!r) return std::unexpected(r.error());
  return Stmt(lease_, std::move(*r));
}

Result<Tx> Conn::Begin(const ContextPtr& ctx, const TxOptions& opts) {
  if (!driver()) return Fail(ErrorCode::kInternal, "sql: connection is already closed");
  if (auto st = driver()->Begin(ctx, opts); !st) return std::unexpected(st.error());
  // The Tx keeps a bare pointer to this Conn, so the Conn must be neither moved nor destroyed
  // while the Tx is in use.
  return Tx(ctx, this, nullptr);
}

Status Conn::Ping(const ContextPtr& ctx) {
  if (!driver()) return Fail(ErrorCode::kInternal, "sql: connection is already closed");
  return driver()->Ping(ctx);
}

// Only marks the connection; it stays open until the lease ends and Release() sees it. After
// Close() this does nothing, so call it before.
void Conn::Discard() {
  if (driver()) driver()->MarkBad();
}

// Drops just this Conn's share. Open Rows or Stmts keep the connection leased, while further calls
// on this Conn fail as already closed.
void Conn::Close() { lease_.reset(); }

// ---- Tx ----

Tx::Tx(ContextPtr ctx, Conn* conn, std::unique_ptr<Conn> owned)
    : ctx_(std::move(ctx)), conn_(conn), owned_(std::move(owned)) {}

Tx::Tx(Tx&& o) noexcept
    : ctx_(std::move(o.ctx_)),
      conn_(o.conn_),
      owned_(std::move(o.owned_)),
      done_(o.done_),
      aborted_(std::move(o.aborted_)) {
  // conn_ stays valid in the new Tx because an owned Conn lives on the heap and does not move with
  // it. Marking the source done keeps its destructor from rolling back the transaction that was
  // handed over.
  o.conn_ = nullptr;
  o.done_ = true;
}

Tx::~Tx() {
  if (!done_) (void)Rollback();
}

// A statement stopped by its context may have ended the transaction on the
// server (SQLite rolls it back, MySQL loses the session): nothing more runs
// in it, and Commit rolls back and reports that error.
Status Tx::Usable() const {
  if (done_) return Fail(ErrorCode::kInternal, "sql: transaction has already been committed or rolled back");
  if (aborted_) return std::unexpected(aborted_->Wrap("sql: transaction aborted"));
  return {};
}

Result<Rows> Tx::Query(const ContextPtr& ctx, std::string_view sql, const Args& args) {
  if (auto st = Usable(); !st) return std::unexpected(st.error());
  auto r = conn_->Query(ctx, sql, args);
  // Only an error from an ended context blocks the transaction; after an ordinary SQL error the
  // caller may go on or roll back.
  if (!r && IsContextEnd(r.error())) aborted_ = r.error();
  return r;
}

Result<ExecResult> Tx::Exec(const ContextPtr& ctx, std::string_view sql, const Args& args) {
  if (auto st = Usable(); !st) return std::unexpected(st.error());
  auto r = conn_->Exec(ctx, sql, args);
  if (!r && IsContextEnd(r.error())) aborted_ = r.error();
  return r;
}

Result<Stmt> Tx::Prepare(const ContextPtr& ctx, std::string_view sql) {
  if (auto st = Usable(); !st) return std::unexpected(st.error());
  return conn_->Prepare(ctx, sql);
}

Status Tx::Commit() {
  if (done_) return Fail(ErrorCode::kInternal, "sql: transaction has already been committed or rolled back");
  if (aborted_) {
    // The caller gets the error that stopped the statement, not the outcome of the rollback.
    Error e = *aborted_;
    (void)Rollback();
    return std::unexpected(e);
  }
  // This is the context given to Begin. Rollback() refuses to run once done_ is set, so both early
  // exits must come before done_ changes below.
  if (auto e = ctx_->Err()) {
    (void)Rollback();
    return std::unexpected(*e);
  }
  done_ = true;
  // The commit itself must not be cut short by a caller's deadline half-way:
  // a failed COMMIT leaves the session state unknown, so discard then.
  auto st = conn_->driver()->Commit(Context::Background());
  // Must precede owned_.reset(), which may end the lease and return the connection to the pool.
  if (!st) conn_->Discard();
  owned_.reset();
  return st;
}

Status Tx::Rollback() {
  if (done_) return Fail(ErrorCode::kInternal, "sql: transaction has already been committed or rolled back");
  done_ = true;
  // A borrowed Conn may have been closed already, leaving no driver to call. The background
  // context lets the rollback run even when the caller's context has ended.
  auto st = conn_->driver() ? conn_->driver()->Rollback(Context::Background()) : Status{};
  if (!st) conn_->Discard();
  owned_.reset();
  return st;
}

// ---- Pool ----

PoolPtr Pool::Create(std::unique_ptr<Connector> connector, PoolOptions opts) {
  // The constructor is private, so make_shared cannot reach it. The shared_ptr is required:
  // Acquire() calls shared_from_this().
  return PoolPtr(new Pool(std::move(connector), opts));
}

Pool::Pool(std::unique_ptr<Connector> connector, PoolOptions opts)
    : connector_(std::move(connector)), driver_(connector_->driver()), opts_(opts) {
  // With a limit of 0 Acquire() could never dial and would wait until its context ended.
  if (opts_.max_open <= 0) opts_.max_open = 1;
}

Pool::~Pool() { Close(); }

// Call with mu_ held. With max_idle -1, a max_open of 10 gives 5 and a max_open of 3 gives 3. A
// max_idle of 0 keeps nothing idle.
int Pool::MaxIdleLocked() const {
  if (opts_.max_idle >= 0) return std::min(opts_.max_idle, opts_.max_open);
  return std::min(opts_.max_open, 5);
}

// Call with mu_ held. A limit counts as reached at equality: with a 30-minute max_lifetime, a
// connection created at 10:00 expires at 10:30 exactly.
bool Pool::ExpiredLocked(const Idle& idle, std::chrono::steady_clock::time_point now) const {
  using D = std::chrono::steady_clock::duration;
  if (opts_.max_lifetime > D::zero() && now - idle.created >= opts_.max_lifetime) return true;
  if (opts_.max_idle_time > D::zero() && now - idle.since >= opts_.max_idle_time) return true;
  return false;
}

// Each outer pass decides under the lock and then does the slow work without it: closing expired
// connections, registering the wake-up, checking an idle connection or dialing. A pass that ends
// without a usable connection starts over, since the pool may have changed meanwhile.
Result<Conn> Pool::Acquire(const ContextPtr& ctx) {
  if (auto st = ctx->Check(); !st) return std::unexpected(st.error());
  auto self = shared_from_this();
  // Registered only once the caller has to wait: wakes the wait when the
  // caller's context ends.
  Context::Registration reg;
  bool registered = false;
  bool counted_wait = false;
  for (;;) {
    std::vector<std::unique_ptr<DriverConn>> stale;
    std::unique_ptr<DriverConn> got;
    bool dial = false;
    bool must_register = false;
    {
      std::unique_lock lock(mu_);
      // Everything is checked again after each wake-up, because notify_all wakes all waiters and
      // another may have taken the connection.
      for (;;) {
        if (closed_) return std::unexpected(ClosedError());
        if (auto e = ctx->Err()) return std::unexpected(*e);
        auto now = std::chrono::steady_clock::now();
        while (!idle_.empty()) {
          // Takes the most recently returned connection; those unused longest gather at the front.
          Idle it = std::move(idle_.back());
          idle_.pop_back();
          if (ExpiredLocked(it, now)) {
            stale.push_back(std::move(it.conn));
            continue;
          }
          got = std::move(it.conn);
          break;
        }
        if (!stale.empty()) {
          // Expired connections give up their slots before the limit is tested. With max_open 1
          // and one expired idle connection, open_ goes from 1 to 0, so this call can dial at once
          // instead of waiting.
          open_ -= static_cast<int>(stale.size());
          // The entry goes before the connection is destroyed, since a later connection could be
          // allocated at the same address and inherit the wrong age.
          for (auto& s : stale) std::erase_if(born_, [p = s.get()](const auto& b) { return b.first == p; });
        }
        if (got) {
          ++in_use_;
          break;
        }
        if (open_ < opts_.max_open) {
          // Reserves the slot before unlocking, so concurrent callers cannot dial past max_open.
          ++open_;
          ++in_use_;
          dial = true;
          break;
        }
        if (!counted_wait) {
          // One Acquire() counts as one wait however often it is woken.
          ++wait_count_;
          counted_wait = true;
        }
        if (!registered) {
          must_register = true;
          break;
        }
        cv_.wait(lock);
      }
    }
    stale.clear();  // closes them, outside the lock
    if (must_register) {
      // Registered without mu_, because the callback locks it and would deadlock if run at once on
      // this thread. The callback takes the lock so its notify cannot fall between a waiter's
      // context check and its wait. The loop then restarts to check the state again.
      reg = ctx->OnDone([self] {
        std::lock_guard lock(self->mu_);
        self->cv_.notify_all();
      });
      registered = true;
      continue;
    }
    if (got) {
      if (!got->Alive()) {
        // Takes the dead connection out of both open_ and in_use_, so the next pass may use its
        // slot.
        Release(std::move(got), true);
        continue;
      }
      return Conn(self, std::move(got));
    }
    if (dial) {
      auto c = connector_->Connect(ctx);
      if (!c) {
        std::lock_guard lock(mu_);
        // Returns the reserved slot and wakes the waiters, one of which may now dial.
        --open_;
        --in_use_;
        cv_.notify_all();
        return std::unexpected(c.error());
      }
      {
        std::lock_guard lock(mu_);
        born_.emplace_back(c->get(), std::chrono::steady_clock::now());
      }
      return Conn(self, std::move(*c));
    }
  }
}

// Expects a connection counted in in_use_. The session reset runs before locking, and a failed
// reset turns the return into a discard.
void Pool::Release(std::unique_ptr<DriverConn> conn, bool discard) {
  if (!conn) return;
  if (!discard && conn->Healthy()) {
    // Leave no transaction open for the next user of the connection.
    if (auto st = conn->ResetSession(Context::Background()); !st) discard = true;
  } else {
    discard = true;
  }
  std::unique_ptr<DriverConn> to_close;
  {
    std::lock_guard lock(mu_);
    --in_use_;
    auto now = std::chrono::steady_clock::now();
    // Looked up before conn is moved into the Idle entry, while its address is still at hand.
    auto it = std::find_if(born_.begin(), born_.end(), [p = conn.get()](const auto& b) { return b.first == p; });
    auto created = it != born_.end() ? it->second : now;
    Idle idle{std::move(conn), created, now};
    // since equals now here, so only the lifetime limit can expire the connection at this point;
    // the idle time is judged later in Acquire().
    if (discard || closed_ || static_cast<int>(idle_.size()) >= MaxIdleLocked() || ExpiredLocked(idle, now)) {
      if (it != born_.end()) born_.erase(it);
      --open_;
      to_close = std::move(idle.conn);
    } else {
      idle_.push_back(std::move(idle));
    }
    // Needed in both cases: a waiter can take the idle connection or dial into the freed slot.
    cv_.notify_all();
  }
  to_close.reset();
}

Result<Rows> Pool::Query(const ContextPtr& ctx, std::string_view sql, const Args& args) {
  auto c = Acquire(ctx);
  if (!c) return std::unexpected(c.error());
  return c->Query(ctx, sql, args);  // the rows keep the lease
}

// The lease ends on return, so two calls may run on different connections. Work that relies on
// session state needs a Conn or a Tx.
Result<ExecResult> Pool::Exec(const ContextPtr& ctx, std::string_view sql, const Args& args) {
  auto c = Acquire(ctx);
  if (!c) return std::unexpected(c.error());
  return c->Exec(ctx, sql, args);
}

Result<Tx> Pool::Begin(const ContextPtr& ctx, const TxOptions& opts) {
  auto c = Acquire(ctx);
  if (!c) return std::unexpected(c.error());
  // Moved to the heap so the Tx can keep a pointer that survives its own moves. If Begin fails,
  // destroying it returns the connection.
  auto owned = std::make_unique<Conn>(std::move(*c));
  if (auto st = owned->driver()->Begin(ctx, opts); !st) return std::unexpected(st.error());
  Conn* raw = owned.get();
  return Tx(ctx, raw, std::move(owned));
}

Status Pool::Ping(const ContextPtr& ctx) {
  auto c = Acquire(ctx);
  if (!c) return std::unexpected(c.error());
  return c->Ping(ctx);
}

void Pool::SetLimits(const PoolOptions& opts) {
  // Declared outside the locked block so the dropped connections close after mu_ is released.
  std::vector<std::unique_ptr<DriverConn>> drop;
  {
    std::lock_guard lock(mu_);
    opts_ = opts;
    if (opts_.max_open <= 0) opts_.max_open = 1;
    // Drops the longest-idle connections first. With 5 idle, max_idle -1 and max_open lowered to
    // 2, the limit is 2 and three are closed. Connections in use are left alone.
    while (static_cast<int>(idle_.size()) > MaxIdleLocked()) {
      auto p = idle_.front().conn.get();
      std::erase_if(born_, [p](const auto& b) { return b.first == p; });
      drop.push_back(std::move(idle_.front().conn));
      idle_.pop_front();
      --open_;
    }
    cv_.notify_all();
  }
}

PoolStats Pool::Stats() const {
  std::lock_guard lock(mu_);
  // Filled by position, so the order must match the fields of PoolStats.
  return PoolStats{open_, static_cast<int>(idle_.size()), in_use_, wait_count_, closed_};
}

void Pool::Close() {
  std::deque<Idle> drop;
  {
    std::lock_guard lock(mu_);
    // From here Release() closes each returning connection instead of keeping it, and woken
    // waiters fail with ClosedError().
    closed_ = true;
    drop.swap(idle_);
    open_ -= static_cast<int>(drop.size());
    for (auto& d : drop) std::erase_if(born_, [p = d.conn.get()](const auto& b) { return b.first == p; });
    cv_.notify_all();
  }
}

bool Pool::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

namespace {

Result<std::vector<std::optional<std::string>>> FirstRow(Result<Rows> rows) {
  if (!rows) return std::unexpected(rows.error());
  auto n = rows->Next();
  if (!n) return std::unexpected(n.error());
  if (!*n) {
    // Reached with rows still open when the first result set is empty but another follows; later
    // sets are not searched.
    if (auto st = rows->Close(); !st) return std::unexpected(st.error());
    return std::unexpected(NoRowsError());
  }
  std::vector<std::optional<std::string>> out;
  for (int i = 0; i < rows->ColumnCount(); ++i) {
    // String() gives "" for NULL, so NULL must be told apart here.
    if (rows->IsNull(i)) out.emplace_back(std::nullopt);
    else out.emplace_back(rows->String(i));
  }
  // The cells are already copied, so closing cannot invalidate them. If finishing the statement
  // fails, the error is returned instead of the row.
  if (auto st = rows->Close(); !st) return std::unexpected(st.error());
  return out;
}

}  // namespace

Result<std::vector<std::optional<std::string>>> QueryRow(Pool& pool, const ContextPtr& ctx, std::string_view sql,
                                                         const Args& args) {
  return FirstRow(pool.Query(ctx, sql, args));
}
Result<std::vector<std::optional<std::string>>> QueryRow(Conn& conn, const ContextPtr& ctx, std::string_view sql,
                                                         const Args& args) {
  return FirstRow(conn.Query(ctx, sql, args));
}
// Runs inside the transaction, so it fails once the Tx is done or aborted.
Result<std::vector<std::optional<std::string>>> QueryRow(Tx& tx, const ContextPtr& ctx, std::string_view sql,
                                                         const Args& args) {
  return FirstRow(tx.Query(ctx, sql, args));
}

}  // namespace korvane::sqldb
