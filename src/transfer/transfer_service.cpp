/*
 * Serves the HTTP routes that browse MySQL servers, check a planned table copy, and queue and
 * steer copy tasks, and writes tasks and chunks as JSON. Browsing and prechecking query MySQL
 * through an InspectPool under a deadline, while task requests go through the Engine and its
 * store. Helpers that return an empty optional have already written the failure reply, so their
 * callers just return. Pause, resume, cancel and delete take the task's lock before reading its
 * row and hold it until they have answered, so the status they test stays valid against each
 * other. Connections and tasks are confined to the request's panel mode.
 */
#include "transfer/transfer_service.hpp"

#include <functional>
#include <set>

#include "activity/activity_service.hpp"
#include "base/strings.hpp"
#include "connection/connection_manager.hpp"
#include "connection/connection_service.hpp"
#include "connection/repository.hpp"
#include "http/bind.hpp"
#include "i18n/request.hpp"
#include "jsonout/writer.hpp"
#include "panelmode/panelmode.hpp"
#include "response/codes.hpp"
#include "response/response.hpp"
#include "route/route.hpp"
#include "transfer/inspect.hpp"

namespace korvane::transfer {
namespace {

using namespace std::chrono_literals;
namespace codes = response::codes;

// Covers a whole picker request: opening a private pool if one is needed, the query and reading
// its rows.
constexpr auto kPickerDeadline = 25s;
// One budget shared by both servers and all tables of the request, not a limit per table.
constexpr auto kPrecheckDeadline = 45s;

struct PrecheckRequest {
  int64_t source_conn_id = 0;
  std::string source_db;
  std::vector<std::string> source_tables;
  int64_t target_conn_id = 0;
  std::string target_db;
  std::string target_name_pattern;
};

// Empty strings and zero numbers stand for fields the client left out; CreateTasks replaces them
// with defaults.
struct CreateTasksRequest {
  int64_t source_conn_id = 0;
  std::string source_db;
  std::vector<std::string> source_tables;
  int64_t target_conn_id = 0;
  std::string target_db;
  std::string target_name_pattern;
  std::string conflict_strategy;
  std::string consistency_mode;
  std::string write_mode;
  // Optional because the default is true: a plain bool could not tell an absent field from an
  // explicit false.
  std::optional<bool> strip_foreign_keys;
  std::optional<bool> run_analyze;
  int64_t concurrency = 0;
  int64_t chunk_size = 0;
};

struct CancelTaskRequest {
  bool drop_target_table = false;
};

// The function-local static is built once, on the first call, and its initialisation is
// thread-safe, so concurrent requests can share the returned reference. The other two schemas work
// the same way.
const http::Schema<PrecheckRequest>& PrecheckSchema() {
  static const auto s = http::Schema<PrecheckRequest>("PrecheckRequest")
                            .Field("sourceConnId", &PrecheckRequest::source_conn_id, http::Required())
                            .Field("sourceDb", &PrecheckRequest::source_db, http::Required())
                            .Field("sourceTables", &PrecheckRequest::source_tables, http::Required())
                            .Field("targetConnId", &PrecheckRequest::target_conn_id, http::Required())
                            .Field("targetDb", &PrecheckRequest::target_db, http::Required())
                            .Field("targetNamePattern", &PrecheckRequest::target_name_pattern);
  return s;
}

const http::Schema<CreateTasksRequest>& CreateSchema() {
  static const auto s = http::Schema<CreateTasksRequest>("CreateTasksRequest")
                            .Field("sourceConnId", &CreateTasksRequest::source_conn_id, http::Required())
                            .Field("sourceDb", &CreateTasksRequest::source_db, http::Required())
                            .Field("sourceTables", &CreateTasksRequest::source_tables, http::Required())
                            .Field("targetConnId", &CreateTasksRequest::target_conn_id, http::Required())
                            .Field("targetDb", &CreateTasksRequest::target_db, http::Required())
                            .Field("targetNamePattern", &CreateTasksRequest::target_name_pattern)
                            .Field("conflictStrategy", &CreateTasksRequest::conflict_strategy)
                            .Field("consistencyMode", &CreateTasksRequest::consistency_mode)
                            .Field("writeMode", &CreateTasksRequest::write_mode)
                            .Field("stripForeignKeys", &CreateTasksRequest::strip_foreign_keys)
                            .Field("runAnalyze", &CreateTasksRequest::run_analyze)
                            .Field("concurrency", &CreateTasksRequest::concurrency)
                            .Field("chunkSize", &CreateTasksRequest::chunk_size);
  return s;
}

const http::Schema<CancelTaskRequest>& CancelSchema() {
  static const auto s = http::Schema<CancelTaskRequest>("CancelTaskRequest")
                            .Field("dropTargetTable", &CancelTaskRequest::drop_target_table);
  return s;
}

}  // namespace

void WriteJson(jsonout::Writer& w, const TaskRecord& t) {
  w.BeginObject();
  w.Field("id", t.id);
  w.Field("network", t.network);
  w.Field("sourceConnId", t.source_conn_id);
  w.Field("sourceConnName", t.source_conn_name);
  w.Field("sourceDb", t.source_db);
  w.Field("sourceTable", t.source_table);
  w.Field("targetConnId", t.target_conn_id);
  w.Field("targetConnName", t.target_conn_name);
  w.Field("targetDb", t.target_db);
  w.Field("targetTable", t.target_table);
  w.Field("conflictStrategy", t.conflict_strategy);
  w.Field("consistencyMode", t.consistency_mode);
  w.Field("writeMode", t.write_mode);
  w.Field("stripForeignKeys", t.strip_foreign_keys);
  w.Field("runAnalyze", t.run_analyze);
  w.Field("concurrency", t.concurrency);
  w.Field("chunkSize", t.chunk_size);
  w.Field("cursorMode", t.cursor_mode);
  w.Field("cursorColumns", t.cursor_column_names);
  w.Field("status", t.status);
  w.Field("phase", t.phase);
  w.Field("estimatedRows", t.estimated_rows);
  w.Field("copiedRows", t.copied_rows);
  w.Field("rowsPerSec", t.rows_per_sec);
  w.Field("progressPct", t.progress_pct);
  w.Field("totalChunks", t.total_chunks);
  w.Field("completedChunks", t.completed_chunks);
  w.Field("retryCount", t.retry_count);
  w.Field("ddlApplied", t.ddl_applied);
  // An empty string means the event has not happened, so the key is left out rather than sent
  // empty. The same goes for the two times below.
  if (!t.error_message.empty()) w.Field("errorMessage", t.error_message);
  if (!t.started_at.empty()) w.Field("startedAt", t.started_at);
  if (!t.finished_at.empty()) w.Field("finishedAt", t.finished_at);
  w.Field("createdAt", t.created_at);
  w.Field("updatedAt", t.updated_at);
  w.EndObject();
}

void WriteJson(jsonout::Writer& w, const ChunkRecord& ch) {
  w.BeginObject();
  w.Field("chunkIndex", ch.chunk_index);
  // An open or empty bound is omitted. The first of two chunks split at 10 then has a rangeEnd but
  // no rangeStart.
  if (ch.range_start && !ch.range_start->v.empty()) w.Field("rangeStart", ch.range_start->v);
  if (ch.range_end && !ch.range_end->v.empty()) w.Field("rangeEnd", ch.range_end->v);
  if (!ch.last_cursor.empty()) {
    // A cursor has one value per cursor column. Values 5 and 12 are sent as the single string "5,
    // 12", without their types.
    std::string s;
    for (size_t i = 0; i < ch.last_cursor.size(); ++i) {
      if (i > 0) s += ", ";
      s += ch.last_cursor[i].v;
    }
    w.Field("lastCursor", s);
  }
  w.Field("copiedRows", ch.copied_rows);
  w.Field("needIdempotentFirst", ch.need_idempotent_first);
  w.Field("status", ch.status);
  w.Field("updatedAt", ch.updated_at);
  w.EndObject();
}

namespace {

/// The brief of a MySQL connection of the request's panel mode, or the reply.
std::optional<connection::ConnectionBrief> ValidateMySQLConn(http::Ctx& c, store::DB& db, int64_t id,
                                                             std::string_view side) {
  // The checks run from existence to type to panel mode, and the first failure decides the reply.
  // The side argument only selects the error code: anything but "source" gets the target variant.
  auto brief = connection::GetConnectionBrief(db, id);
  if (!brief) {
    response::Fail(c, side == "source" ? codes::kTransferSourceNotFound : codes::kTransferTargetNotFound);
    return std::nullopt;
  }
  if (brief->type != "mysql") {
    response::Fail(c, side == "source" ? codes::kTransferSourceNotMySQL : codes::kTransferTargetNotMySQL);
    return std::nullopt;
  }
  // A connection stored without a network belongs to the online mode. On a mismatch the reply
  // names the connection's own mode, not the request's.
  const std::string net = brief->network.empty() ? "online" : brief->network;
  if (net != panelmode::FromRequest(c)) {
    response::Fail(c, side == "source" ? codes::kTransferSourceModeMismatch : codes::kTransferTargetModeMismatch,
                   {net});
    return std::nullopt;
  }
  return *brief;
}

/// What Precheck and CreateTasks check alike: both database names, the
/// source tables, and both connections (MySQL, this panel mode), in that
/// order. nullopt once the reply is written.
struct CheckedPair {
  std::vector<std::string> tables;
  connection::ConnectionBrief source, target;
};
// A template because the two request structs share field names but no base class.
template <class Request>
std::optional<CheckedPair> CheckPair(http::Ctx& c, store::DB& db, const Request& req) {
  // The name checks need no lookup, so they come before the connections are read from the store.
  if (!IsValidIdent(req.source_db) || !IsValidIdent(req.target_db)) {
    response::Fail(c, codes::kTransferInvalidDatabase);
    return std::nullopt;
  }
  auto tables = NormalizeSourceTables(req.source_tables);
  if (!tables) {
    response::FailFrom(c, codes::kTransferSourceTables, tables.error());
    return std::nullopt;
  }
  // The target is looked up only once the source has passed, so a request with two bad connections
  // still gets a single reply.
  auto source = ValidateMySQLConn(c, db, req.source_conn_id, "source");
  if (!source) return std::nullopt;
  auto target = ValidateMySQLConn(c, db, req.target_conn_id, "target");
  if (!target) return std::nullopt;
  return CheckedPair{std::move(*tables), std::move(*source), std::move(*target)};
}

/// A pool for inspecting a MySQL server: the registry's open pool of a
/// connected connection, else a private one of two sessions closed by the
/// holder's destructor.
class InspectPool {
 public:
  // Tries the registry first and opens a private pool only when it has no MySQL pool for the id.
  // The context is used just for the ping of a private pool; a shared one is returned without a
  // ping.
  static Result<std::unique_ptr<InspectPool>> Acquire(const ContextPtr& ctx, connection::Manager& m,
                                                      connection::Service& conns, int64_t id) {
    // The constructor is private so that callers must go through Acquire, which also rules out
    // make_unique.
    auto p = std::unique_ptr<InspectPool>(new InspectPool());
    if (auto shared = m.GetDB(id); shared && m.PoolType(id) == "mysql") {
      p->pool_ = *shared;
      return p;
    }
    auto cfg = conns.LoadConnConfig(id);
    if (!cfg) return std::unexpected(cfg.error());
    mysqlutil::OpenOptions o;
    o.dial_timeout = 12s;
    o.read_timeout = 30s;
    o.write_timeout = 30s;
    // Inspection runs a few short queries one after another, so a private pool is kept this small.
    o.max_open_conns = 2;
    o.max_idle_conns = 1;
    auto opened = mysqlutil::OpenWithOptions(*cfg, o);
    if (!opened) return std::unexpected(opened.error());
    p->pool_ = opened->pool;
    p->cleanup_ = opened->cleanup;
    // Ownership is recorded before the ping: if the ping fails, the early return destroys p, and
    // its destructor then closes the pool and runs the cleanup.
    p->own_ = true;
    if (auto st = p->pool_->Ping(ctx); !st) return std::unexpected(st.error());
    return p;
  }
  // A shared pool is left open because the registry and its other users still need it. A private
  // pool is closed first, then its cleanup runs if there is one.
  ~InspectPool() {
    if (!own_) return;
    pool_->Close();
    if (cleanup_) cleanup_();
  }
  sqldb::Pool& pool() { return *pool_; }

