/*
 * Turns a requested sort and a table's metadata into an ordered column list, then into SQL text.
 * DefaultOrderCols starts the list, and ExportOrderCols and WithTieBreakers extend it so that ties
 * have a fixed order. BuildOrderClause and BuildKeysetPredicate must be given the same list: the
 * predicate continues after a row only in the order the clause sorted by. Apart from the constant
 * word sets, no state is shared.
 */
#include "table/order.hpp"

#include <algorithm>

#include "base/strings.hpp"
#include "table/ident.hpp"
#include "table/meta.hpp"

namespace korvane::table {

// The sets match case exactly, so "like" is not found. std::less<> lets a string_view be looked up
// without building a string.
const std::set<std::string, std::less<>> kValidOperators = {
    "=", "!=", ">", ">=", "<", "<=", "LIKE", "NOT LIKE", "IN", "NOT IN", "IS NULL", "IS NOT NULL"};
const std::set<std::string, std::less<>> kFkActions = {"RESTRICT", "CASCADE", "SET NULL", "NO ACTION", "SET DEFAULT"};
const std::set<std::string, std::less<>> kTriggerTimings = {"BEFORE", "AFTER"};
const std::set<std::string, std::less<>> kTriggerEvents = {"INSERT", "UPDATE", "DELETE"};

std::vector<OrderCol> DefaultOrderCols(const TableMeta& meta, std::string_view sort_field,
                                       std::string_view sort_order) {
  // Any sort order other than "DESC", the empty one included, means ascending.
  if (!sort_field.empty()) return {OrderCol{std::string(sort_field), EqualFoldAscii(sort_order, "DESC")}};
  std::vector<OrderCol> out;
  for (const auto& pk : meta.primary_keys) out.push_back({pk, true});
  return out;
}

ExportOrder ExportOrderCols(std::string_view conn_type, const TableMeta& meta, std::string_view sort_field,
                            std::string_view sort_order) {
  ExportOrder out;
  out.cols = DefaultOrderCols(meta, sort_field, sort_order);
  if (!sort_field.empty()) {
    // Key columns the sort lacks are appended. With key (a, b) and a sort on b DESC the list
    // becomes b DESC, a ASC, so it holds the whole key.
    for (const auto& pk : meta.primary_keys) {
      const bool listed =
          std::any_of(out.cols.begin(), out.cols.end(), [&](const OrderCol& c) { return c.name == pk; });
      if (!listed) out.cols.push_back({pk, false});
    }
  }
  // True with or without a sort field, as the list then holds every key column.
  out.unique = !meta.primary_keys.empty();
  // SQLite: rowid breaks the ties of a key-less order (and is the order when
  // nothing else is given).
  if (conn_type == "sqlite" && meta.primary_keys.empty() && !meta.column_set.contains("rowid")) {
    // A declared column named rowid hides SQLite's own, hence the check on column_set above. A
    // table without a rowid must declare a primary key, so it does not get here.
    if (out.cols.empty()) {
      out.cols.push_back({"rowid", true});
      out.uses_rowid = true;
    } else {
      out.cols.push_back({"rowid", false});
      out.uses_rowid = true;
    }
    out.unique = true;
  }
  return out;
}

std::vector<OrderCol> WithTieBreakers(std::vector<OrderCol> order, const TableMeta& meta) {
  for (const auto& col : meta.columns) {
    const std::string lower = AsciiLower(col.type);
    // The test is on substrings, so MULTIPOINT and GEOMETRYCOLLECTION are left out too.
    if (lower.find("geometry") != std::string::npos || lower.find("point") != std::string::npos ||
        lower.find("polygon") != std::string::npos || lower.find("linestring") != std::string::npos)
      continue;
    const bool listed = std::any_of(order.begin(), order.end(), [&](const OrderCol& o) { return o.name == col.field; });
    if (!listed) order.push_back({col.field, false});
  }
  return order;
}

std::string BuildOrderClause(std::string_view conn_type, const std::vector<OrderCol>& cols) {
  if (cols.empty()) return "";
  std::string out = " ORDER BY ";
  for (size_t i = 0; i < cols.size(); ++i) {
    if (i > 0) out += ", ";
    out += QuoteColumnFor(conn_type, cols[i].name);
    out += cols[i].desc ? " DESC" : " ASC";
  }
  return out;
}

Result<KeysetPredicate> BuildKeysetPredicate(std::string_view conn_type, const std::vector<OrderCol>& cols,
                                             const std::vector<std::optional<sqldb::Arg>>& values) {
  if (cols.empty()) return Fail(ErrorCode::kInvalidArgument, "missing cursor columns");
  if (cols.size() != values.size()) return Fail(ErrorCode::kInvalidArgument, "cursor length mismatch");
  KeysetPredicate out;
  std::vector<std::string> branches;
  // One branch per column: the earlier columns equal the cursor and this one lies strictly after
  // it, which excludes the cursor row itself. For a ASC, b DESC and values 5, 7 the result,
  // quoting aside, is ((a > ?) OR (a = ? AND (b < ? OR b IS NULL))) with arguments 5, 5, 7.
  for (size_t i = 0; i < cols.size(); ++i) {
    const std::string ci = QuoteColumnFor(conn_type, cols[i].name);
    std::string last;
    sqldb::Args last_args;
    if (!cols[i].desc) {
      if (values[i]) {
        last = ci + " > ?";
        last_args.push_back(*values[i]);
      } else {
        // NULLs come first when ascending, so every non-NULL value follows a NULL cursor.
        last = ci + " IS NOT NULL";
      }
    } else {
      if (!values[i]) continue;  // nothing sorts after NULL descending
      last = "(" + ci + " < ? OR " + ci + " IS NULL)";
      last_args.push_back(*values[i]);
    }
    std::string branch = "(";
    for (size_t j = 0; j < i; ++j) {
      branch += QuoteColumnFor(conn_type, cols[j].name);
      if (values[j]) {
        branch += " = ? AND ";
        out.args.push_back(*values[j]);
      } else {
        // "= NULL" is never true in SQL, so a NULL in the cursor needs IS NULL and binds no
        // argument.
        branch += " IS NULL AND ";
      }
    }
    branch += last + ")";
    // The prefix arguments are already in, so this column's value goes last, matching the order of
    // the placeholders.
    for (auto& a : last_args) out.args.push_back(std::move(a));
    branches.push_back(std::move(branch));
  }
  // Reached when every column is descending and every value NULL: no row can follow, and the
  // predicate must still be valid SQL.
  if (branches.empty()) {
    out.sql = "1 = 0";
    out.args.clear();
    return out;
  }
  out.sql = "(";
  for (size_t i = 0; i < branches.size(); ++i) {
    if (i > 0) out.sql += " OR ";
    out.sql += branches[i];
  }
  out.sql += ")";
  return out;
}

std::string MergeWhere(std::string_view filter, std::string_view extra) {
  filter = TrimUnicodeSpace(filter);
  extra = TrimUnicodeSpace(extra);
  // A filter that brings its own "WHERE " in any case keeps it, so the keyword is not doubled:
  // "where x = 1" gives " where x = 1".
  auto prefixed = [](std::string_view f) {
    if (f.size() >= 6 && EqualFoldAscii(f.substr(0, 6), "WHERE ")) return " " + std::string(f);
    return " WHERE " + std::string(f);
  };
  if (filter.empty() && extra.empty()) return "";
  if (extra.empty()) return prefixed(filter);
  if (filter.empty()) return " WHERE " + std::string(extra);
  return prefixed(filter) + " AND " + std::string(extra);
}

}  // namespace korvane::table
