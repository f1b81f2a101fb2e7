// The reading routes of the structure side: foreign keys, triggers, a
// view's definition and a table's CREATE statement (MySQL and SQLite), and
// the maintenance statements whose rows are the answer.

#include <chrono>

#include "activity/activity_service.hpp"
#include "base/strings.hpp"
#include "jsonout/writer.hpp"
#include "response/codes.hpp"
#include "response/response.hpp"
#include "route/route.hpp"
#include "sqlcatalog/sqlcatalog.hpp"
#include "table/ident.hpp"
#include "tableddl/ddl_service.hpp"
#include "tableddl/ddl_sql.hpp"

namespace korvane::tableddl {

namespace {

namespace codes = response::codes;

// Applied to the table or view name only. The database name is merely required to be non-empty, so
// the queries below must quote or bind it.
bool ReadName(std::string_view name) { return table::IsValidIdentifier(name); }

// Passes on the error's message as the detail, without handing the Error itself to Fail.
void Refused(http::Ctx& c, const response::Code& code, const Error& err) {
  response::Fail(c, code, response::Detail(err.message()));
}

// columns[i] refers to ref_columns[i]. Both loops in ListForeignKeys push to the two lists
// together, which keeps them the same length and in step.
struct ForeignKey {
  std::string name, schema, table, on_update, on_delete;
  std::vector<std::string> columns, ref_columns;
};

// Shared by the SQLite and MySQL branches, so both answer in the same form; a table without
// foreign keys gives an empty array.
void WriteForeignKeys(http::Ctx& c, const std::vector<ForeignKey>& fks) {
  response::OKWith(c, [&](jsonout::Writer& w) {
    w.BeginArray();
    for (const auto& fk : fks) {
      w.BeginObject();
      w.Field("name", fk.name);
      w.Key("columns");
      w.BeginArray();
      for (const auto& col : fk.columns) w.String(col);
      w.EndArray();
      w.Field("referencedSchema", fk.schema);
      w.Field("referencedTable", fk.table);
      w.Key("referencedColumns");
      w.BeginArray();
      for (const auto& col : fk.ref_columns) w.String(col);
      w.EndArray();
      w.Field("onUpdate", fk.on_update);
      w.Field("onDelete", fk.on_delete);
      w.EndObject();
    }
    w.EndArray();
  });
}

// NULL and the kinds not listed come back as "", so a caller that must tell NULL from empty text
// has to ask IsNull first.
std::string CellText(const sqldb::Rows& rows, int i) {
  const auto cell = rows.Get(i);
  switch (cell.kind) {
    case sqldb::Kind::kInt: return std::to_string(cell.i);
    case sqldb::Kind::kUint: return std::to_string(cell.u);
    case sqldb::Kind::kText:
    case sqldb::Kind::kBlob: return std::string(cell.bytes);
    default: return "";
  }
}

// A double-quoted literal as the shown SQLite statement writes the name:
// quotes and backslashes escaped, control characters as escapes.
std::string QuotedLiteral(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    // Plain char may be signed, and a UTF-8 byte such as 0xe5 would then be negative and pass the
    // "< 0x20" test. As unsigned it is 229 and is copied unchanged.
    const auto u = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20 || u == 0x7f) {
          static constexpr char kHex[] = "0123456789abcdef";
          // Two hex digits, high half first: byte 0x1f gives 1 and 15, written as \x1f.
          out += "\\x";
          out += kHex[u >> 4];
          out += kHex[u & 15];
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

}  // namespace

// Common start of the reading routes. It checks the connection id, database and object name before
// asking for the pool, so a bad name never gets that far. `param` names the route parameter
// holding the object and `invalid` is the refusal for a bad one. On nullopt the callers return
// without writing a response of their own.
std::optional<Service::Read> Service::ReadParams(http::Ctx& c, std::string_view param, const response::Code& invalid) {
  const auto id = route::ConnectionID(c, codes::kInvalidConnID);
  if (!id) return std::nullopt;
  Read r;
  r.target.id = *id;
  r.target.db = std::string(c.Param("db"));
  if (r.target.db.empty()) {
    response::Fail(c, codes::kTableDatabaseRequired);
    return std::nullopt;
  }
  r.object = std::string(c.Param(param));
  if (!ReadName(r.object)) {
    response::Fail(c, invalid);
    return std::nullopt;
  }
  const auto pool = Pool(c, *id);
  if (!pool) return std::nullopt;
  r.pool = *pool;
  // With no db_type function set, the connection is treated as MySQL.
  r.sqlite = pools_.db_type && pools_.db_type(*id) == "sqlite";
  return r;
}

void Service::ListForeignKeys(http::Ctx& c) {
  const auto r = ReadParams(c, "table", codes::kDDLInvalidTableName);
  if (!r) return;
  // Derived from the request's context, so the query is tied to the request as well as to the 30
  // seconds.
  const ContextPtr ctx = Context::WithTimeout(c.Context(), std::chrono::seconds(30));
  std::vector<ForeignKey> fks;
  if (r->sqlite) {
    const std::string sql = "PRAGMA " + sqlcatalog::QuoteIdent(r->target.db) + ".foreign_key_list(" +
                            sqlcatalog::QuoteIdent(r->object) + ")";
    auto rows = r->pool->Query(ctx, sql);
    if (!rows) {
      return response::Fail(c, codes::kDDLListForeignKeysFailed, rows.error(),
                            response::Detail(rows.error().message()));
    }
    // Runs parallel to fks: ids[i] is the SQLite id of fks[i], so the two must grow together.
    std::vector<int64_t> ids;
    for (;;) {
      auto more = rows->Next();
      if (!more || !*more) break;
      // Cells up to index 6 are read below. Column 4 is the referenced column, which SQLite leaves
      // NULL when the key names only the parent table; there is then no name to pair with the
      // local column.
      if (rows->ColumnCount() < 7 || rows->IsNull(4)) return response::Fail(c, codes::kDDLReadForeignKeyFailed);
      const int64_t n = rows->Get(0).i;
      // SQLite gives one row per column pair. Rows with id 0 for a->x and b->y become one key with
      // columns [a, b] and referenced columns [x, y]; the search by id does not need them to be
      // adjacent.
      size_t at = 0;
      while (at < ids.size() && ids[at] != n) ++at;
      if (at == ids.size()) {
        ids.push_back(n);
        ForeignKey fk;
        fk.name = "fk_" + std::to_string(n);
        // A SQLite foreign key cannot reach into another attached database, so the referenced
        // schema is the table's own.
        fk.schema = r->target.db;
        fk.table = CellText(*rows, 2);
        fk.on_update = CellText(*rows, 5);
        fk.on_delete = CellText(*rows, 6);
        fks.push_back(std::move(fk));
      }
      fks[at].columns.push_back(CellText(*rows, 3));
      fks[at].ref_columns.push_back(CellText(*rows, 4));
    }
    return WriteForeignKeys(c, fks);
  }
  auto rows = r->pool->Query(ctx, ForeignKeysQuery(), {r->target.db, r->object});
  if (!rows) {
    return response::Fail(c, codes::kDDLListForeignKeysFailed, rows.error(), response::Detail(rows.error().message()));
  }
  for (;;) {
    auto more = rows->Next();
    if (!more || !*more) break;
    const std::string name = CellText(*rows, 0);
    // Only the last key is compared, so ForeignKeysQuery must return the rows of one constraint
    // next to each other; otherwise the key would be listed twice with its columns split. The cell
    // positions used here also depend on that query's column order.
    if (fks.empty() || fks.back().name != name) {
      ForeignKey fk;
      fk.name = name;
      fk.schema = CellText(*rows, 2);
      fk.table = CellText(*rows, 3);
      fk.on_update = CellText(*rows, 5);
      fk.on_delete = CellText(*rows, 6);
      fks.push_back(std::move(fk));
    }
    fks.back().columns.push_back(CellText(*rows, 1));
    fks.back().ref_columns.push_back(CellText(*rows, 4));
  }
  LogAct(c, "list_foreign_keys", r->target, r->object, "INFORMATION_SCHEMA.KEY_COLUMN_USAGE", true, "");
  WriteForeignKeys(c, fks);
}

void Service::ListTriggers(http::Ctx& c) {
  const auto r = ReadParams(c, "table", codes::kDDLInvalidTableName);
  if (!r) return;
  const ContextPtr ctx = Context::WithTimeout(c.Context(), std::chrono::seconds(30));
  // The schema name cannot be a parameter and is quoted; the table name is a plain value and is
  // bound.
  auto rows = r->sqlite ? r->pool->Query(ctx,
                                         "SELECT name, COALESCE(sql, '') FROM " + sqlcatalog::QuoteIdent(r->target.db) +
                                             ".sqlite_master WHERE type = 'trigger' AND tbl_name = ? ORDER BY name",
                                         {r->object})
                        : r->pool->Query(ctx, TriggersQuery(), {r->target.db, r->object});
  if (!rows) {
    return response::Fail(c, codes::kDDLListTriggersFailed, rows.error(), response::Detail(rows.error().message()));
  }
  struct Trigger {
    std::string name, timing, event, statement;
  };
  std::vector<Trigger> list;
  for (;;) {
    auto more = rows->Next();
    if (!more || !*more) break;
    if (r->sqlite) {
      // sqlite_master has no columns for timing and event, so they stay empty and the statement is
      // the whole CREATE TRIGGER text, which contains both.
      list.push_back({CellText(*rows, 0), "", "", CellText(*rows, 1)});
    } else {
      list.push_back({CellText(*rows, 0), CellText(*rows, 1), CellText(*rows, 2), CellText(*rows, 3)});
    }
  }
  if (!r->sqlite) LogAct(c, "list_triggers", r->target, r->object, "INFORMATION_SCHEMA.TRIGGERS", true, "");
  response::OKWith(c, [&](jsonout::Writer& w) {
    w.BeginArray();
    for (const auto& t : list) {
      w.BeginObject();
      w.Field("name", t.name);
      w.Field("timing", t.timing);
      w.Field("event", t.event);
      w.Field("statement", t.statement);
      w.EndObject();
    }
    w.EndArray();
  });
}

void Service::GetViewDefinition(http::Ctx& c) {
  const auto r = ReadParams(c, "view", codes::kDDLInvalidViewName);
  if (!r) return;
  // One deadline for the whole route: the SHOW CREATE VIEW fallback gets only what the first query
  // left of the 30 seconds.
  const ContextPtr ctx = Context::WithTimeout(c.Context(), std::chrono::seconds(30));
  auto row = r->sqlite ? sqldb::QueryRow(*r->pool, ctx,
                                         "SELECT COALESCE(sql, '') FROM " + sqlcatalog::QuoteIdent(r->target.db) +
                                             ".sqlite_master WHERE type = 'view' AND name = ?",
                                         {r->object})
                       : sqldb::QueryRow(*r->pool, ctx, ViewDefinitionQuery(), {r->target.db, r->object});
  if (!row || row->empty()) return response::Fail(c, codes::kDDLViewNotFound);
  // A NULL definition is treated like an empty one and so also leads to the fallback on MySQL.
  std::string definition = (*row)[0].value_or("");
  if (!r->sqlite && TrimUnicodeSpace(definition).empty()) {
    // Without the SHOW VIEW right the catalogue shows an empty text; SHOW CREATE VIEW may still tell.
    auto shown = sqldb::QueryRow(*r->pool, ctx, "SHOW CREATE VIEW " + QuoteTable(r->target.db, r->object));
    // The second column holds the CREATE VIEW text, from which only the SELECT is kept. If this
    // query fails, the blank definition stays and the route still answers normally.
    if (shown && shown->size() >= 2) definition = ViewSelectFromCreate((*shown)[1].value_or(""));
  }
  if (!r->sqlite) LogAct(c, "get_view_definition", r->target, r->object, "INFORMATION_SCHEMA.VIEWS", true, "");
  response::OKWith(c, [&](jsonout::Writer& w) {
    w.BeginObject();
    w.Field("name", r->object);
    w.Field("definition", definition);
    w.EndObject();
  });
}

void Service::GetTableDDL(http::Ctx& c) {
  const auto r = ReadParams(c, "table", codes::kDDLInvalidTableName);
  if (!r) return;
  const ContextPtr ctx = Context::WithTimeout(c.Context(), std::chrono::seconds(30));
  std::string ddl;
  std::string shown;
  if (r->sqlite) {
    auto text = sqlcatalog::GetSQLiteTableDDL(ctx, *r->pool, r->target.db, r->object);
    if (!text) {
      return Refused(c, codes::kDDLShowCreateFailed, text.error());
    }
    ddl = std::move(*text);
    // This text is only logged and returned to the client; the statement that produced the DDL was
    // run inside GetSQLiteTableDDL.
    shown =
        "SELECT sql FROM " + r->target.db + ".sqlite_master WHERE type='table' AND name=" + QuotedLiteral(r->object);
  } else {
    shown = "SHOW CREATE TABLE " + QuoteTable(r->target.db, r->object);
    auto rows = r->pool->Query(ctx, shown);
    if (!rows) {
      return Refused(c, codes::kDDLShowCreateFailed, rows.error());
    }
    auto more = rows->Next();
    // A failed read and a result without rows get different codes, so the error must be tested
    // before *more is used.
    if (!more) return response::Fail(c, codes::kDDLReadDDLFailed, more.error());
    if (!*more) return response::Fail(c, codes::kDDLNoCreateStatement);
    // SHOW CREATE TABLE returns the name first and the statement second. With fewer columns the
    // DDL stays empty.
    if (rows->ColumnCount() >= 2) ddl = CellText(*rows, 1);
  }
  LogAct(c, "get_ddl", r->target, r->object, shown, true, "");
  response::OKWith(c, [&](jsonout::Writer& w) {
    w.BeginObject();
    w.Field("ddl", ddl);
    w.Field("sql", shown);
    w.EndObject();
  });
}

}  // namespace korvane::tableddl
