#include "favorite/favorite_service.hpp"

#include "base/strings.hpp"
#include "http/bind.hpp"
#include "panelmode/panelmode.hpp"
#include "response/response.hpp"
#include "route/route.hpp"

namespace korvane::favorite {

namespace codes = response::codes;

namespace {

const http::Schema<CreateRequest>& CreateSchema() {
  static const auto s = http::Schema<CreateRequest>("CreateRequest")
                            .Field("name", &CreateRequest::name, http::Required())
                            .Field("remark", &CreateRequest::remark)
                            .Field("connectionId", &CreateRequest::connection_id)
                            .Field("database", &CreateRequest::database)
                            .Field("sql", &CreateRequest::sql, http::Required());
  return s;
}

const http::Schema<UpdateRequest>& UpdateSchema() {
  static const auto s = http::Schema<UpdateRequest>("UpdateRequest")
                            .Field("name", &UpdateRequest::name, http::Required())
                            .Field("remark", &UpdateRequest::remark)
                            .Field("sql", &UpdateRequest::sql)
                            .Field("database", &UpdateRequest::database)
                            .Field("connectionId", &UpdateRequest::connection_id);
  return s;
}

}  // namespace

void Service::RegisterRoutes(const http::Group& api, const http::Handler& guard) {
  auto g = api.NewGroup("/query/favorites", {guard});
  g.GET("", [this](http::Ctx& c) { List(c); });
  g.POST(
      "", [this](http::Ctx& c) { Create(c); }, http::body::kSQLText);
  g.PUT(
      "/:id", [this](http::Ctx& c) { Update(c); }, http::body::kSQLText);
  g.DELETE("/:id", [this](http::Ctx& c) { Delete(c); });
}

void Service::List(http::Ctx& c) {
  const std::string search(TrimAsciiSpace(c.Query("search")));
  auto page = store_.List(panelmode::FromRequest(c), search, cursorpage::Parse(c));
  if (!page) return response::InternalKey(c, page.error());
  response::OK(c, *page);
}

void Service::Create(http::Ctx& c) {
  CreateRequest req;
  if (!route::BindOrReject(c, req, CreateSchema(), codes::kFavoriteInvalidRequest)) return;
  auto id = store_.Create(panelmode::FromRequest(c), req);
  if (!id) return response::InternalKey(c, id.error());
  response::OKID(c, *id);
}

void Service::Update(http::Ctx& c) {
  auto id = route::PathID(c, "id", codes::kFavoriteInvalidID, route::IDSyntax::kScan);
  if (!id) return;
  UpdateRequest req;
  if (!route::BindOrReject(c, req, UpdateSchema(), codes::kFavoriteInvalidRequest)) return;
  auto changed = store_.Update(panelmode::FromRequest(c), *id, req);
  if (!changed) return response::InternalKey(c, changed.error());
  if (!*changed) return response::Fail(c, codes::kFavoriteNotFound);
  response::OK(c);
}

void Service::Delete(http::Ctx& c) {
  auto id = route::PathID(c, "id", codes::kFavoriteInvalidID, route::IDSyntax::kScan);
  if (!id) return;
  auto deleted = store_.Delete(panelmode::FromRequest(c), *id);
  if (!deleted) return response::InternalKey(c, deleted.error());
  if (!*deleted) return response::Fail(c, codes::kFavoriteNotFound);
  response::OK(c);
}

}  // namespace korvane::favorite
