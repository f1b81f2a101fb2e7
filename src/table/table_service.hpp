#pragma once

// The table workbench of one database of a connected SQL connection (MySQL
// or SQLite): its tables and views, a table's columns, indexes and sizes,
// grid pages, row edits and exports. Nothing is kept between requests; each
// one takes the open pool of its connection and runs under its own deadline.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "http/router.hpp"
#include "sqldb/sqldb.hpp"
#include "table/grid.hpp"
#include "table/meta.hpp"
#include "table/order.hpp"

namespace korvane::activity {
class Service;
}
namespace korvane::exportfile {
class Writer;
}

namespace korvane::table {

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

  /// The group "/connections/:id/databases/:db" on `api` behind `guard`.
  void RegisterRoutes(const http::Group& api, const http::Handler& guard);

  void ListTables(http::Ctx& c);
  void GetSchema(http::Ctx& c);
  void GetIndexes(http::Ctx& c);
  void GetTableInfo(http::Ctx& c);
  void GetData(http::Ctx& c);
  void CreateRow(http::Ctx& c);
  void UpdateRow(http::Ctx& c);
  void DeleteRow(http::Ctx& c);
  void BatchRows(http::Ctx& c);
  void ExportData(http::Ctx& c);

  /// The connection's type: "sqlite", or "mysql" for anything else.
  [[nodiscard]] std::string ConnType(int64_t id) const;
  /// The columns of `db`.`table` under a 30 s deadline of its own.
  [[nodiscard]] Result<TableMeta> LoadTableMeta(const http::Ctx& c, int64_t id, std::string_view db,
                                                std::string_view table) const;

 private:
  struct Params {
    int64_t id = 0;
    std::string db;
  };
  // The keyset export and the single-statement export; each gives the
  // statement the activity entry shows.
  [[nodiscard]] Result<std::string> WriteExportByCursor(const ContextPtr& ctx, sqldb::Pool& pool,
                                                        std::string_view dialect, std::string_view quoted,
                                                        const Where& where, std::string_view order_sql,
                                                        const std::vector<OrderCol>& order, bool uses_rowid,
                                                        const TableMeta& meta, exportfile::Writer& writer) const;
  [[nodiscard]] Result<std::string> WriteExportStream(const ContextPtr& ctx, sqldb::Pool& pool, std::string_view quoted,
                                                      const Where& where, std::string_view order_sql,
                                                      const TableMeta& meta, exportfile::Writer& writer) const;

  enum class SingleEdit { kInsert, kUpdate, kDelete };
  void RunSingle(http::Ctx& c, SingleEdit kind);

  [[nodiscard]] std::optional<Params> ParseParams(http::Ctx& c) const;
  [[nodiscard]] std::optional<sqldb::PoolPtr> Pool(http::Ctx& c, int64_t id) const;
  /// Answers 10320 on a SQLite connection and gives false.
  [[nodiscard]] bool RequireMySQLDDL(http::Ctx& c, int64_t id) const;
  void LogAct(const http::Ctx& c, std::string_view action, int64_t id, std::string_view scope, std::string_view target,
              std::string_view detail, bool success, std::string_view error) const;

  PoolAccess pools_;
  activity::Service* activity_;
};

/// A positive integer query parameter, or `fallback`.
[[nodiscard]] int64_t QueryInt(const http::Ctx& c, std::string_view name, int64_t fallback);

}  // namespace korvane::table
