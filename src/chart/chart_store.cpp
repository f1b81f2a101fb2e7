/*
 * Reads and writes saved charts in the SQLite metadata store, with values passed as bound
 * parameters. Every statement on the charts table is limited to one connection and one mode (the
 * network column), so an id from another scope behaves like one that does not exist. Both reads
 * use the same column list and row scanner. Refusals meant for the user are returned as a
 * ProtoError, and failures of the store are handed on unchanged, which lets a caller examine them
 * with IsUniqueErr.
 */
#include "chart/chart_store.hpp"

#include "connection/repository.hpp"
#include "query/history.hpp"

namespace korvane::chart {
namespace {

// ScanChart reads these columns by position, so a change in their order or number must be made in
// both places. The closing line break separates the list from the FROM that callers append.
constexpr std::string_view kSelectCols =
    "SELECT id, connection_id, database_name, name, sql_text, refresh_sec, range_preset, "
    "range_from, range_to, interval_sec, created_at, updated_at\n";

ChartItem ScanChart(const store::Row& r) {
  ChartItem c;
  c.id = r[0].Int();
  c.connection_id = r[1].Int();
  c.database = r[2].Text();
  c.name = r[3].Text();
  c.sql = r[4].Text();
  c.refresh_sec = r[5].Int();
  c.range_preset = r[6].Text();
  c.range_from = r[7].Int();
  c.range_to = r[8].Int();
  c.interval_sec = r[9].Int();
  // The timestamps may be NULL, which becomes an empty string.
  c.created_at = r[10].null() ? std::string() : r[10].Text();
  c.updated_at = r[11].null() ? std::string() : r[11].Text();
  return c;
}

// The background context is never cancelled, so a statement runs to its end even when the request
// behind it is gone.
ContextPtr NoDeadline() { return Context::Background(); }

}  // namespace

ProtoError ChartNotFound() { return ProtoErrorf(response::codes::kChartNotFound, "chart not found"); }

ChartResult<void> ChartStore::RequireMySQL(int64_t conn_id) {
  auto type = connection::GetConnectionType(db_, conn_id);
  if (!type) {
    // Only a missing connection turns into a refusal. Any other error keeps its own type, so a
    // failing store is not reported as a bad connection id.
    if (type.error().Is(ErrorCode::kNotFound)) {
      return std::unexpected(ProtoErrorf(response::codes::kChartInvalidConnID, "connection not found"));
    }
    return std::unexpected(type.error());
  }
  if (*type != connection::kTypeMySQL) {
    return std::unexpected(
        ProtoErrorf(response::codes::kChartNotMySQL, "charts are only supported for MySQL connections"));
  }
  return {};
}

Result<std::vector<ChartItem>> ChartStore::List(int64_t conn_id, std::string_view database, std::string_view network) {
  const std::string sql = std::string(kSelectCols) +
                          "FROM charts WHERE connection_id = ? AND database_name = ? AND network = ? "
                          "ORDER BY name COLLATE NOCASE";
  auto t = db_.QueryAll(NoDeadline(), sql, {conn_id, database, network});
  if (!t) return std::unexpected(t.error());
  std::vector<ChartItem> out;
  out.reserve(t->rows.size());
  for (const auto& r : t->rows) out.push_back(ScanChart(r));
  return out;
}

ChartResult<ChartItem> ChartStore::Load(int64_t conn_id, int64_t chart_id, std::string_view network) {
  const std::string sql = std::string(kSelectCols) + "FROM charts WHERE id = ? AND connection_id = ? AND network = ?";
  auto row = db_.QueryRow(NoDeadline(), sql, {chart_id, conn_id, network});
  if (!row) {
    // A chart that exists under another connection or mode ends here too, so the answer does not
    // reveal that the id is in use.
    if (store::IsNoRows(row.error())) return std::unexpected(ChartNotFound());
    return std::unexpected(row.error());
  }
  // Checked after the row is found: a missing chart is reported as such, whatever the type of its
  // connection.
  if (auto ok = RequireMySQL(conn_id); !ok) return std::unexpected(ok.error());
  return ScanChart(*row);
}

Result<int64_t> ChartStore::Insert(int64_t conn_id, const ChartFields& f, std::string_view network) {
  // The values must follow the order of the column list, with network last. A name already taken
  // in this scope comes back as the store's error.
  auto r = db_.Exec(NoDeadline(),
                    "INSERT INTO charts (connection_id, database_name, name, sql_text, refresh_sec, "
                    "range_preset, range_from, range_to, interval_sec, network)\n"
                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    {conn_id, f.database, f.name, f.sql, f.view.refresh, f.view.preset, f.view.from, f.view.to,
                     f.view.interval, network});
  if (!r) return std::unexpected(r.error());
  return r->last_insert_id;
}

// Does not touch database_name, so f.database has no effect here. SQLite counts matched rows even
// if their values stay the same, so 0 means that no chart matched.
Result<int64_t> ChartStore::Update(int64_t conn_id, int64_t chart_id, const ChartFields& f, std::string_view network) {
  sqldb::Args args;
  std::string sql = "UPDATE charts SET ";
  // The name is the first placeholder and must therefore be the first argument: ten arguments with
  // a name, nine without.
  if (!f.name.empty()) {
    sql += "name = ?, ";
    args.emplace_back(f.name);
  }
  sql +=
      "sql_text = ?, refresh_sec = ?, range_preset = ?, range_from = ?, range_to = ?, "
      "interval_sec = ?, updated_at = CURRENT_TIMESTAMP\n"
      "WHERE id = ? AND connection_id = ? AND network = ?";
  // Listed in the order of the placeholders above. The loop takes each element by value because an
  // initializer list is read-only; the copy can then be moved.
  for (sqldb::Arg a : {sqldb::Arg(f.sql), sqldb::Arg(f.view.refresh), sqldb::Arg(f.view.preset),
                       sqldb::Arg(f.view.from), sqldb::Arg(f.view.to), sqldb::Arg(f.view.interval),
                       sqldb::Arg(chart_id), sqldb::Arg(conn_id), sqldb::Arg(network)}) {
    args.push_back(std::move(a));
  }
  auto r = db_.Exec(NoDeadline(), sql, args);
  if (!r) return std::unexpected(r.error());
  return r->rows_affected;
}

// A chart outside the scope gives 0 and no error, so a caller has to look at the count.
Result<int64_t> ChartStore::Delete(int64_t conn_id, int64_t chart_id, std::string_view network) {
  auto r = db_.Exec(NoDeadline(), "DELETE FROM charts WHERE id = ? AND connection_id = ? AND network = ?",
                    {chart_id, conn_id, network});
  if (!r) return std::unexpected(r.error());
  return r->rows_affected;
}

void ChartStore::RecordRun(int64_t conn_id, std::string_view database, std::string_view sql, int64_t duration_ms,
                           bool success, std::string_view error_text, std::string_view network) {
  // The console's writer; a chart keeps its whole text and no error on success.
  query::SaveHistory(db_, conn_id, database, sql, duration_ms, success, success ? std::string_view() : error_text,
                     network, query::HistoryText::kWhole);
}

}  // namespace korvane::chart
