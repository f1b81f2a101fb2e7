#include "mongo/mongo_service.hpp"

#include <mongoc/mongoc.h>

#include <algorithm>
#include <string>
#include <vector>

#include "activity/activity_service.hpp"
#include "base/strings.hpp"
#include "connection/client_connect.hpp"
#include "connection/connection_manager.hpp"
#include "connection/connection_service.hpp"
#include "connection/repository.hpp"
#include "http/bind.hpp"
#include "http/ctx.hpp"
#include "i18n/request.hpp"
#include "mongo/execute.hpp"
#include "response/codes.hpp"
#include "response/response.hpp"
#include "route/route.hpp"

namespace korvane::mongo {
namespace {

constexpr std::string_view kCategory = "mongodb";

struct DatabaseInfo {
  std::string name;
  int64_t size_on_disk = 0;
  bool empty = false;
};

void WriteJson(jsonout::Writer& w, const DatabaseInfo& d) {
  w.BeginObject();
  w.Field("name", d.name);
  w.Field("sizeOnDisk", d.size_on_disk);
  w.Field("empty", d.empty);
  w.EndObject();
}

struct FindRequest {
  std::string database;
  std::string collection;
  std::string filter;
  std::string sort;
  int64_t limit = 0;
  int64_t skip = 0;
};

const http::Schema<FindRequest>& FindSchema() {
  static const auto s = http::Schema<FindRequest>("findRequest")
                            .Field("database", &FindRequest::database)
                            .Field("collection", &FindRequest::collection)
                            .Field("filter", &FindRequest::filter)
                            .Field("sort", &FindRequest::sort)
                            .Field("limit", &FindRequest::limit)
                            .Field("skip", &FindRequest::skip);
  return s;
}

struct CommandRequest {
  std::string database;
  std::string command;
};

const http::Schema<CommandRequest>& CommandSchema() {
  static const auto s = http::Schema<CommandRequest>("commandRequest")
                            .Field("database", &CommandRequest::database)
                            .Field("command", &CommandRequest::command);
  return s;
}

namespace codes = response::codes;

// The path id as the Redis browser reads it (a formatted scan).
std::optional<int64_t> ConnID(http::Ctx& c) {
  return route::ConnectionID(c, codes::kInvalidID, route::IDSyntax::kScan);
}

// A failed driver call's text: the context's error once it has ended,
// else the driver's message with secrets masked.
std::string DriverText(const mongoutil::Client& client, const mongoutil::Client::Bound& bound,
                       const bson_error_t& err) {
  if (auto ce = bound.ContextErr()) return ce->message();
  return client.Scrub(err.message);
}

Result<std::vector<DatabaseInfo>> ListDatabaseInfos(mongoutil::Client& client, const ContextPtr& ctx) {
  auto bound = client.AcquireBound(ctx);
  if (!bound) return Fail(bound.error());
  bson_t cmd = BSON_INITIALIZER;
  BSON_APPEND_INT32(&cmd, "listDatabases", 1);
  bson_t filter = BSON_INITIALIZER;
  BSON_APPEND_DOCUMENT(&cmd, "filter", &filter);
  bson_t reply;
  bson_error_t err{};
  const bool ok = mongoc_client_command_simple((*bound)->get(), "admin", &cmd, nullptr, &reply, &err);
  bson_destroy(&cmd);
  bson_destroy(&filter);
  Doc owned(bson_copy(&reply));
  bson_destroy(&reply);
  if (!ok) return Fail(Error(ErrorCode::kUnknown, DriverText(client, **bound, err)));
  std::vector<DatabaseInfo> out;
  bson_iter_t it, arr;
  if (bson_iter_init_find(&it, owned.get(), "databases") && BSON_ITER_HOLDS_ARRAY(&it) &&
      bson_iter_recurse(&it, &arr)) {
    while (bson_iter_next(&arr)) {
      bson_iter_t f;
      if (!BSON_ITER_HOLDS_DOCUMENT(&arr) || !bson_iter_recurse(&arr, &f)) continue;
      DatabaseInfo d;
      while (bson_iter_next(&f)) {
        const std::string_view k = bson_iter_key(&f);
        if (k == "name" && BSON_ITER_HOLDS_UTF8(&f)) {
          uint32_t n = 0;
          const char* s = bson_iter_utf8(&f, &n);
          d.name.assign(s, n);
        } else if (k == "sizeOnDisk" && BSON_ITER_HOLDS_NUMBER(&f)) {
          d.size_on_disk = bson_iter_as_int64(&f);
        } else if (k == "empty" && BSON_ITER_HOLDS_BOOL(&f)) {
          d.empty = bson_iter_bool(&f);
        }
      }
      out.push_back(std::move(d));
    }
  }
  std::sort(out.begin(), out.end(), [](const DatabaseInfo& a, const DatabaseInfo& b) { return a.name < b.name; });
  return out;
}

Result<std::vector<std::string>> ListCollectionNames(mongoutil::Client& client, const ContextPtr& ctx,
                                                     const std::string& database) {
  if (database.find('\0') != std::string::npos) return Fail(ErrorCode::kInvalidArgument, "invalid database name");
  auto bound = client.AcquireBound(ctx);
  if (!bound) return Fail(bound.error());
  std::unique_ptr<mongoc_database_t, decltype(&mongoc_database_destroy)> db(
      mongoc_client_get_database((*bound)->get(), database.c_str()), mongoc_database_destroy);
  bson_t opts = BSON_INITIALIZER;
  BSON_APPEND_BOOL(&opts, "nameOnly", true);
  bson_error_t err{};
  char** names = mongoc_database_get_collection_names_with_opts(db.get(), &opts, &err);
  bson_destroy(&opts);
  if (!names) return Fail(Error(ErrorCode::kUnknown, DriverText(client, **bound, err)));
  std::vector<std::string> out;
  for (char** p = names; *p; ++p) out.emplace_back(*p);
  bson_strfreev(names);
  std::sort(out.begin(), out.end());
  return out;
}

int64_t MillisSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

std::string ShellFind(std::string_view collection, std::string_view filter, std::string_view sort, int64_t skip,
                      int64_t limit) {
  std::string out = "db.getCollection(" + GoQuote(collection) + ").find(" + std::string(filter) + ")";
  if (!TrimUnicodeSpace(sort).empty()) out += ".sort(" + std::string(sort) + ")";
  if (skip > 0) out += ".skip(" + std::to_string(skip) + ")";
  if (limit > 0) out += ".limit(" + std::to_string(limit) + ")";
  return out;
}

Service::Service(connection::Manager& manager, connection::Service& connections, store::DB& db,
                 activity::Service* activity)
    : manager_(manager), connections_(connections), db_(db), activity_(activity) {}

void Service::RegisterRoutes(const http::Group& api, const http::Handler& guard) {
  const http::Group g = api.NewGroup("/connections/:id/mongo", {guard});
  g.GET("/databases", [this](http::Ctx& c) { ListDatabases(c); });
  g.GET("/collections", [this](http::Ctx& c) { ListCollections(c); });
  g.POST(
      "/find", [this](http::Ctx& c) { Find(c); }, http::body::kSQLText);
  g.POST(
      "/command", [this](http::Ctx& c) { Command(c); }, http::body::kSQLText);
}

void Service::Log(const http::Ctx& c, std::string_view action, int64_t id, std::string_view scope,
                  std::string_view target, std::string_view detail, bool success, std::string_view error) {
  if (activity_) activity_->LogFrom(c, kCategory, action, id, scope, target, detail, success, error);
}

std::optional<mongoutil::ClientPtr> Service::RequireClient(http::Ctx& c, int64_t id) {
  if (!route::RequireType(c, connection::GetConnectionType(db_, id), connection::kTypeMongo, codes::kMongoNotMongo)) {
    return std::nullopt;
  }
  if (auto client = connection::GetMongo(manager_, id)) return *client;
  auto cfg = connections_.LoadMongoConfig(id);
  if (!cfg) {
    response::Fail(c, codes::kMongoNotActive);
    return std::nullopt;
  }
  if (auto st = connections_.ConnectMongo(id, *cfg); !st) {
    response::Fail(c, codes::kMongoNotActive, response::Detail(mongoutil::ScrubSecrets(st.error().message(), *cfg)));
    return std::nullopt;
  }
  if (auto client = connection::GetMongo(manager_, id)) return *client;
  response::Fail(c, codes::kMongoNotActive);
  return std::nullopt;
}

void Service::ListDatabases(http::Ctx& c) {
  const auto id = ConnID(c);
  if (!id) return;
  const auto client = RequireClient(c, *id);
  if (!client) return;
  const ContextPtr ctx = Context::WithTimeout(c.Context(), kListTimeout);
  auto dbs = ListDatabaseInfos(**client, ctx);
  if (!dbs) {
    Log(c, "list_databases", *id, "", "", "listDatabases", false, dbs.error().message());
    response::Fail(c, codes::kMongoListDatabasesFailed, dbs.error(), response::Detail(dbs.error().message()));
    return;
  }
  Log(c, "list_databases", *id, "", "", "listDatabases", true, "");
  response::OK(c, *dbs);
}

void Service::ListCollections(http::Ctx& c) {
  const auto id = ConnID(c);
  if (!id) return;
  const std::string database(TrimUnicodeSpace(c.Query("database")));
  if (database.empty()) {
    response::Fail(c, codes::kMongoDatabaseRequired);
    return;
  }
  const auto client = RequireClient(c, *id);
  if (!client) return;
  const ContextPtr ctx = Context::WithTimeout(c.Context(), kListTimeout);
  auto names = ListCollectionNames(**client, ctx, database);
  if (!names) {
    Log(c, "list_collections", *id, database, "", "listCollections", false, names.error().message());
    response::Fail(c, codes::kMongoListCollectionsFailed, names.error(), response::Detail(names.error().message()));
    return;
  }
  Log(c, "list_collections", *id, database, "", "listCollections", true, "");
  response::OK(c, *names);
}

void Service::Find(http::Ctx& c) {
  const auto id = ConnID(c);
  if (!id) return;
  FindRequest req;
  if (!route::BindOrReject(c, req, FindSchema(), codes::kMongoInvalidRequest)) return;
  const std::string database(TrimUnicodeSpace(req.database));
  const std::string collection(TrimUnicodeSpace(req.collection));
  if (database.empty() || collection.empty()) {
    response::Fail(c, codes::kMongoDatabaseCollectionRequired);
    return;
  }
  const auto client = RequireClient(c, *id);
  if (!client) return;
  std::string filter(TrimUnicodeSpace(req.filter));
  if (filter.empty()) filter = "{}";
  const int64_t limit = req.limit <= 0 ? kDefaultFindLimit : req.limit;
  const int64_t skip = req.skip < 0 ? 0 : req.skip;
  const std::string sort(TrimUnicodeSpace(req.sort));
  const std::string shell = ShellFind(collection, filter, sort, skip, limit);

  Statement st;
  st.raw = shell;
  st.op = "find";
  st.collection = collection;
  st.args = {filter};
  st.limit = limit;
  st.has_limit = true;
  st.skip = skip;
  st.sort = sort;

  const ContextPtr ctx = Context::WithTimeout(c.Context(), kRunTimeout);
  auto r = ExecuteStatement(**client, ctx, database, st, i18n::FromRequest(c));
  if (!r) {
    Log(c, "find", *id, database, collection, shell, false, r.error().message());
    response::Fail(c, codes::kMongoFindFailed, [&](jsonout::Writer& w) {
      w.BeginObject();
      w.Field("detail", r.error().message());
      w.Field("command", shell);
      w.EndObject();
    });
    return;
  }
  Log(c, "find", *id, database, collection, shell, true, "");
  const auto& sel = std::get<SelectResult>(r->result);
  response::OKWith(c, [&](jsonout::Writer& w) {
    w.BeginObject();
    w.Field("columns", sel.columns);
    w.Field("rows", sel.rows);
    w.Field("rowCount", sel.row_count);
    w.Field("command", shell);
    w.EndObject();
  });
}

void Service::Command(http::Ctx& c) {
  const auto id = ConnID(c);
  if (!id) return;
  CommandRequest req;
  if (!route::BindOrReject(c, req, CommandSchema(), codes::kMongoInvalidRequest)) return;
  const std::string database(TrimUnicodeSpace(req.database));
  const std::string command(TrimUnicodeSpace(req.command));
  if (database.empty() || command.empty()) {
    response::Fail(c, codes::kMongoDatabaseCommandRequired);
    return;
  }
  const auto client = RequireClient(c, *id);
  if (!client) return;
  const ContextPtr ctx = Context::WithTimeout(c.Context(), kRunTimeout);
  const auto t0 = std::chrono::steady_clock::now();
  const i18n::Lang lang = i18n::FromRequest(c);
  ScriptOutcome out = ExecuteScript(**client, ctx, database, command, lang);
  const int64_t duration = MillisSince(t0);
  if (out.error) {
    Log(c, "command", *id, database, "", command, false, out.error->message());
    const std::string detail = i18n::LocalizeError(lang, *out.error);
    response::Fail(c, codes::kMongoQueryFailed, [&](jsonout::Writer& w) {
      w.BeginObject();
      w.Field("detail", detail);
      w.Field("results", out.results);
      w.Field("command", command);
      w.Field("duration", duration);
      w.EndObject();
    });
    return;
  }
  Log(c, "command", *id, database, "", command, true, "");
  response::OKWith(c, [&](jsonout::Writer& w) {
    w.BeginObject();
    w.Field("results", *out.results);
    w.Field("duration", duration);
    w.Field("statements", static_cast<int64_t>(out.results->size()));
    w.Field("command", command);
    w.EndObject();
  });
}

}  // namespace korvane::mongo
