#pragma once

// One adapter per engine: what the connections routes do differently for
// MySQL, SQLite, Redis and MongoDB (load the saved settings, build them from
// a test request, test, connect into the registry, the preview and the
// activity target). The routes pick one by type and never switch on it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "connection/connection_type.hpp"
#include "connection/repository.hpp"
#include "connection/settings.hpp"
#include "store/store.hpp"

namespace korvane::connection {

class Service;

/// The outcome of a connection test: the sentinel's master address (Redis),
/// or the error text.
struct TestRun {
  bool ok = false;
  std::string master_addr;
  std::string detail;
};

class Adapter {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~Adapter() = default;

  virtual Type type() const = 0;
  /// Settings of the saved connection `id`; the loader's errors unchanged.
  [[nodiscard]] virtual Status Load(const Service& s, int64_t id) = 0;
  /// Settings of an unsaved test request; `existing` (a saved id) fills the
  /// secrets the request leaves empty.
  [[nodiscard]] virtual Status Build(store::DB& db, const Secrets& secrets, const ConnRequest& req,
                                     std::optional<int64_t> existing) = 0;
  /// Runs the test of the loaded or built settings (`start` begins its clock).
  virtual TestRun Test(Clock::time_point start) const = 0;
  /// Connects the loaded settings into the registry under `id`.
  [[nodiscard]] virtual Status Connect(Service& s, int64_t id) const = 0;
  /// The preview's key ("sql" or "command") and text; never a password.
  virtual std::pair<std::string, std::string> Preview() const = 0;
  /// The target of an activity entry.
  virtual std::string ActivityTarget() const = 0;
  /// The detail of a connect's activity entry.
  virtual std::string ConnectDetail() const { return Preview().second; }
  /// The message of a failed test or connect ("MySQL connection failed").
  virtual std::string_view FailureMessage() const = 0;
};

/// A new adapter of type `t`.
std::unique_ptr<Adapter> NewAdapter(Type t);
/// The adapter of a stored type name; any name that is not a known type gets
/// the MySQL adapter, whose loader refuses it.
std::unique_ptr<Adapter> AdapterForStored(std::string_view stored_type);

}  // namespace korvane::connection
