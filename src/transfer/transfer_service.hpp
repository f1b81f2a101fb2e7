#pragma once

// The transfer API (/api/v1/transfers): database and table pickers, the
// precheck, task creation, list, detail, pause, resume, cancel and delete.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "http/ctx.hpp"
#include "http/router.hpp"
#include "jsonout/writer.hpp"
#include "store/store.hpp"
#include "transfer/engine.hpp"

namespace korvane::activity {
class Service;
}
namespace korvane::connection {
class Manager;
class Service;
}  // namespace korvane::connection

namespace korvane::transfer {

/// A task and one of its chunks as the routes answer them.
void WriteJson(jsonout::Writer& w, const TaskRecord& t);
void WriteJson(jsonout::Writer& w, const ChunkRecord& ch);

/// Trims, drops empty names and case-insensitive repeats; refuses an invalid
/// name, an empty list and more than 50 names (keyed errors).
[[nodiscard]] Result<std::vector<std::string>> NormalizeSourceTables(const std::vector<std::string>& names);
/// The version text up to its first point.
std::string MajorVersion(std::string_view version);

class Service {
 public:
  /// Builds the engine, which marks the tasks the previous run left active
  /// as interrupted.
  Service(store::DB& db, connection::Manager& manager, connection::Service& conns, activity::Service* activity);
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  /// Creates /transfers on `api` with `guard` first in every route.
  void RegisterRoutes(const http::Group& api, const http::Handler& guard);

  void ListConnectionDatabases(http::Ctx& c);
  void ListConnectionTables(http::Ctx& c);
  void Precheck(http::Ctx& c);
  void CreateTasks(http::Ctx& c);
  void ListTasks(http::Ctx& c);
  void GetTask(http::Ctx& c);
  void PauseTask(http::Ctx& c);
  void ResumeTask(http::Ctx& c);
  void CancelTask(http::Ctx& c);
  void DeleteTask(http::Ctx& c);

  /// Stops the engine's tasks (the server's shutdown sequence).
  void Shutdown();

  Engine& engine() { return *engine_; }

 private:
  store::DB& db_;
  connection::Manager& manager_;
  connection::Service& conns_;
  std::unique_ptr<Engine> engine_;
};

}  // namespace korvane::transfer
