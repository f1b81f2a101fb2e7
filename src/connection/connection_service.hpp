#pragma once

// The connections API (/api/v1/connections): list, create, update,
// duplicate and delete saved connections; test, connect and disconnect them;
// the Firestore access token of the host's command-line tool. Also the
// loaders other services use to open a saved connection's client.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "activity/activity_service.hpp"
#include "config/config.hpp"
#include "connection/client_connect.hpp"
#include "connection/connection_manager.hpp"
#include "connection/firestore_refresh.hpp"
#include "connection/repository.hpp"
#include "connection/settings.hpp"
#include "http/ctx.hpp"
#include "http/router.hpp"
#include "store/store.hpp"

namespace korvane::connection {

/// Writes 400, 10020 "invalid id" and answers nullopt unless the path's
/// `:id` is a positive base-10 integer.
std::optional<int64_t> ParseID(http::Ctx& c);

class Service {
 public:
  /// Installs the service's Firestore token saver into `manager`.
  Service(store::DB& db, const config::Config& cfg, Manager& manager, activity::Service& activity);
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  /// Creates /connections on `api` with `guard` first in every route.
  void RegisterRoutes(const http::Group& api, const http::Handler& guard);

  void List(http::Ctx& c);
  void Create(http::Ctx& c);
  void Update(http::Ctx& c);
  void Delete(http::Ctx& c);
  void Duplicate(http::Ctx& c);
  void TestPayload(http::Ctx& c);
  void Test(http::Ctx& c);
  void Connect(http::Ctx& c);
  void Disconnect(http::Ctx& c);
  void FirestoreAccessToken(http::Ctx& c);

  /// MySQL settings of a saved connection with its secrets (transfer service).
  [[nodiscard]] Result<mysqlutil::ConnConfig> LoadConnConfig(int64_t id) const;
  /// Redis settings of a saved "redis" connection; a non-empty
  /// `override_pass` replaces the stored password.
  [[nodiscard]] Result<redisutil::Config> LoadRedisConfig(int64_t id, std::string_view override_pass = {}) const;
  /// MongoDB settings of a saved connection ("not a mongodb connection").
  [[nodiscard]] Result<mongoutil::Config> LoadMongoConfig(int64_t id, std::string_view override_pass = {}) const;
  /// Connects a MongoDB client into the registry with the Firestore token
  /// refresh started for it (the MongoDB browser's first-use connect).
  [[nodiscard]] korvane::Status ConnectMongo(int64_t id, const mongoutil::Config& cfg);

  /// Seals a refreshed Firestore token into the row while it uses the
  /// "accessToken" method; no such row is no error.
  [[nodiscard]] korvane::Status SaveFirestoreToken(int64_t id, const std::string& token);

  /// How often connected Firestore connections renew their token (50 min).
  void SetFirestoreRefreshIntervalForTest(std::chrono::milliseconds d) { refresher_.SetIntervalForTest(d); }
  FirestoreRefresher& RefresherForTest() { return refresher_; }

  store::DB& db() const { return db_; }
  Manager& manager() const { return manager_; }

 private:
  Secrets secrets() const { return Secrets{cfg_.secret_key}; }

  store::DB& db_;
  const config::Config& cfg_;
  Manager& manager_;
  activity::Service& activity_;
  // Its destructor joins the refresh threads, which use manager_.
  FirestoreRefresher refresher_;
};

}  // namespace korvane::connection
