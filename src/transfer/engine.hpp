#pragma once

// The transfer engine: runs tasks in the background, at most three at once,
// each over its own redialable MySQL pools for source and target; retries
// network trouble on a fixed back-off table; pause, cancel and shutdown reach
// a run through its live handle.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "i18n/i18n.hpp"
#include "mysqlutil/mysqlutil.hpp"
#include "sqldb/sqldb.hpp"
#include "store/store.hpp"
#include "transfer/records.hpp"
#include "transfer/task_store.hpp"

namespace korvane::activity {
class Service;
}

namespace korvane::transfer {

/// Automatic retries of every retry loop (the denominator of the retry texts).
inline constexpr int kMaxNetRetries = 10;
/// Task workers that run at once.
inline constexpr int kTaskSlots = 3;

/// MySQL settings of a saved connection (the connection service's loader).
using ConfigLoader = std::function<Result<mysqlutil::ConnConfig>(int64_t conn_id)>;

/// An error of a run, with what the retry logic needs to know about it.
struct RunError {
  Error err;
  /// "source" or "target" when a session of that side failed; "" untagged.
  std::string side;
  uint64_t gen = 0;
  /// The run gave up after its automatic retries (ends INTERRUPTED).
  bool exhausted = false;
  std::string exhausted_side;
  Error last;

  RunError() = default;
  RunError(Error e) : err(std::move(e)) {}  // NOLINT(google-explicit-constructor)
  const std::string& message() const { return err.message(); }
};
using RunStatus = std::expected<void, RunError>;

/// "%s error: %v" tagged with the side and pool generation.
RunError SideError(std::string_view side, uint64_t gen, const Error& e);
/// "%s connection interrupted after 10 auto-retries: %v".
RunError ExhaustedError(std::string_view side, const Error& last);
/// The wrapped text keeps the tag and the exhausted mark.
RunError WrapRun(const RunError& e, std::string_view context);

/// Transient network or server trouble worth a retry.
bool IsTransientNetOrDBError(const Error& e);
/// Wait before retry i + 1: 1, 2, 4, 8, 15, 20, 25, 30 s, then 30 s.
std::chrono::seconds BackoffDuration(int i);
/// "1s", "15s".
std::string FormatSeconds(std::chrono::seconds d);
/// Waits `d` unless the context ends first (then its error).
[[nodiscard]] Status SleepWithContext(const ContextPtr& ctx, std::chrono::milliseconds d);

/// One redialable pool for the source or the target of a run. Each dial
/// bumps the generation; a user that failed on an older generation than the
/// current one gets the new pool instead of dialling again.
class EndpointPool {
 public:
  EndpointPool(ConfigLoader loader, int64_t conn_id, mysqlutil::OpenOptions opts)
      : loader_(std::move(loader)), conn_id_(conn_id), opts_(opts) {}
  ~EndpointPool() { Close(); }
  EndpointPool(const EndpointPool&) = delete;
  EndpointPool& operator=(const EndpointPool&) = delete;

  struct Handle {
    sqldb::PoolPtr pool;
    uint64_t gen = 0;
  };
  [[nodiscard]] Result<Handle> Connect(const ContextPtr& ctx);
  [[nodiscard]] Result<Handle> Reconnect(const ContextPtr& ctx, uint64_t failed_gen);
  void Close();
  uint64_t generation() const;

 private:
  [[nodiscard]] Result<Handle> DialLocked(const ContextPtr& ctx);
  void CloseLocked();

  ConfigLoader loader_;
  int64_t conn_id_;
  mysqlutil::OpenOptions opts_;
  mutable std::mutex mu_;
  sqldb::PoolPtr db_;
  std::function<void()> cleanup_;
  uint64_t gen_ = 0;
};

/// The live handle of a started task: why it is being stopped, when its
/// worker ended, and its recent copy rate.
class LiveTask {
 public:
  explicit LiveTask(ContextPtr ctx);
  const ContextPtr& ctx() const { return ctx_; }
  /// 0 none, 1 pause or stop, 2 cancel.
  std::atomic<int> intent{0};

