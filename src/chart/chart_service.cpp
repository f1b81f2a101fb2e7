/*
 * Serves the HTTP endpoints for a connection's charts: listing, reading, creating, updating and
 * deleting saved ones, and running chart SQL that is either sent in the request or saved. Handlers
 * parse the path ids first and return at once when a step fails. Query and QuerySaved both end in
 * RunQuery, which checks the input, leases a session, prepares it, sets its time zone and then
 * executes. Once a session is leased, the run's outcome goes to MaybeLog, whether it succeeded or
 * failed.
 */
#include "chart/chart_service.hpp"

#include <chrono>
#include <cmath>

#include "activity/activity_service.hpp"
#include "chart/chart_run.hpp"
#include "chart/chart_sql.hpp"
#include "chart/chart_view.hpp"
#include "chart/text.hpp"
#include "http/bind.hpp"
#include "i18n/request.hpp"
#include "jsonout/writer.hpp"
#include "mysqlutil/mysqlutil.hpp"
#include "panelmode/panelmode.hpp"
#include "response/response.hpp"
#include "route/route.hpp"

namespace korvane::chart {

namespace codes = response::codes;

namespace {

using namespace std::chrono_literals;

// One budget for the whole run: RunQuery passes the same context to the lease, the session set-up,
// the zone statement and the query, so time spent waiting for a session is taken from the query's
// share.
constexpr auto kRunDeadline = 60s;

// The body of create and update. Create needs a name and a database and
// may leave the SQL out; update needs the SQL and never reads a database.
struct ChartBody {
  std::string name;
  std::string database;
  std::string sql;
  int64_t refresh_sec = 0;
  std::string range_preset;
  int64_t range_from = 0;
  int64_t range_to = 0;
  int64_t interval_sec = 0;

