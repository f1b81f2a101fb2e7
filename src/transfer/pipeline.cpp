// The keyset chunk pipeline and the key-less stream: a reader and a writer
// joined by a queue of at most two prepared pages, one target transaction
// per page, a checkpoint after every commit.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "transfer/run.hpp"
#include "transfer/sqlenc.hpp"

namespace korvane::transfer {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kRowsPerStatement = 1000;
// Bounds memory as well as lag: with two pages queued, one in the writer's hands and one that the
// reader waits to push, an attempt holds at most four pages of SQL text.
constexpr size_t kQueuePages = 2;
constexpr size_t kScratchSize = 4096;
// Rows between two looks at the attempt's context while a page is packed.
constexpr int64_t kCtxCheckEvery = 256;
// A page that has begun on the target is finished even when the run is
// stopped, so a pause leaves the target and the counters in step; this
// bounds how long that may take.
constexpr auto kPageWriteDeadline = 60s;

std::string Str(int64_t v) { return std::to_string(v); }

/// Statements of one page (or one key-less batch), ready for the target.
struct PreparedPage {
  std::vector<std::string> stmts;
  int64_t rows = 0;
  // Key of the page's last row, from which the next page is read. It stays empty for a page
  // without rows and for batches of the key-less stream.
  Cursor last_cursor;

  PreparedPage() = default;
  PreparedPage(PreparedPage&&) noexcept = default;
  PreparedPage& operator=(PreparedPage&&) noexcept = default;
  ~PreparedPage() { Release(); }
  // Lets the writer give the buffers back before it checkpoints; rows and last_cursor stay
  // readable. The vector is cleared, so the later call from the destructor finds nothing to do.
  void Release() {
    for (auto& s : stmts) ReleaseBatchBuffer(std::move(s));
    stmts.clear();
  }
};

/// The bounded queue between a reader and its writer; a push or pop gives
/// up when the attempt's context ends.
class PageQueue {
 public:
  explicit PageQueue(const ContextPtr& ctx) : ctx_(ctx) {
    reg_ = ctx->OnDone([this] {
      // Taking the lock closes the gap between a waiter's check of Done and its going to sleep.
      // Without it the notify could fall into that gap and the waiter would sleep on.
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
  }
  // Blocks while two pages wait. On false the page has not been moved from, so it still belongs to
  // the caller and its destructor returns the buffers.
  bool Push(PreparedPage&& p) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return q_.size() < kQueuePages || ctx_->Done(); });
    if (ctx_->Done()) return false;
    q_.push_back(std::move(p));
    cv_.notify_all();
    return true;
  }
  std::optional<PreparedPage> Pop() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !q_.empty() || closed_ || ctx_->Done(); });
    // Queued pages are still handed out after Close, and nullopt comes only once the queue is
    // empty. A page can also come back after a cancel, which is why both writers look at Done
    // again before they start a transaction.
    if (q_.empty()) return std::nullopt;
    PreparedPage p = std::move(q_.front());
    q_.pop_front();
    cv_.notify_all();
    return p;
  }
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  /// Drops what is still queued (buffers go back to the pool).
  void Drain() {
    std::lock_guard lock(mu_);
    q_.clear();
    cv_.notify_all();
  }

 private:
  ContextPtr ctx_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<PreparedPage> q_;
  bool closed_ = false;
  // Declared last and so destroyed first, while the mutex and condition variable that its callback
  // uses still exist.
  Context::Registration reg_;
};

// Keeps NULL apart from an empty value: NULL becomes nullopt, an empty cell a view of length zero.
// The view borrows the row's bytes, so it must be used before the next row is read.
CellView View(const sqldb::Rows& rows, int i) {
  const sqldb::Cell c = rows.Get(i);
  if (c.null()) return std::nullopt;
  return c.bytes;
}

/// Packs rendered rows into INSERT statements of at most 1000 rows within
/// the size budget; a row larger than the budget gets a statement of its own.
class RowPacker {
 public:
  RowPacker(std::string prefix, int64_t max_bytes) : prefix_(std::move(prefix)), max_(static_cast<size_t>(max_bytes)) {
    scratch_.reserve(kScratchSize);
  }
  void SetPrefix(std::string prefix) { prefix_ = std::move(prefix); }

