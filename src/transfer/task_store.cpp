#include "transfer/task_store.hpp"

#include "base/context.hpp"

namespace korvane::transfer {
namespace {

constexpr std::string_view kTaskColumns =
    "id, network, source_conn_id, source_conn_name, source_db, source_table, target_conn_id, target_conn_name, "
    "target_db, target_table, conflict_strategy, consistency_mode, write_mode, strip_foreign_keys, run_analyze, "
    "concurrency, chunk_size, cursor_mode, cursor_columns_json, writable_columns_json, status, phase, "
    "estimated_rows, copied_rows, total_chunks, completed_chunks, retry_count, ddl_applied, error_message, "
    "COALESCE(started_at, ''), COALESCE(finished_at, ''), created_at, updated_at";

ContextPtr Bg() { return Context::Background(); }

TaskRecord ScanTaskRow(const store::Row& r) {
  TaskRecord t;
  size_t i = 0;
  t.id = r[i++].Int();
  t.network = r[i++].Text();
  t.source_conn_id = r[i++].Int();
  t.source_conn_name = r[i++].Text();
  t.source_db = r[i++].Text();
  t.source_table = r[i++].Text();
  t.target_conn_id = r[i++].Int();
  t.target_conn_name = r[i++].Text();
  t.target_db = r[i++].Text();
  t.target_table = r[i++].Text();
  t.conflict_strategy = r[i++].Text();
  t.consistency_mode = r[i++].Text();
  t.write_mode = r[i++].Text();
  t.strip_foreign_keys = r[i++].Bool();
  t.run_analyze = r[i++].Bool();
  t.concurrency = r[i++].Int();
  t.chunk_size = r[i++].Int();
  t.cursor_mode = r[i++].Text();
  t.cursor_cols = UnmarshalCursorColumns(r[i++].Text());
  t.writable_cols = UnmarshalColumnSpecs(r[i++].Text());
  t.status = r[i++].Text();
  t.phase = r[i++].Text();
  t.estimated_rows = r[i++].Int();
  t.copied_rows = r[i++].Int();
  t.total_chunks = r[i++].Int();
  t.completed_chunks = r[i++].Int();
  t.retry_count = r[i++].Int();
  t.ddl_applied = r[i++].Bool();
  t.error_message = r[i++].Text();
  t.started_at = r[i++].Text();
  t.finished_at = r[i++].Text();
  t.created_at = r[i++].Text();
  t.updated_at = r[i++].Text();
  for (const auto& c : t.cursor_cols) t.cursor_column_names.push_back(c.name);
  t.progress_pct = ComputeProgressPct(t.status, t.copied_rows, t.estimated_rows);
  return t;
}

// Runs `fn` inside one write transaction, committed when it succeeds.
template <class Fn>
Status InTx(store::DB& db, Fn&& fn) {
  auto tx = db.Begin(Bg());
  if (!tx) return std::unexpected(tx.error());
  if (auto st = fn(*tx); !st) {
    (void)tx->Rollback();
    return st;
  }
  return tx->Commit();
}

Status Done(const Result<sqldb::ExecResult>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace

Status TaskStore::RecoverInterruptedOnStartup() {
  return InTx(db_, [](store::Tx& tx) -> Status {
    if (auto r = tx.Exec(Bg(),
                         "UPDATE transfer_chunks SET status = 'PENDING', need_idempotent_first = 1, "
                         "updated_at = CURRENT_TIMESTAMP WHERE status = 'RUNNING'");
        !r) {
      return std::unexpected(r.error());
    }
    return Done(tx.Exec(Bg(),
                        "UPDATE transfer_tasks SET status = 'INTERRUPTED', phase = ?, updated_at = CURRENT_TIMESTAMP "
                        "WHERE status IN ('PENDING','PRECHECKING','DDL_APPLYING','STREAMING','ANALYZING',"
                        "'RETRYING_NET')",
                        {"Interrupted by server restart \xE2\x80\x94 click Resume to continue"}));
  });
}

Result<int64_t> TaskStore::CreateTask(TaskRecord& t) {
  auto r =
      db_.Exec(Bg(),
               "INSERT INTO transfer_tasks (network, source_conn_id, source_conn_name, source_db, source_table, "
               "target_conn_id, target_conn_name, target_db, target_table, conflict_strategy, consistency_mode, "
               "write_mode, strip_foreign_keys, run_analyze, concurrency, chunk_size, status, phase) "
               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'PENDING', 'Queued')",
               {t.network, t.source_conn_id, t.source_conn_name, t.source_db, t.source_table, t.target_conn_id,
                t.target_conn_name, t.target_db, t.target_table, t.conflict_strategy, t.consistency_mode, t.write_mode,
                int64_t{t.strip_foreign_keys ? 1 : 0}, int64_t{t.run_analyze ? 1 : 0}, t.concurrency, t.chunk_size});
  if (!r) return std::unexpected(r.error());
  t.id = r->last_insert_id;
  return t.id;
}

Result<TaskRecord> TaskStore::GetTask(int64_t id) {
  auto r = db_.QueryRow(Bg(), "SELECT " + std::string(kTaskColumns) + " FROM transfer_tasks WHERE id = ?", {id});
  if (!r) {
    if (store::IsNoRows(r.error())) return Fail(ErrorCode::kNotFound, "transfer task not found");
    return std::unexpected(r.error());
  }
  return ScanTaskRow(*r);
}

Result<std::vector<TaskRecord>> TaskStore::ListTasks(std::string_view network, int64_t limit) {
  if (limit < 1 || limit > 200) limit = 100;
  auto r = db_.QueryAll(
      Bg(), "SELECT " + std::string(kTaskColumns) + " FROM transfer_tasks WHERE network = ? ORDER BY id DESC LIMIT ?",
      {std::string(network), limit});
  if (!r) return std::unexpected(r.error());
  std::vector<TaskRecord> out;
  out.reserve(r->rows.size());
  for (const auto& row : r->rows) out.push_back(ScanTaskRow(row));
  return out;
}

Status TaskStore::SaveSchemaMetadata(int64_t id, std::string_view cursor_mode,
                                     const std::vector<CursorColumn>& cursor_cols, int64_t estimated_rows,
                                     const std::vector<ColumnSpec>& writable_cols) {
  return Done(db_.Exec(Bg(),
                       "UPDATE transfer_tasks SET cursor_mode = ?, cursor_columns_json = ?, writable_columns_json = ?, "
                       "estimated_rows = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?",
                       {std::string(cursor_mode), MarshalCursorColumns(cursor_cols), MarshalColumnSpecs(writable_cols),
                        estimated_rows, id}));
}

Status TaskStore::InitChunksAndMarkDDLApplied(int64_t id, const std::vector<ChunkRange>& ranges) {
  return InTx(db_, [&](store::Tx& tx) -> Status {
    if (auto r = tx.Exec(Bg(), "DELETE FROM transfer_chunks WHERE task_id = ?", {id}); !r) {
      return std::unexpected(r.error());
    }
    int64_t idx = 0;
    for (const auto& rg : ranges) {
      if (auto r = tx.Exec(Bg(),
                           "INSERT INTO transfer_chunks (task_id, chunk_index, range_start_json, range_end_json, "
                           "last_cursor_json, copied_rows, need_idempotent_first, status) "
                           "VALUES (?, ?, ?, ?, '', 0, 0, 'PENDING')",
                           {id, idx++, MarshalTypedSingle(rg.start), MarshalTypedSingle(rg.end)});
          !r) {
        return std::unexpected(r.error());
      }
    }
    return Done(tx.Exec(Bg(),
                        "UPDATE transfer_tasks SET ddl_applied = 1, total_chunks = ?, completed_chunks = 0, "
                        "copied_rows = 0, updated_at = CURRENT_TIMESTAMP WHERE id = ?",
                        {static_cast<int64_t>(ranges.size()), id}));
  });
}

Status TaskStore::ResetNoKeyProgress(int64_t id) {
  return InTx(db_, [&](store::Tx& tx) -> Status {
    if (auto r =
            tx.Exec(Bg(),
                    "UPDATE transfer_chunks SET last_cursor_json = '', copied_rows = 0, need_idempotent_first = 0, "
                    "status = 'PENDING', updated_at = CURRENT_TIMESTAMP WHERE task_id = ?",
                    {id});
        !r) {
      return std::unexpected(r.error());
    }
    return Done(tx.Exec(Bg(),
                        "UPDATE transfer_tasks SET copied_rows = 0, completed_chunks = 0, "
                        "updated_at = CURRENT_TIMESTAMP WHERE id = ?",
                        {id}));
  });
}

Result<std::vector<ChunkRecord>> TaskStore::GetChunks(int64_t id) {
  auto r = db_.QueryAll(Bg(),
                        "SELECT id, task_id, chunk_index, range_start_json, range_end_json, last_cursor_json, "
                        "copied_rows, need_idempotent_first, status, updated_at FROM transfer_chunks "
                        "WHERE task_id = ? ORDER BY chunk_index ASC",
                        {id});
  if (!r) return std::unexpected(r.error());
  std::vector<ChunkRecord> out;
  for (const auto& row : r->rows) {
    ChunkRecord c;
    c.id = row[0].Int();
    c.task_id = row[1].Int();
    c.chunk_index = row[2].Int();
    // An undecodable bound reads as open, an undecodable cursor as empty.
    if (auto s = UnmarshalTypedSingle(row[3].Text())) c.range_start = *s;
    if (auto e = UnmarshalTypedSingle(row[4].Text())) c.range_end = *e;
    if (auto cur = UnmarshalTypedValues(row[5].Text())) c.last_cursor = std::move(*cur);
    c.copied_rows = row[6].Int();
    c.need_idempotent_first = row[7].Bool();
    c.status = row[8].Text();
    c.updated_at = row[9].Text();
    out.push_back(std::move(c));
  }
  return out;
}

Status TaskStore::SetStatusPhase(int64_t id, std::string_view status, std::string_view phase,
                                 std::string_view error_text) {
  std::string extra;
  if (status == kCancelled || status == kCompleted) {
    extra = ", finished_at = CURRENT_TIMESTAMP";
  } else if (status == kStreaming || status == kPrechecking) {
    extra = ", started_at = COALESCE(started_at, CURRENT_TIMESTAMP)";
  }
  return Done(db_.Exec(Bg(),
                       "UPDATE transfer_tasks SET status = ?, phase = ?, error_message = ?, "
                       "updated_at = CURRENT_TIMESTAMP" +
                           extra + " WHERE id = ?",
                       {std::string(status), std::string(phase), std::string(error_text), id}));
}

Status TaskStore::IncrementRetry(int64_t id, std::string_view phase, std::string_view error_text) {
  return Done(db_.Exec(Bg(),
                       "UPDATE transfer_tasks SET status = 'RETRYING_NET', phase = ?, error_message = ?, "
                       "retry_count = retry_count + 1, updated_at = CURRENT_TIMESTAMP WHERE id = ?",
                       {std::string(phase), std::string(error_text), id}));
}

Status TaskStore::MarkChunkRunning(int64_t id, int64_t chunk_index) {
  return Done(db_.Exec(Bg(),
                       "UPDATE transfer_chunks SET status = 'RUNNING', updated_at = CURRENT_TIMESTAMP "
                       "WHERE task_id = ? AND chunk_index = ?",
                       {id, chunk_index}));
}

Status TaskStore::MarkChunkNeedIdempotent(int64_t id, int64_t chunk_index) {
  return Done(db_.Exec(Bg(),
                       "UPDATE transfer_chunks SET need_idempotent_first = 1, status = 'PENDING', "
                       "updated_at = CURRENT_TIMESTAMP WHERE task_id = ? AND chunk_index = ?",
                       {id, chunk_index}));
}

Status TaskStore::CheckpointChunkProgress(int64_t id, int64_t chunk_index, const Cursor& cursor, int64_t row_delta) {
  return InTx(db_, [&](store::Tx& tx) -> Status {
    if (auto r = tx.Exec(Bg(),
                         "UPDATE transfer_chunks SET last_cursor_json = ?, copied_rows = copied_rows + ?, "
                         "need_idempotent_first = 0, updated_at = CURRENT_TIMESTAMP "
                         "WHERE task_id = ? AND chunk_index = ?",
                         {MarshalTypedValues(cursor), row_delta, id, chunk_index});
        !r) {
      return std::unexpected(r.error());
    }
    return Done(tx.Exec(Bg(),
                        "UPDATE transfer_tasks SET copied_rows = copied_rows + ?, status = 'STREAMING', "
                        "error_message = '', updated_at = CURRENT_TIMESTAMP WHERE id = ?",
                        {row_delta, id}));
  });
}

Status TaskStore::MarkChunkCompleted(int64_t id, int64_t chunk_index) {
  return InTx(db_, [&](store::Tx& tx) -> Status {
    auto r = tx.Exec(Bg(),
                     "UPDATE transfer_chunks SET status = 'COMPLETED', need_idempotent_first = 0, "
                     "updated_at = CURRENT_TIMESTAMP WHERE task_id = ? AND chunk_index = ? AND status != 'COMPLETED'",
                     {id, chunk_index});
    if (!r) return std::unexpected(r.error());
    if (r->rows_affected == 0) return {};
    return Done(tx.Exec(Bg(),
                        "UPDATE transfer_tasks SET completed_chunks = completed_chunks + 1, "
                        "updated_at = CURRENT_TIMESTAMP WHERE id = ?",
                        {id}));
  });
}

Result<bool> TaskStore::DeleteTask(int64_t id, std::string_view network) {
  auto r = db_.Exec(Bg(), "DELETE FROM transfer_tasks WHERE id = ? AND network = ?", {id, std::string(network)});
  if (!r) return std::unexpected(r.error());
  return r->rows_affected > 0;
}

}  // namespace korvane::transfer
