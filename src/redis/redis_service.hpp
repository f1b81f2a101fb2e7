#pragma once

// The Redis browser API (/connections/:id/redis): server information,
// databases with key counts, key pages, reading, rewriting, deleting,
// expiring and renaming one key, and the console. A saved connection is
// connected on its first use; every outcome that reached the server is
// written to the activity log with the command text it sent.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/ctx.hpp"
#include "http/router.hpp"
#include "redis/keys.hpp"
#include "redisutil/client.hpp"
#include "response/codes.hpp"

namespace korvane::activity {
class Service;
}
namespace korvane::connection {
class Manager;
class Service;
}  // namespace korvane::connection
namespace korvane::store {
class DB;
}

namespace korvane::redis {

class Service {
 public:
  /// `activity` may be null: nothing is logged then.
  Service(connection::Manager& manager, connection::Service& conn_svc, store::DB& db, activity::Service* activity)
      : manager_(manager), conn_svc_(conn_svc), db_(db), activity_(activity) {}
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  /// Attaches the routes under "/connections/:id/redis" of `api`, each behind `guard`.
  void RegisterRoutes(const http::Group& api, const http::Handler& guard);

  void Info(http::Ctx& c);
  void ListDatabases(http::Ctx& c);
  void ListKeys(http::Ctx& c);
  void GetKey(http::Ctx& c);
  void UpdateKey(http::Ctx& c);
  void DeleteKey(http::Ctx& c);
  void ExpireKey(http::Ctx& c);
  void RenameKey(http::Ctx& c);
  void Command(http::Ctx& c);

 private:
  // The connection a request names and its live client.
  struct Target {
    int64_t id = 0;
    redisutil::ClientPtr client;
  };
  // A key route's connection, key and database (with its activity scope).
  struct KeyTarget {
    int64_t id = 0;
    redisutil::ClientPtr client;
    std::string key;
    int64_t db = 0;
    std::string scope;
  };
  // One key route's own step on a session in the key's database.
  using KeyStep = std::function<Status(const ContextPtr&, Session&)>;

  // The live client of a saved Redis connection, connecting it on first
  // use; nullopt once the failure reply is written.
  std::optional<redisutil::ClientPtr> RequireRedis(http::Ctx& c, int64_t id);
  // The path's connection id and its client; nullopt once the failure reply is written.
  std::optional<Target> RequireClient(http::Ctx& c);
  // RequireClient and the "key" query value, refused when empty.
  std::optional<KeyTarget> RequireKey(http::Ctx& c);
  // Selects the key's database and runs `step` within `deadline`. A failed
  // SELECT answers kRedisSelectFailed, a failed step `failed`, both logged
  // as `action` with `command`. True when both succeeded: the caller logs
  // and answers.
  bool RunOnKey(http::Ctx& c, const KeyTarget& k, std::string_view action, std::string_view command,
                Context::Clock::duration deadline, const response::Code& failed, const KeyStep& step);
  void Log(const http::Ctx& c, std::string_view action, int64_t id, std::string_view scope, std::string_view target,
           std::string_view command, const Error* err);
  // Logs the failed step and answers `code` with the error and the command.
  void Failed(http::Ctx& c, const response::Code& code, std::string_view action, int64_t id, std::string_view scope,
              std::string_view target, std::string_view command, const Error& err);

  connection::Manager& manager_;
  connection::Service& conn_svc_;
  store::DB& db_;
  activity::Service* activity_;
};

}  // namespace korvane::redis
