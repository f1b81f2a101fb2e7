#pragma once

// The structure side of the table workbench over HTTP: create, drop, empty,
// copy, rename and comment tables, change their options, add, change and
// drop columns and indexes, foreign keys and views. MySQL only; a SQLite
// connection is refused before anything is read. Every change runs one
// statement (two for a copy with rows), logs one activity entry and answers
// with the SQL it ran; previews run nothing.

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

namespace korvane::tableddl {

struct PoolAccess {
  std::function<Result<sqldb::PoolPtr>(int64_t id)> get_db;
  /// The registry entry's type ("sqlite", "mysql"); "" reads as "mysql".
  std::function<std::string(int64_t id)> db_type;
};

class Service {
 public:
  /// `activity` may be null (nothing is logged).
  Service(PoolAccess pools, activity::Service* activity);

  /// Its routes under "/connections/:id/databases/:db" on `api`, behind `guard`.
  void RegisterRoutes(const http::Group& api, const http::Handler& guard);

  void CreateTable(http::Ctx& c);
  void DropTable(http::Ctx& c);
  void TruncateTable(http::Ctx& c);
  void DuplicateTable(http::Ctx& c);
  void MaintainTable(http::Ctx& c);
  void UpdateTableOptions(http::Ctx& c);
  void UpdatePrimaryKey(http::Ctx& c);
  void GetTableDDL(http::Ctx& c);
  void RenameTable(http::Ctx& c);
  void UpdateTableComment(http::Ctx& c);
  void AddColumn(http::Ctx& c);
  void DropColumn(http::Ctx& c);
  void DropColumns(http::Ctx& c);
  void CreateIndex(http::Ctx& c);
  void DropIndex(http::Ctx& c);
  void ModifyColumn(http::Ctx& c);
  void CreateForeignKey(http::Ctx& c);
  void DropForeignKey(http::Ctx& c);
  void CreateTrigger(http::Ctx& c);
  void DropTrigger(http::Ctx& c);
  void ListForeignKeys(http::Ctx& c);
  void ListTriggers(http::Ctx& c);
  void GetViewDefinition(http::Ctx& c);
  void CreateView(http::Ctx& c);
  void UpdateView(http::Ctx& c);
  void DropView(http::Ctx& c);

 private:
  struct Target {
    int64_t id = 0;
    std::string db;
  };
  // parseParams and requireMySQLDDL: the connection and database, or nothing after the reply.
  [[nodiscard]] std::optional<Target> Params(http::Ctx& c);
  [[nodiscard]] std::optional<sqldb::PoolPtr> Pool(http::Ctx& c, int64_t id);
  // The reading routes' first steps (SQLite allowed): the path's object name
  // checked, then the open pool.
  struct Read {
    Target target;
    std::string object;
    sqldb::PoolPtr pool;
    bool sqlite = false;
  };
  [[nodiscard]] std::optional<Read> ReadParams(http::Ctx& c, std::string_view param, const response::Code& invalid);
  void LogAct(const http::Ctx& c, std::string_view action, const Target& t, std::string_view table,
              std::string_view sql, bool success, std::string_view error);
  // GetDB, the deadline, the statement, the entry and the reply {name?, sql}.
  void Run(http::Ctx& c, const Target& t, std::string_view table, std::string_view action, std::string_view sql,
           const response::Code& failure, std::string_view name = {}, int seconds = 60);
  // The view statements: USE and the statement on one session, discarded after.
  // `name` is the reply's name, `target` the entry's; `use_failure` answers a failed USE.
  void RunOnSession(http::Ctx& c, const Target& t, std::string_view target, std::string_view name,
                    std::string_view action, std::string_view sql, const response::Code& use_failure,
                    const response::Code& failure);

  PoolAccess pools_;
  activity::Service* activity_;
};

}  // namespace korvane::tableddl
