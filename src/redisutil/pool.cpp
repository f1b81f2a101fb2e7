/*
 * Lends out connections up to a limit and takes them back for reuse. Get prefers an idle
 * connection, dials when there is room and otherwise waits; the PooledConn it returns hands the
 * connection to Put on release. The open count covers idle, lent and still dialling connections,
 * and every change to it is made under the mutex.
 */
#include "redisutil/pool.hpp"

namespace korvane::redisutil {

PooledConn::PooledConn(std::shared_ptr<Pool> pool, std::unique_ptr<Conn> conn)
    : pool_(std::move(pool)), conn_(std::move(conn)) {}

PooledConn& PooledConn::operator=(PooledConn&& o) noexcept {
  if (this != &o) {
    // The connection held so far goes back first; overwriting it would leave its place counted as
    // open.
    Release();
    pool_ = std::move(o.pool_);
    conn_ = std::move(o.conn_);
  }
  return *this;
}

void PooledConn::Release() {
  if (pool_ && conn_) pool_->Put(std::move(conn_));
  conn_.reset();
  pool_.reset();
}

std::shared_ptr<Pool> Pool::Make(Factory factory, PoolOptions opts) {
  // With a limit of 0, Get would wait forever.
  if (opts.max_conns == 0) opts.max_conns = 1;
  return std::shared_ptr<Pool>(new Pool(std::move(factory), opts));
}

bool Pool::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

Result<PooledConn> Pool::Get(const ContextPtr& ctx) {
  // Wake waiters when the caller's context ends (registered before locking:
  // an ended context runs the callback at once).
  CancelGuard cancel(ctx, [this, self = weak_from_this()] {
    if (auto p = self.lock()) {
      std::lock_guard l(mu_);
      cv_.notify_all();
    }
  });
  std::unique_lock lock(mu_);
  for (;;) {
    if (closed_) return Fail(ErrorCode::kUnavailable, "redis: client is closed");
    if (ctx && ctx->Done()) return Fail(*ctx->Err());
    while (!idle_.empty()) {
      // The most recently returned connection is taken first, as it is the least likely to have
      // timed out.
      std::unique_ptr<Conn> c = std::move(idle_.back());
      idle_.pop_back();
      const auto idle_for = Clock::now() - c->last_used();
      // A connection idle for a while may have been closed by the server
      // (its timeout setting); one cheap peek spares the caller an EOF.
      if (!c->broken() && idle_for < opts_.idle_timeout && (idle_for < 1s || c->Alive())) {
        return PooledConn(shared_from_this(), std::move(c));
      }
      // The rejected connection gives up its place, so a dial below can use it.
      --open_;
    }
    if (open_ < opts_.max_conns) break;
    auto deadline = ctx ? ctx->Deadline() : std::nullopt;
    if (deadline) {
      cv_.wait_until(lock, *deadline);
    } else {
      cv_.wait(lock);
    }
  }
  // The place is claimed before unlocking, so parallel dials cannot exceed the limit, and a slow
  // dial does not block other callers.
  ++open_;
  lock.unlock();
  auto c = factory_(ctx);
  if (!c) {
    std::lock_guard l(mu_);
    --open_;
    // A failed dial frees a place that a waiter can use.
    cv_.notify_one();
    return Fail(c.error());
  }
  return PooledConn(shared_from_this(), std::move(*c));
}

void Pool::Put(std::unique_ptr<Conn> c) {
  std::unique_ptr<Conn> drop;
  {
    std::lock_guard lock(mu_);
    if (closed_ || !c->reusable() || idle_.size() >= opts_.max_idle) {
      drop = std::move(c);  // closed outside the lock
      --open_;
    } else {
      idle_.push_back(std::move(c));
    }
    cv_.notify_one();
  }
}

// Lent connections keep working; Put drops them when they come back.
void Pool::Close() {
  std::deque<std::unique_ptr<Conn>> drop;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    open_ -= idle_.size();
    drop.swap(idle_);
    cv_.notify_all();
  }
}

// Unlike Close, the pool stays usable and lent connections may still return to it.
void Pool::DropIdle() {
  std::deque<std::unique_ptr<Conn>> drop;
  {
    std::lock_guard lock(mu_);
    open_ -= idle_.size();
    drop.swap(idle_);
    cv_.notify_all();
  }
}

}  // namespace korvane::redisutil
