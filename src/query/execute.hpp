#pragma once

// Running console statements on one dedicated connection and shaping their
// results for the reply. Rows are rendered to JSON as they are read, so a
// result set is held once, already in its reply form.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "jsonout/writer.hpp"
#include "sqldb/sqldb.hpp"

namespace korvane::query {

/// Run time-out: 1..600 s as asked, 600 above, 60 when not positive.
inline constexpr int64_t kDefaultTimeoutSec = 60;
inline constexpr int64_t kMaxTimeoutSec = 600;
/// Rows read per result set: 1..50,000 as asked, 50,000 above, 10,000 when not positive.
inline constexpr int64_t kDefaultMaxRows = 10000;
inline constexpr int64_t kMaxMaxRows = 50000;
/// Bytes of rendered cells one run may hold, over all its result sets; past
/// it the result is cut as at the row limit.
inline constexpr int64_t kMaxRunCellBytes = int64_t{64} << 20;
/// Bound of the SHOW WARNINGS that follows a statement.
inline constexpr auto kWarningsTimeout = std::chrono::seconds(3);

[[nodiscard]] int64_t ClampTimeoutSec(int64_t requested);
[[nodiscard]] int64_t ClampMaxRows(int64_t requested);

struct WarningItem {
  std::string level;
  int64_t code = 0;
  std::string message;
};

struct SelectResult {
  std::vector<std::string> columns;
  std::vector<std::string> column_types;
  /// The row list as JSON ("[[...],[...]]"); empty when there are no rows.
  std::string rows_json;
  int64_t row_count = 0;
  int64_t duration_ms = 0;
  bool truncated = false;
};

struct ExecResult {
  int64_t affected_rows = 0;
  int64_t last_insert_id = 0;
  int64_t duration_ms = 0;
  std::string message;
};

/// One entry of a run's result list.
struct StatementResult {
  int64_t index = 0;
  bool is_select = false;
  std::string sql;
  SelectResult select;  ///< when is_select
  ExecResult exec;      ///< otherwise
  int64_t duration_ms = 0;
  std::vector<WarningItem> warnings;
};

void WriteJson(jsonout::Writer& w, const WarningItem& v);
void WriteJson(jsonout::Writer& w, const SelectResult& v);
void WriteJson(jsonout::Writer& w, const ExecResult& v);
void WriteJson(jsonout::Writer& w, const StatementResult& v);

/// What is left of a run's cell budget, shared by its statements.
struct CellBudget {
  int64_t bytes_left = kMaxRunCellBytes;
};

/// Stops the statement running on the session's server thread (KILL QUERY
/// from another connection), waiting until the server has taken it; false
/// when it could not be sent.
using StopStatement = std::function<bool()>;

/// Every result set of a select-like statement, at most `max_rows` rows each
/// and no more cell bytes than `budget` has left (more set `truncated` and
/// are skipped). Sets without columns after the first kept one are dropped.
/// When a MySQL set is cut and the statement has only one set (not CALL),
/// `stop` ends it on the server instead of reading the rest of a possibly
/// huge result; the session stays.
[[nodiscard]] Result<std::vector<SelectResult>> ExecuteSelect(const ContextPtr& ctx, sqldb::Conn& conn,
                                                              std::string_view sql, int64_t max_rows,
                                                              const StopStatement& stop = {},
                                                              CellBudget* budget = nullptr);

/// The entries of one statement: one per result set of a select-like
/// statement, else one "exec" entry with `ok_message` ("Query OK").
[[nodiscard]] Result<std::vector<StatementResult>> ExecuteOneStatement(const ContextPtr& ctx, sqldb::Conn& conn,
                                                                       std::string_view sql, int64_t max_rows,
                                                                       std::string_view ok_message,
                                                                       const StopStatement& stop = {},
                                                                       CellBudget* budget = nullptr);

/// The warnings of the connection's last statement ("SHOW WARNINGS LIMIT 50"
/// under 3 s), asked only when the server reports some: a statement that
/// touches no table leaves the previous statement's list in place.
[[nodiscard]] std::vector<WarningItem> FetchMySQLWarnings(const ContextPtr& ctx, sqldb::Conn& conn);

/// Whole milliseconds since `start` (truncated).
[[nodiscard]] int64_t MillisSince(std::chrono::steady_clock::time_point start);

}  // namespace korvane::query