  void Add(const sqldb::Rows& rows, const std::vector<ColumnSpec>& cols, PreparedPage& page) {
    // Literal kinds are worked out on the first row and reused. Only a different number of columns
    // triggers a new look, so one packer must serve one column list.
    if (kinds_.size() != cols.size()) {
      kinds_.clear();
      for (const auto& c : cols) kinds_.push_back(LiteralKindOf(c));
    }
    scratch_.clear();
    scratch_.push_back('(');
    // Reads the first cols.size() cells. The select list puts writable columns first, so cursor
    // columns appended after them are fetched for the key but not inserted.
    for (size_t i = 0; i < cols.size(); ++i) {
      if (i > 0) scratch_.push_back(',');
      AppendSQLLiteral(scratch_, View(rows, static_cast<int>(i)), kinds_[i]);
    }
    scratch_.push_back(')');
    // The row is rendered before this check so that its size is known and a full statement can be
    // closed without it. A row too large by itself then opens a new statement and is closed at the
    // end of this call.
    if (in_stmt_ > 0 && stmt_.size() + scratch_.size() + 3 > max_) Close(page);
    if (in_stmt_ == 0) {
      stmt_ = AcquireBatchBuffer();
      stmt_ += prefix_;
    } else {
      stmt_ += ",\n";
    }
    stmt_ += scratch_;
    ++in_stmt_;
    ++page.rows;
    // With small rows the count decides: 2500 of them give statements of 1000, 1000 and 500 rows,
    // the last one finished by the caller's final Close.
    if (in_stmt_ >= kRowsPerStatement || stmt_.size() >= max_) Close(page);
  }
  void Close(PreparedPage& page) {
    if (in_stmt_ == 0) return;
    stmt_ += ";\n";
    page.stmts.push_back(std::move(stmt_));
    stmt_ = std::string();
    in_stmt_ = 0;
  }
  // Drops the half-built statement and returns its buffer. Statements already closed belong to the
  // page and page.rows is not corrected, so the page has to be thrown away as well.
  void Abandon() {
    if (in_stmt_ > 0) ReleaseBatchBuffer(std::move(stmt_));
    stmt_ = std::string();
    in_stmt_ = 0;
  }

 private:
  std::string prefix_;
  size_t max_;
  std::string stmt_;
  int64_t in_stmt_ = 0;
  std::string scratch_;
  std::vector<LiteralKind> kinds_;
};

/// One target transaction: BEGIN, the statements, COMMIT; ROLLBACK on failure.
Status ExecChunkTransaction(const ContextPtr& ctx, sqldb::Conn& conn, const std::vector<std::string>& stmts) {
  if (stmts.empty()) return {};
  if (auto r = conn.Exec(ctx, "BEGIN"); !r) return std::unexpected(r.error());
  for (const auto& s : stmts) {
    // ROLLBACK gets a context of its own, since ctx may be the very thing that ended the
    // statement. Its result is ignored and the first error is reported.
    if (auto r = conn.Exec(ctx, s); !r) {
      (void)conn.Exec(Context::WithTimeout(Context::Background(), 15s), "ROLLBACK");
      return std::unexpected(r.error());
    }
  }
  // A failed COMMIT leaves the outcome open, as the server may have applied it before the reply
  // was lost. The keyset path therefore replays the page idempotently, and the key-less path
  // truncates the table before it tries again.
  if (auto r = conn.Exec(ctx, "COMMIT"); !r) {
    (void)conn.Exec(Context::WithTimeout(Context::Background(), 15s), "ROLLBACK");
    return std::unexpected(r.error());
  }
  return {};
}

/// The writer's session: no foreign-key or unique checks, zero kept in
/// auto-increment columns, UTC. Always discarded after use.
Result<sqldb::Conn> PrepareTargetWriterConn(const ContextPtr& ctx, sqldb::Pool& pool) {
  auto conn = pool.Acquire(ctx);
  if (!conn) return std::unexpected(conn.error());
  for (const char* sql : {"SET SESSION FOREIGN_KEY_CHECKS = 0", "SET SESSION UNIQUE_CHECKS = 0",
                          "SET SESSION SQL_MODE = 'NO_AUTO_VALUE_ON_ZERO'"}) {
    if (auto r = conn->Exec(ctx, sql); !r) {
      // Some session variables may already be changed, so the connection is discarded and no later
      // user of the pool inherits them.
      conn->Discard();
      return std::unexpected(r.error());
    }
  }
  if (auto r = conn->Exec(ctx, "SET SESSION time_zone = '" + std::string(kSessionTimeZone) + "'"); !r) {
    conn->Discard();
    return std::unexpected(r.error());
  }
  return std::move(*conn);
}

// Small values, zero and negative ones included, fall back to 10000 and large ones are capped: 499
// gives 10000, 500 stays 500 and 80000 becomes 50000.
int64_t PageSize(int64_t chunk_size) {
  if (chunk_size < 500) return 10000;
  return std::min<int64_t>(chunk_size, 50000);
}

