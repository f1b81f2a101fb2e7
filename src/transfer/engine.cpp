/*
 * Copies MySQL tables between connections as background tasks that can be paused, cancelled and
 * resumed. StartTask registers a LiveTask and gives it a thread; Worker waits for a slot, and
 * ExecuteTask prepares both sides, streams the rows and may analyze the target. Stopping is
 * cooperative: the stopper sets intent, cancels the task's context and waits, and FinalizeStopped
 * turns the intent into the stored status. Progress is kept in the store, so a later run can go on
 * from it. Each side has an EndpointPool whose generation number keeps workers from redialing a
 * pool that another has already replaced.
 */
#include "transfer/engine.hpp"

#include <algorithm>

#include "activity/activity_service.hpp"
#include "base/strings.hpp"
#include "log/log.hpp"
#include "sqldb/mysql.hpp"
#include "transfer/inspect.hpp"
#include "transfer/run.hpp"
#include "transfer/sqlenc.hpp"

namespace korvane::transfer {
namespace {

using namespace std::chrono_literals;

// Shutdown waits for the tasks one after another, so four stuck tasks can hold it for about 12
// seconds.
constexpr auto kShutdownWaitPerTask = 3s;
constexpr auto kPingTimeout = 15s;
constexpr auto kDropTimeout = 20s;

bool ContainsAny(std::string_view s, std::initializer_list<std::string_view> parts) {
  for (auto p : parts) {
    if (s.find(p) != std::string_view::npos) return true;
  }
  return false;
}

std::string Str(int64_t v) { return std::to_string(v); }

mysqlutil::OpenOptions RunOptions(int w) {
  mysqlutil::OpenOptions o;
  o.dial_timeout = 15s;
  o.read_timeout = 120s;
  o.write_timeout = 120s;
  o.keep_alive = 30s;
  o.max_open_conns = w + 2;
  o.max_idle_conns = w + 1;
  o.disable_parse_time = true;
  o.interpolate_params = true;
  return o;
}

mysqlutil::OpenOptions DropOptions() {
  mysqlutil::OpenOptions o;
  o.dial_timeout = 10s;
  o.read_timeout = 15s;
  o.write_timeout = 15s;
  o.max_open_conns = 2;
  o.max_idle_conns = 2;
  return o;
}

bool SameNameFold(std::string_view a, std::string_view b) { return AsciiLower(a) == AsciiLower(b); }

}  // namespace

// ---- errors and retries ----

RunError SideError(std::string_view side, uint64_t gen, const Error& e) {
  RunError r(e.Wrap(std::string(side) + " error"));
  r.side = std::string(side);
  r.gen = gen;
  r.last = e;
  return r;
}

RunError ExhaustedError(std::string_view side, const Error& last) {
  RunError r(Error(ErrorCode::kUnavailable, std::string(side) + " connection interrupted after " +
                                                std::to_string(kMaxNetRetries) + " auto-retries: " + last.message()));
  r.exhausted = true;
  r.exhausted_side = std::string(side);
  r.last = last;
  return r;
}

// Adds context to the text only. Copying the rest keeps exhausted and last, so an ANALYZE that ran
// out of retries still ends as interrupted and not as failed.
RunError WrapRun(const RunError& e, std::string_view context) {
  RunError r = e;
  r.err = e.err.Wrap(context);
  return r;
}

// Decides whether trying again can help. Cancellation is ruled out first, since a pause must not
// start retries. A MySQL error number, when present, settles it alone: 1213 (deadlock) is retried
// and 1062 (duplicate key) is not, whatever the message says. The text is searched only for errors
// without a number, in lower case, so the entries in the list must be lower case too.
bool IsTransientNetOrDBError(const Error& e) {
  if (e.Is(ErrorCode::kCanceled)) return false;
  if (e.Is(ErrorCode::kDeadlineExceeded) || e.Is(ErrorCode::kUnavailable)) return true;
  if (const unsigned no = sqldb::MySQLErrorNumber(e); no != 0) {
    static constexpr unsigned kTransient[] = {1040, 1053, 1158, 1159, 1160, 1161, 1205,
                                              1213, 1290, 1836, 2002, 2003, 2006, 2013};
    return std::find(std::begin(kTransient), std::end(kTransient), no) != std::end(kTransient);
  }
  const std::string m = AsciiLower(e.message());
  return ContainsAny(m,
                     {"bad connection", "invalid connection", "connection reset", "broken pipe", "connection refused",
                      "connection aborted", "wsarecv", "wsasend", "i/o timeout", "eof", "ssh:", "channel closed",
                      "server has gone away", "lost connection", "use of closed network connection"});
}

// Wait before retry i, counted from 0: i = 0 gives 1 s, i = 4 gives 15 s, and from i = 7 on it
// stays at 30 s. Negative values are treated as 0.
std::chrono::seconds BackoffDuration(int i) {
  static constexpr int kTable[] = {1, 2, 4, 8, 15, 20, 25, 30};
  if (i < 0) i = 0;
  return std::chrono::seconds(i < 8 ? kTable[i] : 30);
}

std::string FormatSeconds(std::chrono::seconds d) { return std::to_string(d.count()) + "s"; }

// Ends early with the context's error once it is cancelled, so a pause does not have to sit out a
// 30 s backoff.
Status SleepWithContext(const ContextPtr& ctx, std::chrono::milliseconds d) {
  if (ctx->WaitFor(d)) return std::unexpected(*ctx->Err());
  return {};
}

// ---- endpoint pools ----

Result<EndpointPool::Handle> EndpointPool::Connect(const ContextPtr& ctx) {
  std::lock_guard lock(mu_);
  if (db_) return Handle{db_, gen_};
  return DialLocked(ctx);
}

// failed_gen is the generation the caller saw fail. If workers A and B both fail on generation 1,
// A redials and makes generation 2; B then gets mu_, finds 1 < 2 and takes A's pool instead of
// closing it. When failed_gen equals the current generation, the pool is closed and dialed again.
Result<EndpointPool::Handle> EndpointPool::Reconnect(const ContextPtr& ctx, uint64_t failed_gen) {
  std::lock_guard lock(mu_);
  if (db_ && failed_gen < gen_) return Handle{db_, gen_};
  CloseLocked();
  return DialLocked(ctx);
}

// Expects mu_ held and no open pool, since db_ and cleanup_ are overwritten. The configuration is
// loaded again on each dial. gen_ grows only after a successful ping, so a failed dial leaves db_
// empty and the number unchanged, and the next Reconnect with the same failed_gen dials again.
Result<EndpointPool::Handle> EndpointPool::DialLocked(const ContextPtr& ctx) {
  if (auto st = ctx->Check(); !st) return std::unexpected(st.error());
  auto cfg = loader_(conn_id_);
  if (!cfg) return std::unexpected(cfg.error());
  auto opened = mysqlutil::OpenWithOptions(*cfg, opts_);
  if (!opened) return std::unexpected(opened.error());
  auto pctx = Context::WithTimeout(ctx, kPingTimeout);
  // The members do not hold the new pool yet, so a failed ping must close it and run its cleanup
  // here; CloseLocked would not find them.
  if (auto st = opened->pool->Ping(pctx); !st) {
    opened->pool->Close();
    if (opened->cleanup) opened->cleanup();
    return std::unexpected(st.error());
  }
  db_ = opened->pool;
  cleanup_ = opened->cleanup;
  return Handle{db_, ++gen_};
}

void EndpointPool::CloseLocked() {
  if (db_) db_->Close();
  if (cleanup_) cleanup_();
  db_.reset();
  cleanup_ = nullptr;
}

void EndpointPool::Close() {
  std::lock_guard lock(mu_);
  CloseLocked();
}

uint64_t EndpointPool::generation() const {
  std::lock_guard lock(mu_);
  return gen_;
}

Result<sqldb::Conn> OpenDataSession(sqldb::Pool& pool, const ContextPtr& ctx) {
  auto conn = pool.Acquire(ctx);
  if (!conn) return std::unexpected(conn.error());
  // The time zone belongs to the session, so it is set on each connection handed out. If that
  // fails, the connection is discarded and not pooled in an unknown state.
  if (auto r = conn->Exec(ctx, "SET SESSION time_zone = '" + std::string(kSessionTimeZone) + "'"); !r) {
    conn->Discard();
    return std::unexpected(r.error());
  }
  return std::move(*conn);
}

// Makes one attempt and up to kMaxNetRetries more, with a wait before each retry. An error that is
// not transient ends it at once only on the first attempt; once retrying has begun, it counts as
// one more failed try. With initial set, the first attempt accepts a pool that is already open;
// otherwise failed_gen decides whether to redial.
std::expected<EndpointPool::Handle, RunError> ConnectWithRetry(RunEnv& env, const ContextPtr& ctx,
                                                               std::string_view side, EndpointPool& pool,
                                                               uint64_t failed_gen, bool initial) {
  Error last;
  for (int n = 0; n <= kMaxNetRetries; ++n) {
    if (auto st = ctx->Check(); !st) return std::unexpected(RunError(st.error()));
    if (n >= 1) {
      const auto d = BackoffDuration(n - 1);
      (void)env.store.IncrementRetry(env.task.id,
                                     "Reconnecting to " + std::string(side) + " (" + Str(n) + "/" +
                                         Str(kMaxNetRetries) + ", retry in " + FormatSeconds(d) + ")...",
                                     last.message());
      if (auto st = SleepWithContext(ctx, env.Backoff(n - 1)); !st) return std::unexpected(RunError(st.error()));
    }
    auto h = (n == 0 && initial) ? pool.Connect(ctx) : pool.Reconnect(ctx, failed_gen);
    if (h) return *h;
    last = h.error();
    // Checked before the error is classified: a context that ends makes the dial fail too, and
    // that must be reported as a stop and not as a connection error.
    if (ctx->Done()) return std::unexpected(RunError(*ctx->Err()));
    if (!IsTransientNetOrDBError(last) && n == 0) {
      return std::unexpected(RunError(last.Wrap(std::string(side) + " connection error")));
    }
  }
  return std::unexpected(ExhaustedError(side, last));
}

// ---- live handles ----

LiveTask::LiveTask(ContextPtr ctx) : ctx_(std::move(ctx)) { RecordAt(0, std::chrono::system_clock::now()); }

void LiveTask::RecordRows(int64_t n) { RecordAt(n, std::chrono::system_clock::now()); }

// Stores the running total with each sample and drops samples more than 10 s older than the new
// one. The constructor records 0 rows, so the first real batch already has a starting point to be
// measured from.
void LiveTask::RecordAt(int64_t n, std::chrono::system_clock::time_point at) {
  std::lock_guard lock(mu_);
  rows_total_ += n;
  samples_.push_back({at, rows_total_});
  while (samples_.size() > 1 && samples_.front().at < at - 10s) samples_.pop_front();
}

// Rate over the kept window, from the totals of its first and last samples: 0 rows at 0 s and 3000
// rows at 4 s give 750 rows/s. It is 0 with fewer than two samples, when the newest is over 5 s
// old, or when the span is 0.05 s or less, which would give a wildly high figure.
double LiveTask::RateAt(std::chrono::system_clock::time_point now) const {
  std::lock_guard lock(mu_);
  if (samples_.size() < 2) return 0;
  const auto& newest = samples_.back();
  const auto& oldest = samples_.front();
  if (newest.at < now - 5s) return 0;
  const double span = std::chrono::duration<double>(newest.at - oldest.at).count();
  const int64_t rows = newest.rows - oldest.rows;
  if (span <= 0.05 || rows <= 0) return 0;
  return static_cast<double>(rows) / span;
}

double LiveTask::CurrentRate() const { return RateAt(std::chrono::system_clock::now()); }
void LiveTask::RecordRowsAtForTest(int64_t n, std::chrono::system_clock::time_point at) { RecordAt(n, at); }
double LiveTask::CurrentRateAtForTest(std::chrono::system_clock::time_point now) const { return RateAt(now); }

void LiveTask::MarkDone() {
  std::lock_guard lock(mu_);
  done_ = true;
  cv_.notify_all();
}

void LiveTask::WaitDone() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return done_; });
}

