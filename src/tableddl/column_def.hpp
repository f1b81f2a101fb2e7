#pragma once

// One MySQL column definition ("`name` type ... NULL DEFAULT ... COMMENT ''"),
// shared by create table, add column and modify column. The caller has
// checked the name and the type; this checks charset, collation and DEFAULT.

#include <expected>
#include <string>
#include <string_view>

#include "response/codes.hpp"

namespace korvane::tableddl {

struct ColumnDef {
  std::string name;
  std::string type;
  bool nullable = false;
  bool primary_key = false;
  bool auto_increment = false;
  std::string default_value;
  std::string default_type;
  std::string comment;
  std::string charset;
  std::string collation;
  bool on_update_current_timestamp = false;
};

/// A refusal as the route answers it (codes.hpp).
using Refusal = const response::Code*;
/// Refused with "invalid charset", "invalid collation" or "invalid default
/// expression" (all 400 / 10502).
using DefResult = std::expected<std::string, Refusal>;

/// char, varchar, the text types, enum and set (base type, any case).
[[nodiscard]] bool IsStringColumnType(std::string_view type);
/// Trimmed, 1 to 256 bytes, no ";", "--", "/*", "*/"; outside quotes no
/// "," at the top level, no "#", no ")" closing more than was opened, every
/// quote closed (else the text would add or swallow clauses of the statement).
[[nodiscard]] bool IsSafeDefaultExpression(std::string_view text);
/// CURRENT_TIMESTAMP[(n)], CURRENT_DATE, NOW(), b'..', or "(...)".
[[nodiscard]] bool LooksLikeDefaultExpression(std::string_view text);
/// A column type written into DDL as it stands: not blank, at most 1024
/// bytes, no control character, no comment opener, and no top-level ",",
/// stray ")" or unclosed quote, as for a default expression.
[[nodiscard]] bool IsSafeColumnType(std::string_view type);
/// Backslashes and single quotes doubled, to stand between single quotes.
[[nodiscard]] std::string EscapeSQLString(std::string_view text);

/// The DEFAULT clause by default type (none, null, empty, literal,
/// expression); any other type falls back to AppendDefaultClause.
[[nodiscard]] DefResult AppendDefaultClauseTyped(std::string def, std::string_view value, std::string_view type);
/// The legacy DEFAULT rules: NULL, empty (nothing), a recognised safe
/// expression unquoted, else a string literal.
[[nodiscard]] std::string AppendDefaultClause(std::string def, std::string_view value);

[[nodiscard]] DefResult BuildColumnDefinition(std::string_view name, std::string_view type, bool nullable,
                                              std::string_view default_value, std::string_view default_type,
                                              std::string_view comment, bool auto_increment,
                                              bool on_update_current_timestamp, std::string_view charset,
                                              std::string_view collation);
[[nodiscard]] DefResult BuildColumnDefinition(const ColumnDef& col);

}  // namespace korvane::tableddl
