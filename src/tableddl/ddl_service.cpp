/*
 * Serves the HTTP routes that change MySQL tables, columns, indexes, keys, triggers and views. A
 * handler resolves the connection and database with Params, checks path names, binds the JSON body
 * against a static schema, and has a builder turn it into one SQL string. That string goes to Run,
 * to RunOnSession when the statement needs a default database, or straight to the pool. A helper
 * that returns nullopt or false has already written the reply, so its caller must return without
 * writing another. Outcomes reach the client as the SQL text or a refusal code, and are passed to
 * the activity log when one is set.
 */
#include "tableddl/ddl_service.hpp"

#include <chrono>
#include <set>

#include "activity/activity_service.hpp"
#include "base/strings.hpp"
#include "http/bind.hpp"
#include "jsonout/writer.hpp"
#include "response/codes.hpp"
#include "response/response.hpp"
#include "route/route.hpp"
#include "table/ident.hpp"
#include "tableddl/column_def.hpp"
#include "tableddl/ddl_sql.hpp"

namespace korvane::tableddl {

namespace {

namespace codes = response::codes;

// Dereferences r without a check, so it may be called only with the error of a builder that has
// failed.
void Refuse(http::Ctx& c, Refusal r) { response::Fail(c, *r); }
// A statement the server refused: the route's reply with the driver's text.
void Refused(http::Ctx& c, const response::Code& code, const Error& err) {
  // The code stays the route's own, and the driver's message travels beside it as the detail, so
  // clients can match on the code while users still see what the server said.
  response::Fail(c, code, response::Detail(err.message()));
}

// A plain function with one argument, so that it can also be handed to CreateTableSql as its name
// check. Every name that a handler puts into SQL text from the path or body goes through it,
// because identifiers cannot be bound as parameters.
bool ValidName(std::string_view name) { return table::IsValidIdentifier(name); }

// The table service's type whitelist, and no "," or ";" outside quotes and
// parentheses (the whitelist allows commas for DECIMAL(10,2)).
bool SafeType(std::string_view type) { return table::IsSafeColumnType(type) && IsSafeColumnType(type); }

// Builds the common success body. An empty name and a false preview are left out instead of being
// written as empty values: a preview for table orders gives name, sql and preview:true, while a
// plain column drop gives sql alone.
void SqlReply(http::Ctx& c, std::string_view sql, std::string_view name = {}, bool preview = false) {
  response::OKWith(c, [&](jsonout::Writer& w) {
    w.BeginObject();
    if (!name.empty()) w.Field("name", name);
    w.Field("sql", sql);
    if (preview) w.Field("preview", true);
    w.EndObject();
  });
}

// One body for three uses: a column inside a new table, an added column and a modified column. Not
// all fields count in each: modifying takes the name from the path or new_name, and creating a
// table ignores position and preview on its columns.
struct ColumnBody {
  std::string name, type, default_value, default_type, comment, charset, collation, after, new_name;
  // Optional keeps "not sent" apart from false. ModifyColumn depends on this: an absent
  // auto_increment keeps the column's present state, while an explicit false removes it.
  std::optional<bool> nullable, primary_key, auto_increment, on_update, first, preview;
};

// No field is marked required, since the uses differ in what they need: adding a column requires
// name and type, modifying one requires only type. The handlers check this after binding.
http::Schema<ColumnBody> ColumnFields(std::string title) {
  return http::Schema<ColumnBody>(std::move(title))
      .Field("name", &ColumnBody::name)
      .Field("type", &ColumnBody::type)
      .Field("nullable", &ColumnBody::nullable)
      .Field("primaryKey", &ColumnBody::primary_key)
      .Field("autoIncrement", &ColumnBody::auto_increment)
      .Field("default", &ColumnBody::default_value)
      .Field("defaultType", &ColumnBody::default_type)
      .Field("comment", &ColumnBody::comment)
      .Field("charset", &ColumnBody::charset)
      .Field("collation", &ColumnBody::collation)
      .Field("onUpdateCurrentTimestamp", &ColumnBody::on_update)
      .Field("first", &ColumnBody::first)
      .Field("after", &ColumnBody::after)
      .Field("newName", &ColumnBody::new_name)
      .Field("preview", &ColumnBody::preview);
}

// Built on the first call and kept until the program ends, so the reference stays valid for the
// schemas that nest it. Initialisation of a local static is thread-safe in C++, which also holds
// for the other schema functions here.
const http::Schema<ColumnBody>& ColumnSchema() {
  static const auto s = ColumnFields("ColumnDef");
  return s;
}

// Turns absent flags into false, which fits a new column. For an existing column that would lose
// settings, so ModifyColumn overwrites auto_increment and on_update_current_timestamp, and the
// name, after calling this. Position, new_name and preview have no place in ColumnDef and stay
// with the handler.
ColumnDef ToDef(const ColumnBody& b) {
  ColumnDef d;
  d.name = b.name;
  d.type = b.type;
  d.nullable = b.nullable.value_or(false);
  d.primary_key = b.primary_key.value_or(false);
  d.auto_increment = b.auto_increment.value_or(false);
  d.default_value = b.default_value;
  d.default_type = b.default_type;
  d.comment = b.comment;
  d.charset = b.charset;
  d.collation = b.collation;
  d.on_update_current_timestamp = b.on_update.value_or(false);
  return d;
}

// The preview flag here governs the whole statement; a preview flag inside one of the columns is
// bound but not read.
struct CreateTableBody {
  std::string name, engine, charset, collation, comment;
  std::vector<ColumnBody> columns;
  bool preview = false;
};
// Min(1) refuses an empty column list during binding, so CreateTable can count on at least one
// column. The nested objects are bound by the same schema as a single column.
const http::Schema<CreateTableBody>& CreateTableSchema() {
  static const auto s = http::Schema<CreateTableBody>("CreateTableRequest")
                            .Field("name", &CreateTableBody::name, http::Required())
                            .ObjectList("columns", &CreateTableBody::columns, ColumnSchema(), http::Required().Min(1))
                            .Field("engine", &CreateTableBody::engine)
                            .Field("charset", &CreateTableBody::charset)
                            .Field("collation", &CreateTableBody::collation)
                            .Field("comment", &CreateTableBody::comment)
                            .Field("preview", &CreateTableBody::preview);
  return s;
}

// Shared by duplicating and renaming. RenameTable does not read with_data, so sending it there has
// no effect.
struct NewNameBody {
  std::string new_name;
  bool with_data = false;
};
const http::Schema<NewNameBody>& NewNameSchema() {
  static const auto s = http::Schema<NewNameBody>("NewNameRequest")
                            .Field("newName", &NewNameBody::new_name, http::Required())
                            .Field("withData", &NewNameBody::with_data);
  return s;
}

// The two optional fields have meaningful zero values: an empty comment is a request to clear it,
// and must not look like a comment that was not sent. For the plain strings, absent and empty are
// the same.
struct OptionsBody {
  std::string engine, charset, collation;
  std::optional<int64_t> auto_increment;
  std::optional<std::string> comment;
  bool preview = false;
};
const http::Schema<OptionsBody>& OptionsSchema() {
  static const auto s = http::Schema<OptionsBody>("UpdateTableOptionsRequest")
                            .Field("engine", &OptionsBody::engine)
                            .Field("charset", &OptionsBody::charset)
                            .Field("collation", &OptionsBody::collation)
                            .Field("autoIncrement", &OptionsBody::auto_increment)
                            .Field("comment", &OptionsBody::comment)
                            .Field("preview", &OptionsBody::preview);
  return s;
}

// With a plain string an absent comment and an empty one look alike to UpdateTableComment, and
// both go on to the builder as empty text.
struct CommentBody {
  std::string comment;
};
const http::Schema<CommentBody>& CommentSchema() {
  static const auto s = http::Schema<CommentBody>("UpdateCommentRequest").Field("comment", &CommentBody::comment);
  return s;
}

struct ColumnsBody {
  std::vector<std::string> columns;
};
// The list is not marked required here; DropColumns tests for an empty one itself and answers with
// the same code as a failed bind.
const http::Schema<ColumnsBody>& ColumnsSchema() {
  static const auto s = http::Schema<ColumnsBody>("DropColumnsRequest").Field("columns", &ColumnsBody::columns);
  return s;
}

// Describes one index column in detail. A length of 0 stands for a length that was not sent, and
// order is handed to IndexPart as received.
struct SpecBody {
  std::string name, order;
  int64_t length = 0;
};
const http::Schema<SpecBody>& SpecSchema() {
  static const auto s = http::Schema<SpecBody>("IndexColumnSpec")
                            .Field("name", &SpecBody::name)
                            .Field("length", &SpecBody::length)
                            .Field("order", &SpecBody::order);
  return s;
}
// Columns can be given as bare names or as specs. When both lists are sent, CreateIndex uses specs
// and does not look at columns.
struct IndexBody {
  std::string name, index_type, method, comment;
  std::vector<std::string> columns;
  std::vector<SpecBody> specs;
  bool unique = false, preview = false;
};
const http::Schema<IndexBody>& IndexSchema() {
  static const auto s = http::Schema<IndexBody>("CreateIndexRequest")
                            .Field("name", &IndexBody::name, http::Required())
                            .Field("columns", &IndexBody::columns)
                            .ObjectList("columnSpecs", &IndexBody::specs, SpecSchema())
                            .Field("unique", &IndexBody::unique)
                            .Field("indexType", &IndexBody::index_type)
                            .Field("method", &IndexBody::method)
                            .Field("comment", &IndexBody::comment)
                            .Field("preview", &IndexBody::preview);
  return s;
}

// The two column lists are matched by position: columns[0] refers to ref_columns[0], and so on. An
// empty ref_schema means the database from the path.
struct ForeignKeyBody {
  std::string name, ref_schema, ref_table, on_update, on_delete;
  std::vector<std::string> columns, ref_columns;
};
// The minimum of one entry in each list matters later: CreateForeignKey calls front() on columns
// when it derives a constraint name.
const http::Schema<ForeignKeyBody>& ForeignKeySchema() {
  static const auto s = http::Schema<ForeignKeyBody>("CreateForeignKeyRequest")
                            .Field("name", &ForeignKeyBody::name)
                            .Field("columns", &ForeignKeyBody::columns, http::Required().Min(1))
                            .Field("referencedSchema", &ForeignKeyBody::ref_schema)
                            .Field("referencedTable", &ForeignKeyBody::ref_table, http::Required())
                            .Field("referencedColumns", &ForeignKeyBody::ref_columns, http::Required().Min(1))
                            .Field("onUpdate", &ForeignKeyBody::on_update)
                            .Field("onDelete", &ForeignKeyBody::on_delete);
  return s;
}

// Used with two schemas. When updating, only definition is bound, so name and or_replace keep
// their defaults and UpdateView supplies both values itself.
struct ViewBody {
  std::string name, definition;
  bool or_replace = false;
};
const http::Schema<ViewBody>& CreateViewSchema() {
  static const auto s = http::Schema<ViewBody>("CreateViewRequest")
                            .Field("name", &ViewBody::name, http::Required())
                            .Field("definition", &ViewBody::definition, http::Required())
                            .Field("orReplace", &ViewBody::or_replace);
  return s;
}
// Accepts no name, because the view to change is identified by the path.
const http::Schema<ViewBody>& UpdateViewSchema() {
  static const auto s =
      http::Schema<ViewBody>("UpdateViewRequest").Field("definition", &ViewBody::definition, http::Required());
  return s;
}

// Binds the body or writes the refusal. T is deduced from both body and schema, so passing a
// schema for another body type fails to compile.
template <typename T>
bool Bind(http::Ctx& c, T& body, const http::Schema<T>& schema, const response::Code& refusal) {
  auto bound = http::BindJSON(c, body, schema);
  if (bound) return true;
  // The detailed binding error goes to the log, while the client gets only the route's refusal
  // code.
  route::LogRejectedBody(c, bound.error());
  response::Fail(c, refusal);
  return false;
}

// The position clause of a column change, or nullopt after the refusal.
std::optional<std::string> Position(http::Ctx& c, const ColumnBody& b) {
  // FIRST wins over AFTER: with first true and after set to "email", the result is " FIRST" and
  // after is not even validated.
  if (b.first.value_or(false)) return std::string(" FIRST");
  // An empty string means no clause at all, which differs from nullopt: the caller goes on and the
  // column keeps its place.
  if (b.after.empty()) return std::string();
  if (!ValidName(b.after)) {
    response::Fail(c, codes::kDDLInvalidAfterColumn);
    return std::nullopt;
  }
  // The clause carries its own leading space, so ModifyColumnSql can receive it or an empty string
  // without either needing a separator.
  return " AFTER " + QuoteID(b.after);
}

}  // namespace

// Keeps the activity pointer without taking ownership, so that service must outlive this one. A
// null pointer is allowed and turns logging off.
Service::Service(PoolAccess pools, activity::Service* activity) : pools_(std::move(pools)), activity_(activity) {}

// The handlers capture this, so the service must not be moved or destroyed while the routes can
// still be called. The guard is attached to the group and thus covers each route below; a route
// registered on api directly would go without it.
void Service::RegisterRoutes(const http::Group& api, const http::Handler& guard) {
  const http::Group g = api.NewGroup("/connections/:id/databases/:db", {guard});
  g.POST("/tables", [this](http::Ctx& c) { CreateTable(c); });
  g.DELETE("/tables/:table", [this](http::Ctx& c) { DropTable(c); });
  g.POST("/tables/:table/truncate", [this](http::Ctx& c) { TruncateTable(c); });
  g.POST("/tables/:table/duplicate", [this](http::Ctx& c) { DuplicateTable(c); });
  g.POST("/tables/:table/maintain", [this](http::Ctx& c) { MaintainTable(c); });
  g.PUT("/tables/:table/primary-key", [this](http::Ctx& c) { UpdatePrimaryKey(c); });
  g.GET("/tables/:table/ddl", [this](http::Ctx& c) { GetTableDDL(c); });
  g.PUT("/tables/:table/options", [this](http::Ctx& c) { UpdateTableOptions(c); });
  g.PUT("/tables/:table/rename", [this](http::Ctx& c) { RenameTable(c); });
  g.PUT("/tables/:table/comment", [this](http::Ctx& c) { UpdateTableComment(c); });
  g.POST("/tables/:table/columns", [this](http::Ctx& c) { AddColumn(c); });
  // Dropping several columns is a POST to its own path because the names come in a body, whereas
  // the DELETE below takes a single name from the path.
  g.POST("/tables/:table/columns/drop", [this](http::Ctx& c) { DropColumns(c); });
  g.DELETE("/tables/:table/columns/:column", [this](http::Ctx& c) { DropColumn(c); });
  g.PUT("/tables/:table/columns/:column", [this](http::Ctx& c) { ModifyColumn(c); });
  g.POST("/tables/:table/indexes", [this](http::Ctx& c) { CreateIndex(c); });
  g.DELETE("/tables/:table/indexes/:index", [this](http::Ctx& c) { DropIndex(c); });
  g.GET("/tables/:table/foreign-keys", [this](http::Ctx& c) { ListForeignKeys(c); });
  g.GET("/tables/:table/triggers", [this](http::Ctx& c) { ListTriggers(c); });
  g.GET("/views/:view/definition", [this](http::Ctx& c) { GetViewDefinition(c); });
  g.POST("/tables/:table/foreign-keys", [this](http::Ctx& c) { CreateForeignKey(c); });
  g.DELETE("/tables/:table/foreign-keys/:name", [this](http::Ctx& c) { DropForeignKey(c); });
  g.POST("/tables/:table/triggers", [this](http::Ctx& c) { CreateTrigger(c); });
  g.DELETE("/tables/:table/triggers/:name", [this](http::Ctx& c) { DropTrigger(c); });
  g.POST("/views", [this](http::Ctx& c) { CreateView(c); });
  g.PUT("/views/:view", [this](http::Ctx& c) { UpdateView(c); });
  g.DELETE("/views/:view", [this](http::Ctx& c) { DropView(c); });
}

// First step of the handlers here. It yields the connection id and database name, or nullopt once
// a refusal has been written.
std::optional<Service::Target> Service::Params(http::Ctx& c) {
  const auto id = route::ConnectionID(c, codes::kInvalidConnID);
  if (!id) return std::nullopt;
  std::string db(c.Param("db"));
  if (db.empty()) {
    response::Fail(c, codes::kTableDatabaseRequired);
    return std::nullopt;
  }
  // The statements built here are MySQL syntax, so SQLite connections are turned away before a
  // body is read. Without a db_type callback the check is skipped.
  if (pools_.db_type && pools_.db_type(*id) == "sqlite") {
    response::Fail(c, codes::kTableSQLiteDDL);
    return std::nullopt;
  }
  return Target{*id, std::move(db)};
}

// Fetches the live pool for a connection id. It is called late, after input checks, so bad input
// is reported even when the connection is closed.
std::optional<sqldb::PoolPtr> Service::Pool(http::Ctx& c, int64_t id) {
  Result<sqldb::PoolPtr> pool = pools_.get_db ? pools_.get_db(id) : Fail("connection not active");
  // Both tests are needed: the lookup can fail, or succeed with a null pool. These cases and a
  // missing get_db callback end in the same kTableConnNotActive reply, and the lookup's own error
  // text is not passed on.
  if (pool && *pool) return *pool;
  response::Fail(c, codes::kTableConnNotActive);
  return std::nullopt;
}

// Null-tolerant wrapper around the activity service, so callers need no check of their own. The
// engine label is fixed to "mysql", which matches the SQLite refusal in Params.
void Service::LogAct(const http::Ctx& c, std::string_view action, const Target& t, std::string_view table,
                     std::string_view sql, bool success, std::string_view error) {
  if (activity_ != nullptr) activity_->LogFrom(c, "mysql", action, t.id, t.db, table, sql, success, error);
}

// Executes one finished statement, logs the outcome and replies. It checks nothing in sql, so
// names must be validated and quoted by then. The table goes to the log, while name only decides
// whether the reply has a name field. A preview must be answered before this call, since Run
// always tries to execute.
void Service::Run(http::Ctx& c, const Target& t, std::string_view table, std::string_view action, std::string_view sql,
                  const response::Code& failure, std::string_view name, int seconds) {
  // With no pool, nothing was attempted, so the request ends with the refusal and no log entry.
  const auto pool = Pool(c, t.id);
  if (!pool) return;
  // The deadline is derived from the request's context, so the statement is bound by both the
  // request and the given number of seconds.
  const ContextPtr ctx = Context::WithTimeout(c.Context(), std::chrono::seconds(seconds));
  if (auto r = (*pool)->Exec(ctx, sql); !r) {
    LogAct(c, action, t, table, sql, false, r.error().message());
    Refused(c, failure, r.error());
    return;
  }
  LogAct(c, action, t, table, sql, true, "");
  SqlReply(c, sql, name);
}

// Checks only the table name itself; column names and types are checked inside the builder through
// the two callbacks passed to it.
void Service::CreateTable(http::Ctx& c) {
  const auto t = Params(c);
  if (!t) return;
  CreateTableBody body;
  if (!Bind(c, body, CreateTableSchema(), codes::kDDLInvalidRequest)) return;
  if (!ValidName(body.name)) return response::Fail(c, codes::kDDLInvalidTableName);
  CreateTableSpec spec;
  spec.name = body.name;
  // The order of the body's columns is kept, and becomes the order handed to the builder.
  for (const auto& col : body.columns) spec.columns.push_back(ToDef(col));
  spec.engine = body.engine;
  spec.charset = body.charset;
  spec.collation = body.collation;
  spec.comment = body.comment;
  // ValidName and SafeType are passed in so that the builder can apply the same rules to each
  // column as AddColumn does. An error comes back as a Refusal and is answered as it stands.
  auto sql = CreateTableSql(t->db, spec, ValidName, SafeType);
  if (!sql) return Refuse(c, sql.error());
  // Answered before Run, so a preview works without an active connection and leaves no log entry.
  if (body.preview) return SqlReply(c, *sql, body.name, true);
  Run(c, *t, body.name, "create_table", *sql, codes::kDDLCreateTableFailed, body.name);
}

// Passes no name, so the reply holds only the SQL text.
void Service::DropTable(http::Ctx& c) {
  const auto t = Params(c);
  if (!t) return;
  const std::string table(c.Param("table"));
  if (!ValidName(table)) return response::Fail(c, codes::kDDLInvalidTableName);
  Run(c, *t, table, "drop_table", "DROP TABLE " + QuoteTable(t->db, table), codes::kDDLDropTableFailed);
}

// Same path as DropTable, with its own action and failure code so that the two can be told apart
// in the log and by clients.
void Service::TruncateTable(http::Ctx& c) {
  const auto t = Params(c);
  if (!t) return;
  const std::string table(c.Param("table"));
  if (!ValidName(table)) return response::Fail(c, codes::kDDLInvalidTableName);
  Run(c, *t, table, "truncate_table", "TRUNCATE TABLE " + QuoteTable(t->db, table), codes::kDDLTruncateFailed);
}

// Copies a table in up to two statements: first the structure, then the rows if with_data is set.
// They are separate executions, and MySQL commits a CREATE TABLE by itself, so the second cannot
// undo the first.
void Service::DuplicateTable(http::Ctx& c) {
  const auto t = Params(c);
  if (!t) return;
  const std::string table(c.Param("table"));
  if (!ValidName(table)) return response::Fail(c, codes::kDDLInvalidTableName);
  NewNameBody body;
  // A body that fails to bind and a bad name share one code here, whereas RenameTable reports a
  // failed bind as kDDLInvalidRequest.
  if (!Bind(c, body, NewNameSchema(), codes::kDDLInvalidNewTableName)) return;
  if (!ValidName(body.new_name)) return response::Fail(c, codes::kDDLInvalidNewTableName);
  const auto pool = Pool(c, t->id);
  if (!pool) return;
  // One 300-second budget covers the structure, the column lookup and the row copy together; time
  // spent on one is gone for the next.
  const ContextPtr ctx = Context::WithTimeout(c.Context(), std::chrono::seconds(300));
  const std::string create = DuplicateStructureSql(t->db, table, body.new_name);
  if (auto r = (*pool)->Exec(ctx, create); !r) {
    LogAct(c, "duplicate_table", *t, table, create, false, r.error().message());
    return Refused(c, codes::kDDLDuplicateFailed, r.error());
  }
  std::string sql = create;
  if (body.with_data) {
    // SELECT * skips INVISIBLE columns and cannot write generated ones: list the writable ones.
    std::vector<std::string> cols;
    // Database and table are bound as parameters here because they are compared as values in the
    // lookup, not used as identifiers.
    auto rows = (*pool)->Query(ctx, WritableColumnsQuery(), {t->db, table});
    // Collects the first error from the lookup, from reading its rows or from the insert, so that
    // one block below can log and answer all three.
    std::optional<Error> failed;
    if (!rows) {
      failed = rows.error();
    } else {
      for (;;) {
        // Next has three outcomes: an error, false at the end of the rows, or true with a row to
        // read. Only a clean end may lead to the insert, since a partial list would copy partial
        // rows.
        auto more = rows->Next();
        if (!more) {
          failed = more.error();
          break;
        }
        if (!*more) break;
        cols.emplace_back(rows->Bytes(0));
      }
    }
    // Built even when the lookup failed, because the log entry for the failure quotes this text.
    // It is executed only if failed is still empty.
    const std::string insert = DuplicateRowsSql(t->db, table, body.new_name, cols);
    if (!failed) {
      if (auto r = (*pool)->Exec(ctx, insert); !r) failed = r.error();
    }
    if (failed) {
      LogAct(c, "duplicate_table", *t, table, insert, false, failed->message());
      // This code differs from kDDLDuplicateFailed, so a client can tell that the new table was
      // already created when the copy failed.
      return Refused(c, codes::kDDLCopyRowsFailed, *failed);
    }
    // Joined only for the log and the reply; the server received the two statements one by one.
    sql += "; " + insert;
  }
  LogAct(c, "duplicate_table", *t, table, sql, true, "");
  SqlReply(c, sql, body.new_name);
}

// Hands the options over as received. The builder decides whether they form a valid statement, and
// its refusal is answered before a preview or a run.
void Service::UpdateTableOptions(http::Ctx& c) {
  const auto t = Params(c);
  if (!t) return;
  const std::string table(c.Param("table"));
  if (!ValidName(table)) return response::Fail(c, codes::kDDLInvalidTableName);
  OptionsBody body;
  if (!Bind(c, body, OptionsSchema(), codes::kDDLInvalidRequest)) return;
  TableOptions opts;
  opts.engine = body.engine;
  opts.charset = body.charset;
  opts.collation = body.collation;
  // Both optionals are copied as optionals, so the builder can still tell an absent value from 0
  // or an empty comment.
  opts.auto_increment = body.auto_increment;
  opts.comment = body.comment;
  auto sql = TableOptionsSql(t->db, table, opts);
  if (!sql) return Refuse(c, sql.error());
  if (body.preview) return SqlReply(c, *sql, {}, true);
  Run(c, *t, table, "update_table_options", *sql, codes::kDDLUpdateOptionsFailed);
}

// Both the old and the new name are validated. The log records the old name as the table, and the
// reply carries the new one so the client can follow the rename.
void Service::RenameTable(http::Ctx& c) {
  const auto t = Params(c);
  if (!t) return;
  const std::string table(c.Param("table"));
  if (!ValidName(table)) return response::Fail(c, codes::kDDLInvalidTableName);
  NewNameBody body;
  if (!Bind(c, body, NewNameSchema(), codes::kDDLInvalidRequest)) return;
  if (!ValidName(body.new_name)) return response::Fail(c, codes::kDDLInvalidNewTableName);
  Run(c, *t, table, "rename_table", RenameTableSql(t->db, table, body.new_name), codes::kDDLRenameTableFailed,
      body.new_name);
}

// An empty comment is not refused. The text is a string value rather than an identifier, so
// ValidName does not apply, and turning it into SQL is left to the builder.
void Service::UpdateTableComment(http::Ctx& c) {
  const auto t = Params(c);
  if (!t) return;
  const std::string table(c.Param("table"));
  if (!ValidName(table)) return response::Fail(c, codes::kDDLInvalidTableName);
  CommentBody body;
  if (!Bind(c, body, CommentSchema(), codes::kDDLInvalidRequest)) return;
  Run(c, *t, table, "update_table_comment", TableCommentSql(t->db, table, body.comment),
      codes::kDDLUpdateCommentFailed);
}

// Validates name and type, builds the column text, then adds the position. The order sets which
// refusal a client sees when several fields are wrong.
void Service::AddColumn(http::Ctx& c) {
  const auto t = Params(c);
  if (!t) return;
  const std::string table(c.Param("table"));
  if (!ValidName(table)) return response::Fail(c, codes::kDDLInvalidTableName);
  ColumnBody body;
  if (!Bind(c, body, ColumnSchema(), codes::kDDLInvalidRequest)) return;
  // Missing fields are reported as a malformed request, and present but unacceptable ones by the
  // next line as a bad column definition. ColumnSchema does not require either field, so the test
  // has to be here.
  if (body.name.empty() || body.type.empty()) return response::Fail(c, codes::kDDLInvalidRequest);
  if (!ValidName(body.name) || !SafeType(body.type)) return response::Fail(c, codes::kDDLInvalidColumnDef);
  auto def = BuildColumnDefinition(ToDef(body));
  if (!def) return Refuse(c, def.error());
  const bool first = body.first.value_or(false);
  // An invalid after counts only when first is absent or false, the same precedence that Position
  // applies when modifying.
  if (!first && !body.after.empty() && !ValidName(body.after)) return response::Fail(c, codes::kDDLInvalidAfterColumn);
  const std::string sql = AddColumnSql(t->db, table, *def, first, body.after);
  if (body.preview.value_or(false)) return SqlReply(c, sql, {}, true);
  Run(c, *t, table, "add_column", sql, codes::kDDLAddColumnFailed);
}

// Both names come from the path and share one refusal code, so the reply does not say which of
// them was wrong.
void Service::DropColumn(http::Ctx& c) {
  const auto t = Params(c);
  if (!t) return;
  const std::string table(c.Param("table"));
  const std::string column(c.Param("column"));
  if (!ValidName(table) || !ValidName(column)) return response::Fail(c, codes::kDDLInvalidIdentifier);
  Run(c, *t, table, "drop_column", DropColumnSql(t->db, table, column), codes::kDDLDropColumnFailed);
}

// Drops a list of columns with one statement, so the log gets one entry for the whole list.
void Service::DropColumns(http::Ctx& c) {
  const auto t = Params(c);
  if (!t) return;
  const std::string table(c.Param("table"));
  if (!ValidName(table)) return response::Fail(c, codes::kDDLInvalidTableName);
  ColumnsBody body;
  if (!Bind(c, body, ColumnsSchema(), codes::kDDLColumnsRequired)) return;
  if (body.columns.empty()) return response::Fail(c, codes::kDDLColumnsRequired);
  // The whole list is checked before any SQL is built: with "a", "b" and one bad name, neither a
  // nor b is dropped.
  for (const auto& col : body.columns) {
    if (!ValidName(col)) return response::Fail(c, codes::kDDLInvalidColumnName);
  }
  Run(c, *t, table, "drop_columns", DropColumnsSql(t->db, table, body.columns), codes::kDDLDropColumnFailed);
}

// Reduces the two ways of naming columns to one list of ready SQL fragments, then builds the
// statement from it.
void Service::CreateIndex(http::Ctx& c) {
  const auto t = Params(c);
  if (!t) return;
  const std::string table(c.Param("table"));
  if (!ValidName(table)) return response::Fail(c, codes::kDDLInvalidTableName);
  IndexBody body;
  if (!Bind(c, body, IndexSchema(), codes::kDDLInvalidRequest)) return;
  if (!ValidName(body.name)) return response::Fail(c, codes::kDDLInvalidIndexName);
  std::vector<std::string> parts;
  // Specs take precedence over the plain list. With specs for a and columns holding b, the index
  // covers a alone.
  if (!body.specs.empty()) {
    for (const auto& s : body.specs) {
      if (!ValidName(s.name)) return response::Fail(c, codes::kDDLInvalidColumnName);
      // Fragments are quoted and complete when they enter parts, so later code must not quote them
      // again. Their order is the column order of the index.
      parts.push_back(IndexPart(IndexColumnSpec{s.name, s.length, s.order}));
    }
  } else {
    for (const auto& col : body.columns) {
      if (!ValidName(col)) return response::Fail(c, codes::kDDLInvalidColumnName);
      parts.push_back(QuoteID(col));
    }
  }
  // Neither list is required by the schema, so this is where a body without any columns is caught.
  if (parts.empty()) return response::Fail(c, codes::kDDLAtLeastOneColumn);
  // Combines the textual type with the unique flag. No value means that the type was not accepted,
  // and such a request must stop here because kind is dereferenced below.
  const auto kind = IndexKind(body.index_type, body.unique);
  if (!kind) return response::Fail(c, codes::kDDLInvalidIndexType);
  const std::string sql = CreateIndexSql(t->db, table, *kind, body.name, parts, body.method, body.comment);
  if (body.preview) return SqlReply(c, sql, {}, true);
  Run(c, *t, table, "create_index", sql, codes::kDDLCreateIndexFailed);
}

// Index and table names share one refusal code, as in DropColumn.
void Service::DropIndex(http::Ctx& c) {
  const auto t = Params(c);
  if (!t) return;
  const std::string table(c.Param("table"));
  const std::string index(c.Param("index"));
  if (!ValidName(table) || !ValidName(index)) return response::Fail(c, codes::kDDLInvalidIndexIdentifier);
  Run(c, *t, table, "drop_index", DropIndexSql(t->db, table, index), codes::kDDLDropIndexFailed);
}

// Changes or renames a column. MySQL expects the full definition in such a statement, and whatever
// is left out is lost, so the handler reads the column's present state and fills in what the
// client did not send.
void Service::ModifyColumn(http::Ctx& c) {
  const auto t = Params(c);
  if (!t) return;
  const std::string table(c.Param("table"));
  const std::string column(c.Param("column"));
  if (!ValidName(table) || !ValidName(column)) return response::Fail(c, codes::kDDLInvalidIdentifier);
  ColumnBody body;
  if (!Bind(c, body, ColumnSchema(), codes::kDDLInvalidRequest)) return;
  if (body.type.empty()) return response::Fail(c, codes::kDDLInvalidRequest);
  if (!SafeType(body.type)) return response::Fail(c, codes::kDDLInvalidColumnType);
  // A new name made of spaces trims to nothing and counts as absent. The column then keeps its
  // name, and target equals column.
  std::string target(TrimUnicodeSpace(body.new_name));
  if (target.empty()) target = column;
  if (!ValidName(target)) return response::Fail(c, codes::kDDLInvalidNewColumnName);
  const auto pool = Pool(c, t->id);
  if (!pool) return;
  // These 60 seconds cover the lookup and the change together.
  const ContextPtr ctx = Context::WithTimeout(c.Context(), std::chrono::seconds(60));
  // Without the current state an absent flag would silently drop
  // AUTO_INCREMENT or the character set: answer the lookup's failure.
  auto state = sqldb::QueryRow(**pool, ctx, ColumnStateQuery(), {t->db, table, column});
  std::string extra;
  std::optional<std::string> cur_charset, cur_collation;
  if (state) {
    // Gives nullopt both for a NULL cell and for an index beyond the row, so a short row is read
    // as unset values instead of out of bounds.
    auto cell = [&](size_t i) { return i < state->size() ? (*state)[i] : std::nullopt; };
    // Upper-cased because the server's spelling varies: "on update CURRENT_TIMESTAMP" would not
    // match the upper-case search below.
    extra = AsciiUpper(cell(0).value_or(""));
    cur_charset = cell(1);
    cur_collation = cell(2);
  } else if (state.error().message() != sqldb::NoRowsError().message()) {
    // Finding no such column is not answered here: extra stays empty, the change goes on, and the
    // server reports what is wrong. Other lookup errors stop the request before anything is
    // altered.
    return Refused(c, codes::kDDLModifyColumnFailed, state.error());
  }
  // ToDef sets absent flags to false, so the lines below must come after it to put the column's
  // real state back.
  ColumnDef def = ToDef(body);
  def.name = target;
  // If extra holds "AUTO_INCREMENT" and the flag is absent, the result is true; with an explicit
  // false it is false, and the attribute goes away. The ON UPDATE flag works the same way.
  def.auto_increment = body.auto_increment.value_or(extra.find("AUTO_INCREMENT") != std::string::npos);
  def.on_update_current_timestamp =
      body.on_update.value_or(extra.find("ON UPDATE CURRENT_TIMESTAMP") != std::string::npos);
  def.charset = std::string(TrimUnicodeSpace(body.charset));
  def.collation = std::string(TrimUnicodeSpace(body.collation));
  // The old values return only when neither was sent. If the client sends just a charset, the old
  // collation is not added, since it may belong to another charset. The type test uses the new
  // type, so a text column turned into a number gets neither.
  if (def.charset.empty() && def.collation.empty() && IsStringColumnType(body.type)) {
    def.charset = cur_charset.value_or("");
    def.collation = cur_collation.value_or("");
  }
  auto text = BuildColumnDefinition(def);
  if (!text) return Refuse(c, text.error());
  const auto position = Position(c, body);
  // Position has already written its refusal when it returns nullopt; an empty clause is a normal
  // result and passes.
  if (!position) return;
  const std::string sql = ModifyColumnSql(t->db, table, column, target, *text, *position);
  // Comes after the lookup, so the previewed SQL includes the settings that were kept. For that
  // reason this preview does need an active connection.
  if (body.preview.value_or(false)) return SqlReply(c, sql, {}, true);
  // Runs on the pool and deadline already in use for the lookup, rather than through Run, which
  // would fetch a pool and start a new deadline.
  if (auto r = (*pool)->Exec(ctx, sql); !r) {
    LogAct(c, "modify_column", *t, table, sql, false, r.error().message());
    return Refused(c, codes::kDDLModifyColumnFailed, r.error());
  }
  LogAct(c, "modify_column", *t, table, sql, true, "");
  SqlReply(c, sql);
}

// Validates every identifier and both actions first, then fills a ForeignKeySpec, so the builder
// receives names that have passed and actions that are normalised.
void Service::CreateForeignKey(http::Ctx& c) {
  const auto t = Params(c);
  if (!t) return;
  const std::string table(c.Param("table"));
  if (!ValidName(table)) return response::Fail(c, codes::kDDLInvalidTableName);
  ForeignKeyBody body;
  if (!Bind(c, body, ForeignKeySchema(), codes::kDDLInvalidRequest)) return;
  // Columns are paired by position, so lists of different lengths have no meaning. Two columns
  // against one referenced column are refused here.
  if (body.columns.size() != body.ref_columns.size()) return response::Fail(c, codes::kDDLForeignKeyCountMismatch);
  if (!ValidName(body.ref_table)) return response::Fail(c, codes::kDDLInvalidRefTable);
  if (!body.ref_schema.empty() && !ValidName(body.ref_schema)) return response::Fail(c, codes::kDDLInvalidRefSchema);
  for (const auto& col : body.columns) {
    if (!ValidName(col)) return response::Fail(c, codes::kDDLInvalidColumnName);
  }
  for (const auto& col : body.ref_columns) {
    if (!ValidName(col)) return response::Fail(c, codes::kDDLInvalidRefColumnName);
  }
  ForeignKeySpec fk;
  fk.name = std::string(TrimUnicodeSpace(body.name));
  // For table orders and columns user_id and region, the derived name is fk_orders_user_id; only
  // the first column counts.
  if (fk.name.empty()) fk.name = "fk_" + table + "_" + body.columns.front();
  // Placed after the default is filled in, so a derived name must pass the same test as one from
  // the client.
  if (!ValidName(fk.name)) return response::Fail(c, codes::kDDLInvalidConstraintName);
  const auto on_update = NormalizeFKAction(body.on_update);
  if (!on_update) return response::Fail(c, codes::kDDLInvalidOnUpdate);
  const auto on_delete = NormalizeFKAction(body.on_delete);
  if (!on_delete) return response::Fail(c, codes::kDDLInvalidOnDelete);
  fk.columns = body.columns;
  // Without a schema in the body, the reference points into the same database as the table.
  fk.ref_schema = body.ref_schema.empty() ? t->db : body.ref_schema;
  fk.ref_table = body.ref_table;
  fk.ref_columns = body.ref_columns;
  fk.on_update = *on_update;
  fk.on_delete = *on_delete;
  const std::string sql = CreateForeignKeySql(t->db, table, fk);
  const auto pool = Pool(c, t->id);
  if (!pool) return;
  const ContextPtr ctx = Context::WithTimeout(c.Context(), std::chrono::seconds(60));
  if (auto r = (*pool)->Exec(ctx, sql); !r) {
    return Refused(c, codes::kDDLCreateForeignKeyFailed, r.error());
  }
  LogAct(c, "create_foreign_key", *t, table, sql, true, "");
  // Returns the constraint name, which the client may not know when it was derived above.
  SqlReply(c, sql, fk.name);
}

// The constraint is addressed by its own name together with its table, and both must be valid
// identifiers.
void Service::DropForeignKey(http::Ctx& c) {
  const auto t = Params(c);
  if (!t) return;
  const std::string table(c.Param("table"));
  const std::string name(c.Param("name"));
  if (!ValidName(table) || !ValidName(name)) return response::Fail(c, codes::kDDLInvalidForeignKeyIdentifier);
  const std::string sql = DropForeignKeySql(t->db, table, name);
  const auto pool = Pool(c, t->id);
  if (!pool) return;
  const ContextPtr ctx = Context::WithTimeout(c.Context(), std::chrono::seconds(60));
  if (auto r = (*pool)->Exec(ctx, sql); !r) {
    return Refused(c, codes::kDDLDropForeignKeyFailed, r.error());
  }
  LogAct(c, "drop_foreign_key", *t, table, sql, true, "");
  SqlReply(c, sql);
}

namespace {

// Timing and event arrive as free text and are normalised by CreateTrigger before use; statement
// is the body of the trigger.
struct TriggerBody {
  std::string name, timing, event, statement;
};
const http::Schema<TriggerBody>& TriggerSchema() {
  static const auto s = http::Schema<TriggerBody>("CreateTriggerRequest")
                            .Field("name", &TriggerBody::name, http::Required())
                            .Field("timing", &TriggerBody::timing, http::Required())
                            .Field("event", &TriggerBody::event, http::Required())
                            .Field("statement", &TriggerBody::statement, http::Required());
  return s;
}

}  // namespace

// Timing and event are keywords in the SQL and cannot be quoted, so only the values returned by
// the normalisers reach the builder, not the client's text.
void Service::CreateTrigger(http::Ctx& c) {
  const auto t = Params(c);
  if (!t) return;
  const std::string table(c.Param("table"));
  if (!ValidName(table)) return response::Fail(c, codes::kDDLInvalidTableName);
  TriggerBody body;
  if (!Bind(c, body, TriggerSchema(), codes::kDDLInvalidRequest)) return;
  if (!ValidName(body.name)) return response::Fail(c, codes::kDDLInvalidTriggerName);
  const auto timing = NormalizeTriggerTiming(body.timing);
  if (!timing) return response::Fail(c, codes::kDDLInvalidTriggerTiming);
  const auto event = NormalizeTriggerEvent(body.event);
  if (!event) return response::Fail(c, codes::kDDLInvalidTriggerEvent);
  // Required in the schema does not cover a statement made of spaces, so the trimmed text is
  // tested. The untrimmed text is what goes into the SQL.
  if (TrimUnicodeSpace(body.statement).empty()) return response::Fail(c, codes::kDDLTriggerBodyRequired);
  // One statement on its own session: a BEGIN ... END body keeps its semicolons.
  RunOnSession(c, *t, table, body.name, "create_trigger",
               CreateTriggerSql(t->db, table, body.name, *timing, *event, body.statement), codes::kDDLTriggerUseFailed,
               codes::kDDLCreateTriggerFailed);
}

// MySQL trigger names are unique within a schema, so the statement needs the database and the
// trigger name. The table from the path is used only for the log entry.
void Service::DropTrigger(http::Ctx& c) {
  const auto t = Params(c);
  if (!t) return;
  const std::string table(c.Param("table"));
  const std::string name(c.Param("name"));
  if (!ValidName(name)) return response::Fail(c, codes::kDDLInvalidTriggerName);
  const std::string sql = DropTriggerSql(t->db, name);
  const auto pool = Pool(c, t->id);
  if (!pool) return;
  const ContextPtr ctx = Context::WithTimeout(c.Context(), std::chrono::seconds(60));
  if (auto r = (*pool)->Exec(ctx, sql); !r) {
    return Refused(c, codes::kDDLDropTriggerFailed, r.error());
  }
  LogAct(c, "drop_trigger", *t, table, sql, true, "");
  SqlReply(c, sql);
}

// Runs one statement on a dedicated session whose default database is set first. Trigger and view
// bodies may use unqualified table names, which the server resolves against that default. The
// target goes to the log and name to the reply, and the two codes separate a failed USE from a
// failed statement.
void Service::RunOnSession(http::Ctx& c, const Target& t, std::string_view target, std::string_view name,
                           std::string_view action, std::string_view sql, const response::Code& use_failure,
                           const response::Code& failure) {
  const auto pool = Pool(c, t.id);
  if (!pool) return;
  const ContextPtr ctx = Context::WithTimeout(c.Context(), std::chrono::seconds(60));
  // USE and the statement must share one session. Two separate calls on the pool could land on
  // different ones, and the default database would then be missing for the second.
  auto conn = (*pool)->Acquire(ctx);
  if (!conn) {
    return response::Fail(c, codes::kDDLAcquireFailed, conn.error(), response::Detail(conn.error().message()));
  }
  // USE changes the session's default database: this session serves no one
  // else, on every way out.
  struct DiscardOnExit {
    // Refers to the connection held by conn above. Being declared later, the guard is destroyed
    // first, so the connection still exists when Discard runs.
    sqldb::Conn& conn;
    ~DiscardOnExit() { conn.Discard(); }
  } discard{*conn};
  // Must succeed before the statement is sent; otherwise unqualified names could resolve in some
  // other database or in none.
  if (auto r = conn->Exec(ctx, UseSql(t.db)); !r) {
    return Refused(c, use_failure, r.error());
  }
  if (auto r = conn->Exec(ctx, sql); !r) {
    LogAct(c, action, t, target, sql, false, r.error().message());
    return Refused(c, failure, r.error());
  }
  LogAct(c, action, t, target, sql, true, "");
  SqlReply(c, sql, name);
}

// The definition is checked only for being blank and then passed on in full. The same code serves
// for a failed USE and a failed creation, and the new view's name is both the logged target and
// the name in the reply.
void Service::CreateView(http::Ctx& c) {
  const auto t = Params(c);
  if (!t) return;
  ViewBody body;
  if (!Bind(c, body, CreateViewSchema(), codes::kDDLInvalidRequest)) return;
  if (!ValidName(body.name)) return response::Fail(c, codes::kDDLInvalidViewName);
  if (TrimUnicodeSpace(body.definition).empty()) return response::Fail(c, codes::kDDLViewDefinitionRequired);
  RunOnSession(c, *t, body.name, body.name, "create_view",
               CreateViewSql(t->db, body.name, body.definition, body.or_replace), codes::kDDLCreateViewFailed,
               codes::kDDLCreateViewFailed);
}

// Takes the name from the path and fixes or_replace to true, so the builder used for creation also
// produces the replacement.
void Service::UpdateView(http::Ctx& c) {
  const auto t = Params(c);
  if (!t) return;
  const std::string view(c.Param("view"));
  if (!ValidName(view)) return response::Fail(c, codes::kDDLInvalidViewName);
  ViewBody body;
  if (!Bind(c, body, UpdateViewSchema(), codes::kDDLInvalidRequest)) return;
  if (TrimUnicodeSpace(body.definition).empty()) return response::Fail(c, codes::kDDLViewDefinitionRequired);
  RunOnSession(c, *t, view, view, "update_view", CreateViewSql(t->db, view, body.definition, true),
               codes::kDDLUpdateViewFailed, codes::kDDLUpdateViewFailed);
}

// Goes through the same dedicated session as creating a view, so a failed USE also ends the
// request before the drop is sent.
void Service::DropView(http::Ctx& c) {
  const auto t = Params(c);
  if (!t) return;
  const std::string view(c.Param("view"));
  if (!ValidName(view)) return response::Fail(c, codes::kDDLInvalidViewName);
  RunOnSession(c, *t, view, view, "drop_view", DropViewSql(t->db, view), codes::kDDLDropViewFailed,
               codes::kDDLDropViewFailed);
}

namespace {

// The operation is a word that MaintainSql either turns into a statement or refuses.
struct MaintainBody {
  std::string operation;
};
const http::Schema<MaintainBody>& MaintainSchema() {
  static const auto s =
      http::Schema<MaintainBody>("MaintainTableRequest").Field("operation", &MaintainBody::operation, http::Required());
  return s;
}

// Columns are optional on purpose of the route's logic: an absent or empty list is passed to
// PrimaryKeySql rather than refused.
struct PrimaryKeyBody {
  std::vector<std::string> columns;
  bool preview = false;
};
const http::Schema<PrimaryKeyBody>& PrimaryKeySchema() {
  static const auto s = http::Schema<PrimaryKeyBody>("UpdatePrimaryKeyRequest")
                            .Field("columns", &PrimaryKeyBody::columns)
                            .Field("preview", &PrimaryKeyBody::preview);
  return s;
}

// Answers two questions in one row: how many columns the table has, and how many belong to the
// primary key. SUM over no rows gives NULL, which COALESCE turns into 0, so an unknown table
// yields 0 and 0. A table with five columns and a two-column key yields 5 and 2.
constexpr std::string_view kKeyStateSQL =
    "SELECT COUNT(*), COALESCE(SUM(COLUMN_KEY = 'PRI'), 0) FROM INFORMATION_SCHEMA.COLUMNS "
    "WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ?";

}  // namespace

// Runs a maintenance statement and returns the rows it produces. MySQL reports the result of such
// work as a result set, so Query is used instead of Run, which would not return rows. Success in
// the log means that the query was accepted; findings about the table are in the rows.
void Service::MaintainTable(http::Ctx& c) {
  const auto t = Params(c);
  if (!t) return;
  const std::string table(c.Param("table"));
  if (!ValidName(table)) return response::Fail(c, codes::kDDLInvalidTableName);
  MaintainBody body;
  if (!Bind(c, body, MaintainSchema(), codes::kDDLInvalidRequest)) return;
  auto sql = MaintainSql(t->db, table, body.operation);
  if (!sql) return Refuse(c, sql.error());
  const auto pool = Pool(c, t->id);
  if (!pool) return;
  // Allows 300 seconds, as for duplicating a table, since the work can grow with the size of the
  // table.
  const ContextPtr ctx = Context::WithTimeout(c.Context(), std::chrono::seconds(300));
  auto rows = (*pool)->Query(ctx, *sql);
  if (!rows) {
    LogAct(c, "maintain_table", *t, table, *sql, false, rows.error().message());
    return Refused(c, codes::kDDLMaintenanceFailed, rows.error());
  }
  std::vector<std::vector<std::optional<std::string>>> results;
  std::vector<std::string> names;
  // Names are taken once from the result's columns, and later pair with the cells by index.
  for (const auto& col : rows->Columns()) names.push_back(col.name);
  for (;;) {
    auto more = rows->Next();
    if (!more || !*more) break;  // a row that cannot be read ends the list
    std::vector<std::optional<std::string>> row;
    for (int i = 0; i < rows->ColumnCount(); ++i) {
      // NULL is kept apart from empty text here, so that the reply can write null for one and an
      // empty string for the other.
      if (rows->IsNull(i)) {
        row.emplace_back(std::nullopt);
      } else {
        row.emplace_back(std::string(rows->Bytes(i)));
      }
    }
    results.push_back(std::move(row));
  }
  LogAct(c, "maintain_table", *t, table, *sql, true, "");
  // The reply is written only after all readable rows have been collected. Cells that are not NULL
  // go out as JSON strings, numbers included, because they were read as text.
  response::OKWith(c, [&](jsonout::Writer& w) {
    w.BeginObject();
    w.Field("sql", *sql);
    w.Key("results");
    // No rows gives null rather than an empty array, so clients must accept both forms.
    if (results.empty()) {
      w.Null();
    } else {
      w.BeginArray();
      for (const auto& row : results) {
        w.BeginObject();
        // Bounded by both lengths, so a row and the name list that differ in size cannot be read
        // past their ends.
        for (size_t i = 0; i < row.size() && i < names.size(); ++i) {
          w.Key(names[i]);
          if (row[i]) {
            w.String(*row[i]);
          } else {
            w.Null();
          }
        }
        w.EndObject();
      }
      w.EndArray();
    }
    w.EndObject();
  });
}

// Replaces, adds or removes the primary key. Whether a key exists now decides what the statement
// must contain, so the state is read before the SQL is built.
void Service::UpdatePrimaryKey(http::Ctx& c) {
  const auto t = Params(c);
  if (!t) return;
  const std::string table(c.Param("table"));
  if (!ValidName(table)) return response::Fail(c, codes::kDDLInvalidTableName);
  PrimaryKeyBody body;
  if (!Bind(c, body, PrimaryKeySchema(), codes::kDDLInvalidRequest)) return;
  const auto pool = Pool(c, t->id);
  if (!pool) return;
  // The current key is read first, also for a preview.
  const ContextPtr meta_ctx = Context::WithTimeout(c.Context(), std::chrono::seconds(30));
  // Uses its own 30-second deadline; the change itself gets a fresh one in Run.
  auto state = sqldb::QueryRow(**pool, meta_ctx, kKeyStateSQL, {t->db, table});
  if (!state) return response::FailFrom(c, codes::kTableMetaFailed, state.error());
  // A missing or NULL cell reads as "0", so incomplete data counts as no table or no key. Counts
  // are compared as text and not parsed.
  const auto cell = [&](size_t i) { return i < state->size() ? (*state)[i].value_or("0") : std::string("0"); };
  // The query returns a row even for an unknown table, so a missing table shows up as a zero
  // column count and not as a missing row.
  if (cell(0) == "0") return response::Fail(c, codes::kDDLTableNotFound);
  for (const auto& col : body.columns) {
    if (!ValidName(col)) return response::Fail(c, codes::kDDLInvalidPKColumn);
  }
  // The third argument says whether a key exists now: a count of "2" gives true and "0" gives
  // false.
  const std::string sql = PrimaryKeySql(t->db, table, cell(1) != "0", body.columns);
  // An empty statement means there is nothing to change. It is answered as a success with empty
  // sql, and it must return here because Run would send the empty text to the server.
  if (sql.empty()) return SqlReply(c, sql);
  if (body.preview) return SqlReply(c, sql, {}, true);
  Run(c, *t, table, "update_primary_key", sql, codes::kDDLUpdatePKFailed);
}

}  // namespace korvane::tableddl