 private:
  InspectPool() = default;
  sqldb::PoolPtr pool_;
  std::function<void()> cleanup_;
  bool own_ = false;
};

void NotFoundTask(http::Ctx& c) { response::Fail(c, codes::kTransferTaskNotFound); }

// Lowers with the same function as the duplicate checks, so names that count as equal there count
// as equal here too.
bool Fold(std::string_view a, std::string_view b) { return AsciiLower(a) == AsciiLower(b); }

}  // namespace

// Trims the names, skips blank ones and drops repeats that differ only in ASCII case, keeping the
// first spelling and the request's order. For example " Users ", "", "users", "orders" becomes
// "Users", "orders". One invalid name rejects the whole list.
Result<std::vector<std::string>> NormalizeSourceTables(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& raw : names) {
    const std::string n(TrimUnicodeSpace(raw));
    if (n.empty()) continue;
    if (!IsValidIdent(n)) {
      return std::unexpected(Error::Keyed(ErrorCode::kInvalidArgument, "transfer.source_table_invalid", {n},
                                          "invalid source table name: " + n));
    }
    if (!seen.insert(AsciiLower(n)).second) continue;
    out.push_back(n);
  }
  if (out.empty()) {
    return std::unexpected(Error::Keyed(ErrorCode::kInvalidArgument, "transfer.at_least_one_table", {},
                                        "at least one source table is required"));
  }
  // Counted after blanks and repeats are gone, so 60 names of which 12 are repeats pass as 48.
  if (out.size() > 50) {
    return std::unexpected(Error::Keyed(ErrorCode::kInvalidArgument, "transfer.max_50_tables", {},
                                        "at most 50 tables can be queued in a single batch"));
  }
  return out;
}

