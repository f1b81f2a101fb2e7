// The SQL dump routes of the database service: export (streamed) and import
// (statements read from the upload as they arrive).

#include <cstdio>
#include <memory>

#include "activity/activity_service.hpp"
#include "base/strings.hpp"
#include "database/database_service.hpp"
#include "database/dump_export.hpp"
#include "database/dump_import.hpp"
#include "database/names.hpp"
#include "http/bind.hpp"
#include "http/multipart.hpp"
#include "jsonout/writer.hpp"
#include "response/codes.hpp"
#include "response/response.hpp"
#include "route/route.hpp"

namespace korvane::database {

namespace {

using namespace std::chrono_literals;
namespace codes = response::codes;

constexpr auto kDumpTimeout = 900s;
constexpr auto kRollbackTimeout = 10s;

// Ends a dump's context when the handler returns, so whatever still watches
// it (the reply stream, the peer's deadline) stops with the handler.
struct CancelAtExit {
  ContextPtr ctx;
  ~CancelAtExit() { ctx->Cancel(); }
};
// Form fields other than the file are short flags.
constexpr size_t kMaxFieldBytes = 64 * 1024;

struct ExportSQLRequest {
  bool structure = false;
  bool data = false;
  bool drop_table = false;
  bool include_views = false;
  bool include_triggers = false;
  std::vector<std::string> tables;
};

const http::Schema<ExportSQLRequest>& ExportSchema() {
  static const auto s = http::Schema<ExportSQLRequest>("exportSQLRequest")
                            .Field("structure", &ExportSQLRequest::structure)
                            .Field("data", &ExportSQLRequest::data)
                            .Field("dropTable", &ExportSQLRequest::drop_table)
                            .Field("includeViews", &ExportSQLRequest::include_views)
                            .Field("includeTriggers", &ExportSQLRequest::include_triggers)
                            .Field("tables", &ExportSQLRequest::tables);
  return s;
}

struct ImportSQLRequest {
  std::string sql;
  bool continue_on_error = false;
};

const http::Schema<ImportSQLRequest>& ImportSchema() {
  static const auto s = http::Schema<ImportSQLRequest>("importSQLRequest")
                            .Field("sql", &ImportSQLRequest::sql, http::Required())
                            .Field("continueOnError", &ImportSQLRequest::continue_on_error);
  return s;
}

class StreamOutput final : public DumpOutput {
 public:
  explicit StreamOutput(http::StreamWriter& w) : w_(w) {}
  bool Write(std::string_view text) override { return w_.Write(text); }
  void Flush() override { (void)w_.Flush(); }

 private:
  http::StreamWriter& w_;
};

// The export's session: always rolled back; closed instead of pooled when
// the dump changed its isolation level or its reads were cut off, so no
// other request inherits either.
class DumpSession {
 public:
  explicit DumpSession(sqldb::Conn conn) : conn_(std::move(conn)) {}
  ~DumpSession() {
    // Outlives the request's own deadline, yet never waits on a stuck server forever.
    (void)conn_.Exec(Context::WithTimeout(Context::Background(), kRollbackTimeout), "ROLLBACK");
    if (isolation_set_) conn_.Discard();
    conn_.Close();
  }
  DumpSession(const DumpSession&) = delete;
  DumpSession& operator=(const DumpSession&) = delete;
  sqldb::Conn& conn() { return conn_; }
  void IsolationSet() { isolation_set_ = true; }

 private:
  sqldb::Conn conn_;
  bool isolation_set_ = false;
};

// A FILE* that is closed (and, being a tmpfile, removed) with its owner.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Where the upload's script comes from: straight from the request body when
// the form's flag came before the file, else from a spooled copy.
struct UploadSource {
  http::MultipartReader* reader = nullptr;  // reading the "file" part
  FilePtr spool;
  bool continue_on_error = false;
};

Error FileRequired() {
  return Error::Keyed(ErrorCode::kInvalidArgument, "db.sql_file_required", {}, "SQL file is required");
}

bool FlagOn(std::string_view v) { return v == "true" || v == "1"; }

Result<std::string> ReadField(http::MultipartReader& r) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = r.Read(buf, sizeof buf);
    if (!n) return Fail(n.error());
    if (*n == 0) return out;
    if (out.size() + *n > kMaxFieldBytes) return Fail(ErrorCode::kTooLarge, "form field too large");
    out.append(buf, *n);
  }
}

// Copies the current part to an unnamed temporary file.
Result<FilePtr> Spool(http::MultipartReader& r) {
  FilePtr f(std::tmpfile());
  if (!f) return Fail(ErrorCode::kInternal, "spool upload: " + ErrnoText(errno));
  std::vector<char> buf(1 << 16);
  for (;;) {
    auto n = r.Read(buf.data(), buf.size());
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    if (std::fwrite(buf.data(), 1, *n, f.get()) != *n)
      return Fail(ErrorCode::kInternal, "spool upload: " + ErrnoText(errno));
  }
  std::rewind(f.get());
  return f;
}

