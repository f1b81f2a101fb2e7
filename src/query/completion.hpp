#pragma once

// Table and column lists for the SQL editor's completion, read from MySQL's
// INFORMATION_SCHEMA or from the SQLite catalogue of an open pool.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "sqldb/sqldb.hpp"

namespace korvane::query {

/// How long one completion read may take.
inline constexpr std::chrono::seconds kCompletionTimeout{15};

/// Where a completion read failed; the handler turns each into its reply.
enum class CompletionStage {
  kQuery,    ///< the catalogue read failed (10411 / 10412, with detail)
  kRead,     ///< a row could not be read (10005 "failed to read ...")
  kIterate,  ///< the rows ended on an error (10005 "failed to iterate ...")
};

struct CompletionError {
  CompletionStage stage = CompletionStage::kQuery;
  Error cause;
};

template <class T>
using CompletionResult = std::expected<T, CompletionError>;

/// A column as the rich completion list shows it.
struct ColumnMetaItem {
  std::string name;
  std::string type;         ///< MySQL DATA_TYPE; SQLite the declared type
  std::string column_type;  ///< MySQL COLUMN_TYPE; SQLite the declared type
  bool is_primary = false;
  std::string comment;  ///< empty on SQLite
};

/// Table and view names of `database`: SQLite lists its tables, then its
/// views; MySQL both mixed in name order (an unknown database: empty).
[[nodiscard]] CompletionResult<std::vector<std::string>> ListTablesForComplete(const ContextPtr& ctx, sqldb::Pool& pool,
                                                                               std::string_view database);

/// Column names of `database`.`table` in table order. A missing SQLite table
/// fails at kQuery with "table not found"; a missing MySQL table gives none.
[[nodiscard]] CompletionResult<std::vector<std::string>> ListColumnNamesForComplete(const ContextPtr& ctx,
                                                                                    sqldb::Pool& pool,
                                                                                    std::string_view database,
                                                                                    std::string_view table);

/// The same columns with type, key flag and comment.
[[nodiscard]] CompletionResult<std::vector<ColumnMetaItem>> ListColumnMetaForComplete(const ContextPtr& ctx,
                                                                                      sqldb::Pool& pool,
                                                                                      std::string_view database,
                                                                                      std::string_view table);

}  // namespace korvane::query
