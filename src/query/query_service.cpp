#include "query/query_service.hpp"

#include <thread>

#include "activity/activity_service.hpp"
#include "base/strings.hpp"
#include "exportfile/exportfile.hpp"
#include "http/bind.hpp"
#include "i18n/request.hpp"
#include "mysqlutil/mysqlutil.hpp"
#include "panelmode/panelmode.hpp"
#include "query/execute.hpp"
#include "query/export_query.hpp"
#include "query/history.hpp"
#include "query/splitter.hpp"
#include "query/statement_class.hpp"
#include "response/response.hpp"
#include "route/route.hpp"
#include "sqlcatalog/sqlcatalog.hpp"
#include "sqldb/mysql.hpp"

namespace korvane::query {

namespace codes = response::codes;

namespace {

struct ExecuteRequest {
  std::string database;
  std::string sql;
  std::string query_id;
  int64_t timeout_sec = 0;
  int64_t max_rows = 0;
};

const http::Schema<ExecuteRequest>& ExecuteSchema() {
  static const auto s = http::Schema<ExecuteRequest>("ExecuteRequest")
                            .Field("database", &ExecuteRequest::database)
                            .Field("sql", &ExecuteRequest::sql, http::Required())
                            .Field("queryId", &ExecuteRequest::query_id)
                            .Field("timeoutSec", &ExecuteRequest::timeout_sec)
                            .Field("maxRows", &ExecuteRequest::max_rows);
  return s;
}

struct CancelRequest {
  std::string query_id;
};

const http::Schema<CancelRequest>& CancelSchema() {
  static const auto s =
      http::Schema<CancelRequest>("CancelRequest").Field("queryId", &CancelRequest::query_id, http::Required());
  return s;
}

struct ExportRequest {
  std::string database;
  std::string sql;
  std::string format;
  bool keep_limit = false;
};

const http::Schema<ExportRequest>& ExportSchema() {
  static const auto s = http::Schema<ExportRequest>("exportQueryRequest")
                            .Field("database", &ExportRequest::database)
                            .Field("sql", &ExportRequest::sql, http::Required())
                            .Field("format", &ExportRequest::format)
                            .Field("keepLimit", &ExportRequest::keep_limit);
  return s;
}

void NotActive(http::Ctx& c) { response::Fail(c, codes::kQueryConnNotActive); }

// The dedicated connection of one request: released in the order the run
// needs (closed instead of pooled when dirty on MySQL), and its deadline
// context ended last, on every path.
class Session {
 public:
  Session(sqldb::Conn conn, ContextPtr ctx) : conn_(std::move(conn)), ctx_(std::move(ctx)) {}
  ~Session() {
    if (dirty_ && conn_.kind() == sqldb::Driver::kMySQL) conn_.Discard();
    conn_.Close();
    ctx_->Cancel();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  sqldb::Conn& conn() { return conn_; }
  const ContextPtr& ctx() const { return ctx_; }
  void MarkDirty() { dirty_ = true; }

 private:
  sqldb::Conn conn_;
  ContextPtr ctx_;
  bool dirty_ = false;
};

// Readies a MySQL session (the named database, or the connection's own when
// none is named, and the CTE limit); the server's error text when that fails.
std::optional<std::string> PrepareSession(Session& session, const std::string& database, bool mysql) {
  if (!mysql) return std::nullopt;
  auto ready = mysqlutil::PrepareSession(session.ctx(), session.conn(), database);
  if (ready) return std::nullopt;
  return ready.error().message();
}

void UseDatabaseFailed(http::Ctx& c, const std::string& detail) {
  response::Fail(c, codes::kQueryUseDatabaseFailed, response::Detail(detail));
}

}  // namespace

// Keeps a run in the registry of cancellable runs for as long as it lives.
class Service::Registration {
 public:
  Registration(Service& s, std::string id, ActiveQuery q) : s_(s), id_(std::move(id)) {
    if (id_.empty()) return;
    std::lock_guard lock(s_.mu_);
    q.token = ++s_.next_token_;
    token_ = q.token;
    s_.running_[id_] = std::move(q);
  }
  ~Registration() {
    if (id_.empty()) return;
    std::lock_guard lock(s_.mu_);
    // A later run under the same id replaced this entry: leave it to that run.
    auto it = s_.running_.find(id_);
    if (it != s_.running_.end() && it->second.token == token_) s_.running_.erase(it);
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  /// The server thread of the session the run got, for a cancel to stop.
  void SetMySQLThread(uint64_t pid) {
    if (id_.empty()) return;
    std::lock_guard lock(s_.mu_);
    auto it = s_.running_.find(id_);
    if (it != s_.running_.end() && it->second.token == token_) it->second.mysql_pid = pid;
  }

 private:
  Service& s_;
  std::string id_;
  uint64_t token_ = 0;
};

Service::Service(PoolLookup pools, store::DB& db, activity::Service* activity)
    : pools_(std::move(pools)), db_(db), activity_(activity), history_(db, pools_) {}

Service::~Service() = default;

void Service::RegisterRoutes(const http::Group& api, const http::Handler& guard) {
  const http::Group conn = api.NewGroup("/connections/:id", {guard});
  conn.POST(
      "/query/export", [this](http::Ctx& c) { Export(c); }, http::body::kSQLText);
  conn.POST("/query/cancel", [this](http::Ctx& c) { CancelQuery(c); });
  conn.POST(
      "/query", [this](http::Ctx& c) { Execute(c); }, http::body::kSQLText);
  history_.RegisterCompletionRoutes(conn);
  history_.RegisterHistoryRoutes(api, guard);
}

size_t Service::RunningCount() const {
  std::lock_guard lock(mu_);
  return running_.size();
}

void Service::Record(const http::Ctx& c, int64_t conn_id, std::string_view database, std::string_view sql,
                     int64_t duration_ms, bool success, std::string_view error) {
  SaveHistory(db_, conn_id, database, sql, duration_ms, success, error, panelmode::FromRequest(c));
  if (activity_ != nullptr) activity_->LogFrom(c, "mysql", "query", conn_id, database, "", sql, success, error);
}

void Service::LogExport(const http::Ctx& c, int64_t conn_id, std::string_view database, std::string_view sql,
                        bool success, std::string_view error) {
  if (activity_ != nullptr) activity_->LogFrom(c, "mysql", "export_query", conn_id, database, "", sql, success, error);
}

void Service::KillMySQLQuery(int64_t conn_id, uint64_t pid) {
  if (pid == 0 || !pools_) return;
  // The pool is looked up here, so the detached task holds only the shared
  // pool, never the registry (which may be gone by the time it runs).
  auto pool = pools_(conn_id);
  if (!pool || !*pool) return;
  std::thread([pool = *pool, pid] {
    auto ctx = Context::WithTimeout(Context::Background(), kKillTimeout);
    (void)pool->Exec(ctx, "KILL QUERY " + std::to_string(pid));
  }).detach();
}

void Service::Execute(http::Ctx& c) {
  const auto id = route::ConnectionID(c, codes::kInvalidConnID);
  if (!id) return;
  ExecuteRequest req;
  if (!route::BindOrReject(c, req, ExecuteSchema(), codes::kQueryInvalidRequest)) return;
  const std::string_view trimmed = TrimUnicodeSpace(req.sql);
  if (trimmed.empty()) {
    response::Fail(c, codes::kQuerySQLRequired);
    return;
  }
  const auto pool = route::OpenPool(c, pools_, *id, codes::kQueryConnNotActive);
  if (!pool) return;
  const bool mysql = (*pool)->driver() == sqldb::Driver::kMySQL;
  const SplitResult statements = SplitSQLStatements(trimmed, mysql);
  if (statements.empty()) {
    response::Fail(c, codes::kQuerySQLRequired);
    return;
  }
  const int64_t max_rows = ClampMaxRows(req.max_rows);
  ContextPtr ctx = Context::WithTimeout(c.Context(), std::chrono::seconds(ClampTimeoutSec(req.timeout_sec)));
  const int64_t total = static_cast<int64_t>(statements.size());
  const auto batch_start = std::chrono::steady_clock::now();
  std::vector<StatementResult> results;
  // Answers a run that fails at statement n, as the console shows it.
  const auto failed_at = [&](int64_t n, const std::string& detail) {
    const int64_t batch_ms = MillisSince(batch_start);
    Record(c, *id, req.database, req.sql, batch_ms, false, detail);
    response::Fail(c, codes::kQueryFailedAtStatement, {FmtArg(n)}, [&](jsonout::Writer& w) {
      w.BeginObject();
      w.Field("detail", detail);
      w.Field("duration", batch_ms);
      w.Key("results");
      if (results.empty()) w.Null();
      else w.Value(results);
      w.Field("statement", n);
      w.Field("statements", total);
      w.EndObject();
    });
  };
  // Registered before waiting for a session, so a cancel also ends the wait.
  std::optional<Registration> reg;
  reg.emplace(*this, req.query_id, ActiveQuery{.conn_id = *id, .mysql_pid = 0, .ctx = ctx});
  auto leased = (*pool)->Acquire(ctx);
  if (!leased) {
    // A cancel or the run's deadline ended the wait: answered as a run
    // stopped before its first statement.
    const std::optional<Error> ended = ctx->Err();
    const bool stopped = ended && !c.Context()->Done();
    reg.reset();
    ctx->Cancel();
    if (stopped) return failed_at(1, ended->message());
    NotActive(c);
    return;
  }
  Session session(std::move(*leased), ctx);
  const uint64_t pid = mysql ? sqldb::MySQLThreadId(session.conn()) : 0;
  reg->SetMySQLThread(pid);
  // The registry entry goes before the session is released.
  struct Unregister {
    std::optional<Registration>& r;
    ~Unregister() { r.reset(); }
  } unregister{reg};

  if (auto failed = PrepareSession(session, req.database, mysql)) {
    Record(c, *id, req.database, req.sql, 0, false, *failed);
    return UseDatabaseFailed(c, *failed);
  }

  const std::string ok_message = i18n::T(c, "query.ok");
  // Ends a result cut at the row limit on the server (see ExecuteSelect).
  const StopStatement stop = [&]() -> bool {
    if (!mysql || pid == 0) return false;
    auto kctx = Context::WithTimeout(ctx, kKillTimeout);
    return (*pool)->Exec(kctx, "KILL QUERY " + std::to_string(pid)).has_value();
  };
  CellBudget budget;
  for (int64_t n = 1; n <= total; ++n) {
    const std::string_view stmt = statements[static_cast<size_t>(n - 1)].text;
    if (MayMutateSessionState(stmt)) session.MarkDirty();
    const auto start = std::chrono::steady_clock::now();
    auto entries = ExecuteOneStatement(ctx, session.conn(), stmt, max_rows, ok_message, stop, &budget);
    const int64_t ms = MillisSince(start);
    if (!entries) {
      // A statement the server refused leaves the session as it was; one
      // stopped half-way is given up by the driver itself.
      if (ctx->Done()) {
        if (mysql && pid > 0) KillMySQLQuery(*id, pid);
        session.MarkDirty();
      }
      return failed_at(n, entries.error().message());
    }
    std::vector<WarningItem> warnings;
    if (mysql && !IsShowWarnings(stmt)) warnings = FetchMySQLWarnings(ctx, session.conn());
    for (auto& e : *entries) {
      e.index = static_cast<int64_t>(results.size()) + 1;
      e.duration_ms = ms;
      if (e.is_select) e.select.duration_ms = ms;
      else e.exec.duration_ms = ms;
      results.push_back(std::move(e));
    }
    if (!warnings.empty() && !entries->empty()) results.back().warnings = std::move(warnings);
  }
  const int64_t total_ms = MillisSince(batch_start);
  Record(c, *id, req.database, req.sql, total_ms, true, "");
  response::OKWith(c, [&](jsonout::Writer& w) {
    w.BeginObject();
    w.Field("duration", total_ms);
    w.Field("results", results);
    w.Field("sql", req.sql);
    w.Field("statements", total);
    w.EndObject();
  });
}

void Service::CancelQuery(http::Ctx& c) {
  const auto id = route::ConnectionID(c, codes::kInvalidConnID);
  if (!id) return;
  CancelRequest req;
  if (!route::BindOrReject(c, req, CancelSchema(), codes::kQueryInvalidRequest)) return;
  std::optional<ActiveQuery> found;
  {
    std::lock_guard lock(mu_);
    auto it = running_.find(req.query_id);
    if (it != running_.end()) found = it->second;
  }
  bool cancelled = false;
  if (found && found->conn_id == *id) {
    found->ctx->Cancel();
    if (found->mysql_pid > 0) KillMySQLQuery(*id, found->mysql_pid);
    cancelled = true;
  }
  response::OKWith(c, [cancelled](jsonout::Writer& w) {
    w.BeginObject();
    w.Field("cancelled", cancelled);
    w.EndObject();
  });
}

void Service::Export(http::Ctx& c) {
  const auto id = route::ConnectionID(c, codes::kInvalidConnID);
  if (!id) return;
  ExportRequest req;
  if (!route::BindOrReject(c, req, ExportSchema(), codes::kQueryInvalidRequest)) return;
  const auto pool = route::OpenPool(c, pools_, *id, codes::kQueryConnNotActive);
  if (!pool) return;
  const bool mysql = (*pool)->driver() == sqldb::Driver::kMySQL;
  std::string stmt = PickExportStatement(req.sql, mysql);
  if (!req.keep_limit) stmt = StripTrailingLimit(stmt);
  if (stmt.empty() || !IsSelectLike(stmt)) {
    response::Fail(c, codes::kQueryExportNotSelect);
    return;
  }
  ContextPtr ctx = Context::WithTimeout(c.Context(), kExportTimeout);
  auto leased = (*pool)->Acquire(ctx);
  if (!leased) {
    ctx->Cancel();
    NotActive(c);
    return;
  }
  Session session(std::move(*leased), ctx);
  if (auto failed = PrepareSession(session, req.database, mysql)) {
    LogExport(c, *id, req.database, stmt, false, *failed);
    return UseDatabaseFailed(c, *failed);
  }
  // The export's own statement may hold session-changing text inside an
  // executable comment; such a connection is not shared afterwards.
  if (MayMutateSessionState(stmt)) session.MarkDirty();

  auto rows = session.conn().Query(ctx, stmt);
  if (!rows) {
    const std::string detail = rows.error().message();
    LogExport(c, *id, req.database, stmt, false, detail);
    response::Fail(c, codes::kQueryFailed, response::Detail(detail));
    return;
  }
  std::vector<std::string> columns;
  for (const auto& col : rows->Columns()) columns.push_back(col.name);

  const std::string format = exportfile::NormalizeFormat(req.format);
  http::StreamWriter& stream =
      exportfile::SetDownloadHeaders(c, format, exportfile::SafeFilename("query-result", format));
  exportfile::StreamOutput out(stream);
  auto writer = exportfile::Writer::New(out, format, std::move(columns));
  if (!writer) {
    // The client went away: stop the statement rather than drain its rows.
    session.MarkDirty();
    ctx->Cancel();
    (void)rows->Close();
    return;
  }
  if (auto st = WriteQueryRows(*rows, (*pool)->driver(), *writer); !st) {
    // No final chunk follows: the client sees a cut download, never a complete file.
    // Ending the context first stops the statement on the server instead of
    // draining the rest of a large result; the connection is then dropped.
    writer->Abort();
    session.MarkDirty();
    ctx->Cancel();
    (void)rows->Close();
    // The rows written so far still reach the client (an aborted Close only flushes).
    (void)writer->Close();
    LogExport(c, *id, req.database, stmt, false, st.error().message());
    return;
  }
  (void)rows->Close();
  if (auto st = writer->Close(); !st || !stream.Finish()) {
    LogExport(c, *id, req.database, stmt, false, st ? "write: client went away" : st.error().message());
    return;
  }
  LogExport(c, *id, req.database, stmt, true, "");
}

}  // namespace korvane::query