/// The select list (writable columns, then cursor columns not among them)
/// and, per cursor column, its position in that list.
std::pair<std::vector<ColumnSpec>, std::vector<int>> BuildSelectColumnsAndCursorMap(const TaskRecord& t) {
  std::vector<ColumnSpec> cols = t.writable_cols;
  std::vector<int> map;
  for (const auto& c : t.cursor_cols) {
    int at = -1;
    for (size_t i = 0; i < cols.size(); ++i) {
      if (cols[i].name == c.name) at = static_cast<int>(i);
    }
    if (at < 0) {
      // This column serves the cursor only. With writable columns a and b and the key id, the list
      // becomes a, b, id and the map holds 2, while the INSERT still names just a and b.
      cols.push_back({c.name, c.data_type, c.column_type, false, c.is_unsigned});
      at = static_cast<int>(cols.size()) - 1;
    }
    map.push_back(at);
  }
  return {std::move(cols), std::move(map)};
}

/// Keeps the key cells of the latest row (their bytes are valid only until
/// the next row is read).
struct KeyCells {
  std::vector<std::string> bytes;
  std::vector<bool> null;
};

// Needs one entry in both vectors of k for each cursor column. A single cell that cannot be
// converted fails the whole cursor.
Result<Cursor> CursorOf(const KeyCells& k, const std::vector<CursorColumn>& cols) {
  Cursor c;
  c.reserve(cols.size());
  for (size_t i = 0; i < cols.size(); ++i) {
    auto v = CellToTypedValue(k.null[i] ? CellView() : CellView(k.bytes[i]), cols[i]);
    if (!v) return std::unexpected(v.error());
    c.push_back(std::move(*v));
  }
  return c;
}

/// Packs one result page; its last row's cursor in `page.last_cursor`.
Status PackRowsIntoChunkTx(const ContextPtr& ctx, sqldb::Rows& rows, const TaskRecord& t,
                           const std::vector<int>& cursor_map, RowPacker& packer, PreparedPage& page) {
  KeyCells keys;
  keys.bytes.resize(cursor_map.size());
  keys.null.resize(cursor_map.size());
  int64_t n = 0;
  while (true) {
    auto next = rows.Next();
    if (!next) {
      packer.Abandon();
      return std::unexpected(next.error());
    }
    if (!*next) break;
    // A stop takes effect within a large page, at the next multiple of 256 rows, without a look at
    // the context for each row.
    if (++n % kCtxCheckEvery == 0) {
      if (auto st = ctx->Check(); !st) {
        packer.Abandon();
        return st;
      }
    }
    for (size_t i = 0; i < cursor_map.size(); ++i) {
      const sqldb::Cell c = rows.Get(cursor_map[i]);
      keys.null[i] = c.null();
      // A key column is NOT NULL by choice; a NULL here ends the chunk.
      if (c.null()) {
        packer.Abandon();
        return Fail("cursor column " + t.cursor_cols[i].name + " unexpectedly NULL");
      }
      // Each row overwrites the key of the one before. Only the final key is converted to typed
      // values, after the loop, which spares that work for the other rows.
      keys.bytes[i].assign(c.bytes);
    }
    packer.Add(rows, t.writable_cols, page);
  }
  packer.Close(page);
  if (page.rows > 0) {
    auto c = CursorOf(keys, t.cursor_cols);
    if (!c) return std::unexpected(c.error());
    page.last_cursor = std::move(*c);
  }
  return {};
}

/// Per chunk, kept across attempts.
struct ChunkState {
  // Key of the last page that was both committed and checkpointed. The writer thread changes the
  // state during an attempt; the retry loop touches it only between attempts, when the writer has
  // been joined.
  Cursor committed;
  // Set after a target failure, which can leave a page's commit in doubt. The next attempt then
  // builds its first page for a replay, and the first page that commits and is checkpointed clears
  // the flag.
  bool need_idempotent = false;
};

// A failure on one side cancels the shared context, so the other side may report a mere
// cancellation. A real error therefore wins over a canceled one, and the writer's over the
// reader's. At least one of the two must be set, since the last line reads rerr unchecked.
RunError Precedence(const std::optional<RunError>& werr, const std::optional<RunError>& rerr) {
  if (werr && !werr->err.Is(ErrorCode::kCanceled)) return *werr;
  if (rerr && !rerr->err.Is(ErrorCode::kCanceled)) return *rerr;
  if (werr) return *werr;
  return *rerr;
}