// Reads the parts up to the file (and, when the flag has not come yet, the
// rest of the form). The error is the reply's message.
Result<UploadSource> OpenUpload(http::MultipartReader& r) {
  UploadSource src;
  std::optional<bool> flag;
  for (;;) {
    auto part = r.NextPart();
    if (!part || !*part) return Fail(FileRequired());
    if ((*part)->name == "continueOnError" && !(*part)->filename) {
      auto v = ReadField(r);
      if (!v) return Fail(FileRequired());
      if (!flag) flag = FlagOn(*v);
      continue;
    }
    if ((*part)->name != "file") continue;
    if (flag) {
      src.continue_on_error = *flag;
      src.reader = &r;
      return src;
    }
    auto spooled = Spool(r);
    if (!spooled) return Fail(ErrorCode::kInvalidArgument, "failed to read SQL file: " + spooled.error().message());
    src.spool = std::move(*spooled);
    // The flag may follow the file: read the rest of the form for it.
    for (;;) {
      auto next = r.NextPart();
      if (!next || !*next) break;
      if ((*next)->name == "continueOnError" && !(*next)->filename) {
        auto v = ReadField(r);
        if (v && !flag) flag = FlagOn(*v);
      }
    }
    src.continue_on_error = flag.value_or(false);
    return src;
  }
}

StatementReader::ReadFn ReadFrom(UploadSource& src) {
  if (src.reader != nullptr) return [r = src.reader](char* buf, size_t n) -> Result<size_t> { return r->Read(buf, n); };
  return [f = src.spool.get()](char* buf, size_t n) -> Result<size_t> {
    const size_t k = std::fread(buf, 1, n, f);
    if (k == 0 && std::ferror(f)) return Fail(ErrorCode::kInternal, "read spooled upload: " + ErrnoText(errno));
    return k;
  };
}

}  // namespace

void Service::ExportSQL(http::Ctx& c) {
  const auto id = ConnID(c);
  if (!id) return;
  if (RefuseSQLite(c, *id, codes::kDbSQLiteExport)) return;
  const std::string db(c.Param("db"));
  if (!IsValidIdentifier(db)) return response::Fail(c, codes::kDbInvalidName);
  ExportSQLRequest req;
  if (!route::BindOrReject(c, req, ExportSchema(), codes::kDbExportInvalidRequest)) return;
  ExportOptions opts{req.structure, req.data, req.drop_table, req.include_views, req.include_triggers};
  if (!opts.structure && !opts.data) opts.structure = opts.data = true;
  const auto pool = Pool(c, *id);
  if (!pool) return;
  const ContextPtr ctx = Context::WithTimeout(c.Context(), kDumpTimeout);
  const CancelAtExit end_ctx{ctx};

  auto tables = ResolveExportTables(ctx, **pool, db, req.tables);
  if (!tables) return response::FailFrom(c, codes::kDbExportTables, tables.error());
  auto leased = (*pool)->Acquire(ctx);
  if (!leased) return response::Fail(c, codes::kDbConnNotActive);
  DumpSession session(std::move(*leased));

  bool in_snapshot = false;
  if (opts.data) {
    session.IsolationSet();
    if (session.conn().Exec(ctx, "SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ"))
      in_snapshot = session.conn().Exec(ctx, "START TRANSACTION WITH CONSISTENT SNAPSHOT").has_value();
  }

  c.SetHeader("Content-Type", "application/sql; charset=utf-8");
  c.SetHeader("Content-Disposition", "attachment; filename=\"" + SafeFilename(db) + ".sql\"");
  c.SetHeader("Cache-Control", "no-store");
  http::StreamWriter& stream = c.Stream(200);
  StreamOutput out(stream);
  const DumpReport report = WriteDump(ctx, session.conn(), out, db, *tables, opts, in_snapshot, LocalTimeText());

  if (report.aborted) {
    LogAct(c, "export_sql", *id, db, "write aborted", false, report.errors.empty() ? "" : report.errors.front());
    return;
  }
  const std::string count = std::to_string(tables->size());
  if (report.errors.empty()) {
    // Only a dump with every table whole ends with the final chunk.
    if (!stream.Finish()) {
      LogAct(c, "export_sql", *id, db, "export " + count + " table(s) with errors", false,
             "write stream failed: client went away");
      return;
    }
    LogAct(c, "export_sql", *id, db, "export " + count + " table(s)", true, "");
    return;
  }
  // What was written reaches the client, but the reply stays unfinished:
  // a dump that lost rows never looks like a complete download.
  (void)stream.Flush();
  std::string joined;
  for (const auto& e : report.errors) {
    if (!joined.empty()) joined += "; ";
    joined += e;
  }
  LogAct(c, "export_sql", *id, db, "export " + count + " table(s) with errors", false, joined);
}

