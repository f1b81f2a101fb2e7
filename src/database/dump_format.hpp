#pragma once

// The text of a SQL dump: value literals, the batching of rows into
// multi-row INSERT statements, and the rewriting of view and trigger DDL so
// the dump restores into any database.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sqldb/driver.hpp"

namespace korvane::database {

/// Rows of one INSERT statement at most, and the byte threshold after which
/// a statement is ended (the head and the rows with their ",\n" counted).
inline constexpr size_t kInsertMaxRows = 100;
inline constexpr size_t kInsertMaxBytes = 524288;

/// Type names whose values are written as 0x hex: containing BLOB, BINARY or
/// GEOMETRY, or exactly BIT, POINT, LINESTRING or POLYGON (upper case).
[[nodiscard]] bool IsBinaryTypeName(std::string_view upper);
/// Type names whose values are written unquoted: REAL, YEAR, NUMERIC, or
/// containing INT, DECIMAL, FLOAT or DOUBLE (upper case).
[[nodiscard]] bool IsNumericTypeName(std::string_view upper);

/// Appends `text` escaped for a single-quoted MySQL literal: NUL, line feed,
/// carriage return, U+001A, the single quote and the backslash get their
/// backslash escapes; everything else stays.
void AppendEscapedLiteral(std::string& out, std::string_view text);

/// The shape of one result column as the literal writer needs it.
struct LiteralColumn {
  std::string type;  ///< the driver's type name, upper case
  bool binary = false;
  bool numeric = false;
  bool floating = false;  ///< FLOAT / DOUBLE / REAL
  bool datetime = false;  ///< DATETIME / TIMESTAMP: fraction trimmed
};
[[nodiscard]] LiteralColumn LiteralColumnOf(const sqldb::Column& col);

/// Appends the SQL literal of one cell: NULL, digits, 0x hex (binary types
/// and bytes that are not UTF-8; '' when empty), unquoted numbers, or quoted
/// escaped text. A DATETIME fraction loses its trailing zeros; a FLOAT or
/// DOUBLE whose plain digits would not read back as the same double (past
/// DECIMAL's 65 digits) is written in exponent form.
void AppendSQLLiteral(std::string& out, const sqldb::Cell& cell, const LiteralColumn& col);

/// Cuts a table's rows into INSERT statements: at most kInsertMaxRows rows,
/// ended before a row that would reach kInsertMaxBytes (a longer row forms a
/// statement of its own). Every piece goes to `write`, which returns false
/// when the output failed.
class InsertBatcher {
 public:
  using WriteFn = std::function<bool(std::string_view)>;
  /// `head` is "INSERT INTO `t` (`a`,`b`) VALUES\n".
  InsertBatcher(std::string head, WriteFn write) : head_(std::move(head)), write_(std::move(write)) {}
  /// Adds one row text "(...)".
  [[nodiscard]] bool AddRow(std::string_view row);
  /// Ends the statement under way, if any, with ";\n".
  [[nodiscard]] bool EndStatement();
  bool InStatement() const { return rows_ > 0; }

 private:
  std::string head_;
  WriteFn write_;
  size_t rows_ = 0;
  size_t bytes_ = 0;
};

/// The view's CREATE text without the qualifier of its own database: every
/// "`db`." outside string literals goes, other databases' qualifiers stay.
[[nodiscard]] std::string StripOwnQualifier(std::string_view ddl, std::string_view database);

/// One view of a dump: its name and CREATE text (nullopt when unreadable).
struct ViewDDL {
  std::string name;
  std::optional<std::string> ddl;
};
/// Orders views (given in name order) so each comes after the views its
/// definition names as quoted identifiers; otherwise name order stays. A
/// cycle (or a column named like a view) never drops a view.
void OrderViewsByDependency(std::vector<ViewDDL>& views);

/// One trigger of a dump, as INFORMATION_SCHEMA.TRIGGERS lists it.
struct TriggerItem {
  std::string name;
  std::string table;
  std::string timing;
  std::string event;
  int64_t action_order = 0;
  std::string ddl;
};
/// Keeps the triggers (given in name order) where they are, except that the
/// triggers of one table, timing and event take their slots in the order
/// they run (ACTION_ORDER): created in that order, they run in it again.
void OrderTriggersByAction(std::vector<TriggerItem>& triggers);

/// "CREATE TRIGGER `name` timing event ON `table` FOR EACH ROW statement".
[[nodiscard]] std::string TriggerDDL(std::string_view name, std::string_view timing, std::string_view event,
                                     std::string_view table, std::string_view statement);

}  // namespace korvane::database