RunStatus RunKeysetPipelineAttempt(RunEnv& env, const ContextPtr& chunk_ctx, const ChunkRecord& ch, sqldb::Conn* pinned,
                                   sqldb::Pool& src_pool, uint64_t src_gen, sqldb::Pool& dst_pool, uint64_t dst_gen,
                                   ChunkState& state, std::atomic<bool>& progress) {
  const TaskRecord& t = env.task;
  auto actx = Context::WithCancel(chunk_ctx);
  PageQueue queue(actx);
  const auto [select_cols, cursor_map] = BuildSelectColumnsAndCursorMap(t);
  // Both values are copied before the writer starts, because it updates state while the reader
  // still works from them.
  const Cursor start = state.committed;
  const bool replay = state.need_idempotent;
  std::optional<RunError> werr, rerr;

  std::thread writer([&] {
    auto conn = PrepareTargetWriterConn(actx, dst_pool);
    if (!conn) {
      werr = SideError("target", dst_gen, conn.error());
      actx->Cancel();
      queue.Drain();
      return;
    }
    DiscardGuard discard(*conn);
    while (auto page = queue.Pop()) {
      if (actx->Done()) break;
      auto st =
          ExecChunkTransaction(Context::WithTimeout(Context::Background(), kPageWriteDeadline), *conn, page->stmts);
      page->Release();
      if (!st) {
        werr = SideError("target", dst_gen, st.error());
        actx->Cancel();
        break;
      }
      // The checkpoint follows the commit, so the stored cursor cannot point past rows the target
      // lacks. state.committed moves last, and a new attempt begins right after the last recorded
      // page.
      if (auto cp = env.store.CheckpointChunkProgress(t.id, ch.chunk_index, page->last_cursor, page->rows); !cp) {
        werr = RunError(cp.error());
        actx->Cancel();
        break;
      }
      state.committed = page->last_cursor;
      state.need_idempotent = false;
      progress.store(true);
      env.handle->RecordRows(page->rows);
    }
    queue.Drain();
  });

  // The reader runs here.
  [&] {
    std::optional<sqldb::Conn> own;
    // Declared after own and so destroyed first, while the connection it refers to still exists.
    std::optional<DiscardGuard> discard;
    sqldb::Conn* session = pinned;
    if (!session) {
      auto c = OpenDataSession(src_pool, actx);
      if (!c) {
        rerr = SideError("source", src_gen, c.error());
        actx->Cancel();
        return;
      }
      own.emplace(std::move(*c));
      discard.emplace(*own);
      session = &*own;
    }
    const int64_t page_size = PageSize(t.chunk_size);
    // Runs ahead of state.committed by the pages that are queued or being written. After a failure
    // it is lost, and the next attempt reads those pages again.
    Cursor cursor = start;
    bool first = true;
    RowPacker packer("", 0);
    while (!actx->Done()) {
      auto q = BuildChunkSelectSQL(t.source_db, t.source_table, select_cols, ch.range_start, ch.range_end,
                                   t.cursor_cols, cursor, page_size);
      if (!q) {
        rerr = RunError(q.error());
        actx->Cancel();
        return;
      }
      auto rows = session->Query(actx, q->sql, q->args);
      if (!rows) {
        rerr = SideError("source", src_gen, rows.error());
        actx->Cancel();
        return;
      }
      // Only the first page can need a replay. Pages commit in key order and the writer stops at
      // its first failure, so at most the page right after the committed cursor can be on the
      // target without a record.
      packer = RowPacker(BuildInsertPrefix(t.target_db, t.target_table, t.writable_cols, first && replay, t.write_mode),
                         env.max_insert_bytes);
      first = false;
      PreparedPage page;
      if (auto st = PackRowsIntoChunkTx(actx, *rows, t, cursor_map, packer, page); !st) {
        rerr = st.error().Is(ErrorCode::kCanceled) ? RunError(st.error()) : SideError("source", src_gen, st.error());
        actx->Cancel();
        return;
      }
      (void)rows->Close();
      if (page.rows == 0) return;
      cursor = page.last_cursor;
      const int64_t n = page.rows;
      if (!queue.Push(std::move(page))) return;
      // A short page ends the range and saves a query: 25000 rows at a page size of 10000 come as
      // 10000, 10000 and 5000. With exactly 20000 rows, a third and empty page ends the loop.
      if (n < page_size) return;
    }
  }();
  // The order matters. Close lets the writer finish the queued pages, the join makes werr and
  // state readable here, and a cancel before the join would drop pages still in the queue.
  queue.Close();
  writer.join();
  actx->Cancel();
  if (!werr && !rerr) {
    // A stop ends both sides quietly: the chunk is not done.
    if (auto err = chunk_ctx->Err()) return std::unexpected(RunError(*err));
    return {};
  }
  return std::unexpected(Precedence(werr, rerr));
}

