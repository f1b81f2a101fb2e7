// POST /tables/:table/data/export: the filtered, ordered table as a CSV or
// JSON download. Tables with a key (or SQLite's rowid) are read in keyset
// batches of 500, each seeking past the previous one; others in one
// streamed statement. A download that fails part-way gets no final chunk,
// so the browser never takes it for a complete file.

#include <charconv>
#include <chrono>
#include <deque>

#include "activity/activity_service.hpp"
#include "exportfile/exportfile.hpp"
#include "http/bind.hpp"
#include "response/codes.hpp"
#include "response/response.hpp"
#include "route/route.hpp"
#include "table/grid.hpp"
#include "table/ident.hpp"
#include "table/order.hpp"
#include "table/table_service.hpp"

namespace korvane::table {

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
namespace codes = response::codes;

constexpr auto kExportTimeout = 900s;
constexpr size_t kBatchRows = 500;
constexpr std::string_view kRowIDAlias = "__korvane_rowid";

// One cell as the download shows it; `scratch` holds built texts.
exportfile::Cell ExportCell(const sqldb::Cell& cell, const query::ColumnShape& shape, std::string_view declared) {
  using sqldb::Kind;
  using F = query::ColumnShape::Family;
  switch (cell.kind) {
    case Kind::kNull: return std::monostate{};
    case Kind::kInt: return cell.i;
    case Kind::kUint: return cell.u;
    case Kind::kDouble: return cell.d;
    case Kind::kText:
    case Kind::kBlob: break;
  }
  const std::string_view t = cell.bytes;
  if (!shape.sqlite) {
    switch (shape.family) {
      case F::kInt: {
        if (shape.is_unsigned) {
          uint64_t u = 0;
          auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), u);
          if (ec == std::errc() && p == t.data() + t.size()) return u;
        } else {
          int64_t i = 0;
          auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), i);
          if (ec == std::errc() && p == t.data() + t.size()) return i;
        }
        return t;
      }
      case F::kFloat32:
      case F::kDouble: {
        double d = 0;
        auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
        if (ec == std::errc() && p == t.data() + t.size()) {
          if (shape.family == F::kFloat32) return static_cast<float>(d);
          return d;
        }
        return t;
      }
      case F::kDate: return t;
      case F::kDateTime: return query::TrimDateTimeFraction(t);
      case F::kPlain: break;
    }
  }
  if (IsBlobType(declared)) return exportfile::BlobMarker{static_cast<int64_t>(t.size())};
  return t;
}

// A delivered value as a statement argument for the next batch's predicate.
sqldb::Arg CursorArg(const sqldb::Cell& cell, const sqldb::Column& col) {
  switch (cell.kind) {
    case sqldb::Kind::kNull: return {};
    case sqldb::Kind::kInt: return cell.i;
    case sqldb::Kind::kUint: return cell.u;
    case sqldb::Kind::kDouble: return cell.d;
    case sqldb::Kind::kBlob: return sqldb::Blob{std::string(cell.bytes)};
    case sqldb::Kind::kText: break;
  }
  if (col.binary) return sqldb::Blob{std::string(cell.bytes)};
  return std::string(cell.bytes);
}

struct ExportRequest {
  std::string format;
  std::string sort_field;
  std::string sort_order;
  json filters;
};

}  // namespace

