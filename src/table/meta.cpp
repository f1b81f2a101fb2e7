#include "table/meta.hpp"

#include <ctime>

#include "base/strings.hpp"
#include "sqlcatalog/sqlcatalog.hpp"

namespace korvane::table {

namespace {

// LoadMeta reads these eleven columns as 0 to 10. ORDINAL_POSITION gives table order, which also
// decides the order of the primary_keys it collects.
constexpr std::string_view kColumnsSQL =
    "SELECT COLUMN_NAME, COLUMN_TYPE, CHARACTER_MAXIMUM_LENGTH, NUMERIC_SCALE, IS_NULLABLE,\n"
    "\t\tCOLUMN_KEY, COLUMN_DEFAULT, EXTRA, COLUMN_COMMENT,\n"
    "\t\tCHARACTER_SET_NAME, COLLATION_NAME\n"
    "\tFROM INFORMATION_SCHEMA.COLUMNS\n"
    "\tWHERE TABLE_SCHEMA = ? AND TABLE_NAME = ?\n"
    "\tORDER BY ORDINAL_POSITION";

constexpr std::string_view kTablesSQL =
    "SELECT TABLE_NAME, TABLE_TYPE, IFNULL(TABLE_COMMENT, '') FROM INFORMATION_SCHEMA.TABLES\n"
    "\tWHERE TABLE_SCHEMA = ? AND TABLE_TYPE IN ('BASE TABLE', 'VIEW')\n"
    "\tORDER BY TABLE_TYPE, TABLE_NAME";

// Gives one row per index. Its parts are joined in index order; a prefix part shows its length, so
// name with SUB_PART 10 becomes name(10), and a part whose COLUMN_NAME is NULL becomes (expr). MAX
// is there because the comment is not in GROUP BY.
constexpr std::string_view kIndexesSQL =
    "SELECT INDEX_NAME, NON_UNIQUE, INDEX_TYPE,\n"
    "\tGROUP_CONCAT(\n"
    "\t\tCASE\n"
    "\t\t\tWHEN SUB_PART IS NOT NULL THEN CONCAT(COALESCE(COLUMN_NAME, '(expr)'), '(', SUB_PART, ')')\n"
    "\t\t\tELSE COALESCE(COLUMN_NAME, '(expr)')\n"
    "\t\tEND\n"
    "\t\tORDER BY SEQ_IN_INDEX\n"
    "\t),\n"
    "\tMAX(INDEX_COMMENT)\n"
    "\tFROM INFORMATION_SCHEMA.STATISTICS\n"
    "\tWHERE TABLE_SCHEMA = ? AND TABLE_NAME = ?\n"
    "\tGROUP BY INDEX_NAME, NON_UNIQUE, INDEX_TYPE\n"
    "\tORDER BY INDEX_NAME";

constexpr std::string_view kInfoSQL =
    "SELECT ENGINE, TABLE_ROWS, DATA_LENGTH, INDEX_LENGTH, AUTO_INCREMENT, TABLE_COLLATION, TABLE_COMMENT,\n"
    "\tCREATE_TIME, UPDATE_TIME\n"
    "\tFROM INFORMATION_SCHEMA.TABLES\n"
    "\tWHERE TABLE_SCHEMA = ? AND TABLE_NAME = ?";

std::optional<int64_t> OptInt(const sqldb::Rows& rows, int i) {
  if (rows.IsNull(i)) return std::nullopt;
  return rows.Int64(i);
}

std::optional<std::string> OptText(const sqldb::Rows& rows, int i) {
  if (rows.IsNull(i)) return std::nullopt;
  return rows.String(i);
}

// "2006-01-02 15:04:05[.fff]" in the server's text as RFC 3339 in the local zone.
std::string LocalRFC3339(std::string_view text) {
  std::tm tm{};
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  const std::string t(text);
  if (std::sscanf(t.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6) return t;
  std::string frac;
  if (auto dot = t.find('.'); dot != std::string::npos) {
    // Trailing zeros go first: ".500" becomes ".5", while ".000" shrinks to "." and is then
    // dropped.
    frac = t.substr(dot);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    if (frac == ".") frac.clear();
  }
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // With -1, mktime works out for itself whether summer time applies at that moment.
  tm.tm_isdst = -1;
  std::time_t when = std::mktime(&tm);
  std::tm local{};
  // The round trip serves to get the zone's offset at that moment; the digits printed below are
  // the parsed ones, so the clock reading is not shifted.
  localtime_r(&when, &local);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", y, mo, d, h, mi, s);
  std::string out = buf + frac;
  const long off = local.tm_gmtoff;
  if (off == 0) return out + "Z";
  // The sign is written apart and the size taken from labs, so both parts stay positive: an offset
  // of -12600 seconds gives 12600 / 3600 = 3 and 1800 / 60 = 30, hence -03:30.
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", off < 0 ? '-' : '+', std::labs(off) / 3600,
                (std::labs(off) % 3600) / 60);
  return out + buf;
}

// Brings the SQLite catalogue into the shape LoadMeta builds for MySQL, down to the strings "YES",
// "NO" and "PRI", which the grid's column output compares against. Length, scale, extra, comment,
// charset and collation are not set here.
Result<TableMeta> LoadSQLiteMeta(const ContextPtr& ctx, sqldb::Pool& pool, std::string_view db,
                                 std::string_view table) {
  auto m = sqlcatalog::LoadSQLiteTableMeta(ctx, pool, db, table);
  if (!m) return Fail(m.error());
  TableMeta out;
  for (const auto& c : m->columns) {
    ColumnSchema s;
    s.field = c.name;
    s.type = c.type;
    s.null = c.not_null ? "NO" : "YES";
    s.key = c.primary_key ? "PRI" : "";
    s.default_value = c.default_value;
    out.column_set.insert(c.name);
    out.col_types[c.name] = c.type;
    out.columns.push_back(std::move(s));
  }
  out.primary_keys = m->primary_keys;
  return out;
}

}  // namespace

void WriteJson(jsonout::Writer& w, const ColumnSchema& c) {
  w.BeginObject();
  w.Field("field", c.field);
  w.Field("type", c.type);
  w.Field("length", c.length);
  w.Field("scale", c.scale);
  w.Field("null", c.null);
  w.Field("key", c.key);
  w.Field("default", c.default_value);
  w.Field("extra", c.extra);
  w.Field("comment", c.comment);
  w.Field("charset", c.charset);
  w.Field("collation", c.collation);
  w.EndObject();
}

void WriteJson(jsonout::Writer& w, const TableInfo& t) {
  w.BeginObject();
  w.Field("name", t.name);
  w.Field("type", t.type);
  if (!t.comment.empty()) w.Field("comment", t.comment);
  w.EndObject();
}

void WriteJson(jsonout::Writer& w, const IndexInfo& i) {
  w.BeginObject();
  w.Field("name", i.name);
  w.Field("type", i.type);
  if (!i.method.empty()) w.Field("method", i.method);
  w.Field("columns", i.columns);
  w.Field("unique", i.unique);
  if (!i.comment.empty()) w.Field("comment", i.comment);
  w.EndObject();
}

// An empty auto_increment leaves its key out, while the other keys are written whether or not a
// value is present.
void WriteJson(jsonout::Writer& w, const TableDetailInfo& t) {
  w.BeginObject();
  w.Field("engine", t.engine);
  w.Field("rows", t.rows);
  w.Field("dataLength", t.data_length);
  w.Field("indexLength", t.index_length);
  if (t.auto_increment) w.Field("autoIncrement", *t.auto_increment);
  w.Field("collation", t.collation);
  w.Field("comment", t.comment);
  w.Field("createTime", t.create_time);
  w.Field("updateTime", t.update_time);
  w.EndObject();
}

Result<TableMeta> LoadMeta(const ContextPtr& ctx, sqldb::Pool& pool, bool sqlite, std::string_view db,
                           std::string_view table) {
  if (sqlite) return LoadSQLiteMeta(ctx, pool, db, table);
  auto rows = pool.Query(ctx, kColumnsSQL, {db, table});
  if (!rows) return Fail(rows.error());
  TableMeta out;
  for (;;) {
    auto more = rows->Next();
    if (!more) return Fail(more.error());
    if (!*more) break;
    ColumnSchema s;
    s.field = rows->String(0);
    s.type = rows->String(1);
    s.length = OptInt(*rows, 2);
    s.scale = OptInt(*rows, 3);
    s.null = rows->String(4);
    s.key = rows->String(5);
    s.default_value = OptText(*rows, 6);
    s.extra = rows->String(7);
    s.comment = rows->String(8);
    s.charset = rows->String(9);
    s.collation = rows->String(10);
    // The name and type are copied out before s is moved from below.
    out.column_set.insert(s.field);
    out.col_types[s.field] = s.type;
    if (s.key == "PRI") out.primary_keys.push_back(s.field);
    out.columns.push_back(std::move(s));
  }
  // INFORMATION_SCHEMA answers an unknown table with zero rows, not an error, so an empty column
  // list is what marks it missing.
  if (out.columns.empty()) return Fail(sqlcatalog::TableNotFoundError());
  return out;
}

Result<TableList> ListTables(const ContextPtr& ctx, sqldb::Pool& pool, bool sqlite, std::string_view db) {
  TableList out;
  if (sqlite) {
    auto list = sqlcatalog::ListSQLiteTables(ctx, pool, db);
    if (!list) return Fail(list.error());
    for (const auto& t : list->tables) out.tables.push_back({t, "table", ""});
    for (const auto& v : list->views) out.views.push_back({v, "view", ""});
    return out;
  }
  auto rows = pool.Query(ctx, kTablesSQL, {db});
  if (!rows) return Fail(rows.error());
  for (;;) {
    auto more = rows->Next();
    if (!more) return Fail(more.error().WithOp(std::string(kReadRowOp)));
    if (!*more) break;
    const std::string type = rows->String(1);
    // The statement admits two table types, so what is not a VIEW here is a BASE TABLE.
    if (type == "VIEW") {
      out.views.push_back({rows->String(0), "view", rows->String(2)});
    } else {
      out.tables.push_back({rows->String(0), "table", rows->String(2)});
    }
  }
  return out;
}

// For SQLite this takes two passes, the index list and then the columns of each index; MySQL
// delivers both in one grouped statement.
Result<std::vector<IndexInfo>> ListIndexes(const ContextPtr& ctx, sqldb::Pool& pool, bool sqlite, std::string_view db,
                                           std::string_view table) {
  std::vector<IndexInfo> out;
  if (sqlite) {
    const std::string schema = sqlcatalog::QuoteIdent(db);
    // The pool has one connection: the list is read to its end before any
    // index's columns are asked for.
    {
      auto rows = pool.Query(ctx, "PRAGMA " + schema + ".index_list(" + sqlcatalog::QuoteIdent(table) + ")");
      if (!rows) return Fail(rows.error());
      for (;;) {
        auto more = rows->Next();
        if (!more) return Fail(more.error());
        if (!*more) break;
        IndexInfo i;
        // index_list gives a sequence number first, then the name and the unique flag, hence
        // positions 1 and 2.
        i.name = rows->String(1);
        i.unique = rows->Int64(2) != 0;
        i.type = i.name.starts_with("sqlite_autoindex_") ? "PRIMARY" : (i.unique ? "UNIQUE" : "INDEX");
        out.push_back(std::move(i));
      }
    }
    for (auto& i : out) {
      auto rows = pool.Query(ctx, "PRAGMA " + schema + ".index_info(" + sqlcatalog::QuoteIdent(i.name) + ")");
      if (!rows) return Fail(rows.error());
      for (;;) {
        auto more = rows->Next();
        if (!more) return Fail(more.error());
        if (!*more) break;
        // index_info has a NULL name for an expression or the rowid. Such parts are left out, so
        // an index on expressions alone ends with nothing added to columns.
        if (rows->IsNull(2)) continue;
        if (!i.columns.empty()) i.columns += ", ";
        i.columns += rows->String(2);
      }
    }
    return out;
  }
  auto rows = pool.Query(ctx, kIndexesSQL, {db, table});
  if (!rows) return Fail(rows.error());
  for (;;) {
    auto more = rows->Next();
    if (!more) return Fail(more.error().WithOp(std::string(kReadRowOp)));
    if (!*more) break;
    IndexInfo i;
    i.name = rows->String(0);
    const int64_t non_unique = rows->Int64(1);
    i.method = AsciiUpper(rows->String(2));
    i.columns = rows->String(3);
    i.comment = rows->String(4);
    // The name is tested first because a primary key's method is an ordinary one such as BTREE.
    // FULLTEXT and SPATIAL come next, as they are non-unique and would otherwise be reported as
    // INDEX.
    if (i.name == "PRIMARY") {
      i.type = "PRIMARY";
    } else if (i.method == "FULLTEXT" || i.method == "SPATIAL") {
      i.type = i.method;
    } else {
      i.type = non_unique != 0 ? "INDEX" : "UNIQUE";
    }
    i.unique = non_unique == 0;
    out.push_back(std::move(i));
  }
  return out;
}

Result<TableDetailInfo> ReadTableInfo(const ContextPtr& ctx, sqldb::Pool& pool, bool sqlite, std::string_view db,
                                      std::string_view table) {
  TableDetailInfo out;
  if (sqlite) {
    // SQLite has no TABLE_ROWS to read, so the rows are counted exactly, which takes longer as the
    // table grows. Sizes, times and collation are not set.
    auto row = sqldb::QueryRow(pool, ctx, "SELECT COUNT(*) FROM " + sqlcatalog::QuoteTable(db, table));
    if (!row) return Fail(row.error());
    out.engine = "SQLite";
    out.rows = ParseDecimalInt64((*row)[0].value_or("0")).value_or(0);
    return out;
  }
  auto rows = pool.Query(ctx, kInfoSQL, {db, table});
  if (!rows) return Fail(rows.error());
  auto more = rows->Next();
  if (!more) return Fail(more.error());
  if (!*more) return Fail(sqldb::NoRowsError());
  out.engine = rows->String(0);
  // The optionals keep NULL apart from 0: a view has no row count or sizes, and a table without an
  // auto-increment column has no next value.
  out.rows = OptInt(*rows, 1);
  out.data_length = OptInt(*rows, 2);
  out.index_length = OptInt(*rows, 3);
  out.auto_increment = OptInt(*rows, 4);
  out.collation = rows->String(5);
  out.comment = rows->String(6);
  if (!rows->IsNull(7)) out.create_time = LocalRFC3339(rows->String(7));
  if (!rows->IsNull(8)) out.update_time = LocalRFC3339(rows->String(8));
  return out;
}

}  // namespace korvane::table