// Returns the text before the first dot: "8.0.36" gives "8". Without a dot, find returns npos and
// substr keeps the whole string, so an unknown, empty version stays empty.
std::string MajorVersion(std::string_view version) {
  const std::string_view v = TrimUnicodeSpace(version);
  return std::string(v.substr(0, v.find('.')));
}

// The engine gets a callback for connection settings instead of the service itself. The lambda
// refers to the object behind conns, not to the parameter, so it stays usable after construction
// as long as that object outlives the engine; the same holds for db.
Service::Service(store::DB& db, connection::Manager& manager, connection::Service& conns, activity::Service* activity)
    : db_(db),
      manager_(manager),
      conns_(conns),
      engine_(std::make_unique<Engine>(
          db, [&conns](int64_t id) { return conns.LoadConnConfig(id); }, activity)) {}

void Service::Shutdown() {
  if (engine_) engine_->Shutdown();
}

// The handlers capture this, so the Service must outlive the router that holds them. The guard is
// attached to the group and so applies to every route below.
void Service::RegisterRoutes(const http::Group& api, const http::Handler& guard) {
  auto g = api.NewGroup("/transfers", {guard});
  g.GET("/connections/:id/databases", [this](http::Ctx& c) { ListConnectionDatabases(c); });
  g.GET("/connections/:id/databases/:db/tables", [this](http::Ctx& c) { ListConnectionTables(c); });
  g.POST("/precheck", [this](http::Ctx& c) { Precheck(c); });
  g.POST("/tasks", [this](http::Ctx& c) { CreateTasks(c); });
  g.GET("/tasks", [this](http::Ctx& c) { ListTasks(c); });
  g.GET("/tasks/:id", [this](http::Ctx& c) { GetTask(c); });
  g.POST("/tasks/:id/pause", [this](http::Ctx& c) { PauseTask(c); });
  g.POST("/tasks/:id/resume", [this](http::Ctx& c) { ResumeTask(c); });
  g.POST("/tasks/:id/cancel", [this](http::Ctx& c) { CancelTask(c); });
  g.DELETE("/tasks/:id", [this](http::Ctx& c) { DeleteTask(c); });
}