Result<std::string> Service::WriteExportByCursor(const ContextPtr& ctx, sqldb::Pool& pool, std::string_view dialect,
                                                 std::string_view quoted, const Where& where,
                                                 std::string_view order_sql, const std::vector<OrderCol>& order,
                                                 bool uses_rowid, const TableMeta& meta,
                                                 exportfile::Writer& writer) const {
  const std::string select =
      uses_rowid ? QuoteColumnFor(dialect, "rowid") + " AS " + QuoteColumnFor(dialect, kRowIDAlias) + ", *" : "*";
  const std::string shown = "SELECT " + select + " FROM " + std::string(quoted) + where.sql + std::string(order_sql);
  std::optional<std::vector<std::optional<sqldb::Arg>>> cursor;
  std::string last_key;  // the previous cursor's values, to stop a batch that does not move
  // Result column of each table column, and of each order column, found on the first batch.
  std::vector<int> table_pos;
  std::vector<int> order_pos;
  std::vector<query::ColumnShape> shapes;
  std::vector<std::string_view> declared;
  std::deque<std::string> keep;  // copies of one batch's bytes
  std::vector<std::vector<exportfile::Cell>> batch;
  for (;;) {
    sqldb::Args args = where.args;
    std::string filter_and_seek = where.sql;
    if (cursor) {
      auto pred = BuildKeysetPredicate(dialect, order, *cursor);
      if (!pred) return Fail(pred.error());
      filter_and_seek = MergeWhere(where.sql, pred->sql);
      for (auto& a : pred->args) args.push_back(std::move(a));
    }
    args.emplace_back(static_cast<int64_t>(kBatchRows + 1));
    auto rows = pool.Query(
        ctx,
        "SELECT " + select + " FROM " + std::string(quoted) + filter_and_seek + std::string(order_sql) + " LIMIT ?",
        args);
    if (!rows) return Fail(rows.error());
    const auto& cols = rows->Columns();
    if (table_pos.empty()) {
      shapes = query::ShapesOf(cols, pool.driver());
      for (const auto& col : meta.columns) {
        int found = -1;
        for (size_t i = 0; i < cols.size(); ++i)
          if (cols[i].name == col.field && !(uses_rowid && i == 0)) {
            found = static_cast<int>(i);
            break;
          }
        table_pos.push_back(found);
        declared.push_back(col.type);
      }
      for (const auto& o : order) {
        int found = -1;
        if (uses_rowid && o.name == "rowid") {
          found = 0;
        } else {
          for (size_t i = 0; i < cols.size(); ++i)
            if (cols[i].name == o.name && !(uses_rowid && i == 0)) {
              found = static_cast<int>(i);
              break;
            }
        }
        if (found < 0) return Fail(ErrorCode::kInternal, "order column missing from the result: " + o.name);
        order_pos.push_back(found);
      }
    }
    batch.clear();
    keep.clear();
    std::vector<std::optional<sqldb::Arg>> next;
    bool more_rows = false;
    for (;;) {
      auto more = rows->Next();
      if (!more) return Fail(more.error());
      if (!*more) break;
      if (batch.size() == kBatchRows) {
        more_rows = true;
        break;
      }
      std::vector<exportfile::Cell> cells(table_pos.size());
      for (size_t k = 0; k < table_pos.size(); ++k) {
        if (table_pos[k] < 0) continue;
        const sqldb::Cell cell = rows->Get(table_pos[k]);
        exportfile::Cell out = ExportCell(cell, shapes[table_pos[k]], declared[k]);
        // Texts point into the driver's row: copy them to outlive the read.
        if (auto* sv = std::get_if<std::string_view>(&out)) {
          keep.emplace_back(*sv);
          out = std::string_view(keep.back());
        }
        cells[k] = out;
      }
      batch.push_back(std::move(cells));
      next.clear();
      for (size_t k = 0; k < order_pos.size(); ++k) {
        const sqldb::Cell cell = rows->Get(order_pos[k]);
        if (cell.null()) {
          next.emplace_back(std::nullopt);
        } else {
          next.emplace_back(CursorArg(cell, cols[order_pos[k]]));
        }
      }
    }
    (void)rows->Close();
    for (const auto& cells : batch)
      if (auto st = writer.WriteRow(cells); !st) return Fail(st.error());
    writer.Flush();
    if (!more_rows) return shown;
    // The same cursor twice would read the same batch for ever.
    std::string key;
    for (const auto& v : next) key += v ? FormatSQLLiteral(*v, "") + "\x1f" : "\x1e";
    if (key == last_key) return shown;
    last_key = std::move(key);
    cursor = std::move(next);
  }
}

Result<std::string> Service::WriteExportStream(const ContextPtr& ctx, sqldb::Pool& pool, std::string_view quoted,
                                               const Where& where, std::string_view order_sql, const TableMeta& meta,
                                               exportfile::Writer& writer) const {
  std::string filter = where.sql;
  if (!filter.empty() && filter.front() != ' ') filter.insert(0, " ");
  const std::string sql = "SELECT * FROM " + std::string(quoted) + filter + std::string(order_sql);
  auto rows = pool.Query(ctx, sql, where.args);
  if (!rows) return Fail(rows.error());
  const auto& cols = rows->Columns();
  const auto shapes = query::ShapesOf(cols, pool.driver());
  std::vector<int> pos;
  for (const auto& col : meta.columns) {
    int found = -1;
    for (size_t i = 0; i < cols.size(); ++i)
      if (cols[i].name == col.field) {
        found = static_cast<int>(i);
        break;
      }
    pos.push_back(found);
  }
  std::vector<exportfile::Cell> cells(pos.size());
  for (;;) {
    auto more = rows->Next();
    if (!more) return Fail(more.error());
    if (!*more) break;
    for (size_t k = 0; k < pos.size(); ++k)
      cells[k] = pos[k] < 0 ? exportfile::Cell{} : ExportCell(rows->Get(pos[k]), shapes[pos[k]], meta.columns[k].type);
    if (auto st = writer.WriteRow(cells); !st) return Fail(st.error());
  }
  writer.Flush();
  return sql;
}

