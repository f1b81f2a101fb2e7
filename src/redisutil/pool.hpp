#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "redisutil/conn.hpp"

namespace korvane::redisutil {

struct PoolOptions {
  size_t max_conns = 16;  // open at once; callers beyond wait for one to come back
  size_t max_idle = 8;
  Clock::duration idle_timeout = 5min;  // idle connections older than this are closed, not reused
};

class Pool;

/// A connection taken from a pool; goes back when destroyed unless it broke,
/// ran a command that changed its session state, or was discarded.
class PooledConn {
 public:
  PooledConn() = default;
  PooledConn(std::shared_ptr<Pool> pool, std::unique_ptr<Conn> conn);
  PooledConn(PooledConn&&) noexcept = default;
  PooledConn& operator=(PooledConn&& o) noexcept;
  ~PooledConn() { Release(); }

  Conn* operator->() const { return conn_.get(); }
  Conn& operator*() const { return *conn_; }
  explicit operator bool() const { return conn_ != nullptr; }
  /// Closes the connection instead of returning it.
  void Discard() {
    if (conn_) conn_->MarkDirty();
  }
  void Release();

 private:
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Conn> conn_;
};

/// A bounded set of connections to one server (or to whatever the factory
/// dials: a sentinel client's factory dials the current master).
class Pool : public std::enable_shared_from_this<Pool> {
 public:
  using Factory = std::function<Result<std::unique_ptr<Conn>>(const ContextPtr&)>;

  [[nodiscard]] static std::shared_ptr<Pool> Make(Factory factory, PoolOptions opts = {});

  /// An idle connection or a new one; waits while `max_conns` are out, until
  /// the context ends. Fails with "redis: client is closed" after Close().
  [[nodiscard]] Result<PooledConn> Get(const ContextPtr& ctx);
  /// Closes the idle connections; those in use close when given back.
  void Close();
  /// Closes the idle connections but keeps the pool usable (after a failover).
  void DropIdle();
  bool closed() const;

 private:
  friend class PooledConn;
  Pool(Factory f, PoolOptions o) : factory_(std::move(f)), opts_(o) {}
  void Put(std::unique_ptr<Conn> c);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  Factory factory_;
  PoolOptions opts_;
  std::deque<std::unique_ptr<Conn>> idle_;
  size_t open_ = 0;  // idle + in use + being dialled
  bool closed_ = false;
};

}  // namespace korvane::redisutil