void Service::ListConnectionDatabases(http::Ctx& c) {
  auto id = route::ConnectionID(c, codes::kTransferInvalidConnID);
  if (!id) return;
  // Databases are listed with the target error codes, whereas the table list below uses the source
  // ones.
  if (!ValidateMySQLConn(c, db_, *id, "target")) return;
  auto ctx = Context::WithTimeout(c.Context(), kPickerDeadline);
  auto pool = InspectPool::Acquire(ctx, manager_, conns_, *id);
  if (!pool) {
    response::Fail(c, codes::kTransferConnectFailed, response::Detail(pool.error().message()));
    return;
  }
  // The system schemas are filtered out in the query, so they never reach the picker. rows is
  // declared after pool and is therefore destroyed first, before a private pool is closed.
  auto rows = (*pool)->pool().Query(ctx,
                                    "SELECT SCHEMA_NAME FROM INFORMATION_SCHEMA.SCHEMATA WHERE SCHEMA_NAME NOT IN "
                                    "('information_schema','performance_schema','mysql','sys') ORDER BY SCHEMA_NAME");
  if (!rows) {
    response::Fail(c, codes::kTransferListDatabasesFailed, rows.error(), response::Detail(rows.error().message()));
    return;
  }
  std::vector<std::string> names;
  while (true) {
    // Next has three outcomes: an error, false at the end of the result, or true with a row ready.
    // Names are collected before any output, so an error midway gives a plain failure reply and
    // not a partial list.
    auto next = rows->Next();
    if (!next) {
      response::Fail(c, codes::kTransferScanDatabaseFailed, next.error(), response::Detail(next.error().message()));
      return;
    }
    if (!*next) break;
    names.push_back(rows->String(0));
  }
  response::OKWith(c, [&](jsonout::Writer& w) {
    w.BeginObject();
    w.Field("databases", names);
    w.EndObject();
  });
}