// Counts the rows above lower up to and including upper, so the row at the saved key is not
// counted twice. A bound that is empty or does not match the key's column count is left out;
// without both, the whole table is counted.
Result<int64_t> CountRowsBetweenCursors(const ContextPtr& ctx, sqldb::Conn& source, const TaskRecord& t,
                                        const Cursor& lower, const Cursor& upper) {
  std::string sql = "SELECT COUNT(1) FROM " + QuoteTable(t.source_db, t.source_table);
  sqldb::Args args;
  std::vector<std::string> conds;
  if (!lower.empty() && lower.size() == t.cursor_cols.size()) {
    auto p = BuildLexGreaterPredicate(t.cursor_cols, lower, false);
    if (!p) return std::unexpected(p.error());
    conds.push_back(p->sql);
    for (auto& a : p->args) args.push_back(std::move(a));
  }
  if (!upper.empty() && upper.size() == t.cursor_cols.size()) {
    auto p = BuildLexLessOrEqualPredicate(t.cursor_cols, upper);
    if (!p) return std::unexpected(p.error());
    conds.push_back(p->sql);
    for (auto& a : p->args) args.push_back(std::move(a));
  }
  for (size_t i = 0; i < conds.size(); ++i) sql += (i == 0 ? " WHERE " : " AND ") + conds[i];
  auto row = sqldb::QueryRow(source, ctx, sql, args);
  if (!row) return std::unexpected(row.error());
  return (*row)[0] ? ParseDecimalInt64(*(*row)[0]).value_or(0) : 0;
}

// Resumes after the chunk's stored cursor and marks the chunk completed only when an attempt ended
// without an error on either side. A pinned session, if given, serves all source reads and is not
// replaced.
RunStatus RunKeysetChunkWithRetry(RunEnv& env, const ContextPtr& ctx, const ChunkRecord& ch, sqldb::Conn* pinned) {
  const TaskRecord& t = env.task;
  if (auto st = env.store.MarkChunkRunning(t.id, ch.chunk_index); !st) return std::unexpected(RunError(st.error()));
  ChunkState state{ch.last_cursor, ch.need_idempotent_first};
  int attempt = 0;
  while (true) {
    if (auto st = ctx->Check(); !st) return std::unexpected(RunError(st.error()));
    // Both pools; a failed dial goes through the reconnect loop.
    auto get = [&](std::string_view side, EndpointPool& pool) -> std::expected<EndpointPool::Handle, RunError> {
      auto h = pool.Connect(ctx);
      if (h) return *h;
      // A pinned source is not redialled: its snapshot lives in that one session, and a new
      // connection would see other data.
      if (!IsTransientNetOrDBError(h.error()) || (pinned && side == "source")) {
        return std::unexpected(RunError(h.error()));
      }
      // Failed dials and broken attempts draw on the same counter.
      if (++attempt > kMaxNetRetries) return std::unexpected(ExhaustedError(side, h.error()));
      return ConnectWithRetry(env, ctx, side, pool, 0, false);
    };
    auto src = get("source", *env.src);
    if (!src) return std::unexpected(src.error());
    auto dst = get("target", *env.dst);
    if (!dst) return std::unexpected(dst.error());

    // The target's highest key shows how far this chunk got only if one chunk fills the table;
    // with several, rows of a later range would push it past pages not yet copied. Failures in
    // here are ignored, because need_idempotent stays set and the first page is replayed
    // idempotently anyway.
    if (state.need_idempotent && t.total_chunks <= 1 && !t.cursor_cols.empty()) {
      std::optional<sqldb::Conn> own;
      std::optional<DiscardGuard> discard;
      sqldb::Conn* session = pinned;
      if (!session) {
        if (auto c = OpenDataSession(*src->pool, ctx)) {
          own.emplace(std::move(*c));
          discard.emplace(*own);
          session = &*own;
        }
      }
      if (session) {
        auto cal = CalibrateSingleChunkWatermark(ctx, *session, *dst->pool, t, state.committed);
        if (cal && !cal->first.empty() &&
            (state.committed.empty() || CompareTypedCursors(cal->first, state.committed) > 0)) {
          (void)env.store.CheckpointChunkProgress(t.id, ch.chunk_index, cal->first, cal->second);
          state.committed = cal->first;
          env.handle->RecordRows(cal->second);
        }
      }
    }

    std::atomic<bool> progress{false};
    auto st =
        RunKeysetPipelineAttempt(env, ctx, ch, pinned, *src->pool, src->gen, *dst->pool, dst->gen, state, progress);
    if (st) {
      if (auto m = env.store.MarkChunkCompleted(t.id, ch.chunk_index); !m) return std::unexpected(RunError(m.error()));
      return {};
    }
    const RunError& e = st.error();
    const std::string side = e.side.empty() ? "network" : e.side;
    if (ctx->Done() || e.err.Is(ErrorCode::kCanceled)) {
      // A stop that cut a target transaction short may have let its commit
      // through: the next run replays that page idempotently.
      if (side == "target") (void)env.store.MarkChunkNeedIdempotent(t.id, ch.chunk_index);
      return std::unexpected(RunError(ctx->Err().value_or(CanceledError())));
    }
    // A committed page refills the budget, so kMaxNetRetries limits failures in a row without
    // progress, not those of the whole chunk.
    if (progress.load()) attempt = 0;
    if (side == "target") {
      state.need_idempotent = true;
      (void)env.store.MarkChunkNeedIdempotent(t.id, ch.chunk_index);
    }
    // For an error tied to a side, the kind of failure is judged by last, not by the outer err.
    const Error& inner = e.side.empty() ? e.err : e.last;
    if (!IsTransientNetOrDBError(inner)) return std::unexpected(e);
    if (pinned && side == "source") return std::unexpected(ExhaustedError("source (consistent snapshot lost)", e.err));
    const int n = attempt + 1;
    if (n > kMaxNetRetries) return std::unexpected(ExhaustedError(side, e.err));
    (void)env.store.IncrementRetry(t.id,
                                   "Network blip on " + side + " \xE2\x80\x94 auto-reconnecting (" + Str(n) + "/" +
                                       Str(kMaxNetRetries) + ", wait " + FormatSeconds(BackoffDuration(attempt)) +
                                       ")...",
                                   e.message());
    if (auto s = SleepWithContext(ctx, env.Backoff(attempt)); !s) return std::unexpected(RunError(s.error()));
    // An error without a side takes the target branch. A failed reconnect is not fatal here,
    // because the next pass dials again through get and counts the failure there.
    auto re = side == "source" ? env.src->Reconnect(ctx, e.gen) : env.dst->Reconnect(ctx, e.gen);
    if (re) {
      (void)env.store.SetStatusPhase(t.id, kStreaming, "Streaming table data (recovered from network interruption)",
                                     "");
    }
    attempt = n;
  }
}

