#pragma once

#include <cstdint>
#include <string_view>

#include "activity/activity_log.hpp"
#include "http/ctx.hpp"
#include "http/router.hpp"
#include "store/store.hpp"

namespace korvane::activity {

/// The activity log: writers for every data-touching handler and the
/// /activity routes. Built once by the server wiring and shared.
class Service {
 public:
  explicit Service(store::DB& db) : log_(db) {}

  /// Records one entry in the request's panel mode. Never fails towards the caller.
  void LogFrom(const http::Ctx& c, std::string_view category, std::string_view action, int64_t connection_id,
               std::string_view scope, std::string_view target, std::string_view detail, bool success,
               std::string_view error);
  /// Records one entry in the given panel mode (callers outside a request).
  void Log(std::string_view mode, std::string_view category, std::string_view action, int64_t connection_id,
           std::string_view scope, std::string_view target, std::string_view detail, bool success,
           std::string_view error);

  /// Creates /activity on `api` behind `guard`: GET list, DELETE /:id, DELETE clear.
  void RegisterRoutes(const http::Group& api, const http::Handler& guard);

  void List(http::Ctx& c);
  void DeleteItem(http::Ctx& c);
  void Clear(http::Ctx& c);

  ActivityLog& log() { return log_; }

 private:
  ActivityLog log_;
};

}  // namespace korvane::activity
