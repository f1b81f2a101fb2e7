#pragma once

// The database level of a SQL connection over HTTP: list, create, alter and
// drop MySQL databases, their character sets, the server version, and SQL
// dumps (export and import). Only pools already open in the registry are
// used; nothing is stored except activity entries.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "http/router.hpp"
#include "response/codes.hpp"
#include "sqldb/sqldb.hpp"

namespace korvane::activity {
class Service;
}

namespace korvane::database {

/// The largest dump upload: read as it arrives (or spooled to a temporary
/// file), so a dump of a few million rows restores without memory to match.
inline constexpr uint64_t kImportUploadMaxBytes = uint64_t{4} << 30;

/// The pool registry as this service uses it.
struct PoolAccess {
  /// The open SQL pool of a saved connection; an error when not connected.
  std::function<Result<sqldb::PoolPtr>(int64_t id)> get_db;
  /// The registry entry's type in any status ("sqlite", "mysql"), "" without one.
  std::function<std::string(int64_t id)> db_type;
};

class Service {
 public:
  /// `activity` may be null (nothing is logged).
  Service(PoolAccess pools, activity::Service* activity);

  /// The group "/connections/:id" on `api` behind `guard`, with its nine routes.
  void RegisterRoutes(const http::Group& api, const http::Handler& guard);

  void ListDatabases(http::Ctx& c);
  void CreateDatabase(http::Ctx& c);
  void GetDatabaseInfo(http::Ctx& c);
  void UpdateDatabase(http::Ctx& c);
  void DeleteDatabase(http::Ctx& c);
  void ListCharsets(http::Ctx& c);
  void ServerInfo(http::Ctx& c);
  /// POST /databases/:db/export-sql: the dump, streamed.
  void ExportSQL(http::Ctx& c);
  /// POST /databases/:db/import-sql: a script uploaded or posted as JSON.
  void ImportSQL(http::Ctx& c);

 private:
  // The answered-or-value steps every handler starts with.
  [[nodiscard]] std::optional<int64_t> ConnID(http::Ctx& c);
  [[nodiscard]] bool RefuseSQLite(http::Ctx& c, int64_t id, const response::Code& refusal);
  [[nodiscard]] std::optional<sqldb::PoolPtr> Pool(http::Ctx& c, int64_t id, std::string_view log_action = {},
                                                   std::string_view scope = {}, std::string_view detail = {});
  void LogAct(const http::Ctx& c, std::string_view action, int64_t id, std::string_view scope, std::string_view detail,
              bool success, std::string_view error);

  PoolAccess pools_;
  activity::Service* activity_;
};

}  // namespace korvane::database
