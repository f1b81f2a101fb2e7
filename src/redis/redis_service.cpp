#include "redis/redis_service.hpp"

#include <charconv>
#include <chrono>
#include <map>

#include "activity/activity_service.hpp"
#include "base/strings.hpp"
#include "connection/client_connect.hpp"
#include "connection/connection_manager.hpp"
#include "connection/connection_service.hpp"
#include "connection/repository.hpp"
#include "http/bind.hpp"
#include "redis/command_text.hpp"
#include "redis/info.hpp"
#include "response/codes.hpp"
#include "response/response.hpp"
#include "route/route.hpp"

namespace korvane::redis {
namespace {

using namespace std::chrono_literals;

namespace codes = response::codes;

constexpr auto kShortDeadline = 15s;
constexpr auto kKeyDeadline = 30s;
constexpr auto kConsoleDeadline = 60s;

constexpr int64_t kDefaultCount = 100;
constexpr int64_t kMaxCount = 500;
constexpr int64_t kMaxListedDB = 15;

constexpr std::string_view kCategory = "redis";

int64_t QueryDB(const http::Ctx& c) { return ParseDecimalInt64(c.Query("db")).value_or(0); }

uint64_t QueryCursor(const http::Ctx& c) {
  const std::string_view s = c.Query("cursor");
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return 0;
  return v;
}

int64_t QueryCount(const http::Ctx& c) {
  const auto v = ParseDecimalInt64(c.Query("count"));
  if (!v || *v < 1 || *v > kMaxCount) return kDefaultCount;
  return *v;
}

std::string QueryPattern(const http::Ctx& c) {
  const auto v = c.QueryValue("pattern");
  return v ? std::string(*v) : std::string("*");
}

std::string DBScope(int64_t db) { return "db" + std::to_string(db); }

response::DataFn DetailCommand(std::string detail, std::string command) {
  return [detail = std::move(detail), command = std::move(command)](jsonout::Writer& w) {
    w.BeginObject();
    w.Field("detail", detail);
    w.Field("command", command);
    w.EndObject();
  };
}

response::DataFn CommandOnly(const std::string& command) {
  return [&command](jsonout::Writer& w) {
    w.BeginObject();
    w.Field("command", command);
    w.EndObject();
  };
}

// {"key", "command"}: the key a write left and the command it sent.
response::DataFn KeyCommand(const std::string& key, const std::string& command) {
  return [&key, &command](jsonout::Writer& w) {
    w.BeginObject();
    w.Field("key", key);
    w.Field("command", command);
    w.EndObject();
  };
}

// A reply as a step's outcome: only whether the server accepted it counts.
Status Sent(const Result<Reply>& r) {
  if (!r) return Fail(r.error());
  return {};
}

// The request's deadline, ended on every path so its timer goes at once.
class Deadline {
 public:
  Deadline(const http::Ctx& c, Context::Clock::duration d) : ctx_(Context::WithTimeout(c.Context(), d)) {}
  ~Deadline() { ctx_->Cancel(); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  const ContextPtr& ctx() const { return ctx_; }

 private:
  ContextPtr ctx_;
};

// SELECT db on a connection reserved for this request, which is closed
// afterwards (standalone, sentinel); a cluster answers SELECT itself.
Status SelectDB(const ContextPtr& ctx, Session& s, int64_t db) {
  if (db <= 0) return {};
  if (auto st = s.Reserve(ctx); !st) return st;
  auto r = s.Do(ctx, {"SELECT", std::to_string(db)});
  if (!r) return Fail(r.error());
  return {};
}

struct UpdateKeyRequest {
  std::string type;
  http::JsonValue value;
};
const http::Schema<UpdateKeyRequest>& UpdateKeySchema() {
  static const auto s = http::Schema<UpdateKeyRequest>("updateKeyRequest")
                            .Field("type", &UpdateKeyRequest::type)
                            .Field("value", &UpdateKeyRequest::value);
  return s;
}

struct ExpireRequest {
  int64_t ttl = 0;
};
const http::Schema<ExpireRequest>& ExpireSchema() {
  static const auto s = http::Schema<ExpireRequest>("expireRequest").Field("ttl", &ExpireRequest::ttl);
  return s;
}

struct RenameRequest {
  std::string new_key;
};
const http::Schema<RenameRequest>& RenameSchema() {
  static const auto s = http::Schema<RenameRequest>("renameRequest").Field("newKey", &RenameRequest::new_key);
  return s;
}

struct CommandRequest {
  std::string command;
  int64_t db = 0;
};
const http::Schema<CommandRequest>& CommandSchema() {
  static const auto s = http::Schema<CommandRequest>("commandRequest")
                            .Field("command", &CommandRequest::command, http::Required())
                            .Field("db", &CommandRequest::db);
  return s;
}

struct DatabaseInfo {
  int64_t index = 0;
  int64_t keys = 0;
};
void WriteJson(jsonout::Writer& w, const DatabaseInfo& d) {
  w.BeginObject();
  w.Field("index", d.index);
  w.Field("keys", d.keys);
  w.Field("name", DBScope(d.index));
  w.EndObject();
}

}  // namespace

void Service::RegisterRoutes(const http::Group& api, const http::Handler& guard) {
  auto g = api.NewGroup("/connections/:id/redis", {guard});
  g.GET("/info", [this](http::Ctx& c) { Info(c); });
  g.GET("/databases", [this](http::Ctx& c) { ListDatabases(c); });
  g.GET("/keys", [this](http::Ctx& c) { ListKeys(c); });
  g.GET("/key", [this](http::Ctx& c) { GetKey(c); });
  // A rewrite carries the whole value and a console line may hold one: the
  // limit for pasted text; the other bodies are small JSON.
  g.PUT(
      "/key", [this](http::Ctx& c) { UpdateKey(c); }, http::body::kSQLText);
  g.DELETE("/key", [this](http::Ctx& c) { DeleteKey(c); });
  g.POST("/key/expire", [this](http::Ctx& c) { ExpireKey(c); });
  g.POST("/key/rename", [this](http::Ctx& c) { RenameKey(c); });
  g.POST(
      "/command", [this](http::Ctx& c) { Command(c); }, http::body::kSQLText);
}

void Service::Log(const http::Ctx& c, std::string_view action, int64_t id, std::string_view scope,
                  std::string_view target, std::string_view command, const Error* err) {
  if (!activity_) return;
  activity_->LogFrom(c, kCategory, action, id, scope, target, command, err == nullptr,
                     err ? std::string_view(err->message()) : std::string_view());
}

void Service::Failed(http::Ctx& c, const response::Code& code, std::string_view action, int64_t id,
                     std::string_view scope, std::string_view target, std::string_view command, const Error& err) {
  Log(c, action, id, scope, target, command, &err);
  response::Fail(c, code, DetailCommand(err.message(), std::string(command)));
}

std::optional<redisutil::ClientPtr> Service::RequireRedis(http::Ctx& c, int64_t id) {
  if (!route::RequireType(c, connection::GetConnectionType(db_, id), connection::kTypeRedis, codes::kRedisNotRedis)) {
    return std::nullopt;
  }
  if (auto client = manager_.GetRedis(id)) return *client;
  auto cfg = conn_svc_.LoadRedisConfig(id);
  if (!cfg) {
    response::Fail(c, codes::kRedisNotActive);
    return std::nullopt;
  }
  if (auto st = connection::ConnectRedis(manager_, id, *cfg); !st) {
    response::Fail(c, codes::kRedisNotActive, response::Detail(st.error().message()));
    return std::nullopt;
  }
  if (auto client = manager_.GetRedis(id)) return *client;
  response::Fail(c, codes::kRedisNotActive);
  return std::nullopt;
}

std::optional<Service::Target> Service::RequireClient(http::Ctx& c) {
  const auto id = route::ConnectionID(c, codes::kInvalidID, route::IDSyntax::kScan);
  if (!id) return std::nullopt;
  auto client = RequireRedis(c, *id);
  if (!client) return std::nullopt;
  return Target{*id, std::move(*client)};
}

std::optional<Service::KeyTarget> Service::RequireKey(http::Ctx& c) {
  auto t = RequireClient(c);
  if (!t) return std::nullopt;
  std::string key(c.Query("key"));
  if (key.empty()) {
    response::Fail(c, codes::kRedisKeyRequired);
    return std::nullopt;
  }
  const int64_t db = QueryDB(c);
  return KeyTarget{t->id, std::move(t->client), std::move(key), db, DBScope(db)};
}

bool Service::RunOnKey(http::Ctx& c, const KeyTarget& k, std::string_view action, std::string_view command,
                       Context::Clock::duration deadline, const response::Code& failed, const KeyStep& step) {
  Deadline dl(c, deadline);
  Session s(k.client);
  if (auto st = SelectDB(dl.ctx(), s, k.db); !st) {
    Failed(c, codes::kRedisSelectFailed, action, k.id, k.scope, k.key, command, st.error());
    return false;
  }
  if (auto st = step(dl.ctx(), s); !st) {
    Failed(c, failed, action, k.id, k.scope, k.key, command, st.error());
    return false;
  }
  return true;
}

void Service::Info(http::Ctx& c) {
  auto t = RequireClient(c);
  if (!t) return;
  const std::string command = CmdInfo("server");
  Deadline dl(c, kShortDeadline);
  auto r = t->client->Do(dl.ctx(), {"INFO", "server", "memory", "keyspace"});
  if (!r) {
    return Failed(c, codes::kRedisInfoFailed, "info", t->id, "", "", command, r.error());
  }
  Log(c, "info", t->id, "", "", command, nullptr);
  const std::string version = ParseInfoField(r->str, "redis_version");
  response::OKWith(c, [&](jsonout::Writer& w) {
    w.BeginObject();
    w.Field("version", version);
    w.Field("info", r->str);
    w.Field("command", command);
    w.EndObject();
  });
}

void Service::ListDatabases(http::Ctx& c) {
  auto t = RequireClient(c);
  if (!t) return;
  const redisutil::ClientPtr& client = t->client;
  const std::string command = CmdInfo("keyspace");
  Deadline dl(c, kShortDeadline);
  // A cluster's keys are spread over its masters: their counts add up.
  std::map<int64_t, int64_t> counts;
  Status st;
  if (client->Kind() == "cluster") {
    auto masters = client->Masters(dl.ctx());
    if (!masters) st = Fail(masters.error());
    for (size_t i = 0; st && masters && i < masters->size(); ++i) {
      auto node = client->Node(dl.ctx(), (*masters)[i]);
      auto r = node ? (*node)->Do(dl.ctx(), {"INFO", "keyspace"}) : Result<Reply>(Fail(node.error()));
      if (!r) {
        st = Fail(r.error());
        break;
      }
      for (const auto& [db, n] : ParseKeyspace(r->str)) counts[db] += n;
    }
  } else {
    auto r = client->Do(dl.ctx(), {"INFO", "keyspace"});
    if (r) {
      counts = ParseKeyspace(r->str);
    } else {
      st = Fail(r.error());
    }
  }
  if (!st) {
    return Failed(c, codes::kRedisListDatabasesFailed, "list_databases", t->id, "", "", command, st.error());
  }
  Log(c, "list_databases", t->id, "", "", command, nullptr);
  std::vector<DatabaseInfo> out;
  for (int64_t i = 0; i <= kMaxListedDB; ++i) {
    auto it = counts.find(i);
    const int64_t n = it == counts.end() ? 0 : it->second;
    if (i == 0 || n > 0) out.push_back(DatabaseInfo{i, n});
  }
  response::OK(c, out);
}

void Service::ListKeys(http::Ctx& c) {
  auto t = RequireClient(c);
  if (!t) return;
  const int64_t db = QueryDB(c);
  const std::string pattern = QueryPattern(c);
  const uint64_t cursor = QueryCursor(c);
  const int64_t count = QueryCount(c);
  const std::string command = CmdScan(db, pattern, cursor, count);
  const std::string scope = DBScope(db);
  Deadline dl(c, kKeyDeadline);
  Session s(t->client);
  if (auto st = SelectDB(dl.ctx(), s, db); !st) {
    return Failed(c, codes::kRedisSelectFailed, "list_keys", t->id, scope, pattern, command, st.error());
  }
  auto page = ScanKeys(dl.ctx(), s, cursor, pattern, count);
  if (!page) {
    return Failed(c, codes::kRedisScanFailed, "list_keys", t->id, scope, pattern, command, page.error());
  }
  const std::vector<KeySummary> keys = Summaries(dl.ctx(), s, *page);
  Log(c, "list_keys", t->id, scope, pattern, command, nullptr);
  response::OKWith(c, [&](jsonout::Writer& w) {
    w.BeginObject();
    w.Field("keys", keys);
    w.Field("cursor", page->cursor);
    w.Field("command", command);
    w.EndObject();
  });
}

void Service::GetKey(http::Ctx& c) {
  auto k = RequireKey(c);
  if (!k) return;
  Deadline dl(c, kKeyDeadline);
  Session s(k->client);
  if (auto st = SelectDB(dl.ctx(), s, k->db); !st) {
    return response::Fail(c, codes::kRedisSelectFailed, response::Detail(st.error().message()));
  }
  auto d = ReadKey(dl.ctx(), s, k->key);
  if (!d) {
    const std::string command = CmdGetKey(k->db, k->key);
    return Failed(c, codes::kRedisReadFailed, "get_key", k->id, k->scope, k->key, command, d.error());
  }
  d->command = CmdReadKey(k->db, k->key, d->type);
  Log(c, "get_key", k->id, k->scope, k->key, d->command, nullptr);
  response::OK(c, *d);
}

void Service::UpdateKey(http::Ctx& c) {
  auto k = RequireKey(c);
  if (!k) return;
  UpdateKeyRequest req;
  if (!route::BindOrReject(c, req, UpdateKeySchema(), codes::kRedisInvalidRequest)) return;
  const std::string command = CmdSetKey(k->db, k->key);
  const auto write = [&](const ContextPtr& ctx, Session& s) { return WriteKey(ctx, s, k->key, req.type, req.value); };
  if (!RunOnKey(c, *k, "update_key", command, kKeyDeadline, codes::kRedisUpdateFailed, write)) return;
  Log(c, "update_key", k->id, k->scope, k->key, command, nullptr);
  response::OKWith(c, KeyCommand(k->key, command));
}

void Service::DeleteKey(http::Ctx& c) {
  auto k = RequireKey(c);
  if (!k) return;
  const std::string command = CmdDelKey(k->db, k->key);
  const auto del = [&](const ContextPtr& ctx, Session& s) { return Sent(s.Do(ctx, {"DEL", k->key})); };
  if (!RunOnKey(c, *k, "delete_key", command, kShortDeadline, codes::kRedisDeleteFailed, del)) return;
  Log(c, "delete_key", k->id, k->scope, k->key, command, nullptr);
  response::OKWith(c, CommandOnly(command));
}

void Service::ExpireKey(http::Ctx& c) {
  auto k = RequireKey(c);
  if (!k) return;
  ExpireRequest req;
  if (!route::BindOrReject(c, req, ExpireSchema(), codes::kRedisInvalidRequest)) return;
  const std::string command = CmdExpireKey(k->db, k->key, req.ttl);
  // A positive time to live sets it; anything else removes it.
  const bool expire = req.ttl > 0;
  const auto set = [&](const ContextPtr& ctx, Session& s) {
    return Sent(expire ? s.Do(ctx, {"EXPIRE", k->key, std::to_string(req.ttl)}) : s.Do(ctx, {"PERSIST", k->key}));
  };
  const response::Code& failed = expire ? codes::kRedisExpireFailed : codes::kRedisPersistFailed;
  if (!RunOnKey(c, *k, "expire_key", command, kShortDeadline, failed, set)) return;
  Log(c, "expire_key", k->id, k->scope, k->key, command, nullptr);
  response::OKWith(c, CommandOnly(command));
}

void Service::RenameKey(http::Ctx& c) {
  auto k = RequireKey(c);
  if (!k) return;
  RenameRequest req;
  if (!route::BindOrReject(c, req, RenameSchema(), codes::kRedisInvalidRequest)) return;
  if (TrimUnicodeSpace(req.new_key).empty()) {
    return response::Fail(c, codes::kRedisInvalidRequest);
  }
  const std::string command = CmdRenameKey(k->db, k->key, req.new_key);
  const auto rename = [&](const ContextPtr& ctx, Session& s) {
    return Sent(s.Do(ctx, {"RENAME", k->key, req.new_key}));
  };
  if (!RunOnKey(c, *k, "rename_key", command, kShortDeadline, codes::kRedisRenameFailed, rename)) return;
  Log(c, "rename_key", k->id, k->scope, req.new_key, command, nullptr);
  response::OKWith(c, KeyCommand(req.new_key, command));
}

void Service::Command(http::Ctx& c) {
  auto t = RequireClient(c);
  if (!t) return;
  CommandRequest req;
  if (!route::BindOrReject(c, req, CommandSchema(), codes::kRedisInvalidRequest)) return;
  const std::string_view line = TrimUnicodeSpace(req.command);
  if (line.empty()) return response::Fail(c, codes::kRedisCommandRequired);
  const std::vector<std::string> args = SplitCommand(line);
  if (IsBlockedCommand(args)) return response::Fail(c, codes::kRedisCommandBlocked);
  // Passwords in the line never reach the reply or the activity log.
  const std::string command = CmdCustomMasked(req.db, line, args);
  const std::string scope = DBScope(req.db);
  Deadline dl(c, kConsoleDeadline);
  Session s(t->client);
  // The console may leave its connection in any state (MULTI, SUBSCRIBE,
  // CLIENT ..., HELLO 3): it runs on a connection of its own that is closed
  // afterwards. A cluster's connections are closed by its client when a
  // command changes their state.
  if (auto st = s.Reserve(dl.ctx()); !st) {
    return Failed(c, codes::kRedisCommandFailed, "command", t->id, scope, "", command, st.error());
  }
  s.Discard();
  if (auto st = SelectDB(dl.ctx(), s, req.db); !st) {
    return Failed(c, codes::kRedisSelectFailed, "command", t->id, scope, "", command, st.error());
  }
  if (args.empty()) return response::Fail(c, codes::kRedisInvalidCommand);
  auto r = s.DoRaw(dl.ctx(), args);
  if (r && r->IsError()) r = Fail(redisutil::ServerError(*r));
  if (!r) {
    return Failed(c, codes::kRedisCommandFailed, "command", t->id, scope, "", command, r.error());
  }
  Log(c, "command", t->id, scope, "", command, nullptr);
  const std::string result = NormalizeResult(*r);
  response::OKWith(c, [&](jsonout::Writer& w) {
    w.BeginObject();
    w.Key("result");
    w.RawJson(result);
    w.Field("command", command);
    w.EndObject();
  });
}

}  // namespace korvane::redis