bool LiveTask::WaitDoneFor(std::chrono::milliseconds d) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, d, [&] { return done_; });
}

// ---- engine ----

Engine::Engine(store::DB& db, ConfigLoader loader, activity::Service* activity)
    : store_(db),
      loader_(std::move(loader)),
      activity_(activity),
      stop_ctx_(Context::WithCancel(Context::Background())) {
  if (auto st = store_.RecoverInterruptedOnStartup(); !st) {
    log::Warn("failed to recover interrupted transfer tasks", {{"error", st.error().message()}});
  }
}

Engine::~Engine() {
  Shutdown();
  std::vector<std::pair<std::shared_ptr<LiveTask>, std::thread>> threads;
  {
    std::lock_guard lock(threads_mu_);
    // Moved out under the lock and joined outside it. Shutdown waits for a limited time, but these
    // joins have no limit, because the threads still use this object.
    threads.swap(threads_);
  }
  for (auto& [h, t] : threads) {
    if (t.joinable()) t.join();
  }
}

// op_mu_ guards only the map lookup. The task's own mutex is locked after op_mu_ is released, so
// waiting for one task does not hold up work on others.
std::unique_lock<std::mutex> Engine::LockTask(int64_t id) {
  std::shared_ptr<std::mutex> m;
  {
    std::lock_guard lock(op_mu_);
    auto& slot = op_locks_[id];
    if (!slot) slot = std::make_shared<std::mutex>();
    m = slot;
  }
  // The map keeps the mutex alive: task ids only grow and entries are tiny.
  return std::unique_lock<std::mutex>(*m);
}

