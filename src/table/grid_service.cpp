// GET /tables/:table/data: one page of grid rows.

#include <algorithm>

#include "activity/activity_service.hpp"
#include "base/strings.hpp"
#include "jsonout/writer.hpp"
#include "response/codes.hpp"
#include "response/response.hpp"
#include "table/grid.hpp"
#include "table/ident.hpp"
#include "table/order.hpp"
#include "table/table_service.hpp"

namespace korvane::table {

namespace {

using namespace std::chrono_literals;
namespace codes = response::codes;

// One 60-second budget covers the count and the page statement together, since GetData builds a
// single context and passes it to both.
constexpr auto kGridTimeout = 60s;

// TABLE_ROWS is a stored statistic, approximate for InnoDB and NULL for a view, so reading it
// avoids a full count at the price of exactness.
constexpr std::string_view kEstimateSQL =
    "SELECT TABLE_ROWS FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ?";

// A pageSize outside the four accepted ones falls back to 50, so 30 gives 50. The result is
// therefore positive, which OffsetOf needs for its division.
int64_t PageSizeOf(const http::Ctx& c) {
  const int64_t n = QueryInt(c, "pageSize", 50);
  return (n == 20 || n == 50 || n == 100 || n == 200) ? n : 50;
}

// Offset of a page; a page past the 64-bit range reads past every table's end.
int64_t OffsetOf(int64_t page, int64_t size) {
  // The limit is tested by division because the product itself could overflow before a check saw
  // it. Page 3 of size 50 gives (3 - 1) * 50 = 100.
  if (page - 1 > INT64_MAX / size) return INT64_MAX;
  return (page - 1) * size;
}

void WriteColumnMeta(jsonout::Writer& w, const TableMeta& meta) {
  w.BeginArray();
  for (const auto& col : meta.columns) {
    w.BeginObject();
    w.Field("name", col.field);
    w.Field("type", col.type);
    w.Field("isPrimary", col.key == "PRI");
    w.Field("isNullable", col.null == "YES");
    w.Field("isAutoInc", col.extra.find("auto_increment") != std::string::npos);
    w.EndObject();
  }
  w.EndArray();
}

}  // namespace

// Metadata and filters are checked before a pool is fetched, then the count runs, then the page.
// Names reach the SQL through quoting, values through placeholders.
void Service::GetData(http::Ctx& c) {
  const auto p = ParseParams(c);
  if (!p) return;
  const std::string table(c.Param("table"));
  const int64_t page = QueryInt(c, "page", 1);
  const int64_t page_size = PageSizeOf(c);
  const std::string sort_field(c.Query("sortField"));
  const std::string sort_order = AsciiUpper(c.Query("sortOrder")) == "DESC" ? "DESC" : "ASC";

  auto meta = LoadTableMeta(c, p->id, p->db, table);
  if (!meta) return response::FailFrom(c, codes::kTableMetaFailed, meta.error());
  // The sort name must match a known column exactly, because it ends up in ORDER BY, where a
  // placeholder cannot name a column.
  if (!sort_field.empty() && !meta->column_set.contains(sort_field)) return response::Fail(c, codes::kTableInvalidSort);
  auto filters = ParseFilters(c.Query("filters"));
  if (!filters) return response::Fail(c, codes::kTableInvalidFilters);
  const auto pool = Pool(c, p->id);
  if (!pool) return;
  const ContextPtr ctx = Context::WithTimeout(c.Context(), kGridTimeout);
  const std::string dialect = ConnType(p->id);
  auto where = BuildWhere(dialect, *filters, *meta);
  if (!where) return response::FailFrom(c, codes::kTableFilterRefused, where.error());
  const std::string quoted = QuoteTableFor(dialect, p->db, table);

  // The count: the catalogue's estimate when asked for and nothing filters.
  int64_t total = 0;
  bool estimated = false;
  const std::string_view skip = c.Query("skipCount");
  // TABLE_ROWS covers the whole table, so it can stand in for the count only when the WHERE is
  // empty.
  if ((skip == "true" || skip == "1") && where->sql.empty() && dialect == "mysql") {
    auto row = sqldb::QueryRow(**pool, ctx, kEstimateSQL, {p->db, table});
    // A missing row, a NULL or a non-decimal value leaves estimated false, and the exact COUNT(*)
    // below runs instead.
    if (row && !row->empty() && (*row)[0]) {
      if (auto n = ParseDecimalInt64(*(*row)[0])) {
        total = *n;
        estimated = true;
      }
    }
  }
  if (!estimated) {
    auto row = sqldb::QueryRow(**pool, ctx, "SELECT COUNT(*) FROM " + quoted + " " + where->sql, where->args);
    if (!row) return response::Fail(c, codes::kTableCountFailed, row.error(), response::Detail(row.error().message()));
    total = ParseDecimalInt64((*row)[0].value_or("0")).value_or(0);
  }

  std::vector<OrderCol> order;
  if (!sort_field.empty()) {
    // The key columns follow the chosen one so that tied rows keep one order from page to page.
    // With key (a, b) and a descending sort on b, the order is b DESC, a ASC.
    order.push_back({sort_field, sort_order == "DESC"});
    for (const auto& pk : meta->primary_keys)
      if (pk != sort_field) order.push_back({pk, false});
    // Without a key, rows tied on the sort column would come back in any
    // order on each page (and repeat or go missing across pages): the other
    // columns break the ties.
    if (meta->primary_keys.empty()) order = WithTieBreakers(std::move(order), *meta);
  } else {
    order = DefaultOrderCols(*meta, "", "");
  }
  const std::string sql =
      "SELECT * FROM " + quoted + where->sql + BuildOrderClause(dialect, order) + " LIMIT ? OFFSET ?";
  // LIMIT and OFFSET stand after the WHERE clause, so their values must be appended after the
  // filter arguments, size first.
  sqldb::Args args = where->args;
  args.emplace_back(page_size);
  args.emplace_back(OffsetOf(page, page_size));
  auto rows = (*pool)->Query(ctx, sql, args);
  if (!rows) return response::Fail(c, codes::kTableQueryFailed, rows.error(), response::Detail(rows.error().message()));

  const auto& cols = rows->Columns();
  const auto shapes = query::ShapesOf(cols, (*pool)->driver());
  std::vector<std::string_view> declared;
  declared.reserve(cols.size());
  for (const auto& col : cols) declared.push_back(meta->TypeOf(col.name));
  // The rows are collected in a string before the response starts, so a read that fails midway can
  // still be answered with an error instead of half a page.
  std::string rows_json = "[";
  std::string scratch;
  bool first = true;
  for (;;) {
    auto more = rows->Next();
    if (!more) return response::Fail(c, codes::kTableScanRowFailed, more.error());
    if (!*more) break;
    if (!first) rows_json += ',';
    first = false;
    rows_json += '{';
    for (size_t i = 0; i < cols.size(); ++i) {
      if (i > 0) rows_json += ',';
      jsonout::AppendString(rows_json, cols[i].name);
      rows_json += ':';
      AppendCellJson(rows_json, rows->Get(static_cast<int>(i)), shapes[i], declared[i], scratch);
    }
    rows_json += '}';
  }
  rows_json += ']';

  // InterpolateSQL pairs types with arguments by position, so the two page numbers need their own
  // entries at the end.
  std::vector<std::string> types = where->arg_types;
  types.emplace_back("int");
  types.emplace_back("int");
  const std::string display = InterpolateSQL(sql, args, types);
  LogAct(c, "get_data", p->id, p->db, table, display, true, "");
  response::OKWith(c, [&](jsonout::Writer& w) {
    w.BeginObject();
    w.Key("columns");
    WriteColumnMeta(w, *meta);
    w.Key("rows");
    w.RawJson(rows_json);
    w.Field("total", total);
    if (estimated) w.Field("totalEstimated", true);
    w.Field("page", page);
    w.Field("pageSize", page_size);
    w.Field("hasPrimaryKey", !meta->primary_keys.empty());
    if (meta->primary_keys.empty()) {
      w.Key("primaryKeys");
      w.Null();
    } else {
      w.Field("primaryKeys", meta->primary_keys);
    }
    w.Field("sql", display);
    w.EndObject();
  });
}

}  // namespace korvane::table