// ---- key-less stream ----

RunStatus RunNoKeyStreamAttempt(RunEnv& env, const ChunkRecord& ch, sqldb::Pool& src_pool, uint64_t src_gen,
                                sqldb::Pool& dst_pool, uint64_t dst_gen) {
  const TaskRecord& t = env.task;
  auto pctx = Context::WithCancel(env.ctx);
  // Same fallback as PageSize but without its cap: 499 gives 10000, while 80000 stays 80000.
  const int64_t batch_rows = t.chunk_size < 500 ? 10000 : t.chunk_size;
  auto src = OpenDataSession(src_pool, pctx);
  if (!src) return std::unexpected(SideError("source", src_gen, src.error()));
  DiscardGuard discard_src(*src);
  // One long read must survive slow writing on the other side.
  (void)src->Exec(pctx, "SET SESSION net_write_timeout = 3600");
  (void)src->Exec(pctx, "SET SESSION net_read_timeout = 3600");
  std::string cols;
  for (size_t i = 0; i < t.writable_cols.size(); ++i) {
    if (i > 0) cols += ",";
    cols += QuoteIdent(t.writable_cols[i].name);
  }
  // One unordered SELECT covers the whole table, so a broken attempt has no key to resume from. It
  // is issued before the writer thread exists, and the early return therefore leaves no thread to
  // join.
  auto rows = src->Query(pctx, "SELECT " + cols + " FROM " + QuoteTable(t.source_db, t.source_table));
  if (!rows) return std::unexpected(SideError("source", src_gen, rows.error()));

  PageQueue queue(pctx);
  std::optional<RunError> werr, rerr;
  std::thread writer([&] {
    auto conn = PrepareTargetWriterConn(pctx, dst_pool);
    if (!conn) {
      werr = SideError("target", dst_gen, conn.error());
      pctx->Cancel();
      queue.Drain();
      return;
    }
    DiscardGuard discard(*conn);
    while (auto batch = queue.Pop()) {
      if (pctx->Done()) break;
      auto st =
          ExecChunkTransaction(Context::WithTimeout(Context::Background(), kPageWriteDeadline), *conn, batch->stmts);
      batch->Release();
      if (!st) {
        werr = SideError("target", dst_gen, st.error());
        pctx->Cancel();
        break;
      }
      if (auto cp = env.store.CheckpointChunkProgress(t.id, ch.chunk_index, {}, batch->rows); !cp) {
        werr = RunError(cp.error());
        pctx->Cancel();
        break;
      }
      env.handle->RecordRows(batch->rows);
    }
    queue.Drain();
  });

  [&] {
    RowPacker packer(BuildInsertPrefix(t.target_db, t.target_table, t.writable_cols, false, t.write_mode),
                     env.max_insert_bytes);
    PreparedPage batch;
    int64_t n = 0;
    while (true) {
      auto next = rows->Next();
      if (!next) {
        packer.Abandon();
        rerr =
            next.error().Is(ErrorCode::kCanceled) ? RunError(next.error()) : SideError("source", src_gen, next.error());
        pctx->Cancel();
        return;
      }
      if (!*next) break;
      // Sets no error: either the writer cancelled and has filled werr, or env.ctx ended, which is
      // looked at after the join.
      if (++n % kCtxCheckEvery == 0 && pctx->Done()) {
        packer.Abandon();
        return;
      }
      packer.Add(*rows, t.writable_cols, batch);
      if (batch.rows >= batch_rows) {
        packer.Close(batch);
        if (!queue.Push(std::move(batch))) return;
        // Moving a page leaves its row count in place. Without a fresh page the next row would
        // already meet the batch limit and be sent alone.
        batch = PreparedPage();
      }
    }
    packer.Close(batch);
    if (batch.rows > 0) (void)queue.Push(std::move(batch));
  }();
  queue.Close();
  writer.join();
  pctx->Cancel();
  if (!werr && !rerr) {
    if (auto err = env.ctx->Err()) return std::unexpected(RunError(*err));
    return {};
  }
  return std::unexpected(Precedence(werr, rerr));
}

}  // namespace

