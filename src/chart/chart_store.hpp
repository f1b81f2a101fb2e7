#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "chart/chart_view.hpp"
#include "chart/proto_error.hpp"
#include "store/store.hpp"

namespace korvane::chart {

/// A stored chart as the API returns it.
struct ChartItem {
  int64_t id = 0;
  int64_t connection_id = 0;
  std::string database;
  std::string name;
  std::string sql;
  int64_t refresh_sec = 0;
  std::string range_preset;
  int64_t range_from = 0;
  int64_t range_to = 0;
  int64_t interval_sec = 0;
  std::string created_at;  // RFC 3339 UTC, empty when NULL
  std::string updated_at;
};

/// What a new or changed chart stores.
struct ChartFields {
  std::string database;
  std::string name;  // empty in an update: the stored name stays
  std::string sql;
  ChartView view;
};

/// The `charts` table of one panel mode, and the runs recorded in the
/// query history. Statements run without a deadline.
class ChartStore {
 public:
  explicit ChartStore(store::DB& db) : db_(db) {}

  /// Fails unless the saved connection exists and is of type "mysql".
  [[nodiscard]] ChartResult<void> RequireMySQL(int64_t conn_id);
  /// Charts of the connection and database, by name ignoring case.
  [[nodiscard]] Result<std::vector<ChartItem>> List(int64_t conn_id, std::string_view database,
                                                    std::string_view network);
  /// The chart (and the connection must still be MySQL); "chart not found".
  [[nodiscard]] ChartResult<ChartItem> Load(int64_t conn_id, int64_t chart_id, std::string_view network);
  /// Inserts and returns the new id; the error text tells a unique clash.
  [[nodiscard]] Result<int64_t> Insert(int64_t conn_id, const ChartFields& f, std::string_view network);
  /// Rows changed (0 when no chart of that id, connection and mode).
  [[nodiscard]] Result<int64_t> Update(int64_t conn_id, int64_t chart_id, const ChartFields& f,
                                       std::string_view network);
  [[nodiscard]] Result<int64_t> Delete(int64_t conn_id, int64_t chart_id, std::string_view network);

  /// Adds the run to the query history of the mode and keeps its newest 500.
  /// Failures are ignored: recording never fails a run.
  void RecordRun(int64_t conn_id, std::string_view database, std::string_view sql, int64_t duration_ms, bool success,
                 std::string_view error_text, std::string_view network);

 private:
  store::DB& db_;
};

/// "chart not found" (400 / 10813).
ProtoError ChartNotFound();

}  // namespace korvane::chart
