#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "chart/proto_error.hpp"
#include "chart/series.hpp"
#include "sqldb/sqldb.hpp"

namespace korvane::chart {

/// The zone a chart session runs in: the time macros expand in the MySQL
/// session's zone and DATETIME results are read back in the same one, so
/// buckets land on the right instants whatever the server's own zone is.
struct SessionZone {
  std::string mysql_value;                // what SET time_zone was given
  const date::time_zone* zone = nullptr;  // named zone, or nullptr
  std::optional<int32_t> fixed;           // fixed offset in seconds, when no named zone
};

/// Sets the session's time_zone to the program's zone: its fixed offset when
/// that does not change within [from, to], else the zone's name when the
/// server knows it, else the offset at `to`.
[[nodiscard]] Result<SessionZone> SetSessionZone(const ContextPtr& ctx, sqldb::Conn& conn, int64_t from, int64_t to);

/// A chart run's assembled series and whether more rows existed than were read.
struct QueryOutcome {
  AssembleResult result;
  bool truncated = false;
};

/// Bytes of cells one chart run may hold; past it the rows are cut as at
/// the row limit.
inline constexpr int64_t kMaxChartCellBytes = int64_t{64} << 20;

/// Runs the expanded chart SQL and assembles its rows; reads at most
/// ScanLimit rows and `max_cell_bytes` of cells. Server and read errors come
/// back as they are, shape errors as ProtoErrors.
[[nodiscard]] ChartResult<QueryOutcome> ExecuteChart(const ContextPtr& ctx, sqldb::Conn& conn, std::string_view sql,
                                                     int64_t max_points, const SessionZone& zone,
                                                     int64_t max_cell_bytes = kMaxChartCellBytes);

/// A MySQL DATE/DATETIME/TIMESTAMP text as a date-time in the session zone;
/// zero dates give the zero date-time; nullopt when the text does not read.
std::optional<DateTime> ParseMySQLDateTime(std::string_view text, const SessionZone& zone);

}  // namespace korvane::chart