// Finds how far the target really got when a commit outran its checkpoint. With saved at 100, a
// highest target key of 180 and 80 source rows from 101 to 180, it returns 180 and 80. This holds
// only if the target's rows were written in key order from this source.
Result<std::pair<Cursor, int64_t>> CalibrateSingleChunkWatermark(const ContextPtr& ctx, sqldb::Conn& source,
                                                                 sqldb::Pool& target, const TaskRecord& t,
                                                                 const Cursor& saved) {
  if (t.cursor_cols.empty()) return std::make_pair(Cursor{}, int64_t{0});
  std::string cols, order;
  for (size_t i = 0; i < t.cursor_cols.size(); ++i) {
    if (i > 0) {
      cols += ",";
      order += ", ";
    }
    cols += QuoteIdent(t.cursor_cols[i].name);
    order += QuoteIdent(t.cursor_cols[i].name) + " DESC";
  }
  auto conn = OpenDataSession(target, ctx);
  if (!conn) return std::unexpected(conn.error());
  DiscardGuard discard(*conn);
  auto rows = conn->Query(
      ctx, "SELECT " + cols + " FROM " + QuoteTable(t.target_db, t.target_table) + " ORDER BY " + order + " LIMIT 1");
  if (!rows) return std::unexpected(rows.error());
  auto next = rows->Next();
  if (!next) return std::unexpected(next.error());
  if (!*next) return std::make_pair(Cursor{}, int64_t{0});
  Cursor high;
  for (size_t i = 0; i < t.cursor_cols.size(); ++i) {
    auto v = CellToTypedValue(View(*rows, static_cast<int>(i)), t.cursor_cols[i]);
    if (!v) return std::unexpected(v.error());
    high.push_back(std::move(*v));
  }
  (void)rows->Close();
  // A target that is not ahead of the saved cursor yields that cursor and 0 rows, as does a failed
  // count below; the caller then changes nothing.
  if (!saved.empty() && CompareTypedCursors(high, saved) <= 0) return std::make_pair(saved, int64_t{0});
  auto count = CountRowsBetweenCursors(ctx, source, t, saved, high);
  if (!count) return std::make_pair(saved, int64_t{0});
  return std::make_pair(std::move(high), *count);
}

RunStatus StreamKeysetChunks(RunEnv& env, const std::vector<ChunkRecord>& chunks) {
  std::vector<const ChunkRecord*> pending;
  for (const auto& c : chunks) {
    if (c.status != kChunkCompleted) pending.push_back(&c);
  }
  if (pending.empty()) return {};
  auto ctx = Context::WithCancel(env.ctx);
  std::mutex mu;
  size_t next = 0;
  std::optional<RunError> first;
  // No more workers than pending chunks, and at least one even if env.workers is 0. The calling
  // thread is one of them: 4 workers and 2 chunks start a single extra thread.
  const int workers = std::max(1, std::min(env.workers, static_cast<int>(pending.size())));
  auto work = [&] {
    while (true) {
      const ChunkRecord* ch = nullptr;
      {
        std::lock_guard lock(mu);
        if (next >= pending.size() || ctx->Done()) return;
        ch = pending[next++];
      }
      if (auto st = RunKeysetChunkWithRetry(env, ctx, *ch, nullptr); !st) {
        std::lock_guard lock(mu);
        // Stored under the lock and before the cancel, so the cancellations that follow in other
        // workers cannot replace the cause.
        if (!first) first = st.error();
        ctx->Cancel();
        return;
      }
    }
  };
  std::vector<std::thread> threads;
  for (int i = 1; i < workers; ++i) threads.emplace_back(work);
  work();
  for (auto& th : threads) th.join();
  if (first) return std::unexpected(*first);
  return {};
}