void Service::ImportSQL(http::Ctx& c) {
  const auto id = ConnID(c);
  if (!id) return;
  if (RefuseSQLite(c, *id, codes::kDbSQLiteImport)) return;
  const std::string db(c.Param("db"));
  if (!IsValidIdentifier(db)) return response::Fail(c, codes::kDbInvalidName);

  // The script: the upload read as it arrives, or the posted text.
  std::unique_ptr<http::MultipartReader> form;
  UploadSource upload;
  ImportSQLRequest req;
  StatementReader::ReadFn read;
  const bool is_upload = c.Header("Content-Type").starts_with("multipart/form-data");
  if (is_upload) {
    // The server-wide cap is for bodies held in memory; this one streams.
    c.SetBodyLimit(kImportUploadMaxBytes);
    const auto boundary = http::MultipartBoundary(c.Header("Content-Type"));
    if (!boundary) return response::Fail(c, codes::kDbSQLFileRequired);
    form = std::make_unique<http::MultipartReader>(c, *boundary);
    auto opened = OpenUpload(*form);
    if (!opened) return response::FailFrom(c, codes::kDbSQLFileReadFailed, opened.error());
    upload = std::move(*opened);
    req.continue_on_error = upload.continue_on_error;
    read = ReadFrom(upload);
  } else {
    // A posted script is held whole while it runs: the limit of SQL text, not of uploads.
    c.SetBodyLimit(http::body::kSQLText.max_bytes);
    if (!route::BindOrReject(c, req, ImportSchema(), codes::kDbImportInvalidRequest)) return;
    read = ReadFromText(req.sql);
  }
  StatementReader reader(std::move(read));
  auto read_failed = [&](const Error& e) {
    if (e.code() == ErrorCode::kTooLarge) return response::Fail(c, codes::kDbSQLFileRequired);
    response::FailWith(c, codes::kDbSQLFileReadFailed, "failed to read SQL file: " + e.message());
  };
  auto first = reader.Next();
  if (!first) return read_failed(first.error());
  if (!*first) return response::Fail(c, codes::kDbNoStatements);

  const auto pool = Pool(c, *id);
  if (!pool) return;
  const ContextPtr ctx = Context::WithTimeout(c.Context(), kDumpTimeout);
  const CancelAtExit end_ctx{ctx};
  auto leased = (*pool)->Acquire(ctx);
  if (!leased) {
    response::Fail(c, codes::kDbAcquireFailed, response::Detail(leased.error().message()));
    return;
  }
  // Whatever the script set in the session dies with it: closed, never pooled.
  struct ImportSession {
    sqldb::Conn conn;
    ~ImportSession() {
      conn.Discard();
      conn.Close();
    }
  } guard{std::move(*leased)};
  sqldb::Conn& session = guard.conn;
  if (auto used = session.Exec(ctx, "USE " + QuoteID(db)); !used) {
    response::Fail(c, codes::kDbSelectFailed, response::Detail(used.error().message()));
    return;
  }

  const ImportOutcome run = RunImport(reader, **first, req.continue_on_error, [&](std::string_view stmt) -> Status {
    auto r = session.Exec(ctx, stmt);
    if (!r) return Fail(r.error());
    return {};
  });
  session.Discard();
  session.Close();

  if (run.stopped) {
    LogAct(c, "import_sql", *id, db,
           "statement " + std::to_string(run.stopped->statement) + "/" + std::to_string(run.total), false,
           run.stopped->detail);
    response::Fail(c, codes::kDbImportFailed, [&](jsonout::Writer& w) {
      w.BeginObject();
      w.Field("detail", run.stopped->detail);
      w.Field("statement", run.stopped->statement);
      w.Field("executed", run.executed);
      w.Field("total", run.total);
      w.EndObject();
    });
    return;
  }
  const std::string detail =
      "executed " + std::to_string(run.executed) + "/" + std::to_string(run.total) + " statement(s)";
  if (run.read_error) {
    // The upload broke off: what ran stays applied; the reply says the file was not read whole.
    LogAct(c, "import_sql", *id, db, detail, false, "failed to read SQL file: " + run.read_error->message());
    return read_failed(*run.read_error);
  }
  LogAct(c, "import_sql", *id, db, detail, run.failures.empty(), "");
  response::OKWith(c, [&](jsonout::Writer& w) {
    w.BeginObject();
    w.Field("executed", run.executed);
    w.Field("failed", static_cast<int64_t>(run.failures.size()));
    w.Key("errors");
    if (run.failures.empty()) {
      w.Null();
    } else {
      w.BeginArray();
      for (const auto& f : run.failures) {
        w.BeginObject();
        w.Field("statement", f.statement);
        w.Field("detail", f.detail);
        w.EndObject();
      }
      w.EndArray();
    }
    w.Field("total", run.total);
    w.Field("duration", run.duration_ms);
    w.EndObject();
  });
}

}  // namespace korvane::database
