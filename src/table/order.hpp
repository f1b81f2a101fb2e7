#pragma once

// Fixed word sets of the table routes, the row order of grid pages and
// exports, and keyset predicates that continue an ordered read after a row.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "sqldb/sqldb.hpp"

namespace korvane::table {

struct TableMeta;

/// The twelve filter operators, matched exactly.
extern const std::set<std::string, std::less<>> kValidOperators;
extern const std::set<std::string, std::less<>> kFkActions;
extern const std::set<std::string, std::less<>> kTriggerTimings;
extern const std::set<std::string, std::less<>> kTriggerEvents;

struct OrderCol {
  std::string name;
  bool desc = false;
};

/// The sort column alone (descending for "DESC" in any case), else every
/// primary-key column descending, else nothing.
[[nodiscard]] std::vector<OrderCol> DefaultOrderCols(const TableMeta& meta, std::string_view sort_field,
                                                     std::string_view sort_order);

struct ExportOrder {
  std::vector<OrderCol> cols;
  bool uses_rowid = false;
  /// The columns identify a row (a primary key or SQLite's rowid is among
  /// them), so a keyset read neither skips nor repeats rows on ties.
  bool unique = false;
};
/// DefaultOrderCols, then (with a sort field) the key columns not yet listed,
/// ascending; on SQLite "rowid" ends the list when no key column is in it.
[[nodiscard]] ExportOrder ExportOrderCols(std::string_view conn_type, const TableMeta& meta,
                                          std::string_view sort_field, std::string_view sort_order);

/// `order` followed by every other column of the table, ascending (spatial
/// ones left out): the tie-breakers of a key-less table.
[[nodiscard]] std::vector<OrderCol> WithTieBreakers(std::vector<OrderCol> order, const TableMeta& meta);

/// " ORDER BY `a` ASC, `b` DESC", or "" for no columns.
[[nodiscard]] std::string BuildOrderClause(std::string_view conn_type, const std::vector<OrderCol>& cols);

struct KeysetPredicate {
  std::string sql;
  sqldb::Args args;
};
/// The rows after `values` (one per column, nullopt meaning NULL) in the
/// order of `cols`, NULLs sorting first as both engines do.
[[nodiscard]] Result<KeysetPredicate> BuildKeysetPredicate(std::string_view conn_type,
                                                           const std::vector<OrderCol>& cols,
                                                           const std::vector<std::optional<sqldb::Arg>>& values);

/// A filter clause and an extra predicate joined into one WHERE clause.
[[nodiscard]] std::string MergeWhere(std::string_view filter, std::string_view extra);

}  // namespace korvane::table
