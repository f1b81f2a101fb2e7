#pragma once

// The pieces of a grid page: filter conditions as a WHERE clause with its
// arguments, column-type classes, cell shaping and the display text of a
// statement with its arguments written in (shown and logged, never run).

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "query/value_format.hpp"
#include "sqldb/sqldb.hpp"

namespace korvane::table {

struct TableMeta;

struct FilterCondition {
  std::string field;
  std::string op;
  nlohmann::json value;
};

/// The `filters` parameter: a JSON list of conditions ("" and null give
/// none); an error for anything else.
[[nodiscard]] Result<std::vector<FilterCondition>> ParseFilters(std::string_view text);

struct Where {
  std::string sql;  ///< "" or " WHERE ..."
  sqldb::Args args;
  std::vector<std::string> arg_types;  ///< one column type per argument, for the display text
};

/// The conditions joined by AND; the first refused one is the error.
[[nodiscard]] Result<Where> BuildWhere(std::string_view dialect, const std::vector<FilterCondition>& filters,
                                       const TableMeta& meta);

/// A filter operand as a statement argument; integers stay exact.
[[nodiscard]] sqldb::Arg JsonArg(const nlohmann::json& v);
/// A text without "%" as "%text%"; anything else unchanged.
[[nodiscard]] nlohmann::json WrapLikeValue(const nlohmann::json& v);

[[nodiscard]] std::string BaseColumnType(std::string_view declared);
[[nodiscard]] bool IsBlobType(std::string_view declared);
[[nodiscard]] bool IsJSONType(std::string_view declared);
[[nodiscard]] bool IsNumericColumnType(std::string_view declared);

/// `sql` with each placeholder outside quoted names replaced by its argument's literal.
[[nodiscard]] std::string InterpolateSQL(std::string_view sql, const sqldb::Args& args,
                                         const std::vector<std::string>& types);
[[nodiscard]] std::string FormatSQLLiteral(const sqldb::Arg& v, std::string_view column_type);
[[nodiscard]] std::string FormatNumericLiteral(const sqldb::Arg& v);

/// Bytes up to which a text cell is sent plain.
inline constexpr size_t kTextCellLimit = 200;

/// Appends one grid cell as JSON: the value shaped by its result column
/// (`shape`) and its declared type.
void AppendCellJson(std::string& out, const sqldb::Cell& cell, const query::ColumnShape& shape,
                    std::string_view declared, std::string& scratch);

}  // namespace korvane::table
