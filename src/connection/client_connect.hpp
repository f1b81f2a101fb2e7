#pragma once

// Connects of Redis and MongoDB clients into the pool registry: the
// registry's connect protocol over the Redis and MongoDB adapters, and the
// lookups of their installed clients.

#include <cstdint>
#include <functional>
#include <memory>

#include "base/error.hpp"
#include "connection/connection_manager.hpp"
#include "mongoutil/client.hpp"
#include "mongoutil/config.hpp"
#include "redisutil/client.hpp"
#include "redisutil/config.hpp"

namespace korvane::connection {

/// Opens the Redis client, PINGs it (10 s) and installs it under `id`;
/// the adapter's error, or "connection superseded".
[[nodiscard]] korvane::Status ConnectRedis(Manager& m, int64_t id, const redisutil::Config& cfg);

/// Called once a MongoDB client is installed (the Firestore token refresh start).
using MongoInstalled = std::function<void(const std::shared_ptr<Entry>&, const mongoutil::Config&)>;
/// Opens the MongoDB client, pings it (10 s) and installs it under `id`;
/// errors never carry the password. `on_installed` runs after the install.
[[nodiscard]] korvane::Status ConnectMongo(Manager& m, int64_t id, const mongoutil::Config& cfg,
                                           const MongoInstalled& on_installed = {});

/// The installed Redis client of `id`, or "connection not active".
[[nodiscard]] Result<redisutil::ClientPtr> GetRedis(const Manager& m, int64_t id);
/// The installed MongoDB client of `id`, or "connection not active".
[[nodiscard]] Result<mongoutil::ClientPtr> GetMongo(const Manager& m, int64_t id);

}  // namespace korvane::connection
