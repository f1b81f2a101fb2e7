#pragma once

// The only code that reads or writes transfer_tasks and transfer_chunks.
// Statements run without a deadline and are never cancelled with a task, so
// a checkpoint that has begun is completed or rolled back as a whole.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "store/store.hpp"
#include "transfer/records.hpp"

namespace korvane::transfer {

class TaskStore {
 public:
  explicit TaskStore(store::DB& db) : db_(db) {}

  /// Running chunks become pending replays; active tasks INTERRUPTED.
  [[nodiscard]] Status RecoverInterruptedOnStartup();
  /// Inserts the task as PENDING "Queued"; stores the new id into `t`.
  [[nodiscard]] Result<int64_t> CreateTask(TaskRecord& t);
  /// "transfer task not found" (kNotFound) when there is no such row.
  [[nodiscard]] Result<TaskRecord> GetTask(int64_t id);
  /// Newest first; a limit outside 1..200 becomes 100.
  [[nodiscard]] Result<std::vector<TaskRecord>> ListTasks(std::string_view network, int64_t limit);
  [[nodiscard]] Status SaveSchemaMetadata(int64_t id, std::string_view cursor_mode,
                                          const std::vector<CursorColumn>& cursor_cols, int64_t estimated_rows,
                                          const std::vector<ColumnSpec>& writable_cols);
  [[nodiscard]] Status InitChunksAndMarkDDLApplied(int64_t id, const std::vector<ChunkRange>& ranges);
  [[nodiscard]] Status ResetNoKeyProgress(int64_t id);
  [[nodiscard]] Result<std::vector<ChunkRecord>> GetChunks(int64_t id);
  [[nodiscard]] Status SetStatusPhase(int64_t id, std::string_view status, std::string_view phase,
                                      std::string_view error_text);
  [[nodiscard]] Status IncrementRetry(int64_t id, std::string_view phase, std::string_view error_text);
  [[nodiscard]] Status MarkChunkRunning(int64_t id, int64_t chunk_index);
  [[nodiscard]] Status MarkChunkNeedIdempotent(int64_t id, int64_t chunk_index);
  [[nodiscard]] Status CheckpointChunkProgress(int64_t id, int64_t chunk_index, const Cursor& cursor,
                                               int64_t row_delta);
  [[nodiscard]] Status MarkChunkCompleted(int64_t id, int64_t chunk_index);
  /// True when a row of that id and panel mode went (its chunks with it).
  [[nodiscard]] Result<bool> DeleteTask(int64_t id, std::string_view network);

 private:
  store::DB& db_;
};

}  // namespace korvane::transfer
