/*
 * Serves completion lists by branching on the pool's driver: SQLite reads go through sqlcatalog,
 * the others query INFORMATION_SCHEMA. On the MySQL side ReadMySQL drives the rows and tags each
 * failure with the stage where it happened, while SQLite failures carry kQuery. An error replaces
 * the whole result, so names gathered before it are dropped.
 */
#include "query/completion.hpp"

#include "sqlcatalog/sqlcatalog.hpp"

namespace korvane::query {

namespace {

std::unexpected<CompletionError> Failed(CompletionStage stage, Error cause) {
  return std::unexpected(CompletionError{stage, std::move(cause)});
}

// The type filter leaves out the SYSTEM VIEW entries, which is how INFORMATION_SCHEMA lists its
// own tables.
constexpr std::string_view kMySQLTables =
    "SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = ? AND TABLE_TYPE IN "
    "('BASE TABLE', 'VIEW') ORDER BY TABLE_NAME";
constexpr std::string_view kMySQLColumnNames =
    "SELECT COLUMN_NAME FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ? "
    "ORDER BY ORDINAL_POSITION";
// ListColumnMetaForComplete reads these five columns by position, 0 to 4, so their order and
// number must change together with its row callback.
constexpr std::string_view kMySQLColumnMeta =
    "SELECT COLUMN_NAME, DATA_TYPE, COLUMN_TYPE, COLUMN_KEY, COLUMN_COMMENT\n\t\t\t"
    "FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ? ORDER BY ORDINAL_POSITION";

// Runs a MySQL catalogue query and hands each row to `on_row`, which returns
// false for a row it cannot read (a NULL where a text is due).
template <class OnRow>
CompletionResult<void> ReadMySQL(const ContextPtr& ctx, sqldb::Pool& pool, std::string_view sql,
                                 const sqldb::Args& args, OnRow on_row) {
  auto rows = pool.Query(ctx, sql, args);
  if (!rows) return Failed(CompletionStage::kQuery, rows.error());
  for (;;) {
    // Next has three outcomes: an error, false at the regular end, and true with a row ready.
    // Testing the error first keeps a broken read from passing as a short list.
    auto more = rows->Next();
    if (!more) return Failed(CompletionStage::kIterate, more.error());
    if (!*more) break;
    if (!on_row(*rows)) {
      return Failed(CompletionStage::kRead, Error(ErrorCode::kInternal, "sql: NULL in a text column"));
    }
  }
  return {};
}

// The first column of every row: a list of names.
CompletionResult<std::vector<std::string>> ReadMySQLNames(const ContextPtr& ctx, sqldb::Pool& pool,
                                                          std::string_view sql, const sqldb::Args& args) {
  std::vector<std::string> names;
  auto st = ReadMySQL(ctx, pool, sql, args, [&](const sqldb::Rows& r) {
    if (r.IsNull(0)) return false;
    names.push_back(r.String(0));
    return true;
  });
  // The error already carries its stage from ReadMySQL, so it is passed on without going through
  // Failed.
  if (!st) return std::unexpected(st.error());
  return names;
}

}  // namespace

CompletionResult<std::vector<std::string>> ListTablesForComplete(const ContextPtr& ctx, sqldb::Pool& pool,
                                                                 std::string_view database) {
  if (pool.driver() == sqldb::Driver::kSQLite) {
    auto list = sqlcatalog::ListSQLiteTables(ctx, pool, database);
    if (!list) return Failed(CompletionStage::kQuery, list.error());
    // Views follow the tables without a new sort: tables b, c and view a give b, c, a.
    std::vector<std::string> names = std::move(list->tables);
    names.insert(names.end(), list->views.begin(), list->views.end());
    return names;
  }
  return ReadMySQLNames(ctx, pool, kMySQLTables, {std::string(database)});
}

CompletionResult<std::vector<std::string>> ListColumnNamesForComplete(const ContextPtr& ctx, sqldb::Pool& pool,
                                                                      std::string_view database,
                                                                      std::string_view table) {
  if (pool.driver() == sqldb::Driver::kSQLite) {
    auto meta = sqlcatalog::LoadSQLiteTableMeta(ctx, pool, database, table);
    if (!meta) return Failed(CompletionStage::kQuery, meta.error());
    std::vector<std::string> names;
    for (auto& c : meta->columns) names.push_back(std::move(c.name));
    return names;
  }
  return ReadMySQLNames(ctx, pool, kMySQLColumnNames, {std::string(database), std::string(table)});
}

CompletionResult<std::vector<ColumnMetaItem>> ListColumnMetaForComplete(const ContextPtr& ctx, sqldb::Pool& pool,
                                                                        std::string_view database,
                                                                        std::string_view table) {
  std::vector<ColumnMetaItem> items;
  if (pool.driver() == sqldb::Driver::kSQLite) {
    auto meta = sqlcatalog::LoadSQLiteTableMeta(ctx, pool, database, table);
    if (!meta) return Failed(CompletionStage::kQuery, meta.error());
    for (auto& c : meta->columns) {
      // SQLite has one declared type, which fills both type fields.
      items.push_back(ColumnMetaItem{c.name, c.type, c.type, c.primary_key, ""});
    }
    return items;
  }
  auto st =
      ReadMySQL(ctx, pool, kMySQLColumnMeta, {std::string(database), std::string(table)}, [&](const sqldb::Rows& r) {
        // A NULL in any of the five fails the whole read at kRead; a column without a comment has
        // an empty string there, not NULL.
        for (int i = 0; i < 5; ++i) {
          if (r.IsNull(i)) return false;
        }
        // Only "PRI" marks a primary key; "UNI", "MUL" and an empty key give false. In a composite
        // primary key each member column is "PRI", so several items can be flagged.
        items.push_back(ColumnMetaItem{r.String(0), r.String(1), r.String(2), r.Bytes(3) == "PRI", r.String(4)});
        return true;
      });
  if (!st) return std::unexpected(st.error());
  return items;
}

}  // namespace korvane::query