void Service::ListConnectionTables(http::Ctx& c) {
  auto id = route::ConnectionID(c, codes::kTransferInvalidConnID);
  if (!id) return;
  const std::string db(c.Param("db"));
  // The name comes from the URL path. It is checked here and then passed as a bound parameter, not
  // pasted into the SQL.
  if (!IsValidIdent(db)) {
    response::Fail(c, codes::kTransferInvalidDatabase);
    return;
  }
  if (!ValidateMySQLConn(c, db_, *id, "source")) return;
  auto ctx = Context::WithTimeout(c.Context(), kPickerDeadline);
  auto pool = InspectPool::Acquire(ctx, manager_, conns_, *id);
  if (!pool) {
    response::Fail(c, codes::kTransferConnectFailed, response::Detail(pool.error().message()));
    return;
  }
  // TABLE_TYPE keeps views out of the list. IFNULL turns missing counts and comments into 0 and an
  // empty string, so the row reader below meets no NULL.
  auto rows = (*pool)->pool().Query(ctx,
                                    "SELECT TABLE_NAME, IFNULL(TABLE_ROWS, 0), IFNULL(TABLE_COMMENT, '') FROM "
                                    "INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = ? AND TABLE_TYPE = 'BASE TABLE' "
                                    "ORDER BY TABLE_NAME",
                                    {db});
  if (!rows) {
    response::Fail(c, codes::kTransferListTablesFailed, rows.error(), response::Detail(rows.error().message()));
    return;
  }
  struct Item {
    std::string name;
    int64_t rows;
    std::string comment;
  };
  std::vector<Item> items;
  while (true) {
    auto next = rows->Next();
    if (!next) {
      response::Fail(c, codes::kTransferScanTablesFailed, next.error(), response::Detail(next.error().message()));
      return;
    }
    if (!*next) break;
    // The count is read as text and parsed; text that is not a decimal int64 becomes 0 instead of
    // failing the list.
    items.push_back({rows->String(0), ParseDecimalInt64(rows->String(1)).value_or(0), rows->String(2)});
  }
  response::OKWith(c, [&](jsonout::Writer& w) {
    w.BeginObject();
    w.Key("tables");
    w.BeginArray();
    for (const auto& it : items) {
      w.BeginObject();
      w.Field("name", it.name);
      w.Field("estimatedRows", it.rows);
      if (!it.comment.empty()) w.Field("comment", it.comment);
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
  });
}

// Reports what a copy would meet without creating a task. Doubtful combinations become warnings on
// the item, while a bad name or a failed inspection ends the whole request at the first table
// concerned.
void Service::Precheck(http::Ctx& c) {
  PrecheckRequest req;
  if (!route::BindOrReject(c, req, PrecheckSchema(), codes::kTransferInvalidPrecheck)) return;
  auto pair = CheckPair(c, db_, req);
  if (!pair) return;
  const std::vector<std::string>& tables = pair->tables;
  const connection::ConnectionBrief& target = pair->target;
  auto ctx = Context::WithTimeout(c.Context(), kPrecheckDeadline);
  auto src = InspectPool::Acquire(ctx, manager_, conns_, req.source_conn_id);
  if (!src) {
    response::Fail(c, codes::kTransferSourceConnFailed, response::Detail(src.error().message()));
    return;
  }
  auto dst = InspectPool::Acquire(ctx, manager_, conns_, req.target_conn_id);
  if (!dst) {
    response::Fail(c, codes::kTransferTargetConnFailed, response::Detail(dst.error().message()));
    return;
  }
  // The probes return plain strings. An empty version is left out of the reply and cannot trigger
  // the version warning below.
  const std::string src_version = ProbeServerVersion(ctx, (*src)->pool());
  const std::string dst_version = ProbeServerVersion(ctx, (*dst)->pool());
  // One server seen through two saved connections counts as the same server.
  const bool same_server = req.source_conn_id == req.target_conn_id || [&] {
    // Reached only when the connection ids differ. An empty identity must not match, or two
    // servers that both failed to identify themselves would be taken for one.
    const std::string a = ProbeServerIdentity(ctx, (*src)->pool());
    return !a.empty() && a == ProbeServerIdentity(ctx, (*dst)->pool());
  }();
  struct Item {
    std::string source, target;
    SourceTableMeta meta;
    bool exists = false;
    std::vector<std::string> warnings;
  };
  std::vector<Item> items;
  for (const auto& table : tables) {
    // The last argument tells the resolver whether several tables share the pattern.
    auto name = ResolveTargetTableName(req.target_name_pattern, table, tables.size() > 1);
    if (!name) {
      response::FailFrom(c, codes::kTransferTargetName, name.error());
      return;
    }
    auto meta = InspectSourceTable(ctx, (*src)->pool(), req.source_db, table);
    if (!meta) {
      response::FailFrom(c, codes::kTransferInspectFailed, meta.error());
      return;
    }
    auto exists = TableExists(ctx, (*dst)->pool(), req.target_db, *name);
    if (!exists) {
      response::Fail(c, codes::kTransferInspectTargetFailed, exists.error(),
                     response::Detail(exists.error().message()));
      return;
    }
    // meta is moved into the item here, so the checks that follow read it.meta.
    Item it{table, *name, std::move(*meta), *exists, {}};
    // All three parts must match. On one server, shop.orders copied to Shop.Orders counts as the
    // same table, because case is ignored.
    if (same_server && Fold(req.source_db, req.target_db) && Fold(table, *name)) {
      it.warnings.push_back(i18n::T(c, "transfer.warn.identical_table"));
    }
    if (it.meta.cursor_mode == kModeNoKey) it.warnings.push_back(i18n::T(c, "transfer.warn.no_key_stream"));
    if (it.meta.has_foreign_keys) it.warnings.push_back(i18n::T(c, "transfer.warn.has_fk"));
    if (it.exists) it.warnings.push_back(i18n::T(c, "transfer.warn.target_exists", {req.target_db, *name}));
    // Compares major versions only: 8.0.36 to 5.7.44 warns, 8.0 to 8.4 does not. Both belong to
    // the request, so when it applies the warning appears on every item.
    if (MajorVersion(src_version) == "8" && MajorVersion(dst_version) == "5") {
      it.warnings.push_back(i18n::T(c, "transfer.warn.mysql8_to_5"));
    }
    items.push_back(std::move(it));
  }
  response::OKWith(c, [&](jsonout::Writer& w) {
    w.BeginObject();
    w.Key("items");
    w.BeginArray();
    for (const auto& it : items) {
      w.BeginObject();
      w.Field("sourceTable", it.source);
      w.Field("targetTable", it.target);
      w.Field("estimatedRows", it.meta.estimated_rows);
      w.Field("dataBytes", it.meta.data_bytes);
      w.Field("cursorMode", it.meta.cursor_mode);
      w.Key("cursorColumns");
      w.BeginArray();
      for (const auto& col : it.meta.cursor_cols) w.String(col.name);
      w.EndArray();
      w.Field("supportsParallel", it.meta.supports_parallel);
      w.Field("hasForeignKeys", it.meta.has_foreign_keys);
      w.Field("hasGeneratedCols", it.meta.has_generated_cols);
      w.Field("targetTableExists", it.exists);
      if (!it.warnings.empty()) w.Field("warnings", it.warnings);
      w.EndObject();
    }
    w.EndArray();
    if (!src_version.empty()) w.Field("sourceVersion", src_version);
    if (!dst_version.empty()) w.Field("targetVersion", dst_version);
    w.Field("targetEnvironment", target.environment);
    w.EndObject();
  });
}

// Validates in full before writing: options and all target names are settled first, so a bad value
// anywhere in the batch is refused before the first task is stored or started.
void Service::CreateTasks(http::Ctx& c) {
  CreateTasksRequest req;
  if (!route::BindOrReject(c, req, CreateSchema(), codes::kTransferInvalidRequest)) return;
  auto pair = CheckPair(c, db_, req);
  if (!pair) return;
  const std::vector<std::string>& tables = pair->tables;
  const connection::ConnectionBrief& source = pair->source;
  const connection::ConnectionBrief& target = pair->target;

  // An empty value selects the default, here and for the two modes below; any other unknown word
  // is refused rather than replaced.
  std::string conflict = req.conflict_strategy.empty() ? "fail" : req.conflict_strategy;
  if (conflict != "fail" && conflict != "drop_recreate" && conflict != "truncate_load") {
    response::Fail(c, codes::kTransferInvalidConflict);
    return;
  }
  std::string consistency = req.consistency_mode.empty() ? "chunked" : req.consistency_mode;
  if (consistency != "chunked" && consistency != "snapshot") {
    response::Fail(c, codes::kTransferInvalidConsistency);
    return;
  }
  std::string write_mode = req.write_mode.empty() ? "insert_ignore" : req.write_mode;
  if (write_mode != "insert_ignore" && write_mode != "replace") {
    response::Fail(c, codes::kTransferInvalidWriteMode);
    return;
  }
  // An omitted 0 becomes 1 and a request for 9 becomes 4.
  int64_t concurrency = std::clamp<int64_t>(req.concurrency, 1, 4);
  // Must follow the clamp: snapshot mode uses 1 even if the client asked for 4.
  if (consistency == "snapshot") concurrency = 1;
  // The default has to be chosen before clamping, or an omitted 0 would end up as 500 instead of
  // 10000. Given sizes are only limited: 200 becomes 500 and 80000 becomes 50000.
  int64_t chunk = req.chunk_size <= 0 ? 10000 : req.chunk_size;
  chunk = std::clamp<int64_t>(chunk, 500, 50000);

  // Each pass of the loop either returns or adds one name, so targets[i] belongs to tables[i] when
  // the tasks are built.
  std::vector<std::string> targets;
  std::set<std::string> seen;
  for (const auto& table : tables) {
    auto name = ResolveTargetTableName(req.target_name_pattern, table, tables.size() > 1);
    if (!name) {
      response::FailFrom(c, codes::kTransferTargetName, name.error());
      return;
    }
    // Refuses a copy of a table onto itself through the same saved connection. It works on the
    // request's values alone, without asking a server.
    if (req.source_conn_id == req.target_conn_id && Fold(req.source_db, req.target_db) && Fold(table, *name)) {
      response::Fail(c, codes::kTransferSameTable, {req.source_db, table});
      return;
    }
    // The source names are already distinct, but the resolved targets might not be, and two tasks
    // would then write into one table. Case is ignored here as well.
    if (!seen.insert(AsciiLower(*name)).second) {
      response::Fail(c, codes::kTransferDupTarget, {*name});
      return;
    }
    targets.push_back(*name);
  }
  const i18n::Lang lang = i18n::FromRequest(c);
  std::vector<TaskRecord> created;
  for (size_t i = 0; i < tables.size(); ++i) {
    TaskRecord t;
    t.network = std::string(panelmode::FromRequest(c));
    t.source_conn_id = source.id;
    t.source_conn_name = source.name;
    t.source_db = req.source_db;
    t.source_table = tables[i];
    t.target_conn_id = target.id;
    t.target_conn_name = target.name;
    t.target_db = req.target_db;
    t.target_table = targets[i];
    t.conflict_strategy = conflict;
    t.consistency_mode = consistency;
    t.write_mode = write_mode;
    // An absent flag means true; an explicit false is kept.
    t.strip_foreign_keys = req.strip_foreign_keys.value_or(true);
    t.run_analyze = req.run_analyze.value_or(true);
    t.concurrency = concurrency;
    t.chunk_size = chunk;
    // CreateTask also stores the new id in t, and the calls below depend on it.
    if (auto made = engine_->store().CreateTask(t); !made) {
      response::Fail(c, codes::kTransferCreateFailed, made.error());
      return;
    }
    (void)engine_->StartTask(t.id);
    // The row is read back so that the reply shows the stored status and times, which the local t
    // need not have. Enrich prepares it in the language of the request.
    if (auto again = engine_->store().GetTask(t.id)) created.push_back(engine_->Enrich(*again, lang));
  }
  response::OKWith(c, [&](jsonout::Writer& w) {
    w.BeginObject();
    w.Field("tasks", created);
    w.EndObject();
  });
}

// The limit passes through two fallbacks: a missing one is "100", and text that does not parse
// becomes 0, which the store turns into 100. So "abc" and "500" both list up to 100 tasks, and
// "20" lists 20.
void Service::ListTasks(http::Ctx& c) {
  const std::string_view raw = c.QueryValue("limit").value_or("100");
  const int64_t limit = ParseDecimalInt64(raw).value_or(0);
  auto tasks = engine_->store().ListTasks(panelmode::FromRequest(c), limit);
  if (!tasks) {
    response::Fail(c, codes::kTransferListFailed, tasks.error());
    return;
  }
  const i18n::Lang lang = i18n::FromRequest(c);
  // These count within the returned list only. With a limit of 20, an active task older than the
  // 20 newest is not included.
  int64_t active = 0, interrupted = 0;
  for (auto& t : *tasks) {
    // The stored status is counted before the enriched record takes its place.
    if (IsActiveStatus(t.status)) ++active;
    if (t.status == kInterrupted) ++interrupted;
    t = engine_->Enrich(t, lang);
  }
  response::OKWith(c, [&](jsonout::Writer& w) {
    w.BeginObject();
    w.Field("tasks", *tasks);
    w.Field("activeCount", active);
    w.Field("interruptedCount", interrupted);
    w.EndObject();
  });
}

namespace {

/// The task of the request's panel mode, or the 404 reply.
std::optional<TaskRecord> LoadScopedTask(http::Ctx& c, Engine& e, int64_t id) {
  // A task of the other panel mode gets the same reply as a missing one, so the answer does not
  // reveal that the id exists.
  auto t = e.store().GetTask(id);
  if (!t || t->network != panelmode::FromRequest(c)) {
    NotFoundTask(c);
    return std::nullopt;
  }
  return *t;
}

/// The task a task action's path names, loaded under the task's lock, which
/// stays held until the action has answered.
struct LockedTask {
  int64_t id = 0;
  std::unique_lock<std::mutex> lock;
  TaskRecord task;
};

/// The locked task of the path's id; nullopt once the failure reply is written.
std::optional<LockedTask> LockScopedTask(http::Ctx& c, Engine& e) {
  auto id = route::PathID(c, "id", codes::kTransferInvalidTaskID);
  if (!id) return std::nullopt;
  // The lock comes before the read. The other way round, another action could change the status
  // between reading and locking, and the caller would decide on an outdated one. If loading fails,
  // the lock is released on return.
  auto lock = e.LockTask(*id);
  auto t = LoadScopedTask(c, e, *id);
  if (!t) return std::nullopt;
  return LockedTask{*id, std::move(lock), std::move(*t)};
}

// Reads the task again, because the record loaded under the lock predates the action. A failure
// here concerns only the reload: the action itself has already been carried out.
void ReplyTask(http::Ctx& c, Engine& e, int64_t id) {
  auto t = e.store().GetTask(id);
  if (!t) {
    response::Fail(c, codes::kTransferReloadFailed, t.error());
    return;
  }
  const TaskRecord view = e.Enrich(*t, i18n::FromRequest(c));
  response::OKWith(c, [&](jsonout::Writer& w) {
    w.BeginObject();
    w.Field("task", view);
    w.EndObject();
  });
}

}  // namespace

// Takes no task lock, so reading a task does not wait for a pause or cancel in progress. Task and
// chunks come from two separate reads, so a running copy may move on between them.
void Service::GetTask(http::Ctx& c) {
  auto id = route::PathID(c, "id", codes::kTransferInvalidTaskID);
  if (!id) return;
  auto t = LoadScopedTask(c, *engine_, *id);
  if (!t) return;
  auto chunks = engine_->store().GetChunks(*id);
  if (!chunks) {
    response::Fail(c, codes::kTransferLoadChunksFailed, chunks.error());
    return;
  }
  const TaskRecord view = engine_->Enrich(*t, i18n::FromRequest(c));
  response::OKWith(c, [&](jsonout::Writer& w) {
    w.BeginObject();
    w.Field("task", view);
    w.Field("chunks", *chunks);
    w.EndObject();
  });
}

void Service::PauseTask(http::Ctx& c) {
  auto t = LockScopedTask(c, *engine_);
  if (!t) return;
  // The status was read under the lock, so another pause or cancel request cannot have changed it
  // since.
  if (!IsActiveStatus(t->task.status)) {
    response::Fail(c, codes::kTransferNotRunning);
    return;
  }
  if (auto st = engine_->PauseTask(t->id); !st) {
    response::FailFrom(c, codes::kTransferPauseFailed, st.error());
    return;
  }
  ReplyTask(c, *engine_, t->id);
}

void Service::ResumeTask(http::Ctx& c) {
  auto t = LockScopedTask(c, *engine_);
  if (!t) return;
  if (!IsResumableStatus(t->task.status)) {
    response::Fail(c, codes::kTransferCannotResume, {t->task.status});
    return;
  }
  // Written before StartTask so that the engine starts from a pending row. The empty last argument
  // clears the error text left by the previous run.
  if (auto st = engine_->store().SetStatusPhase(t->id, kPending, "Resuming from saved checkpoint...", ""); !st) {
    response::Fail(c, codes::kTransferUpdateStateFailed, st.error());
    return;
  }
  if (auto st = engine_->StartTask(t->id); !st) {
    response::FailFrom(c, codes::kTransferResumeFailed, st.error());
    return;
  }
  ReplyTask(c, *engine_, t->id);
}

void Service::CancelTask(http::Ctx& c) {
  auto t = LockScopedTask(c, *engine_);
  if (!t) return;
  // Tests for finished, not for inactive, so a task that is neither running nor finished can still
  // be cancelled.
  if (IsFinishedStatus(t->task.status)) {
    response::Fail(c, codes::kTransferAlreadyFinished);
    return;
  }
  CancelTaskRequest req;
  // A missing or unreadable body does not stop the cancel. The flag is set back to false in case
  // binding had already filled it, so the target table is dropped only on a request that was read
  // in full.
  if (!http::BindJSON(c, req, CancelSchema())) req.drop_target_table = false;
  if (auto st = engine_->CancelTask(t->id, req.drop_target_table); !st) {
    response::FailFrom(c, codes::kTransferCancelFailed, st.error());
    return;
  }
  ReplyTask(c, *engine_, t->id);
}

void Service::DeleteTask(http::Ctx& c) {
  auto t = LockScopedTask(c, *engine_);
  if (!t) return;
  // An active task must leave that state first, since its engine run still relies on the row and
  // its chunks.
  if (IsActiveStatus(t->task.status)) {
    response::Fail(c, codes::kTransferActiveCannotDelete);
    return;
  }
  auto deleted = engine_->store().DeleteTask(t->id, panelmode::FromRequest(c));
  if (!deleted) {
    response::Fail(c, codes::kTransferDeleteFailed, deleted.error());
    return;
  }
  // The delete matches on id and panel mode. False means no row was removed, which is answered
  // like any unknown task.
  if (!*deleted) {
    NotFoundTask(c);
    return;
  }
  response::OK(c);
}

}  // namespace korvane::transfer
