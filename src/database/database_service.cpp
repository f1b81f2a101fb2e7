/*
 * Serves the HTTP routes that list, create, alter, drop and describe the databases of one
 * connection, plus its character sets and server version. A handler resolves the connection id,
 * turns SQLite away where the operation does not apply, checks names and body, gets the pool, runs
 * its SQL under a time limit and writes the reply. The helpers for id, path name, SQLite refusal
 * and pool answer the request themselves when they stop it, so the handler then just returns;
 * replying again would answer twice. Several handlers also record the statement and its outcome
 * through LogAct.
 */
#include "database/database_service.hpp"

#include "activity/activity_service.hpp"
#include "base/strings.hpp"
#include "database/charsets.hpp"
#include "database/names.hpp"
#include "http/bind.hpp"
#include "jsonout/writer.hpp"
#include "response/codes.hpp"
#include "response/response.hpp"
#include "route/route.hpp"
#include "sqlcatalog/sqlcatalog.hpp"

namespace korvane::database {

namespace {

using namespace std::chrono_literals;
namespace codes = response::codes;

constexpr auto kAdminTimeout = 30s;
constexpr auto kReadTimeout = 15s;

// Leaves out the server's own schemas, so they do not show in the list, though GetDatabaseInfo
// still answers for one asked for by name.
constexpr std::string_view kListSQL =
    "SELECT SCHEMA_NAME FROM INFORMATION_SCHEMA.SCHEMATA WHERE SCHEMA_NAME NOT IN "
    "('information_schema','performance_schema','mysql','sys') ORDER BY SCHEMA_NAME";
constexpr std::string_view kInfoSQL =
    "SELECT SCHEMA_NAME, IFNULL(DEFAULT_CHARACTER_SET_NAME, ''), IFNULL(DEFAULT_COLLATION_NAME, '')\n"
    "FROM INFORMATION_SCHEMA.SCHEMATA\n"
    "WHERE SCHEMA_NAME = ?";
constexpr std::string_view kCharsetsSQL =
    "SELECT CHARACTER_SET_NAME, IFNULL(DESCRIPTION, ''), IFNULL(DEFAULT_COLLATE_NAME, '')\n"
    "FROM INFORMATION_SCHEMA.CHARACTER_SETS\n"
    "ORDER BY CHARACTER_SET_NAME";
// IS_DEFAULT is made non-NULL but CHARACTER_SET_NAME is not: ListCharsets has to see the NULL to
// tell a collation without a set of its own.
constexpr std::string_view kCollationsSQL =
    "SELECT COLLATION_NAME, CHARACTER_SET_NAME, IFNULL(IS_DEFAULT, '')\n"
    "FROM INFORMATION_SCHEMA.COLLATIONS\n"
    "ORDER BY COLLATION_NAME";

struct CreateDatabaseRequest {
  std::string name;
  std::string charset;
  std::string collation;
};

// Built on the first call and shared by later requests; initialising a function-local static is
// thread-safe.
const http::Schema<CreateDatabaseRequest>& CreateSchema() {
  static const auto s = http::Schema<CreateDatabaseRequest>("CreateDatabaseRequest")
                            .Field("name", &CreateDatabaseRequest::name, http::Required())
                            .Field("charset", &CreateDatabaseRequest::charset)
                            .Field("collation", &CreateDatabaseRequest::collation);
  return s;
}

struct UpdateDatabaseRequest {
  std::string charset;
  std::string collation;
};

const http::Schema<UpdateDatabaseRequest>& UpdateSchema() {
  static const auto s = http::Schema<UpdateDatabaseRequest>("UpdateDatabaseRequest")
                            .Field("charset", &UpdateDatabaseRequest::charset)
                            .Field("collation", &UpdateDatabaseRequest::collation);
  return s;
}

// Shared by the SQLite and MySQL branches of ListDatabases, so both give the same shape: an array
// of objects with a name, or [] when there are none.
void NamesReply(http::Ctx& c, const std::vector<std::string>& names) {
  response::OKWith(c, [&](jsonout::Writer& w) {
    w.BeginArray();
    for (const auto& n : names) {
      w.BeginObject();
      w.Field("name", n);
      w.EndObject();
    }
    w.EndArray();
  });
}

// The database name of the path when it passes the name rule; else the reply.
std::optional<std::string> PathDatabase(http::Ctx& c) {
  // Unlike the name in a create request, this one is not trimmed, so surrounding spaces reach the
  // name check as they are.
  std::string db(c.Param("db"));
  if (!IsValidIdentifier(db)) {
    response::Fail(c, codes::kDbInvalidName);
    return std::nullopt;
  }
  return db;
}

}  // namespace

// The activity service is held as a plain pointer and not owned; null is allowed and turns logging
// off.
Service::Service(PoolAccess pools, activity::Service* activity) : pools_(std::move(pools)), activity_(activity) {}

// The handlers capture this, so the Service must outlive the router that holds them. The guard is
// given to the group, so a route added through g gets it too, while one added on api would not.
void Service::RegisterRoutes(const http::Group& api, const http::Handler& guard) {
  const http::Group g = api.NewGroup("/connections/:id", {guard});
  g.GET("/databases", [this](http::Ctx& c) { ListDatabases(c); });
  g.POST("/databases", [this](http::Ctx& c) { CreateDatabase(c); });
  g.GET("/databases/:db/info", [this](http::Ctx& c) { GetDatabaseInfo(c); });
  g.PUT("/databases/:db", [this](http::Ctx& c) { UpdateDatabase(c); });
  g.DELETE("/databases/:db", [this](http::Ctx& c) { DeleteDatabase(c); });
  g.GET("/charsets", [this](http::Ctx& c) { ListCharsets(c); });
  g.POST("/databases/:db/export-sql", [this](http::Ctx& c) { ExportSQL(c); });
  // The upload streams, so its size costs no memory; the JSON form lowers its own limit.
  g.POST(
      "/databases/:db/import-sql", [this](http::Ctx& c) { ImportSQL(c); }, http::BodyRule{kImportUploadMaxBytes, true});
  g.GET("/server-info", [this](http::Ctx& c) { ServerInfo(c); });
}

std::optional<int64_t> Service::ConnID(http::Ctx& c) { return route::ConnectionID(c, codes::kInvalidConnID); }

// True means the refusal has been sent and the handler must stop. Without a db_type lookup the
// connection is treated as not SQLite and the request goes on.
bool Service::RefuseSQLite(http::Ctx& c, int64_t id, const response::Code& refusal) {
  if (!pools_.db_type || pools_.db_type(id) != "sqlite") return false;
  response::Fail(c, refusal);
  return true;
}

// Gets the connection's pool or answers that it is not active. An empty log_action keeps the
// failure out of the activity log, which is how GetDatabaseInfo and ListCharsets call it; the
// others pass an action, and those that change a database also pass its name and SQL, so the log
// shows what was attempted.
std::optional<sqldb::PoolPtr> Service::Pool(http::Ctx& c, int64_t id, std::string_view log_action,
                                            std::string_view scope, std::string_view detail) {
  Result<sqldb::PoolPtr> pool = pools_.get_db ? pools_.get_db(id) : Fail("connection not active");
  // Both an error and a null pool pointer count as not active; past this point callers dereference
  // the pool without a check.
  if (pool && *pool) return *pool;
  if (!log_action.empty()) LogAct(c, log_action, id, scope, detail, false, "connection not active");
  response::Fail(c, codes::kDbConnNotActive);
  return std::nullopt;
}

void Service::LogAct(const http::Ctx& c, std::string_view action, int64_t id, std::string_view scope,
                     std::string_view detail, bool success, std::string_view error) {
  if (activity_ != nullptr) activity_->LogFrom(c, "mysql", action, id, scope, "", detail, success, error);
}

// SQLite connections are served here too, through a branch of their own, so there is no
// RefuseSQLite call.
void Service::ListDatabases(http::Ctx& c) {
  const auto id = ConnID(c);
  if (!id) return;
  const auto pool = Pool(c, *id, "list_databases");
  if (!pool) return;
  const ContextPtr ctx = Context::WithTimeout(c.Context(), kAdminTimeout);
  if (pools_.db_type && pools_.db_type(*id) == "sqlite") {
    constexpr std::string_view kDetail = "PRAGMA database_list";
    auto names = sqlcatalog::ListSQLiteDatabases(ctx, **pool);
    if (!names) {
      LogAct(c, "list_databases", *id, "", kDetail, false, names.error().message());
      response::Fail(c, codes::kDbListFailed, response::Detail(names.error().message()));
      return;
    }
    LogAct(c, "list_databases", *id, "", kDetail, true, "");
    return NamesReply(c, *names);
  }
  auto rows = (*pool)->Query(ctx, kListSQL);
  if (!rows) {
    LogAct(c, "list_databases", *id, "", kListSQL, false, rows.error().message());
    response::Fail(c, codes::kDbListFailed, response::Detail(rows.error().message()));
    return;
  }
  std::vector<std::string> names;
  for (;;) {
    // Next has three outcomes: an error, false at the end of the rows, and true with a row ready
    // to read. The error must be tested before the inner value is read.
    auto more = rows->Next();
    if (!more) return response::Fail(c, codes::kDbIterFailed);
    if (!*more) break;
    names.emplace_back(rows->Bytes(0));
  }
  LogAct(c, "list_databases", *id, "", kListSQL, true, "");
  NamesReply(c, names);
}

// Input is checked and the statement built before the pool is fetched, so bad input is refused
// without touching the connection, and an inactive connection is still logged with the SQL that
// would have run.
void Service::CreateDatabase(http::Ctx& c) {
  const auto id = ConnID(c);
  if (!id) return;
  if (RefuseSQLite(c, *id, codes::kDbSQLiteCreate)) return;
  CreateDatabaseRequest req;
  if (!route::BindOrReject(c, req, CreateSchema(), codes::kDbInvalidName)) return;
  // Trimmed before the check, and this trimmed form is what goes into the SQL, the log and the
  // reply.
  const std::string name(TrimUnicodeSpace(req.name));
  if (!IsValidIdentifier(name)) return response::Fail(c, codes::kDbInvalidName);
  auto clauses = CharsetClauses(req.charset, req.collation);
  if (!clauses) return response::FailFrom(c, codes::kDbInvalidToken, clauses.error());
  // An identifier cannot be a bound parameter, so the name is checked above and quoted here. No
  // separator is added before the clauses.
  const std::string sql = "CREATE DATABASE " + QuoteID(name) + *clauses;
  const auto pool = Pool(c, *id, "create_database", name, sql);
  if (!pool) return;
  const ContextPtr ctx = Context::WithTimeout(c.Context(), kAdminTimeout);
  if (auto r = (*pool)->Exec(ctx, sql); !r) {
    LogAct(c, "create_database", *id, name, sql, false, r.error().message());
    response::Fail(c, codes::kDbCreateFailed, response::Detail(r.error().message()));
    return;
  }
  LogAct(c, "create_database", *id, name, sql, true, "");
  response::OKWith(c, [&](jsonout::Writer& w) {
    w.BeginObject();
    w.Field("name", name);
    w.Field("sql", sql);
    w.EndObject();
  });
}

void Service::DeleteDatabase(http::Ctx& c) {
  const auto id = ConnID(c);
  if (!id) return;
  if (RefuseSQLite(c, *id, codes::kDbSQLiteDelete)) return;
  const auto db = PathDatabase(c);
  if (!db) return;
  // Refused before any SQL is built or a pool fetched, so a protected schema never reaches the
  // server; UpdateDatabase has the same guard.
  if (IsProtectedSystemSchema(*db)) return response::Fail(c, codes::kDbProtectedDrop);
  const std::string sql = "DROP DATABASE " + QuoteID(*db);
  const auto pool = Pool(c, *id, "delete_database", *db, sql);
  if (!pool) return;
  const ContextPtr ctx = Context::WithTimeout(c.Context(), kAdminTimeout);
  if (auto r = (*pool)->Exec(ctx, sql); !r) {
    LogAct(c, "delete_database", *id, *db, sql, false, r.error().message());
    response::Fail(c, codes::kDbDeleteFailed, response::Detail(r.error().message()));
    return;
  }
  LogAct(c, "delete_database", *id, *db, sql, true, "");
  response::OKWith(c, [&](jsonout::Writer& w) {
    w.BeginObject();
    w.Field("sql", sql);
    w.EndObject();
  });
}

void Service::GetDatabaseInfo(http::Ctx& c) {
  const auto id = ConnID(c);
  if (!id) return;
  if (RefuseSQLite(c, *id, codes::kDbSQLiteInfo)) return;
  const auto db = PathDatabase(c);
  if (!db) return;
  // No action name is passed, so this read leaves no trace in the activity log, whether it works
  // or fails.
  const auto pool = Pool(c, *id);
  if (!pool) return;
  const ContextPtr ctx = Context::WithTimeout(c.Context(), kReadTimeout);
  // Here the name is a value compared with a column, so it is bound to the placeholder instead of
  // being quoted into the text.
  auto row = sqldb::QueryRow(**pool, ctx, kInfoSQL, {*db});
  if (!row) {
    // No row means the schema does not exist or is not visible to this user, which gets its own
    // code; other errors carry the server's message.
    if (sqldb::IsNoRows(row.error())) return response::Fail(c, codes::kDbNotFound);
    response::Fail(c, codes::kDbLoadInfoFailed, response::Detail(row.error().message()));
    return;
  }
  // A missing column or a NULL becomes an empty string, so the reply has all three fields either
  // way.
  auto text = [&](size_t i) { return i < row->size() && (*row)[i] ? *(*row)[i] : std::string(); };
  response::OKWith(c, [&](jsonout::Writer& w) {
    w.BeginObject();
    w.Field("name", text(0));
    w.Field("charset", text(1));
    w.Field("collation", text(2));
    w.EndObject();
  });
}

void Service::UpdateDatabase(http::Ctx& c) {
  const auto id = ConnID(c);
  if (!id) return;
  if (RefuseSQLite(c, *id, codes::kDbSQLiteAlter)) return;
  const auto db = PathDatabase(c);
  if (!db) return;
  if (IsProtectedSystemSchema(*db)) return response::Fail(c, codes::kDbProtectedAlter);
  UpdateDatabaseRequest req;
  if (!route::BindOrReject(c, req, UpdateSchema(), codes::kDbInvalidRequest)) return;
  // ALTER DATABASE needs something to change, so at least one of the two must hold more than white
  // space. CreateDatabase has no such check, because there the server's defaults can apply.
  if (TrimUnicodeSpace(req.charset).empty() && TrimUnicodeSpace(req.collation).empty())
    return response::Fail(c, codes::kDbCharsetOrCollationRequired);
  auto clauses = CharsetClauses(req.charset, req.collation);
  if (!clauses) return response::FailFrom(c, codes::kDbInvalidToken, clauses.error());
  const std::string sql = "ALTER DATABASE " + QuoteID(*db) + *clauses;
  const auto pool = Pool(c, *id, "alter_database", *db, sql);
  if (!pool) return;
  const ContextPtr ctx = Context::WithTimeout(c.Context(), kAdminTimeout);
  if (auto r = (*pool)->Exec(ctx, sql); !r) {
    LogAct(c, "alter_database", *id, *db, sql, false, r.error().message());
    response::Fail(c, codes::kDbAlterFailed, response::Detail(r.error().message()));
    return;
  }
  LogAct(c, "alter_database", *id, *db, sql, true, "");
  response::OKWith(c, [&](jsonout::Writer& w) {
    w.BeginObject();
    w.Field("name", *db);
    w.Field("sql", sql);
    w.EndObject();
  });
}

// Runs up to four queries on the pool: the server defaults, the sets and the collations, joined by
// BuildCharsetList. Just the sets are essential; if another query fails, the reply goes out with
// less in it.
void Service::ListCharsets(http::Ctx& c) {
  const auto id = ConnID(c);
  if (!id) return;
  if (RefuseSQLite(c, *id, codes::kDbSQLiteCharsets)) return;
  const auto pool = Pool(c, *id);
  if (!pool) return;
  // One 15-second limit covers all the queries together, so a slow early one leaves less time for
  // those after it.
  const ContextPtr ctx = Context::WithTimeout(c.Context(), kReadTimeout);
  std::string server_charset;
  std::string server_collation;
  // A failure here is passed over and both server fields stay empty strings.
  if (auto row = sqldb::QueryRow(**pool, ctx, "SELECT @@character_set_server, @@collation_server"); row) {
    if (!row->empty() && (*row)[0]) server_charset = *(*row)[0];
    if (row->size() > 1 && (*row)[1]) server_collation = *(*row)[1];
  }
  auto rows = (*pool)->Query(ctx, kCharsetsSQL);
  if (!rows) {
    response::Fail(c, codes::kDbListCharsetsFailed, response::Detail(rows.error().message()));
    return;
  }
  std::vector<CharsetItem> sets;
  for (;;) {
    auto more = rows->Next();
    if (!more) {
      response::Fail(c, codes::kDbReadCharsetsFailed, response::Detail(more.error().message()));
      return;
    }
    if (!*more) break;
    // The values follow the column order of kCharsetsSQL: name, description, default collation.
    // The collations start empty and are filled by BuildCharsetList.
    sets.push_back({std::string(rows->Bytes(0)), std::string(rows->Bytes(1)), std::string(rows->Bytes(2)), {}});
  }
  std::vector<CollationRow> collations;
  if (auto crows = (*pool)->Query(ctx, kCollationsSQL)) {
    for (;;) {
      auto more = crows->Next();
      // An error ends the loop just as the last row does, and the collations read so far are used.
      if (!more || !*more) break;
      CollationRow r{std::string(crows->Bytes(0)), std::nullopt, std::string(crows->Bytes(2))};
      // Set for non-NULL values alone, since BuildCharsetList skips a row whose charset is unset.
      if (!crows->IsNull(1)) r.charset = std::string(crows->Bytes(1));
      collations.push_back(std::move(r));
    }
  }
  const std::vector<CharsetItem> list = BuildCharsetList(std::move(sets), collations);
  response::OKWith(c, [&](jsonout::Writer& w) {
    w.BeginObject();
    w.Field("serverCharset", server_charset);
    w.Field("serverCollation", server_collation);
    w.Field("charsets", list);
    w.EndObject();
  });
}

// Works for SQLite and MySQL alike and reports which one it is; without a db_type lookup the
// connection counts as MySQL.
void Service::ServerInfo(http::Ctx& c) {
  const auto id = ConnID(c);
  if (!id) return;
  const auto pool = Pool(c, *id, "server_info");
  if (!pool) return;
  const ContextPtr ctx = Context::WithTimeout(c.Context(), kReadTimeout);
  const bool sqlite = pools_.db_type && pools_.db_type(*id) == "sqlite";
  const std::string_view detail = sqlite ? "SELECT sqlite_version()" : "SELECT VERSION()";
  // Both branches yield one Result, so the logging and error reply below are written once. The
  // lambda is called on the spot.
  Result<std::string> version = [&]() -> Result<std::string> {
    if (sqlite) return sqlcatalog::SQLiteVersion(ctx, **pool);
    auto row = sqldb::QueryRow(**pool, ctx, "SELECT VERSION()");
    if (!row) return Fail(row.error());
    // An empty or NULL answer becomes an empty version string, not an error.
    return !row->empty() && (*row)[0] ? *(*row)[0] : std::string();
  }();
  if (!version) {
    LogAct(c, "server_info", *id, "", detail, false, version.error().message());
    response::Fail(c, codes::kDbServerInfoFailed, response::Detail(version.error().message()));
    return;
  }
  LogAct(c, "server_info", *id, "", detail, true, "");
  response::OKWith(c, [&](jsonout::Writer& w) {
    w.BeginObject();
    w.Field("version", *version);
    w.Field("type", sqlite ? "sqlite" : "mysql");
    w.EndObject();
  });
}

}  // namespace korvane::database