  void RecordRows(int64_t n);
  /// Rows per second over the last 10 s; 0 when idle for 5 s.
  double CurrentRate() const;

  void MarkDone();
  void WaitDone() const;
  /// False when `d` passed first.
  bool WaitDoneFor(std::chrono::milliseconds d) const;

  /// For tests of the rate: samples at given times.
  void RecordRowsAtForTest(int64_t n, std::chrono::system_clock::time_point at);
  double CurrentRateAtForTest(std::chrono::system_clock::time_point now) const;

 private:
  void RecordAt(int64_t n, std::chrono::system_clock::time_point at);
  double RateAt(std::chrono::system_clock::time_point now) const;
  ContextPtr ctx_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool done_ = false;
  struct Sample {
    std::chrono::system_clock::time_point at;
    int64_t rows;
  };
  std::deque<Sample> samples_;
  int64_t rows_total_ = 0;
};

/// Everything one run needs.
struct RunEnv;

class Engine {
 public:
  /// Runs the start-up recovery (a failure is logged, not fatal).
  Engine(store::DB& db, ConfigLoader loader, activity::Service* activity);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  TaskStore& store() { return store_; }

  /// Starts the worker of a task the caller put in PENDING; "task #%d is
  /// already running" when it has a live handle.
  [[nodiscard]] Status StartTask(int64_t id);
  /// Stops a live run as PAUSED and waits for its worker.
  [[nodiscard]] Status PauseTask(int64_t id);
  /// Stops a live run (or marks a stopped task) CANCELLED; drops the target
  /// table when asked and its DDL was applied.
  [[nodiscard]] Status CancelTask(int64_t id, bool drop_target);
  /// Cancels every task (stored INTERRUPTED) and waits up to 3 s for each.
  void Shutdown();
  /// The task's view with the phase in `lang` and the live rate.
  TaskRecord Enrich(const TaskRecord& t, i18n::Lang lang) const;
  bool IsLive(int64_t id) const;
  /// Serialises resume, pause and cancel of one task (held by the caller
  /// across its check of the status and the engine call).
  [[nodiscard]] std::unique_lock<std::mutex> LockTask(int64_t id);

  /// Tests: waits until no worker is live (false on time-out).
  bool WaitIdleForTest(std::chrono::milliseconds d) const;
  /// Tests: shortens the back-off waits (applied to every wait).
  void SetBackoffScaleForTest(double scale) { backoff_scale_ = scale; }

 private:
  friend struct RunEnv;
  void Worker(int64_t id, std::shared_ptr<LiveTask> h);
  bool AcquireSlot(const ContextPtr& ctx);
  void ReleaseSlot();
  void ExecuteTask(RunEnv& env);
  void FinalizeStopped(int64_t id, const LiveTask& h);
  void HandleTerminal(RunEnv& env, const RunError& err);
  void BestEffortDropTarget(const TaskRecord& t);
  void ReapThreads();

  TaskStore store_;
  ConfigLoader loader_;
  activity::Service* activity_;
  ContextPtr stop_ctx_;
  std::atomic<double> backoff_scale_{1.0};

  mutable std::shared_mutex mu_;
  std::map<int64_t, std::shared_ptr<LiveTask>> active_;

  // Slots, granted in the order the workers began to wait.
  std::mutex slot_mu_;
  std::condition_variable slot_cv_;
  int slots_used_ = 0;
  std::deque<uint64_t> slot_queue_;
  uint64_t next_ticket_ = 0;

  std::mutex op_mu_;
  std::map<int64_t, std::shared_ptr<std::mutex>> op_locks_;

  std::mutex threads_mu_;
  std::vector<std::pair<std::shared_ptr<LiveTask>, std::thread>> threads_;
};

}  // namespace korvane::transfer
