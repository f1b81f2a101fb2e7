#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "chart/chart_store.hpp"
#include "chart/proto_error.hpp"
#include "http/ctx.hpp"
#include "http/router.hpp"
#include "i18n/i18n.hpp"
#include "route/route.hpp"
#include "sqldb/sqldb.hpp"
#include "store/store.hpp"

namespace korvane::activity {
class Service;
}

namespace korvane::chart {

/// The open SQL pool of a connected saved connection; an error when the
/// connection is not connected (the pool registry's GetDB).
using PoolLookup = route::PoolLookup;

/// The body of a chart run (a saved chart's run uses only the window and flags).
struct QueryRequest {
  std::string database;
  std::string sql;
  int64_t from = 0;
  int64_t to = 0;
  int64_t interval = 0;
  int64_t max_points = 0;
  bool silent = false;
};

/// Saved charts per connection, database and panel mode, and chart runs for
/// a time window. Built once and shared by every request.
class Service {
 public:
  /// `activity` may be null: runs are then not written to the activity log.
  Service(PoolLookup get_db, store::DB& db, activity::Service* activity)
      : get_db_(std::move(get_db)), store_(db), activity_(activity) {}

  /// Attaches the chart routes to the group "/connections/:id" of `api`,
  /// each behind `guard`.
  void RegisterRoutes(const http::Group& api, const http::Handler& guard);

  void Query(http::Ctx& c);
  void List(http::Ctx& c);
  void Create(http::Ctx& c);
  void Get(http::Ctx& c);
  void Update(http::Ctx& c);
  void Delete(http::Ctx& c);
  void QuerySaved(http::Ctx& c);

 private:
  void RunQuery(http::Ctx& c, int64_t conn_id, const std::string& database, const std::string& sql,
                const QueryRequest& req);
  void MaybeLog(const http::Ctx& c, int64_t conn_id, std::string_view database, std::string_view sql,
                int64_t duration_ms, bool success, std::string_view error_text, bool silent);

  PoolLookup get_db_;
  ChartStore store_;
  activity::Service* activity_;
};

/// The English text of a chart error in `lang`: its catalogue key's text, or
/// the text itself translated when it is a catalogue text.
std::string LocalizeMsg(const ProtoError& e, i18n::Lang lang);

/// Writes a chart failure: a ProtoError with its status, code, key as the
/// message and {detail: localised text}; anything else HTTP 500 / 10005.
void WriteProtoError(http::Ctx& c, const Failure& f);

}  // namespace korvane::chart
