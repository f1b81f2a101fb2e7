#pragma once

// The pool registry: the one open client of every connected saved
// connection, keyed by the saved connection's id, with its status. Handles
// are shared: a client handed out stays valid for the request that holds it
// even when its entry is replaced, disconnected or closed at shutdown; such
// a request then gets the client's own "closed" errors, never a crash.
// No network or file work ever happens under the registry's lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "connection/connection_type.hpp"
#include "mongoutil/client.hpp"
#include "mysqlutil/mysqlutil.hpp"
#include "redisutil/client.hpp"
#include "sqldb/sqldb.hpp"
#include "sqliteutil/sqliteutil.hpp"

namespace korvane::connection {

inline constexpr std::string_view kStatusConnecting = "Connecting";
inline constexpr std::string_view kStatusConnected = "Connected";
inline constexpr std::string_view kStatusError = "Error";
inline constexpr std::string_view kStatusDisconnected = "Disconnected";

/// "connection not active" (catalogue key "conn.not_active").
Error NotActiveError();
/// "connection superseded".
Error SupersededError();

/// What an adapter's Open gave: one client and what must be closed with it.
struct Installed {
  /// The SQL pool of a MySQL or SQLite entry.
  sqldb::PoolPtr sql;
  /// The client of a Redis entry.
  redisutil::ClientPtr redis;
  /// The client of a MongoDB entry.
  mongoutil::ClientPtr mongo;
  /// Closes (Redis) or disconnects (MongoDB, within 5 s) `client`.
  std::function<void()> close_client;
  /// Closes what the client depends on (tunnel); may be empty.
  std::function<void()> cleanup;
};

/// One id's entry. Fields are guarded by the registry's lock.
struct Entry {
  Type type = Type::kMySQL;
  Installed installed;
  std::string status;
  std::string err;
  /// Generation of the entry's token refresh (advanced when the entry leaves).
  uint64_t refresh_gen = 0;
  /// Stops the entry's running token refresh; empty when none runs.
  std::function<void()> refresh_stop;
};

class Manager {
 public:
  Manager() = default;
  ~Manager() { CloseAll(); }
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  /// The entry's status; "Disconnected" when the id has none.
  std::string StatusOf(int64_t id) const;
  /// The error text of the failed attempt while the status is "Error".
  std::string ErrorOf(int64_t id) const;
  /// Removes and closes the id's entry (nothing when there is none).
  void Disconnect(int64_t id);
  /// Removes and closes every entry (shutdown); later connects work again.
  void CloseAll();

  /// The installed SQL pool, or NotActiveError(). Never connects.
  [[nodiscard]] Result<sqldb::PoolPtr> GetDB(int64_t id) const;
  /// The entry's type name in any status; "" without entry.
  std::string PoolType(int64_t id) const;
  std::string GetDBType(int64_t id) const { return PoolType(id); }
  /// The entry's type in any status; nullopt without entry.
  std::optional<Type> TypeOf(int64_t id) const;
  /// The installed client of a connected Redis entry, or NotActiveError(). Never connects.
  [[nodiscard]] Result<redisutil::ClientPtr> GetRedis(int64_t id) const;
  /// The installed client of a connected MongoDB entry, or NotActiveError(). Never connects.
  [[nodiscard]] Result<mongoutil::ClientPtr> GetMongo(int64_t id) const;

  /// Connects through the MySQL adapter (Open with no options, Ping).
  [[nodiscard]] korvane::Status ConnectMySQL(int64_t id, const mysqlutil::ConnConfig& cfg);
  /// Connects through the SQLite adapter.
  [[nodiscard]] korvane::Status ConnectSQLite(int64_t id, const sqliteutil::ConnConfig& cfg);

  /// The connect protocol for any adapter: a placeholder entry "Connecting"
  /// replaces (and closes) the id's entry; `open` then `ping` run outside
  /// the lock; the client is installed only if the placeholder is still the
  /// id's entry, else it is closed and the result is "connection superseded".
  /// A failed open or ping leaves the entry in "Error" with its text.
  /// `after_install` (optional) runs once installed, outside the lock.
  [[nodiscard]] korvane::Status Connect(int64_t id, Type type, const std::function<Result<Installed>()>& open,
                                        const std::function<korvane::Status(const Installed&)>& ping,
                                        const std::function<void(const std::shared_ptr<Entry>&)>& after_install = {});

  /// Stores refreshed Firestore tokens (connection id, token).
  using TokenSaver = std::function<korvane::Status(int64_t, const std::string&)>;
  void SetFirestoreTokenStore(TokenSaver saver);
  TokenSaver FirestoreTokenStore() const;

  /// Runs `fn` on the id's current entry under the write lock (field
  /// updates only: no network, no blocking). False when there is no entry
  /// or `expected` is given and is not the current one.
  bool UpdateEntry(int64_t id, const std::shared_ptr<Entry>& expected, const std::function<void(Entry&)>& fn);

  /// Closes what an entry holds, in order: refresh task, SQL pool, Redis
  /// client, then the clean-up (else the MongoDB client). Errors ignored.
  static void CloseEntry(const std::shared_ptr<Entry>& e);
  /// Closes an Installed that never made it into an entry.
  static void CloseInstalled(Type type, Installed& inst);

 private:
  std::shared_ptr<Entry> BeginConnect(int64_t id, Type type);
  // The id's entry when it is connected and of `type`; null otherwise. Call under mu_.
  const Entry* ConnectedEntry(int64_t id, Type type) const;
  bool FinishConnect(int64_t id, const std::shared_ptr<Entry>& placeholder, Installed& inst);
  void SetErrorIfCurrent(int64_t id, const std::shared_ptr<Entry>& placeholder, const std::string& msg);

  mutable std::shared_mutex mu_;
  std::unordered_map<int64_t, std::shared_ptr<Entry>> pools_;
  TokenSaver save_firestore_token_;
};

}  // namespace korvane::connection
