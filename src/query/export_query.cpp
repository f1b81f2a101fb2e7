/*
 * Chooses the statement to export from an editor text and streams its rows to an export writer.
 * Only one row is held at a time, in buffers that are reused for the next.
 */
#include "query/export_query.hpp"

#include <vector>

#include "base/strings.hpp"
#include "query/splitter.hpp"
#include "query/statement_class.hpp"
#include "query/value_format.hpp"

namespace korvane::query {

std::string PickExportStatement(std::string_view sql, bool mysql_mode) {
  const SplitResult split = SplitSQLStatements(TrimUnicodeSpace(sql), mysql_mode);
  if (split.empty()) return {};
  // The index is tested before it is decremented, so with three statements i takes 2, 1, 0 and the
  // unsigned value never wraps inside the loop.
  for (size_t i = split.size(); i-- > 0;) {
    const std::string_view stmt = split[i].text;
    if (IsSelectLike(StripTrailingLimit(stmt))) return std::string(stmt);
  }
  // A non-empty return is therefore not proof of a select-like statement.
  return std::string(split[split.size() - 1].text);
}

Status WriteQueryRows(sqldb::Rows& rows, sqldb::Driver driver, exportfile::Writer& writer) {
  const auto& cols = rows.Columns();
  const std::vector<ColumnShape> shapes = ShapesOf(cols, driver);
  const size_t n = cols.size();
  // One scratch text per column: a row's cells point into them until written.
  std::vector<std::string> scratch(n);
  std::vector<exportfile::Cell> cells(n);
  while (true) {
    auto more = rows.Next();
    if (!more) return Fail(more.error());
    if (!*more) break;
    for (size_t i = 0; i < n; ++i)
      cells[i] = ToExportCell(FormatValueWithType(rows.Get(static_cast<int>(i)), shapes[i], scratch[i]));
    if (auto st = writer.WriteRow(cells); !st) return st;
  }
  // Reached only when all rows were written; an error returns earlier, without a flush.
  writer.Flush();
  return {};
}

}  // namespace korvane::query