void Service::ExportData(http::Ctx& c) {
  const auto p = ParseParams(c);
  if (!p) return;
  const std::string table(c.Param("table"));
  auto text = c.ReadAllBody();
  if (!text) return response::Fail(c, codes::kTableExportInvalidRequest);
  json body = json::parse(*text, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return response::Fail(c, codes::kTableExportInvalidRequest);
  ExportRequest req;
  auto text_field = [&](const char* key, std::string& out) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!text_field("format", req.format) || !text_field("sortField", req.sort_field) ||
      !text_field("sortOrder", req.sort_order))
    return response::Fail(c, codes::kTableExportInvalidRequest);
  std::vector<FilterCondition> filters;
  if (auto it = body.find("filters"); it != body.end() && !it->is_null()) {
    auto parsed = ParseFilters(it->dump());
    if (!parsed) return response::Fail(c, codes::kTableExportInvalidRequest);
    filters = std::move(*parsed);
  }
  const std::string format = exportfile::NormalizeFormat(req.format);
  const std::string sort_order = AsciiUpper(req.sort_order) == "DESC" ? "DESC" : "ASC";

  auto meta = LoadTableMeta(c, p->id, p->db, table);
  if (!meta) return response::FailFrom(c, codes::kTableMetaFailed, meta.error());
  if (!req.sort_field.empty() && !meta->column_set.contains(req.sort_field))
    return response::Fail(c, codes::kTableInvalidSort);
  const auto pool = Pool(c, p->id);
  if (!pool) return;
  const ContextPtr ctx = Context::WithTimeout(c.Context(), kExportTimeout);
  const std::string dialect = ConnType(p->id);
  auto where = BuildWhere(dialect, filters, *meta);
  if (!where) return response::FailFrom(c, codes::kTableFilterRefused, where.error());
  const std::string quoted = QuoteTableFor(dialect, p->db, table);
  ExportOrder order = ExportOrderCols(dialect, *meta, req.sort_field, sort_order);
  if (order.uses_rowid) {
    // A view answers the probe too, with NULL row ids: that counts as none.
    bool has_rowid = false;
    if (auto probe = (*pool)->Query(ctx, "SELECT rowid FROM " + quoted + " LIMIT 1")) {
      auto row = probe->Next();
      has_rowid = row && (!*row || !probe->IsNull(0));
      (void)probe->Close();
    }
    if (!has_rowid) {
      // No row id: the requested order alone, in one statement.
      order.cols = DefaultOrderCols(*meta, req.sort_field, sort_order);
      order.uses_rowid = false;
      order.unique = false;
    }
  }
  const std::string order_sql = BuildOrderClause(dialect, order.cols);

  std::vector<std::string> columns;
  for (const auto& col : meta->columns) columns.push_back(col.field);
  http::StreamWriter& stream = exportfile::SetDownloadHeaders(c, format, exportfile::SafeFilename(table, format));
  exportfile::StreamOutput out(stream);
  auto writer = exportfile::Writer::New(out, format, std::move(columns));
  if (!writer) return;
  const bool keyset = !order.cols.empty() && order.unique;
  auto result = keyset ? WriteExportByCursor(ctx, **pool, dialect, quoted, *where, order_sql, order.cols,
                                             order.uses_rowid, *meta, *writer)
                       : WriteExportStream(ctx, **pool, quoted, *where, order_sql, *meta, *writer);
  const std::string shown = keyset ? "SELECT " +
                                         (order.uses_rowid ? QuoteColumnFor(dialect, "rowid") + " AS " +
                                                                 QuoteColumnFor(dialect, kRowIDAlias) + ", *"
                                                           : std::string("*")) +
                                         " FROM " + quoted + where->sql + order_sql
                                   : "SELECT * FROM " + quoted + where->sql + order_sql;
  if (!result) {
    // No final chunk: the browser sees a cut download, never a complete file.
    writer->Abort();
    ctx->Cancel();
    (void)writer->Close();
    LogAct(c, "export_data", p->id, p->db, table, shown, false, result.error().message());
    return;
  }
  if (auto st = writer->Close(); !st || !stream.Finish()) {
    LogAct(c, "export_data", p->id, p->db, table, shown, false, st ? "write: client went away" : st.error().message());
    return;
  }
  LogAct(c, "export_data", p->id, p->db, table, shown, true, "");
}

}  // namespace korvane::table
