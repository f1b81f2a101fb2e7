#pragma once

// Catalogue reads on a SQLite connection: attached schemas, the tables and
// views of a schema, a table's columns and primary key, its CREATE statement
// and the engine's version. In the workbench a SQLite "database" is a schema
// name of the connection ("main" and any attached one).
//
// Each reading function sends one statement on the given pool under the
// caller's context and returns the access layer's errors unchanged, so the
// calling handler chooses status, code and message.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "sqldb/sqldb.hpp"

namespace korvane::sqlcatalog {

/// One column of a table as PRAGMA table_info reports it.
struct ColumnInfo {
  std::string name;
  std::string type;  ///< declared type as written (may be empty)
  bool not_null = false;
  std::optional<std::string> default_value;  ///< the default's SQL text ('x' keeps its quotes)
  bool primary_key = false;
};

struct TableList {
  std::vector<std::string> tables;  ///< by name (BINARY collation)
  std::vector<std::string> views;   ///< by name (BINARY collation)
};

struct TableMeta {
  std::vector<ColumnInfo> columns;        ///< in table order
  std::vector<std::string> primary_keys;  ///< key columns in column order, not key order
};

/// The identifier between double quotes, inner double quotes doubled.
[[nodiscard]] std::string QuoteIdent(std::string_view ident);
/// The identifier between backticks, inner backticks doubled (MySQL).
[[nodiscard]] std::string QuoteMySQLIdent(std::string_view ident);
/// `"table"` when `db` is empty or exactly "main", else `"db"."table"`.
[[nodiscard]] std::string QuoteTable(std::string_view db, std::string_view table);

/// The error "table not found" (catalogue key table.not_found).
[[nodiscard]] Error TableNotFoundError();

/// Attached schema names in PRAGMA database_list order, "temp" left out;
/// ["main"] when none is left.
[[nodiscard]] Result<std::vector<std::string>> ListSQLiteDatabases(const ContextPtr& ctx, sqldb::Pool& pool);
/// Tables and views of schema `db`, without sqlite_* objects.
[[nodiscard]] Result<TableList> ListSQLiteTables(const ContextPtr& ctx, sqldb::Pool& pool, std::string_view db);
/// Columns and primary-key names of `db`.`table`; "table not found" when
/// the schema has no table or view of that name.
[[nodiscard]] Result<TableMeta> LoadSQLiteTableMeta(const ContextPtr& ctx, sqldb::Pool& pool, std::string_view db,
                                                    std::string_view table);
/// The stored CREATE TABLE text; sqldb::NoRowsError() when no table has that
/// name (views and indexes included), "table not found" when its text is NULL.
[[nodiscard]] Result<std::string> GetSQLiteTableDDL(const ContextPtr& ctx, sqldb::Pool& pool, std::string_view db,
                                                    std::string_view table);
/// sqlite_version(), e.g. "3.40.1".
[[nodiscard]] Result<std::string> SQLiteVersion(const ContextPtr& ctx, sqldb::Pool& pool);

}  // namespace korvane::sqlcatalog