// Joins threads whose task is done, so they do not pile up. WaitDoneFor(0ms) only polls, and
// MarkDone is the worker's last step, so the joins are short.
void Engine::ReapThreads() {
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(threads_mu_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (it->first->WaitDoneFor(0ms)) {
        finished.push_back(std::move(it->second));
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& t : finished) {
    if (t.joinable()) t.join();
  }
}

Status Engine::StartTask(int64_t id) {
  ReapThreads();
  std::shared_ptr<LiveTask> h;
  {
    // The check and the insert share one exclusive lock, so two starts of the same id cannot both
    // pass.
    std::unique_lock lock(mu_);
    if (active_.contains(id)) return Fail(ErrorCode::kAlreadyExists, "task #" + Str(id) + " is already running");
    // A child of stop_ctx_: cancelling the parent stops all tasks, cancelling the child just this
    // one.
    h = std::make_shared<LiveTask>(Context::WithCancel(stop_ctx_));
    active_[id] = h;
  }
  std::lock_guard lock(threads_mu_);
  threads_.emplace_back(h, std::thread([this, id, h] { Worker(id, h); }));
  return {};
}

Status Engine::PauseTask(int64_t id) {
  std::shared_ptr<LiveTask> h;
  {
    std::shared_lock lock(mu_);
    auto it = active_.find(id);
    if (it == active_.end()) return Fail(ErrorCode::kInvalidArgument, "task is not currently running");
    h = it->second;
  }
  // intent must be set before Cancel, because the worker may read it as soon as the context ends;
  // in the other order a pause could be stored as interrupted. WaitDone returns after the worker
  // has ended its run and unregistered the task, so it can be started again at once.
  h->intent.store(1);
  h->ctx()->Cancel();
  h->WaitDone();
  return {};
}

Status Engine::CancelTask(int64_t id, bool drop_target) {
  std::shared_ptr<LiveTask> h;
  {
    std::shared_lock lock(mu_);
    if (auto it = active_.find(id); it != active_.end()) h = it->second;
  }
  if (h) {
    h->intent.store(2);
    h->ctx()->Cancel();
    h->WaitDone();
  } else if (auto st = store_.SetStatusPhase(id, kCancelled, "Cancelled by user", ""); !st) {
    return st;
  }
  if (drop_target) {
    // A live worker has been waited for, so it no longer writes to the table. Without ddl_applied
    // the table may not be the task's own: under the fail strategy it can be one that was there
    // before.
    if (auto t = store_.GetTask(id); t && t->ddl_applied) BestEffortDropTarget(*t);
  }
  return {};
}

void Engine::Shutdown() {
  std::vector<std::shared_ptr<LiveTask>> live;
  {
    std::shared_lock lock(mu_);
    for (auto& [id, h] : active_) {
      h->intent.store(1);
      live.push_back(h);
    }
  }
  stop_ctx_->Cancel();
  for (auto& h : live) (void)h->WaitDoneFor(kShutdownWaitPerTask);
}

bool Engine::IsLive(int64_t id) const {
  std::shared_lock lock(mu_);
  return active_.contains(id);
}

TaskRecord Engine::Enrich(const TaskRecord& t, i18n::Lang lang) const {
  TaskRecord out = t;
  out.phase = i18n::TranslateTransferPhase(t.phase, lang);
  std::shared_lock lock(mu_);
  if (auto it = active_.find(t.id); it != active_.end()) out.rows_per_sec = it->second->CurrentRate();
  return out;
}

bool Engine::WaitIdleForTest(std::chrono::milliseconds d) const {
  const auto until = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < until) {
    {
      std::shared_lock lock(mu_);
      if (active_.empty()) return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

bool Engine::AcquireSlot(const ContextPtr& ctx) {
  // Registered before slot_mu_ is taken, because the callback locks it. Taking the lock there
  // keeps the wake-up from falling between a waiter's check and its sleep.
  auto reg = ctx->OnDone([this] {
    std::lock_guard lock(slot_mu_);
    slot_cv_.notify_all();
  });
  std::unique_lock lock(slot_mu_);
  const uint64_t ticket = next_ticket_++;
  slot_queue_.push_back(ticket);
  // Slots go out in ticket order: a free one goes only to the front of the queue, while a
  // cancelled waiter leaves from any position. Either way the front may change, so the others are
  // woken below to look again.
  slot_cv_.wait(lock, [&] { return ctx->Done() || (slots_used_ < kTaskSlots && slot_queue_.front() == ticket); });
  slot_queue_.erase(std::find(slot_queue_.begin(), slot_queue_.end(), ticket));
  const bool got = !ctx->Done();
  if (got) ++slots_used_;
  slot_cv_.notify_all();
  return got;
}

void Engine::ReleaseSlot() {
  std::lock_guard lock(slot_mu_);
  --slots_used_;
  slot_cv_.notify_all();
}

void Engine::Worker(int64_t id, std::shared_ptr<LiveTask> h) {
  // A task stopped while still queued never reaches ExecuteTask, so its status is written here.
  if (!AcquireSlot(h->ctx())) {
    FinalizeStopped(id, *h);
  } else {
    RunEnv env{*this, store_, h->ctx(), h, {}, nullptr, nullptr};
    env.task.id = id;
    env.backoff_scale = backoff_scale_.load();
    ExecuteTask(env);
    ReleaseSlot();
  }
  // Unregistered before the waiters wake, so a resume right after a pause
  // finds the task free.
  {
    std::unique_lock lock(mu_);
    if (auto it = active_.find(id); it != active_.end() && it->second == h) active_.erase(it);
  }
  h->MarkDone();
}

// intent 1 is a stop that can be resumed and 2 is a cancel. A pause and a shutdown both use 1, and
// stop_ctx_ tells them apart; 0, a context that ended without a request, is stored as interrupted.
void Engine::FinalizeStopped(int64_t id, const LiveTask& h) {
  const int intent = h.intent.load();
  std::string_view status = kInterrupted;
  std::string_view phase = "Interrupted \xE2\x80\x94 click Resume to continue";
  if (intent == 1 && stop_ctx_->Done()) {
    phase = "Interrupted by server shutdown \xE2\x80\x94 click Resume to continue";
  } else if (intent == 1) {
    status = kPaused;
    phase = "Paused \xE2\x80\x94 click Resume to continue from checkpoint";
  } else if (intent == 2) {
    status = kCancelled;
    phase = "Cancelled by user";
  }
  (void)store_.SetStatusPhase(id, status, phase, "");
}

void Engine::HandleTerminal(RunEnv& env, const RunError& err) {
  const TaskRecord& t = env.task;
  // Checked first: once the context has ended, running statements can fail with other errors, and
  // a pause would then be stored as a failure.
  if (env.ctx->Done() || err.err.Is(ErrorCode::kCanceled)) {
    FinalizeStopped(t.id, *env.handle);
    return;
  }
  const std::string route = t.source_db + "." + t.source_table + " -> " + t.target_db + "." + t.target_table;
  if (err.exhausted) {
    const std::string msg = err.exhausted_side + " connection interrupted after " + Str(kMaxNetRetries) +
                            " auto-retries: " + err.last.message();
    (void)store_.SetStatusPhase(t.id, kInterrupted,
                                "Network interrupted \xE2\x80\x94 click Resume when connectivity recovers", msg);
    if (activity_) {
      activity_->Log(t.network, "mysql", "transfer_table", t.target_conn_id, t.target_db, t.target_table,
                     "Transfer interrupted " + route, false, msg);
    }
    return;
  }
  (void)store_.SetStatusPhase(t.id, kFailed, "Transfer failed", err.message());
  if (activity_) {
    activity_->Log(t.network, "mysql", "transfer_table", t.target_conn_id, t.target_db, t.target_table,
                   "Transfer failed " + route, false, err.message());
  }
}

namespace {

// The DDL step does not follow the task's context, so it needs a limit of its own; a pause may
// have to wait this long for it.
constexpr auto kTargetDDLDeadline = std::chrono::seconds(60);

// Creates, recreates or empties the target table by the conflict strategy.
Status ApplyTargetDDL(const ContextPtr& ctx, sqldb::Pool& pool, const TaskRecord& t, bool exists,
                      const std::string& create) {
  auto conn = pool.Acquire(ctx);
  if (!conn) return std::unexpected(conn.error());
  // Session settings change: never pooled again.
  DiscardGuard discard(*conn);
  // Lets a table that foreign keys refer to be dropped or emptied, and lets one be created before
  // the tables it refers to.
  if (auto r = conn->Exec(ctx, "SET SESSION FOREIGN_KEY_CHECKS = 0"); !r) return std::unexpected(r.error());
  // Replaces the whole SQL mode of this session, so strict and zero-date modes set on the server
  // do not apply to the CREATE.
  if (auto r = conn->Exec(ctx, "SET SESSION SQL_MODE = 'NO_AUTO_VALUE_ON_ZERO'"); !r) {
    return std::unexpected(r.error());
  }
  const std::string name = t.target_db + "." + t.target_table;
  // The statements below name the table without its database, so the right one must be selected
  // first.
  if (auto r = conn->Exec(ctx, "USE " + QuoteIdent(t.target_db)); !r) {
    return WrapErr(r.error(), "select target database " + t.target_db);
  }
  const std::string table = QuoteIdent(t.target_table);
  auto create_it = [&]() -> Status {
    if (auto r = conn->Exec(ctx, create); !r) return WrapErr(r.error(), "create target table " + name);
    return {};
  };
  if (t.conflict_strategy == "drop_recreate") {
    if (auto r = conn->Exec(ctx, "DROP TABLE IF EXISTS " + table); !r) {
      return WrapErr(r.error(), "drop existing target table " + name);
    }
    return create_it();
  }
  if (t.conflict_strategy == "truncate_load") {
    if (!exists) return create_it();
    if (auto r = conn->Exec(ctx, "TRUNCATE TABLE " + table); !r) {
      return WrapErr(r.error(), "truncate existing target table " + name);
    }
    return {};
  }
  if (exists) {
    return Fail(ErrorCode::kAlreadyExists,
                "target table " + name + " already exists (choose Drop & Recreate or Truncate & Load to overwrite)");
  }
  return create_it();
}

// Connects both sides, checks or creates the target table and makes the
// chunks on a first run.
RunStatus PrepareEndpointsAndDDL(RunEnv& env) {
  TaskRecord& t = env.task;
  TaskStore& st = env.store;
  (void)st.SetStatusPhase(t.id, kPrechecking, "Connecting to source & target MySQL", "");
  auto src = ConnectWithRetry(env, env.ctx, "source", *env.src, 0, true);
  if (!src) return std::unexpected(src.error());
  auto dst = ConnectWithRetry(env, env.ctx, "target", *env.dst, 0, true);
  if (!dst) return std::unexpected(dst.error());
  const ContextPtr& ctx = env.ctx;
  env.max_insert_bytes = ProbeMaxInsertBytes(ctx, *dst->pool);

  // Resume path: an earlier run made the table and the chunks. A missing table is an error and is
  // not recreated, since the stored checkpoints would skip rows that a new table lacks.
  if (t.ddl_applied) {
    (void)st.SetStatusPhase(t.id, kPrechecking, "Validating target shadow table & checkpoint", "");
    auto exists = TableExists(ctx, *dst->pool, t.target_db, t.target_table);
    if (!exists) return std::unexpected(RunError(exists.error().Wrap("check target table")));
    if (!*exists) {
      return std::unexpected(RunError(Error(ErrorCode::kNotFound, "target table " + t.target_db + "." + t.target_table +
                                                                      " no longer exists; please cancel and "
                                                                      "recreate the task")));
    }
    if (t.writable_cols.empty()) {
      auto meta = InspectSourceTable(ctx, *src->pool, t.source_db, t.source_table);
      if (!meta) return std::unexpected(RunError(meta.error()));
      if (auto s = st.SaveSchemaMetadata(t.id, meta->cursor_mode, meta->cursor_cols, meta->estimated_rows,
                                         meta->writable_cols);
          !s) {
        return std::unexpected(RunError(s.error()));
      }
    }
    // This mode has no cursor to resume from, and keeping the rows would copy them twice, so the
    // target is emptied, the stored progress is reset and the copy starts over.
    if (t.cursor_mode == kModeNoKey) {
      if (auto r = dst->pool->Exec(ctx, "TRUNCATE TABLE " + QuoteTable(t.target_db, t.target_table)); !r) {
        return std::unexpected(RunError(r.error().Wrap("truncate no-key target table for clean restart")));
      }
      if (auto s = st.ResetNoKeyProgress(t.id); !s) return std::unexpected(RunError(s.error()));
    }
    return {};
  }

  // The same table: the same server (recognised by what both servers say of
  // themselves, so a second saved connection to it counts too) and names.
  const bool same_server = t.source_conn_id == t.target_conn_id || [&] {
    const std::string a = ProbeServerIdentity(ctx, *src->pool);
    return !a.empty() && a == ProbeServerIdentity(ctx, *dst->pool);
  }();
  // Must come before any DDL: with drop_recreate or truncate_load on the same table, the source
  // rows would be gone before they were read.
  if (same_server && SameNameFold(t.source_db, t.target_db) && SameNameFold(t.source_table, t.target_table)) {
    return std::unexpected(RunError(Error(ErrorCode::kInvalidArgument,
                                          "source table and target table cannot be "
                                          "identical (" +
                                              t.source_db + "." + t.source_table + ")")));
  }
  auto meta = InspectSourceTable(ctx, *src->pool, t.source_db, t.source_table);
  if (!meta) return std::unexpected(RunError(meta.error()));
  if (auto s =
          st.SaveSchemaMetadata(t.id, meta->cursor_mode, meta->cursor_cols, meta->estimated_rows, meta->writable_cols);
      !s) {
    return std::unexpected(RunError(s.error()));
  }
  t.cursor_mode = meta->cursor_mode;
  t.cursor_cols = meta->cursor_cols;
  t.writable_cols = meta->writable_cols;
  auto ddl = RewriteCreateTableDDL(meta->ddl, t.source_table, t.target_table, t.strip_foreign_keys);
  if (!ddl) return std::unexpected(RunError(ddl.error()));
  // Ranges first: they only read the source, so a stop here leaves nothing behind.
  std::vector<ChunkRange> ranges{ChunkRange{}};
  // The single default range stays unless there is a key cursor that can be split and more than
  // one worker. StreamNoKeyTable and StreamConsistentSnapshot are given only the first chunk, so
  // their modes must not be split here.
  if (meta->cursor_mode != kModeNoKey && env.workers > 1 && meta->supports_parallel) {
    auto r = SplitIntegerPKRanges(ctx, *src->pool, t.source_db, t.source_table, env.workers, meta->cursor_cols[0],
                                  t.chunk_size);
    if (!r) return std::unexpected(RunError(r.error()));
    ranges = std::move(*r);
  }
  (void)st.SetStatusPhase(t.id, kDDLApplying, "Creating target table " + t.target_db + "." + t.target_table, "");
  auto exists = TableExists(ctx, *dst->pool, t.target_db, t.target_table);
  if (!exists) return std::unexpected(RunError(exists.error().Wrap("check target table existence")));
  // Creating the table and recording that it was created go together: a pause
  // between them would leave a table that the resumed run takes for the user's
  // own ("already exists" under the fail strategy). A stop waits for both.
  auto ddl_ctx = Context::WithTimeout(Context::Background(), kTargetDDLDeadline);
  if (auto s = ApplyTargetDDL(ddl_ctx, *dst->pool, t, *exists, ddl->ddl); !s) {
    return std::unexpected(RunError(s.error()));
  }
  if (auto s = st.InitChunksAndMarkDDLApplied(t.id, ranges); !s) return std::unexpected(RunError(s.error()));
  return {};
}

// Retries as often as ConnectWithRetry, but covers the statement as well as the connection. An
// error that is not transient ends it on any attempt, not just the first.
RunStatus RunAnalyzeWithRetry(RunEnv& env) {
  Error last;
  uint64_t gen = 0;
  for (int n = 0; n <= kMaxNetRetries; ++n) {
    if (auto st = env.ctx->Check(); !st) return std::unexpected(RunError(st.error()));
    std::optional<Result<EndpointPool::Handle>> h;
    if (n == 0) {
      h = env.dst->Connect(env.ctx);
    } else {
      (void)env.store.IncrementRetry(
          env.task.id, "Retrying ANALYZE TABLE (" + Str(n) + "/" + Str(kMaxNetRetries) + ")...", last.message());
      if (auto st = SleepWithContext(env.ctx, env.Backoff(n - 1)); !st) return std::unexpected(RunError(st.error()));
      // gen is the last generation that was used, so a pool that failed during the statement is
      // replaced.
      h = env.dst->Reconnect(env.ctx, gen);
    }
    Status res;
    if (*h) {
      gen = (*h)->gen;
      auto rows = (*h)->pool->Query(env.ctx, "ANALYZE TABLE " + QuoteTable(env.task.target_db, env.task.target_table));
      if (rows) {
        while (true) {
          auto next = rows->Next();
          if (!next) {
            res = std::unexpected(next.error());
            break;
          }
          if (!*next) break;
        }
        if (res) res = rows->Close();
      } else {
        res = std::unexpected(rows.error());
      }
    } else {
      res = std::unexpected((*h).error());
    }
    if (res) return {};
    last = res.error();
    if (!IsTransientNetOrDBError(last)) return std::unexpected(RunError(last));
  }
  return std::unexpected(ExhaustedError("target", last));
}

}  // namespace

void Engine::ExecuteTask(RunEnv& env) {
  const int64_t id = env.task.id;
  auto t = store_.GetTask(id);
  if (!t) return;
  env.task = *t;
  // Between 1 and 4 workers: 0 becomes 1 and 9 becomes 4. Snapshot mode is held to 1, which also
  // keeps PrepareEndpointsAndDDL from splitting the table.
  int w = static_cast<int>(std::clamp<int64_t>(t->concurrency, 1, 4));
  if (t->consistency_mode == "snapshot") w = 1;
  env.workers = w;
  env.src = std::make_unique<EndpointPool>(loader_, t->source_conn_id, RunOptions(w));
  env.dst = std::make_unique<EndpointPool>(loader_, t->target_conn_id, RunOptions(w));

  if (auto st = PrepareEndpointsAndDDL(env); !st) {
    HandleTerminal(env, st.error());
    return;
  }
  auto chunks = store_.GetChunks(id);
  if (!chunks) {
    HandleTerminal(env, RunError(chunks.error()));
    return;
  }
  // Read again because preparation changes the task through the store, such as a progress reset,
  // and env.task does not follow all of it.
  auto again = store_.GetTask(id);
  if (!again) return;
  env.task = *again;
  if (!store_.SetStatusPhase(id, kStreaming, "Streaming table data", "")) return;

  RunStatus st;
  if (!chunks->empty()) {
    if (env.task.cursor_mode == kModeNoKey) {
      st = StreamNoKeyTable(env, chunks->front());
    } else if (env.task.consistency_mode == "snapshot") {
      st = StreamConsistentSnapshot(env, chunks->front());
    } else {
      st = StreamKeysetChunks(env, *chunks);
    }
  }
  if (!st) {
    HandleTerminal(env, st.error());
    return;
  }
  if (env.task.run_analyze) {
    (void)store_.SetStatusPhase(id, kAnalyzing, "Running ANALYZE TABLE on " + env.task.target_table, "");
    if (auto a = RunAnalyzeWithRetry(env); !a) {
      HandleTerminal(env, WrapRun(a.error(), "ANALYZE TABLE failed"));
      return;
    }
  }
  int64_t copied = env.task.copied_rows;
  // The count loaded before streaming is out of date by now and serves only as the fallback when
  // the task cannot be read.
  if (auto fin = store_.GetTask(id)) copied = fin->copied_rows;
  (void)store_.SetStatusPhase(id, kCompleted,
                              "Completed (" + Str(copied) + " rows ready in " + env.task.target_table + ")", "");
  if (activity_) {
    const TaskRecord& tr = env.task;
    activity_->Log(tr.network, "mysql", "transfer_table", tr.target_conn_id, tr.target_db, tr.target_table,
                   "Stream table " + tr.source_db + "." + tr.source_table + " -> " + tr.target_db + "." +
                       tr.target_table + " (" + Str(copied) + " rows)",
                   true, "");
  }
}

void Engine::BestEffortDropTarget(const TaskRecord& t) {
  // Uses a context and pool of its own, because the task's context may already be cancelled.
  // Errors are ignored, so a failed drop does not undo the cancel.
  auto ctx = Context::WithTimeout(Context::Background(), kDropTimeout);
  EndpointPool pool(loader_, t.target_conn_id, DropOptions());
  if (auto h = pool.Connect(ctx)) {
    (void)(*h).pool->Exec(ctx, "DROP TABLE IF EXISTS " + QuoteTable(t.target_db, t.target_table));
  }
  pool.Close();
}

}  // namespace korvane::transfer
