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
#include "route/route.hpp"
#include "sqldb/sqldb.hpp"
#include "store/store.hpp"

namespace korvane::query {

/// The open SQL pool of a saved connection (the pool registry's GetDB).
using PoolLookup = route::PoolLookup;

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
