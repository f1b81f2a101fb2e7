#pragma once

// The MongoDB browser's HTTP side: databases, collections, the form find
// and script runs under /connections/:id/mongo. A saved connection is
// connected on first use. Built once by the server wiring; holds no state.

#include <chrono>
#include <cstdint>
#include <optional>

#include "http/router.hpp"
#include "mongoutil/client.hpp"
#include "store/store.hpp"

namespace korvane::activity {
class Service;
}
namespace korvane::connection {
class Manager;
class Service;
}  // namespace korvane::connection

namespace korvane::mongo {

inline constexpr auto kListTimeout = std::chrono::seconds(20);
inline constexpr auto kRunTimeout = std::chrono::seconds(60);

class Service {
 public:
  /// Every reference must outlive the service; `activity` may be null.
  Service(connection::Manager& manager, connection::Service& connections, store::DB& db, activity::Service* activity);

  /// The group /connections/:id/mongo on `api`, behind `guard`.
  void RegisterRoutes(const http::Group& api, const http::Handler& guard);

  /// GET /databases
  void ListDatabases(http::Ctx& c);
  /// GET /collections?database=
  void ListCollections(http::Ctx& c);
  /// POST /find
  void Find(http::Ctx& c);
  /// POST /command
  void Command(http::Ctx& c);

 private:
  /// The connection's client, connecting it on first use; writes the error
  /// reply itself when there is none.
  std::optional<mongoutil::ClientPtr> RequireClient(http::Ctx& c, int64_t id);
  void Log(const http::Ctx& c, std::string_view action, int64_t id, std::string_view scope, std::string_view target,
           std::string_view detail, bool success, std::string_view error);

  connection::Manager& manager_;
  connection::Service& connections_;
  store::DB& db_;
  activity::Service* activity_;
};

/// The shell text of a form find: db.getCollection("c").find(filter), then
/// .sort(...), .skip(n) and .limit(n) as given.
[[nodiscard]] std::string ShellFind(std::string_view collection, std::string_view filter, std::string_view sort,
                                    int64_t skip, int64_t limit);

}  // namespace korvane::mongo
