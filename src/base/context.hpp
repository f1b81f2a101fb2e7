#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/error.hpp"

namespace korvane {

class Context;
using ContextPtr = std::shared_ptr<Context>;

/// Cancellation and deadline carried by every call to a database or peer
/// (the counterpart of a Go context). A context ends when it is cancelled,
/// when its deadline passes, or when its parent ends; callbacks registered
/// with OnDone then run once, on the thread that ended it (or on the shared
/// timer thread for deadlines). Thread-safe.
class Context : public std::enable_shared_from_this<Context> {
 public:
  using Clock = std::chrono::steady_clock;

  /// A context that never ends.
  static ContextPtr Background();
  /// A child that ends when Cancel() is called or the parent ends.
  static ContextPtr WithCancel(const ContextPtr& parent);
  /// A child that also ends after `timeout` (the earlier of its and the parent's deadline).
  static ContextPtr WithTimeout(const ContextPtr& parent, Clock::duration timeout);
  static ContextPtr WithDeadline(const ContextPtr& parent, Clock::time_point deadline);

  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  /// Ends the context with "context canceled" (no-op when already ended).
  void Cancel();
  bool Done() const;
  /// The reason it ended: CanceledError() or DeadlineError(); nullopt while live.
  std::optional<Error> Err() const;
  /// Like Err() but as a Status, for `if (auto s = ctx->Check(); !s) return s;`.
  Status Check() const;
  std::optional<Clock::time_point> Deadline() const { return deadline_; }
  /// Time left before the deadline (max() without one; zero once passed).
  Clock::duration Remaining() const;
  /// Blocks until the context ends or `d` passes; returns Done().
  bool WaitFor(Clock::duration d) const;

  /// Unregisters its callback when destroyed (or on Reset()).
  class Registration {
   public:
    Registration() = default;
    Registration(std::weak_ptr<Context> ctx, uint64_t id) : ctx_(std::move(ctx)), id_(id) {}
    Registration(Registration&& o) noexcept : ctx_(std::move(o.ctx_)), id_(o.id_) { o.id_ = 0; }
    Registration& operator=(Registration&& o) noexcept;
    ~Registration() { Reset(); }
    void Reset();

   private:
    std::weak_ptr<Context> ctx_;
    uint64_t id_ = 0;
  };

  /// Runs `fn` once when the context ends; immediately (on this thread) when it
  /// has ended already. `fn` must not block for long: it runs on the thread
  /// that ends the context.
  [[nodiscard]] Registration OnDone(std::function<void()> fn);

  /// Internal: ends the context with the given reason. Use Cancel().
  void EndWith(ErrorCode reason);

 private:
  Context() = default;
  void Unregister(uint64_t id);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool done_ = false;
  ErrorCode reason_ = ErrorCode::kUnknown;
  std::optional<Clock::time_point> deadline_;
  uint64_t next_id_ = 1;
  std::vector<std::pair<uint64_t, std::function<void()>>> callbacks_;
  Registration parent_reg_;
  uint64_t timer_id_ = 0;
};

}  // namespace korvane
