/*
 * Serves list, add and delete requests for the favourite tables of one database on one connection.
 * Each handler takes its scope from the path through ParseScope, checks its own input if it has
 * more, and only then calls the store. The first check that fails writes the reply and ends the
 * request.
 */
#include "tablefavorite/table_favorite_service.hpp"

#include "http/bind.hpp"
#include "response/response.hpp"
#include "route/route.hpp"

namespace korvane::tablefavorite {

namespace codes = response::codes;

namespace {

struct CreateRequest {
  std::string table;
};

const http::Schema<CreateRequest>& CreateSchema() {
  static const auto s =
      http::Schema<CreateRequest>("CreateRequest").Field("table", &CreateRequest::table, http::Required());
  return s;
}

}  // namespace

void Service::RegisterRoutes(const http::Group& api, const http::Handler& guard) {
  auto g = api.NewGroup("/connections/:id/databases/:db/table-favorites", {guard});
  g.GET("", [this](http::Ctx& c) { List(c); });
  g.POST("", [this](http::Ctx& c) { Create(c); });
  g.DELETE("/:table", [this](http::Ctx& c) { Delete(c); });
}

// The id is checked before the database name, so a path with both wrong is refused for the id.
// connection_id is written only on success, but database may be overwritten before a refusal, so
// callers must use neither after false.
bool Service::ParseScope(http::Ctx& c, int64_t& connection_id, std::string& database) {
  auto id = route::PathID(c, "id", codes::kTableFavoriteInvalidConnID, route::IDSyntax::kScan);
  if (!id) return false;
  database = std::string(c.Param("db"));
  if (database.empty()) {
    response::Fail(c, codes::kTableFavoriteInvalidDatabase);
    return false;
  }
  connection_id = *id;
  return true;
}

void Service::List(http::Ctx& c) {
  int64_t conn = 0;
  std::string db;
  if (!ParseScope(c, conn, db)) return;
  auto items = store_.List(conn, db);
  if (!items) return response::InternalKey(c, items.error());
  response::OK(c, *items);
}

void Service::Create(http::Ctx& c) {
  int64_t conn = 0;
  std::string db;
  if (!ParseScope(c, conn, db)) return;
  CreateRequest req;
  if (!route::BindOrReject(c, req, CreateSchema(), codes::kTableFavoriteInvalidRequest)) return;
  auto id = store_.Add(conn, db, req.table);
  if (!id) return response::InternalKey(c, id.error());
  response::OKID(c, *id);
}

void Service::Delete(http::Ctx& c) {
  int64_t conn = 0;
  std::string db;
  if (!ParseScope(c, conn, db)) return;
  const std::string table(c.Param("table"));
  if (table.empty()) return response::Fail(c, codes::kTableFavoriteInvalidTable);
  auto removed = store_.Remove(conn, db, table);
  if (!removed) return response::InternalKey(c, removed.error());
  // A delete that ran but matched no row is answered as not found, apart from a store error.
  if (!*removed) return response::Fail(c, codes::kTableFavoriteNotFound);
  response::OK(c);
}

}  // namespace korvane::tablefavorite
