#pragma once

// HTTP handlers of the SQL console's query history and of the editor's
// completion lists. The console's Service registers them with its own routes
// (RegisterHistoryRoutes on the API group, RegisterCompletionRoutes on the
// "/connections/:id" group); the logic lives in history.hpp and completion.hpp.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "http/router.hpp"
#include "sqldb/sqldb.hpp"
#include "store/store.hpp"

namespace korvane::query {

/// The open SQL pool of a saved connection (the pool registry's GetDB):
/// an error when the connection is not connected.
using PoolLookup = std::function<Result<sqldb::PoolPtr>(int64_t connection_id)>;

/// Error codes of these routes (the shared ones live in response.hpp).
inline constexpr int kCodeInvalidHistoryID = 10420;
inline constexpr int kCodeConnNotActive = 10403;
inline constexpr int kCodeDatabaseRequired = 10410;
inline constexpr int kCodeListTablesFailed = 10411;
inline constexpr int kCodeListColumnsFailed = 10412;

/// The ":id" path parameter as a saved connection id (decimal, above 0), or
/// nothing after answering 400 "invalid connection id".
[[nodiscard]] std::optional<int64_t> ConnectionID(http::Ctx& c);
/// The connection's open pool, or nothing after answering 400 "connection not active".
[[nodiscard]] std::optional<sqldb::PoolPtr> OpenPool(http::Ctx& c, const PoolLookup& pools, int64_t id);

class HistoryService {
 public:
  /// Both references must outlive the service.
  HistoryService(store::DB& db, PoolLookup pools);

  /// GET /query/history?search=&limit=&cursor=
  void ListHistory(http::Ctx& c);
  /// DELETE /query/history/:hid
  void DeleteHistoryItem(http::Ctx& c);
  /// DELETE /query/history
  void ClearHistory(http::Ctx& c);
  /// GET /connections/:id/metadata/tables?database=
  void ListTablesForComplete(http::Ctx& c);
  /// GET /connections/:id/metadata/columns?database=&table=&rich=
  void ListColumnsForComplete(http::Ctx& c);

  /// The three history routes on `api` (the /api/v1 group), each behind `guard`.
  void RegisterHistoryRoutes(const http::Group& api, const http::Handler& guard);
  /// The two completion routes on `conn` (the guarded "/connections/:id" group).
  void RegisterCompletionRoutes(const http::Group& conn);

 private:
  store::DB& db_;
  PoolLookup pools_;
};

}  // namespace korvane::query
