#pragma once

// The SQL console's HTTP service: runs (with cancel), result exports, and the
// history and completion routes of history_service.hpp. Built once by the
// server wiring and shared by all requests.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "http/router.hpp"
#include "query/history_service.hpp"
#include "sqldb/sqldb.hpp"
#include "store/store.hpp"

namespace korvane::activity {
class Service;
}

namespace korvane::query {

/// Error codes of the console routes.
inline constexpr int kCodeInvalidRequest = 10400;
inline constexpr int kCodeSQLRequired = 10401;
inline constexpr int kCodeUseDatabaseFailed = 10404;
inline constexpr int kCodeQueryFailed = 10405;
inline constexpr int kCodeExportNotSelect = 10420;

/// Bound of a whole export, rows included.
inline constexpr auto kExportTimeout = std::chrono::minutes(15);
/// Bound of the server-side kill of a cancelled MySQL statement.
inline constexpr auto kKillTimeout = std::chrono::seconds(5);

class Service {
 public:
  /// `db` must outlive the service; `activity` may be null (nothing logged).
  Service(PoolLookup pools, store::DB& db, activity::Service* activity);
  ~Service();

  /// The console's routes in their order: on a "/connections/:id" group of
  /// `api` behind `guard`: export, cancel, run, then the completion lists;
  /// then the history routes on `api`, each behind `guard`.
  void RegisterRoutes(const http::Group& api, const http::Handler& guard);

  /// POST /connections/:id/query
  void Execute(http::Ctx& c);
  /// POST /connections/:id/query/cancel
  void CancelQuery(http::Ctx& c);
  /// POST /connections/:id/query/export
  void Export(http::Ctx& c);

  HistoryService& history() { return history_; }
  /// Runs registered for cancel right now (tests).
  size_t RunningCount() const;

 private:
  struct ActiveQuery {
    int64_t conn_id = 0;
    uint64_t mysql_pid = 0;
    ContextPtr ctx;      ///< the run's deadline context (Cancel() ends it)
    uint64_t token = 0;  ///< which run owns the entry
  };
  class Registration;

  void Record(const http::Ctx& c, int64_t conn_id, std::string_view database, std::string_view sql, int64_t duration_ms,
              bool success, std::string_view error);
  void LogExport(const http::Ctx& c, int64_t conn_id, std::string_view database, std::string_view sql, bool success,
                 std::string_view error);
  /// KILL QUERY `pid` on another connection of the saved connection's pool,
  /// on a detached thread under its own deadline.
  void KillMySQLQuery(int64_t conn_id, uint64_t pid);

  PoolLookup pools_;
  store::DB& db_;
  activity::Service* activity_;
  HistoryService history_;

  mutable std::mutex mu_;
  std::map<std::string, ActiveQuery, std::less<>> running_;
  uint64_t next_token_ = 0;
};

}  // namespace korvane::query