  // The values go by position and four of them are int64_t, so swapping two here would still
  // compile and mix them up.
  ChartView View() const { return ChartView{range_preset, range_from, range_to, interval_sec, refresh_sec}; }
};

http::Schema<ChartBody> ChartBodySchema(bool create) {
  auto s = http::Schema<ChartBody>(create ? "CreateRequest" : "UpdateRequest")
               .Field("name", &ChartBody::name, create ? http::Required() : http::NoRules());
  if (create) s = std::move(s).Field("database", &ChartBody::database, http::Required());
  return std::move(s)
      .Field("sql", &ChartBody::sql, create ? http::NoRules() : http::Required())
      .Field("refreshSec", &ChartBody::refresh_sec)
      .Field("rangePreset", &ChartBody::range_preset)
      .Field("rangeFrom", &ChartBody::range_from)
      .Field("rangeTo", &ChartBody::range_to)
      .Field("intervalSec", &ChartBody::interval_sec);
}

// The schema is built on the first call and then shared by later requests; C++ makes the
// initialization of a local static thread-safe.
const http::Schema<ChartBody>& CreateSchema() {
  static const auto s = ChartBodySchema(true);
  return s;
}

const http::Schema<ChartBody>& UpdateSchema() {
  static const auto s = ChartBodySchema(false);
  return s;
}

// No field has a rule, because a saved chart's query needs no database or SQL in the body.
// RunQuery checks the values that are actually used.
const http::Schema<QueryRequest>& QuerySchema() {
  static const auto s = http::Schema<QueryRequest>("QueryRequest")
                            .Field("database", &QueryRequest::database)
                            .Field("sql", &QueryRequest::sql)
                            .Field("from", &QueryRequest::from)
                            .Field("to", &QueryRequest::to)
                            .Field("interval", &QueryRequest::interval)
                            .Field("maxPoints", &QueryRequest::max_points)
                            .Field("silent", &QueryRequest::silent);
  return s;
}

// The list and the single-chart replies both use this, so a chart has the same JSON shape in each.
void WriteChart(jsonout::Writer& w, const ChartItem& c) {
  w.BeginObject();
  w.Field("id", c.id);
  w.Field("connectionId", c.connection_id);
  w.Field("database", c.database);
  w.Field("name", c.name);
  w.Field("sql", c.sql);
  w.Field("refreshSec", c.refresh_sec);
  w.Field("rangePreset", c.range_preset);
  w.Field("rangeFrom", c.range_from);
  w.Field("rangeTo", c.range_to);
  w.Field("intervalSec", c.interval_sec);
  w.Field("createdAt", c.created_at);
  w.Field("updatedAt", c.updated_at);
  w.EndObject();
}

// The chart is captured by reference and must be alive when the returned function runs. Handlers
// pass a local variable and use the function in the same statement.
response::DataFn ChartData(const ChartItem& c) {
  return [&c](jsonout::Writer& w) { WriteChart(w, c); };
}

// On false `id` is unchanged and callers return without writing anything, relying on
// route::ConnectionID, which is given the error code, for the reply. ParseChartID follows the same
// contract.
bool ParseConnID(http::Ctx& c, int64_t& id) {
  const auto v = route::ConnectionID(c, codes::kChartInvalidConnID, route::IDSyntax::kScan);
  if (v) id = *v;
  return v.has_value();
}

bool ParseChartID(http::Ctx& c, int64_t& id) {
  const auto v = route::PathID(c, "cid", codes::kChartInvalidID, route::IDSyntax::kScan);
  if (v) id = *v;
  return v.has_value();
}

ProtoError NotActive() { return ProtoErrorf(codes::kChartConnNotActive, "connection not active"); }

// Gives plain, untranslated text for the logs; replies built from a ProtoError go through
// LocalizeMsg instead.
std::string FailureText(const Failure& f) {
  return std::holds_alternative<ProtoError>(f) ? std::get<ProtoError>(f).msg : std::get<Error>(f).message();
}

// The steady clock does not jump when the system time is changed, so a duration cannot turn
// negative.
int64_t ElapsedMs(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Each point is written as a two-element array, [time, value], not as an object. `executed_sql` is
// the text after macro expansion.
void WriteRunResult(jsonout::Writer& w, const QueryOutcome& q, int64_t from, int64_t to, int64_t interval,
                    const std::string& executed_sql, int64_t duration_ms) {
  w.BeginObject();
  w.Field("mode", ModeName(q.result.mode));
  w.Field("from", from);
  w.Field("to", to);
  w.Field("interval", interval);
  w.Key("series");
  w.BeginArray();
  for (const auto& s : q.result.series) {
    w.BeginObject();
    w.Field("name", s.name);
    w.Key("points");
    w.BeginArray();
    for (const auto& p : s.points) {
      w.BeginArray();
      w.Int(p.time);
      // JSON has no NaN, so such a value becomes null while its time stays in the series.
      if (std::isnan(p.value)) {
        w.Null();
      } else {
        w.Double(p.value);
      }
      w.EndArray();
    }
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
  w.Field("rowCount", q.result.row_count);
  w.Field("seriesDropped", q.result.series_dropped);
  w.Field("truncated", q.truncated);
  w.Field("executedSql", executed_sql);
  w.Field("duration", duration_ms);
  w.EndObject();
}

}  // namespace

std::string LocalizeMsg(const ProtoError& e, i18n::Lang lang) {
  // A message key takes precedence, because it can be filled with the error's arguments; without
  // one the literal text itself is looked up.
  if (!e.msg_key.empty()) return i18n::GetText(e.msg_key, lang, e.args);
  return i18n::TranslateLiteral(e.msg, lang);
}

void WriteProtoError(http::Ctx& c, const Failure& f) {
  // A ProtoError brings its own HTTP status, code and key, and its localized text goes in the
  // detail. A plain Error is answered as internal.
  if (const auto* pe = std::get_if<ProtoError>(&f)) {
    response::ErrorKey(c, pe->http, pe->code, pe->key, {}, response::Detail(LocalizeMsg(*pe, i18n::FromRequest(c))));
    return;
  }
  const Error& e = std::get<Error>(f);
  response::FailWith(c, codes::kInternal, e.message(), e);
}

void Service::RegisterRoutes(const http::Group& api, const http::Handler& guard) {
  auto g = api.NewGroup("/connections/:id");
  // The stored handlers keep `this`, so the Service must outlive the routes. The guard stands
  // ahead of the method in each chain, and a new route should be added through this helper to get
  // it too.
  const auto h = [this, &guard](void (Service::*fn)(http::Ctx&)) {
    return http::HandlerChain{guard, [this, fn](http::Ctx& c) { (this->*fn)(c); }};
  };
  g.POST("/chart/query", h(&Service::Query), http::body::kSQLText);
  g.GET("/charts", h(&Service::List));
  g.POST("/charts", h(&Service::Create), http::body::kSQLText);
  g.GET("/charts/:cid", h(&Service::Get));
  g.PUT("/charts/:cid", h(&Service::Update), http::body::kSQLText);
  g.DELETE("/charts/:cid", h(&Service::Delete));
  g.POST("/charts/:cid/query", h(&Service::QuerySaved), http::body::kSQLText);
}

void Service::List(http::Ctx& c) {
  int64_t conn_id = 0;
  if (!ParseConnID(c, conn_id)) return;
  if (auto ok = store_.RequireMySQL(conn_id); !ok) return WriteProtoError(c, ok.error());
  const std::string database(TrimUnicodeSpace(c.Query("database")));
  // Tested after trimming, so a parameter made only of spaces counts as missing.
  if (database.empty()) return response::FailWith(c, codes::kChartInvalidRequest, "database is required");
  auto items = store_.List(conn_id, database, panelmode::FromRequest(c));
  if (!items) return response::FailWith(c, codes::kInternal, "failed to list charts", items.error());
  response::OKWith(c, [&items](jsonout::Writer& w) {
    w.BeginArray();
    for (const auto& it : *items) WriteChart(w, it);
    w.EndArray();
  });
}

void Service::Get(http::Ctx& c) {
  int64_t conn_id = 0, chart_id = 0;
  if (!ParseConnID(c, conn_id) || !ParseChartID(c, chart_id)) return;
  auto chart = store_.Load(conn_id, chart_id, panelmode::FromRequest(c));
  if (!chart) return WriteProtoError(c, chart.error());
  response::OKWith(c, ChartData(*chart));
}

namespace {

// A save that hit the unique name index says so; any other failure is internal.
void WriteSaveError(http::Ctx& c, const Error& err, const char* message) {
  if (IsUniqueErr(err)) {
    return WriteProtoError(c, ProtoErrorf(codes::kChartDuplicateName, "a chart with this name already exists"));
  }
  response::FailWith(c, codes::kInternal, message, err);
}

}  // namespace

void Service::Create(http::Ctx& c) {
  int64_t conn_id = 0;
  if (!ParseConnID(c, conn_id)) return;
  if (auto ok = store_.RequireMySQL(conn_id); !ok) return WriteProtoError(c, ok.error());
  ChartBody req;
  if (!route::BindOrReject(c, req, CreateSchema(), codes::kChartInvalidRequestText)) return;
  ChartFields f;
  f.name = std::string(TrimUnicodeSpace(req.name));
  f.database = std::string(TrimUnicodeSpace(req.database));
  f.sql = std::string(TrimUnicodeSpace(req.sql));
  // Checked again although the schema requires both: a name of spaces becomes empty only after
  // trimming.
  if (f.name.empty() || f.database.empty()) {
    return response::FailWith(c, codes::kChartInvalidRequest, "name and database are required");
  }
  auto view = NormalizeChartView(req.View(), true);
  if (!view) return WriteProtoError(c, view.error());
  f.view = *view;
  // Create may omit the SQL, and text that was only white space gets the same default.
  if (f.sql.empty()) f.sql = std::string(kDefaultChartSQL);
  const std::string_view mode = panelmode::FromRequest(c);
  auto id = store_.Insert(conn_id, f, mode);
  if (!id) return WriteSaveError(c, id.error(), "failed to create chart");
  auto chart = store_.Load(conn_id, *id, mode);
  // The chart is already stored at this point, so a failed read-back still answers success with
  // the bare id. An error would report a failure for a chart that exists.
  if (!chart) return response::OKID(c, *id);
  response::OKWith(c, ChartData(*chart));
}

void Service::Update(http::Ctx& c) {
  int64_t conn_id = 0, chart_id = 0;
  if (!ParseConnID(c, conn_id) || !ParseChartID(c, chart_id)) return;
  ChartBody req;
  if (!route::BindOrReject(c, req, UpdateSchema(), codes::kChartInvalidRequestText)) return;
  ChartFields f;
  // The update schema puts no rule on the name, so an empty one can reach the store.
  f.name = std::string(TrimUnicodeSpace(req.name));
  f.sql = std::string(TrimUnicodeSpace(req.sql));
  if (f.sql.empty()) return response::FailWith(c, codes::kChartInvalidRequest, "sql is required");
  auto view = NormalizeChartView(req.View(), false);
  if (!view) return WriteProtoError(c, view.error());
  f.view = *view;
  const std::string_view mode = panelmode::FromRequest(c);
  auto n = store_.Update(conn_id, chart_id, f, mode);
  if (!n) return WriteSaveError(c, n.error(), "failed to update chart");
  // An update that matches no row is not a store error; the zero count is the sign that the chart
  // was not found.
  if (*n == 0) return WriteProtoError(c, ChartNotFound());
  auto chart = store_.Load(conn_id, chart_id, mode);
  // As in Create, the change is already saved, so a failed read-back does not turn into an error.
  if (!chart) return response::OK(c);
  response::OKWith(c, ChartData(*chart));
}

void Service::Delete(http::Ctx& c) {
  int64_t conn_id = 0, chart_id = 0;
  if (!ParseConnID(c, conn_id) || !ParseChartID(c, chart_id)) return;
  auto n = store_.Delete(conn_id, chart_id, panelmode::FromRequest(c));
  if (!n) return response::FailWith(c, codes::kInternal, "failed to delete chart", n.error());
  // Deleting an id that matches nothing is reported as not found, so repeating a successful delete
  // gives an error the second time.
  if (*n == 0) return WriteProtoError(c, ChartNotFound());
  response::OK(c);
}

void Service::Query(http::Ctx& c) {
  int64_t conn_id = 0;
  if (!ParseConnID(c, conn_id)) return;
  QueryRequest body;
  if (!route::BindOrReject(c, body, QuerySchema(), codes::kChartInvalidRequestText)) return;
  // Trimming happens here so that RunQuery's empty test also catches blank text. The body goes
  // along for its time range, interval, point limit and silent flag.
  RunQuery(c, conn_id, std::string(TrimUnicodeSpace(body.database)), std::string(TrimUnicodeSpace(body.sql)), body);
}

void Service::QuerySaved(http::Ctx& c) {
  int64_t conn_id = 0, chart_id = 0;
  if (!ParseConnID(c, conn_id) || !ParseChartID(c, chart_id)) return;
  QueryRequest body;
  if (!route::BindOrReject(c, body, QuerySchema(), codes::kChartInvalidRequestText)) return;
  auto chart = store_.Load(conn_id, chart_id, panelmode::FromRequest(c));
  if (!chart) return WriteProtoError(c, chart.error());
  // The saved chart's database and SQL run; the body's are ignored.
  RunQuery(c, conn_id, chart->database, chart->sql, body);
}

// Validation and macro expansion come before the lease, so a malformed request never takes a
// connection from the pool. Failures up to and including the lease are answered but not logged;
// later ones are both logged and answered.
void Service::RunQuery(http::Ctx& c, int64_t conn_id, const std::string& database, const std::string& sql,
                       const QueryRequest& req) {
  if (auto ok = store_.RequireMySQL(conn_id); !ok) return WriteProtoError(c, ok.error());
  if (database.empty() || sql.empty()) {
    return response::FailWith(c, codes::kChartInvalidRequest, "database and sql are required");
  }
  // Both ends must be positive and strictly ordered: from = to = 100 is rejected, and so is a zero
  // at either end.
  if (!(req.from > 0 && req.to > 0 && req.from < req.to)) {
    return WriteProtoError(c, ProtoErrorf(codes::kChartInvalidTimeRange, "from must be less than to"));
  }
  if (auto bad = ValidateSQL(sql)) return WriteProtoError(c, *bad);
  // The clamped count comes first because the interval is worked out from it, and the same count
  // later limits the rows read.
  const int64_t points = ClampMaxPoints(req.max_points);
  const int64_t interval = IntervalSeconds(req.from, req.to, req.interval, points);
  // The last argument tells the expansion whether the caller asked for an interval or it was
  // derived from the range.
  auto expanded = ExpandMacros(sql, req.from, req.to, interval, req.interval > 0);
  if (!expanded) return WriteProtoError(c, expanded.error());

  // A missing lookup function, a failed lookup and a null pool all lead to the same "not active"
  // answer.
  auto pool = get_db_ ? get_db_(conn_id) : Result<sqldb::PoolPtr>(std::unexpected(Error()));
  if (!pool || !*pool) return WriteProtoError(c, NotActive());
  const ContextPtr ctx = Context::WithTimeout(c.Context(), kRunDeadline);
  auto leased = (*pool)->Acquire(ctx);
  if (!leased) return WriteProtoError(c, NotActive());
  sqldb::Conn& conn = *leased;
  // The session gets the chart's database, a raised recursion limit and our
  // time zone: it is closed after the run, never handed to another request.
  struct DiscardOnExit {
    sqldb::Conn& conn;
    // The guard is declared after `leased` and so destroyed before it: Discard runs while the
    // lease still exists, on every return path below.
    ~DiscardOnExit() { conn.Discard(); }
  } discard{conn};

  if (auto ready = mysqlutil::PrepareSession(ctx, conn, database); !ready) {
    // Logged with duration 0, because the chart's SQL has not started.
    MaybeLog(c, conn_id, database, sql, 0, false, ready.error().message(), req.silent);
    return response::Fail(c, codes::kChartUseDatabaseFailed, response::Detail(ready.error().message()));
  }

  // This has to come before the query runs, because the server evaluates the expanded time macros
  // in the session's zone. The clock starts afterwards, so the duration covers running the query,
  // reading its rows and assembling them.
  auto zone = SetSessionZone(ctx, conn, req.from, req.to);
  const auto start = std::chrono::steady_clock::now();
  // A zone failure is put into `out` as well, so it is logged and answered by the same branch as a
  // failed query, with duration 0.
  ChartResult<QueryOutcome> out = zone ? ExecuteChart(ctx, conn, *expanded, points, *zone)
                                       : ChartResult<QueryOutcome>(std::unexpected(zone.error()));
  const int64_t duration = zone ? ElapsedMs(start) : 0;
  if (!out) {
    MaybeLog(c, conn_id, database, sql, duration, false, FailureText(out.error()), req.silent);
    if (std::holds_alternative<ProtoError>(out.error())) return WriteProtoError(c, out.error());
    const std::string detail = std::get<Error>(out.error()).message();
    // The expanded SQL is returned with the server's error, since that is the text the server saw
    // and its message may refer to it.
    const std::string& executed = *expanded;
    return response::Fail(c, codes::kChartQueryFailed, [&](jsonout::Writer& w) {
      w.BeginObject();
      w.Field("detail", detail);
      w.Field("executedSql", executed);
      w.Field("duration", duration);
      w.EndObject();
    });
  }
  // The log receives the SQL as written, macros included, while the reply below carries the
  // expanded text.
  MaybeLog(c, conn_id, database, sql, duration, true, "", req.silent);
  response::OKWith(
      c, [&](jsonout::Writer& w) { WriteRunResult(w, *out, req.from, req.to, interval, *expanded, duration); });
}

void Service::MaybeLog(const http::Ctx& c, int64_t conn_id, std::string_view database, std::string_view sql,
                       int64_t duration_ms, bool success, std::string_view error_text, bool silent) {
  // A silent run leaves no trace in either place: the store's run record and the activity log are
  // both skipped.
  if (silent) return;
  store_.RecordRun(conn_id, database, sql, duration_ms, success, error_text, panelmode::FromRequest(c));
  // The activity log is optional; the run is recorded in the store with or without it.
  if (activity_ != nullptr) {
    activity_->LogFrom(c, "mysql", "chart_query", conn_id, database, "", sql, success,
                       success ? std::string_view() : error_text);
  }
}

}  // namespace korvane::chart
