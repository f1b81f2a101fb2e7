#pragma once

// What a database holds, as the table routes read it: tables and views, a
// table's columns (the metadata every row statement is built from), its
// indexes and its size and times. MySQL reads INFORMATION_SCHEMA with the
// names as parameters; SQLite reads its catalogue with the names quoted.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "jsonout/writer.hpp"
#include "sqldb/sqldb.hpp"

namespace korvane::table {

struct ColumnSchema {
  std::string field;
  std::string type;
  std::optional<int64_t> length;
  std::optional<int64_t> scale;
  std::string null;  ///< "YES" or "NO"
  std::string key;   ///< "PRI", "UNI", "MUL" or ""
  std::optional<std::string> default_value;
  std::string extra;
  std::string comment;
  std::string charset;
  std::string collation;
};

struct TableMeta {
  std::vector<ColumnSchema> columns;
  std::set<std::string, std::less<>> column_set;
  std::map<std::string, std::string, std::less<>> col_types;
  /// Key columns in column order (not the key's own order).
  std::vector<std::string> primary_keys;

  [[nodiscard]] std::string_view TypeOf(std::string_view column) const {
    auto it = col_types.find(column);
    return it == col_types.end() ? std::string_view{} : std::string_view(it->second);
  }
};

struct TableInfo {
  std::string name;
  std::string type;  ///< "table" or "view"
  std::string comment;
};

struct TableList {
  std::vector<TableInfo> tables;
  std::vector<TableInfo> views;
};

struct IndexInfo {
  std::string name;
  std::string type;
  std::string method;
  std::string columns;
  bool unique = false;
  std::string comment;
};

struct TableDetailInfo {
  std::string engine;
  std::optional<int64_t> rows;
  std::optional<int64_t> data_length;
  std::optional<int64_t> index_length;
  std::optional<int64_t> auto_increment;
  std::string collation;
  std::string comment;
  std::optional<std::string> create_time;
  std::optional<std::string> update_time;
};

void WriteJson(jsonout::Writer& w, const ColumnSchema& c);
void WriteJson(jsonout::Writer& w, const TableInfo& t);
void WriteJson(jsonout::Writer& w, const IndexInfo& i);
void WriteJson(jsonout::Writer& w, const TableDetailInfo& t);

/// The MySQL catalogue's one-line text of the table listing (the activity detail).
inline constexpr std::string_view kListTablesDetail =
    "SELECT TABLE_NAME, TABLE_TYPE FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = ? AND TABLE_TYPE IN "
    "('BASE TABLE', 'VIEW') ORDER BY TABLE_TYPE, TABLE_NAME";

/// Columns of `db`.`table`; "table not found" when there is none.
[[nodiscard]] Result<TableMeta> LoadMeta(const ContextPtr& ctx, sqldb::Pool& pool, bool sqlite, std::string_view db,
                                         std::string_view table);
/// The step of a MySQL listing's error when its statement ran but a row
/// could not be read (the routes answer those apart); the driver's number,
/// SQLSTATE and text are kept.
inline constexpr std::string_view kReadRowOp = "read row";

[[nodiscard]] Result<TableList> ListTables(const ContextPtr& ctx, sqldb::Pool& pool, bool sqlite, std::string_view db);
[[nodiscard]] Result<std::vector<IndexInfo>> ListIndexes(const ContextPtr& ctx, sqldb::Pool& pool, bool sqlite,
                                                         std::string_view db, std::string_view table);
[[nodiscard]] Result<TableDetailInfo> ReadTableInfo(const ContextPtr& ctx, sqldb::Pool& pool, bool sqlite,
                                                    std::string_view db, std::string_view table);

}  // namespace korvane::table
