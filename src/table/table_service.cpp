/*
 * Binds the table routes to their handlers and answers the catalogue ones. A handler reads the
 * path with ParseParams, takes the connection's pool, runs one catalogue read under a deadline and
 * writes the result or an error code. ParseParams and Pool give nullopt when the request cannot go
 * on, and the handler then returns at once without writing an answer itself. GetSchema goes
 * through LoadTableMeta instead, which returns its error for the caller to answer.
 */
#include "table/table_service.hpp"

#include "activity/activity_service.hpp"
#include "base/strings.hpp"
#include "jsonout/writer.hpp"
#include "response/codes.hpp"
#include "response/response.hpp"
#include "route/route.hpp"
#include "table/ident.hpp"

namespace korvane::table {

namespace {

using namespace std::chrono_literals;
namespace codes = response::codes;

// Bounds one catalogue read. The context is derived from the request's and made after the pool has
// been obtained.
constexpr auto kCatalogueTimeout = 30s;

}  // namespace

// The activity pointer is kept but not owned, so the logger must outlive this service unless it is
// null.
Service::Service(PoolAccess pools, activity::Service* activity) : pools_(std::move(pools)), activity_(activity) {}

// The handlers capture this, so the service must stay at the same address for as long as the
// routes can be called.
void Service::RegisterRoutes(const http::Group& api, const http::Handler& guard) {
  const http::Group g = api.NewGroup("/connections/:id/databases/:db", {guard});
  g.GET("/tables", [this](http::Ctx& c) { ListTables(c); });
  g.GET("/tables/:table/schema", [this](http::Ctx& c) { GetSchema(c); });
  g.GET("/tables/:table/indexes", [this](http::Ctx& c) { GetIndexes(c); });
  g.GET("/tables/:table/info", [this](http::Ctx& c) { GetTableInfo(c); });
  g.POST("/tables/:table/data/export", [this](http::Ctx& c) { ExportData(c); });
  g.POST(
      "/tables/:table/data/batch", [this](http::Ctx& c) { BatchRows(c); }, http::body::kSQLText);
  g.GET("/tables/:table/data", [this](http::Ctx& c) { GetData(c); });
  g.POST(
      "/tables/:table/data", [this](http::Ctx& c) { CreateRow(c); }, http::body::kSQLText);
  g.PUT(
      "/tables/:table/data", [this](http::Ctx& c) { UpdateRow(c); }, http::body::kSQLText);
  g.DELETE("/tables/:table/data", [this](http::Ctx& c) { DeleteRow(c); });
}

// Text that does not parse, zero and negatives all give the fallback: with a fallback of 50, "20"
// gives 20 while "0" and "-5" give 50. No upper limit is applied here, so a caller that needs one
// has to set it.
int64_t QueryInt(const http::Ctx& c, std::string_view name, int64_t fallback) {
  const auto v = ParseDecimalInt64(c.Query(name));
  return v && *v > 0 ? *v : fallback;
}

// An unset db_type callback and an id without a registry entry both end up as "mysql". The result
// therefore says nothing about whether the connection is open; Pool and LoadTableMeta find that
// out.
std::string Service::ConnType(int64_t id) const {
  const std::string t = pools_.db_type ? pools_.db_type(id) : "";
  return t == "sqlite" ? "sqlite" : "mysql";
}

std::optional<Service::Params> Service::ParseParams(http::Ctx& c) const {
  const auto id = route::ConnectionID(c, codes::kInvalidConnID);
  if (!id) return std::nullopt;
  std::string db(c.Param("db"));
  if (db.empty()) {
    response::Fail(c, codes::kTableDatabaseRequired);
    return std::nullopt;
  }
  return Params{*id, std::move(db)};
}

std::optional<sqldb::PoolPtr> Service::Pool(http::Ctx& c, int64_t id) const {
  Result<sqldb::PoolPtr> pool = pools_.get_db ? pools_.get_db(id) : Fail("connection not active");
  // The first test is for an error, the second for a null pool inside a successful result. Both,
  // and an unset get_db, get the same answer, so callers may dereference the pool without testing
  // it again.
  if (pool && *pool) return *pool;
  response::Fail(c, codes::kTableConnNotActive);
  return std::nullopt;
}

bool Service::RequireMySQLDDL(http::Ctx& c, int64_t id) const {
  if (ConnType(id) != "sqlite") return true;
  response::Fail(c, codes::kTableSQLiteDDL);
  return false;
}

void Service::LogAct(const http::Ctx& c, std::string_view action, int64_t id, std::string_view scope,
                     std::string_view target, std::string_view detail, bool success, std::string_view error) const {
  if (activity_ != nullptr) activity_->LogFrom(c, "mysql", action, id, scope, target, detail, success, error);
}

// Makes the same pool checks as Pool but writes no response, since c is const here and only lends
// its context. The reason get_db gave is replaced by one keyed "conn.not_active" error.
Result<TableMeta> Service::LoadTableMeta(const http::Ctx& c, int64_t id, std::string_view db,
                                         std::string_view table) const {
  Result<sqldb::PoolPtr> pool = pools_.get_db ? pools_.get_db(id) : Fail("connection not active");
  if (!pool || !*pool)
    return Fail(Error::Keyed(ErrorCode::kUnavailable, "conn.not_active", {}, "connection not active"));
  const ContextPtr ctx = Context::WithTimeout(c.Context(), kCatalogueTimeout);
  return LoadMeta(ctx, **pool, ConnType(id) == "sqlite", db, table);
}

void Service::ListTables(http::Ctx& c) {
  const auto p = ParseParams(c);
  if (!p) return;
  const auto pool = Pool(c, p->id);
  if (!pool) return;
  const ContextPtr ctx = Context::WithTimeout(c.Context(), kCatalogueTimeout);
  const bool sqlite = ConnType(p->id) == "sqlite";
  // The qualifier is needed: inside the class the member ListTables hides the free function of the
  // same name.
  auto list = table::ListTables(ctx, **pool, sqlite, p->db);
  if (!list) {
    // The step has to be tested before the general answer. A row that could not be read gets its
    // own code and no detail, while a failed statement also shows the driver's message.
    if (list.error().op() == kReadRowOp) return response::Fail(c, codes::kTableReadTableFailed, list.error());
    return response::Fail(c, codes::kTableListFailed, list.error(), response::Detail(list.error().message()));
  }
  // Logged only once the listing has succeeded; a failed one leaves no entry.
  LogAct(c, "list_tables", p->id, p->db, "", sqlite ? std::string_view("sqlite_master") : kListTablesDetail, true, "");
  response::OKWith(c, [&](jsonout::Writer& w) {
    w.BeginObject();
    w.Field("tables", list->tables);
    w.Field("views", list->views);
    w.EndObject();
  });
}

void Service::GetSchema(http::Ctx& c) {
  const auto p = ParseParams(c);
  if (!p) return;
  const std::string table(c.Param("table"));
  // No call to Pool is needed first, as LoadTableMeta obtains the pool itself and reports a closed
  // connection through its error.
  auto meta = LoadTableMeta(c, p->id, p->db, table);
  if (!meta) return response::FailFrom(c, codes::kTableMetaFailed, meta.error());
  const std::string detail = ConnType(p->id) == "sqlite" ? "PRAGMA " + p->db + ".table_info(" + table + ")"
                                                         : "DESCRIBE " + QuoteTable(p->db, table);
  LogAct(c, "get_schema", p->id, p->db, table, detail, true, "");
  response::OK(c, meta->columns);
}

void Service::GetIndexes(http::Ctx& c) {
  const auto p = ParseParams(c);
  if (!p) return;
  const std::string table(c.Param("table"));
  const auto pool = Pool(c, p->id);
  if (!pool) return;
  const ContextPtr ctx = Context::WithTimeout(c.Context(), kCatalogueTimeout);
  auto list = ListIndexes(ctx, **pool, ConnType(p->id) == "sqlite", p->db, table);
  if (!list) {
    // The same split as in ListTables, with the codes for indexes. Unlike that route, this one
    // writes no activity entry.
    if (list.error().op() == kReadRowOp) return response::Fail(c, codes::kTableReadIndexFailed, list.error());
    return response::Fail(c, codes::kTableListIndexesFailed, list.error(), response::Detail(list.error().message()));
  }
  response::OK(c, *list);
}

void Service::GetTableInfo(http::Ctx& c) {
  const auto p = ParseParams(c);
  if (!p) return;
  const std::string table(c.Param("table"));
  const auto pool = Pool(c, p->id);
  if (!pool) return;
  const ContextPtr ctx = Context::WithTimeout(c.Context(), kCatalogueTimeout);
  auto info = ReadTableInfo(ctx, **pool, ConnType(p->id) == "sqlite", p->db, table);
  // Every failure gets the same code here, with the error's message as the detail; the step is not
  // looked at.
  if (!info) return response::Fail(c, codes::kTableInfoFailed, response::Detail(info.error().message()));
  response::OK(c, *info);
}

}  // namespace korvane::table
