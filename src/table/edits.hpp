#pragma once

// Row edits as statements: values from JSON bodies (numbers kept exactly as
// written), INSERT, UPDATE and DELETE by primary key, each with its
// arguments and the column types its display text uses.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "sqldb/sqldb.hpp"

namespace korvane::table {

struct TableMeta;

/// One JSON value whose numbers that are not 64-bit integers stay as the
/// text written (so 1.50 and 12345678901234567890 reach the database as
/// written); an error for malformed JSON.
[[nodiscard]] Result<nlohmann::json> DecodeJSONWithNumbers(std::string_view text);
/// A decoded value as a statement argument: {"type":"blob","hex":".."} as
/// its bytes, anything else as JsonArg does.
[[nodiscard]] sqldb::Arg NormalizeJSONArg(const nlohmann::json& v);

struct BuiltStmt {
  std::string sql;
  sqldb::Args args;
  std::vector<std::string> types;
};

[[nodiscard]] BuiltStmt BuildInsertRowSQL(std::string_view dialect, std::string_view db, std::string_view table,
                                          const TableMeta& meta, const nlohmann::json& values);
[[nodiscard]] Result<BuiltStmt> BuildUpdateRowSQL(std::string_view dialect, std::string_view db, std::string_view table,
                                                  const TableMeta& meta, const nlohmann::json& data,
                                                  const nlohmann::json& keys);
/// The key condition (without WHERE) over every primary-key column.
[[nodiscard]] Result<BuiltStmt> BuildPKWhere(std::string_view dialect, const nlohmann::json& keys,
                                             const TableMeta& meta);
[[nodiscard]] Result<BuiltStmt> BuildDeleteRowSQL(std::string_view dialect, std::string_view db, std::string_view table,
                                                  const TableMeta& meta, const nlohmann::json& keys);

}  // namespace korvane::table
