#pragma once

// Records of a table transfer: the task and chunk rows of the metadata
// store, the typed cursor values and their stored JSON form, the statuses.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "sqldb/driver.hpp"

namespace korvane::transfer {

// Task statuses.
inline constexpr std::string_view kPending = "PENDING";
inline constexpr std::string_view kPrechecking = "PRECHECKING";
inline constexpr std::string_view kDDLApplying = "DDL_APPLYING";
inline constexpr std::string_view kStreaming = "STREAMING";
inline constexpr std::string_view kRetryingNet = "RETRYING_NET";
inline constexpr std::string_view kAnalyzing = "ANALYZING";
inline constexpr std::string_view kCompleted = "COMPLETED";
inline constexpr std::string_view kFailed = "FAILED";
inline constexpr std::string_view kInterrupted = "INTERRUPTED";
inline constexpr std::string_view kPaused = "PAUSED";
inline constexpr std::string_view kCancelled = "CANCELLED";

// Chunk statuses.
inline constexpr std::string_view kChunkPending = "PENDING";
inline constexpr std::string_view kChunkRunning = "RUNNING";
inline constexpr std::string_view kChunkCompleted = "COMPLETED";

// Cursor modes.
inline constexpr std::string_view kModePK = "pk";
inline constexpr std::string_view kModeUnique = "unique";
inline constexpr std::string_view kModeNoKey = "stream_no_key";

/// A worker owns the task or is about to: pause allowed, delete refused.
bool IsActiveStatus(std::string_view s);
/// FAILED, PAUSED, INTERRUPTED.
bool IsResumableStatus(std::string_view s);
/// COMPLETED, CANCELLED.
bool IsFinishedStatus(std::string_view s);

/// One cursor or range value as stored: kind "int64", "uint64", "string",
/// "bytes_hex" (or "", taken as text) and the value's text.
struct TypedValue {
  std::string k;
  std::string v;
  bool operator==(const TypedValue&) const = default;
};
using Cursor = std::vector<TypedValue>;

/// One copied column.
struct ColumnSpec {
  std::string name;
  std::string data_type;    ///< lower case ("varchar")
  std::string column_type;  ///< lower case, full ("varchar(64)")
  bool nullable = false;
  bool is_unsigned = false;
};

/// One column of the cursor key.
struct CursorColumn {
  std::string name;
  std::string data_type;
  std::string column_type;
  bool is_unsigned = false;
};

/// A task row with its decoded column lists.
struct TaskRecord {
  int64_t id = 0;
  std::string network;
  int64_t source_conn_id = 0;
  std::string source_conn_name;
  std::string source_db, source_table;
  int64_t target_conn_id = 0;
  std::string target_conn_name;
  std::string target_db, target_table;
  std::string conflict_strategy = "fail";
  std::string consistency_mode = "chunked";
  std::string write_mode = "insert_ignore";
  bool strip_foreign_keys = true;
  bool run_analyze = true;
  int64_t concurrency = 1;
  int64_t chunk_size = 10000;
  std::string cursor_mode;
  std::vector<std::string> cursor_column_names;
  std::string status{kPending};
  std::string phase = "Queued";
  int64_t estimated_rows = 0;
  int64_t copied_rows = 0;
  double rows_per_sec = 0;
  double progress_pct = 0;
  int64_t total_chunks = 0;
  int64_t completed_chunks = 0;
  int64_t retry_count = 0;
  bool ddl_applied = false;
  std::string error_message;
  std::string started_at, finished_at;
  std::string created_at, updated_at;

  std::vector<CursorColumn> cursor_cols;
  std::vector<ColumnSpec> writable_cols;
};

/// A chunk row; absent bounds are open, an empty cursor is "nothing committed".
struct ChunkRecord {
  int64_t id = 0;
  int64_t task_id = 0;
  int64_t chunk_index = 0;
  std::optional<TypedValue> range_start, range_end;
  Cursor last_cursor;
  int64_t copied_rows = 0;
  bool need_idempotent_first = false;
  std::string status{kChunkPending};
  std::string updated_at;
};

/// Inclusive key range of one chunk to be made.
struct ChunkRange {
  std::optional<TypedValue> start, end;
  bool operator==(const ChunkRange&) const = default;
};

/// 100 for COMPLETED; copied*100/estimated capped at 99.5 when both are
/// positive; else 0.
double ComputeProgressPct(std::string_view status, int64_t copied, int64_t estimated);

/// Compact JSON array of {"k","v"} objects; "" for an empty cursor.
std::string MarshalTypedValues(const Cursor& c);
/// "" gives an empty cursor; malformed text is an error.
[[nodiscard]] Result<Cursor> UnmarshalTypedValues(std::string_view s);
std::string MarshalTypedSingle(const std::optional<TypedValue>& v);
[[nodiscard]] Result<std::optional<TypedValue>> UnmarshalTypedSingle(std::string_view s);

std::string MarshalColumnSpecs(const std::vector<ColumnSpec>& cols);
std::vector<ColumnSpec> UnmarshalColumnSpecs(std::string_view s);
std::string MarshalCursorColumns(const std::vector<CursorColumn>& cols);
std::vector<CursorColumn> UnmarshalCursorColumns(std::string_view s);

/// The statement argument of a value: int64/uint64 parsed, bytes_hex decoded
/// (bound as bytes), text as text; other kinds "unsupported cursor value kind: %s".
[[nodiscard]] Result<sqldb::Arg> ToQueryArg(const TypedValue& v);

}  // namespace korvane::transfer