RunStatus StreamConsistentSnapshot(RunEnv& env, const ChunkRecord& chunk) {
  if (chunk.status == kChunkCompleted) return {};
  auto h = env.src->Connect(env.ctx);
  if (!h) return std::unexpected(RunError(h.error()));
  auto conn = OpenDataSession(*h->pool, env.ctx);
  if (!conn) return std::unexpected(RunError(conn.error()));
  DiscardGuard discard(*conn);
  // The snapshot clause below takes effect only under REPEATABLE READ, so the level is set first.
  if (auto r = conn->Exec(env.ctx, "SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ"); !r) {
    return std::unexpected(RunError(r.error().Wrap("set isolation level for snapshot")));
  }
  if (auto r = conn->Exec(env.ctx, "START TRANSACTION WITH CONSISTENT SNAPSHOT"); !r) {
    return std::unexpected(RunError(r.error().Wrap("start consistent snapshot")));
  }
  // All pages read through this one session and see the same snapshot, even when a target failure
  // forces a retry. The COMMIT that follows also runs after a failure or a stop, with a context of
  // its own because env.ctx may have ended.
  auto st = RunKeysetChunkWithRetry(env, env.ctx, chunk, &*conn);
  (void)conn->Exec(Context::WithTimeout(Context::Background(), 15s), "COMMIT");
  return st;
}

RunStatus StreamNoKeyTable(RunEnv& env, const ChunkRecord& chunk) {
  const TaskRecord& t = env.task;
  if (chunk.status == kChunkCompleted) return {};
  if (auto st = env.store.MarkChunkRunning(t.id, chunk.chunk_index); !st) return std::unexpected(RunError(st.error()));
  Error last;
  for (int attempt = 0;; ++attempt) {
    // Reached when TRUNCATE fails on the last allowed attempt: continue steps past the limit, and
    // last holds the reason.
    if (attempt > kMaxNetRetries) return std::unexpected(ExhaustedError("stream", last));
    if (auto st = env.ctx->Check(); !st) return std::unexpected(RunError(st.error()));
    auto src = ConnectWithRetry(env, env.ctx, "source", *env.src, 0, attempt == 0);
    if (!src) return std::unexpected(src.error());
    auto dst = ConnectWithRetry(env, env.ctx, "target", *env.dst, 0, attempt == 0);
    if (!dst) return std::unexpected(dst.error());
    // A retry starts from the first row again, so the rows of the broken pass have to go or they
    // would appear twice. Progress is reset only once the truncate has worked. The first pass
    // writes into the table as it finds it.
    if (attempt >= 1) {
      auto r = dst->pool->Exec(env.ctx, "TRUNCATE TABLE " + QuoteTable(t.target_db, t.target_table));
      if (!r) {
        if (env.ctx->Done()) return std::unexpected(RunError(*env.ctx->Err()));
        if (!IsTransientNetOrDBError(r.error())) {
          return std::unexpected(RunError(r.error().Wrap("truncate target table on retry")));
        }
        last = r.error();
        (void)env.dst->Reconnect(env.ctx, dst->gen);
        continue;
      }
      (void)env.store.ResetNoKeyProgress(t.id);
      (void)env.store.MarkChunkRunning(t.id, chunk.chunk_index);
    }
    auto st = RunNoKeyStreamAttempt(env, chunk, *src->pool, src->gen, *dst->pool, dst->gen);
    if (st) {
      if (auto m = env.store.MarkChunkCompleted(t.id, chunk.chunk_index); !m) {
        return std::unexpected(RunError(m.error()));
      }
      return {};
    }
    const RunError& e = st.error();
    if (env.ctx->Done() || e.err.Is(ErrorCode::kCanceled)) {
      return std::unexpected(RunError(env.ctx->Err().value_or(CanceledError())));
    }
    const Error& inner = e.side.empty() ? e.err : e.last;
    if (!IsTransientNetOrDBError(inner)) return std::unexpected(e);
    last = e.err;
    if (attempt == kMaxNetRetries) return std::unexpected(ExhaustedError("stream", e.err));
    const int n = attempt + 1;
    (void)env.store.IncrementRetry(
        t.id, "No-key stream interrupted \xE2\x80\x94 retrying cleanly (" + Str(n) + "/" + Str(kMaxNetRetries) + ")...",
        e.message());
    // After the wait both sides are reconnected, whichever one failed. The results are ignored,
    // because the next pass gets both pools through ConnectWithRetry.
    if (auto s = SleepWithContext(env.ctx, env.Backoff(attempt)); !s) return std::unexpected(RunError(s.error()));
    (void)env.src->Reconnect(env.ctx, src->gen);
    (void)env.dst->Reconnect(env.ctx, dst->gen);
  }
}

}  // namespace korvane::transfer
