/*
 * Reads a SQLite connection's catalogue through its pool and quotes names for use in SQL text. The
 * readers share one pattern: build the statement, run it, and pass a failure on as it came.
 * Listings step through rows until Next yields false; single values come from QueryRow. Names that
 * stand as identifiers go through the quoting functions, since SQL parameters can stand only for
 * values.
 */
#include "sqlcatalog/sqlcatalog.hpp"

#include "base/strings.hpp"

namespace korvane::sqlcatalog {

namespace {

// Doubling the quote character keeps it from ending the identifier early: a"b becomes "a""b".
// Other characters are copied as they are.
std::string QuoteWith(std::string_view ident, char quote) {
  std::string out;
  // Room for the two outer quotes; each doubled one may make the string grow.
  out.reserve(ident.size() + 2);
  out.push_back(quote);
  for (char c : ident) {
    if (c == quote) out.push_back(quote);
    out.push_back(c);
  }
  out.push_back(quote);
  return out;
}

}  // namespace

std::string QuoteIdent(std::string_view ident) { return QuoteWith(ident, '"'); }
std::string QuoteMySQLIdent(std::string_view ident) { return QuoteWith(ident, '`'); }

std::string QuoteTable(std::string_view db, std::string_view table) {
  if (db.empty() || db == "main") return QuoteIdent(table);
  return QuoteIdent(db) + "." + QuoteIdent(table);
}

Error TableNotFoundError() { return Error::Keyed(ErrorCode::kNotFound, "table.not_found", {}, "table not found"); }

Result<std::vector<std::string>> ListSQLiteDatabases(const ContextPtr& ctx, sqldb::Pool& pool) {
  auto rows = pool.Query(ctx, "PRAGMA database_list");
  if (!rows) return Fail(rows.error());
  std::vector<std::string> names;
  for (;;) {
    auto more = rows->Next();
    if (!more) return Fail(more.error());
    if (!*more) break;
    if (rows->IsNull(1)) continue;
    std::string name = rows->String(1);
    if (name.empty() || name == "temp") continue;
    names.push_back(std::move(name));
  }
  if (names.empty()) names.emplace_back("main");
  return names;
}

Result<TableList> ListSQLiteTables(const ContextPtr& ctx, sqldb::Pool& pool, std::string_view db) {
  // In LIKE the '_' matches any one character and ASCII case is ignored, so a user table called
  // sqlite1 is hidden too.
  const std::string sql = "SELECT name, type FROM " + QuoteIdent(db) +
                          ".sqlite_master WHERE type IN ('table','view') AND name NOT LIKE 'sqlite_%' "
                          "ORDER BY type, name";
  auto rows = pool.Query(ctx, sql);
  if (!rows) return Fail(rows.error());
  TableList list;
  for (;;) {
    auto more = rows->Next();
    if (!more) return Fail(more.error());
    if (!*more) break;
    std::string name = rows->String(0);
    if (EqualFoldAscii(rows->Bytes(1), "view")) {
      list.views.push_back(std::move(name));
    } else {
      list.tables.push_back(std::move(name));
    }
  }
  return list;
}

Result<TableMeta> LoadSQLiteTableMeta(const ContextPtr& ctx, sqldb::Pool& pool, std::string_view db,
                                      std::string_view table) {
  const std::string sql = "PRAGMA " + QuoteIdent(db) + ".table_info(" + QuoteIdent(table) + ")";
  auto rows = pool.Query(ctx, sql);
  if (!rows) return Fail(rows.error());
  TableMeta meta;
  for (;;) {
    auto more = rows->Next();
    // A failing row is its own error (an unknown schema, a locked file):
    // "table not found" would hide it.
    if (!more) return Fail(more.error());
    if (!*more) break;
    ColumnInfo col;
    col.name = rows->String(1);
    col.type = rows->String(2);
    // table_info yields cid, name, type, notnull, dflt_value and pk, in that order.
    col.not_null = rows->Int64(3) != 0;
    // NULL means that no default was declared, which differs from a default whose text is ''.
    if (!rows->IsNull(4)) col.default_value = rows->String(4);
    // pk is the column's 1-based place in the key, or 0 outside it, so the second key column holds
    // 2.
    col.primary_key = rows->Int64(5) != 0;
    // The name must be copied before `col` is moved away below.
    if (col.primary_key) meta.primary_keys.push_back(col.name);
    meta.columns.push_back(std::move(col));
  }
  if (meta.columns.empty()) return Fail(TableNotFoundError());
  return meta;
}

Result<std::string> GetSQLiteTableDDL(const ContextPtr& ctx, sqldb::Pool& pool, std::string_view db,
                                      std::string_view table) {
  const std::string sql = "SELECT sql FROM " + QuoteIdent(db) + ".sqlite_master WHERE type='table' AND name=?";
  // Here the name is compared as a value, so it is bound and not quoted.
  auto row = sqldb::QueryRow(pool, ctx, sql, {std::string(table)});
  if (!row) return Fail(row.error());
  if (row->empty() || !(*row)[0]) return Fail(TableNotFoundError());
  return *(*row)[0];
}

Result<std::string> SQLiteVersion(const ContextPtr& ctx, sqldb::Pool& pool) {
  auto row = sqldb::QueryRow(pool, ctx, "SELECT sqlite_version()");
  if (!row) return Fail(row.error());
  if (row->empty() || !(*row)[0]) return std::string();
  return *(*row)[0];
}

}  // namespace korvane::sqlcatalog
