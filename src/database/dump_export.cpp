#include "database/dump_export.hpp"

#include <algorithm>
#include <ctime>
#include <set>

#include "base/strings.hpp"
#include "database/dump_format.hpp"
#include "database/names.hpp"

namespace korvane::database {

namespace {

constexpr std::string_view kBaseTablesSQL =
    "SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES\n"
    "WHERE TABLE_SCHEMA = ? AND TABLE_TYPE = 'BASE TABLE'\n"
    "ORDER BY TABLE_NAME";
constexpr std::string_view kViewsSQL =
    "SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES\n"
    "WHERE TABLE_SCHEMA = ? AND TABLE_TYPE = 'VIEW'\n"
    "ORDER BY TABLE_NAME";
constexpr std::string_view kTriggersSQL =
    "SELECT TRIGGER_NAME, EVENT_OBJECT_TABLE, ACTION_TIMING, EVENT_MANIPULATION, ACTION_STATEMENT, ACTION_ORDER\n"
    "FROM INFORMATION_SCHEMA.TRIGGERS\n"
    "WHERE TRIGGER_SCHEMA = ?\n"
    "ORDER BY TRIGGER_NAME";
constexpr std::string_view kColumnsSQL =
    "SELECT COLUMN_NAME, EXTRA, DATA_TYPE\n"
    "FROM INFORMATION_SCHEMA.COLUMNS\n"
    "WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ?\n"
    "ORDER BY ORDINAL_POSITION";

// The first column of every row as text.
template <class Source>
Result<std::vector<std::string>> Names(Source& src, const ContextPtr& ctx, std::string_view sql,
                                       const sqldb::Args& args) {
  auto rows = src.Query(ctx, sql, args);
  if (!rows) return Fail(rows.error());
  std::vector<std::string> out;
  for (;;) {
    auto more = rows->Next();
    if (!more) return Fail(more.error());
    if (!*more) break;
    out.emplace_back(rows->Bytes(0));
  }
  return out;
}

Result<std::vector<TriggerItem>> ListTriggers(const ContextPtr& ctx, sqldb::Conn& s, std::string_view db,
                                              const std::vector<std::string>& tables) {
  auto rows = s.Query(ctx, kTriggersSQL, {db});
  if (!rows) return Fail(rows.error());
  const std::set<std::string, std::less<>> wanted(tables.begin(), tables.end());
  std::vector<TriggerItem> out;
  for (;;) {
    auto more = rows->Next();
    if (!more) return Fail(more.error());
    if (!*more) break;
    const std::string_view table = rows->Bytes(1);
    if (!wanted.empty() && !wanted.contains(table)) continue;
    out.push_back({std::string(rows->Bytes(0)), std::string(table), std::string(rows->Bytes(2)),
                   std::string(rows->Bytes(3)), rows->Int64(5),
                   TriggerDDL(rows->Bytes(0), rows->Bytes(2), rows->Bytes(3), table, rows->Bytes(4))});
  }
  // Same-event triggers run in their creation order: keep the order they run in.
  OrderTriggersByAction(out);
  return out;
}

// The second column of the first row of a SHOW CREATE statement.
Result<std::string> ShowCreate(const ContextPtr& ctx, sqldb::Conn& s, std::string_view what, std::string_view db,
                               std::string_view name, std::string_view missing) {
  auto rows = s.Query(ctx, "SHOW CREATE " + std::string(what) + " " + QuoteID(db) + "." + QuoteID(name));
  if (!rows) return Fail(rows.error());
  auto more = rows->Next();
  if (!more) return Fail(more.error());
  if (!*more) return Fail(ErrorCode::kNotFound, std::string(missing));
  if (rows->ColumnCount() < 2 || rows->IsNull(1)) {
    (void)rows->Close();
    return Fail(ErrorCode::kNotFound, what == "VIEW" ? "view DDL unavailable" : std::string(missing));
  }
  std::string text(rows->Bytes(1));
  if (auto st = rows->Close(); !st) return Fail(st.error());
  return text;
}

struct WritableColumn {
  std::string name;
  bool single_float = false;  // FLOAT: read through DOUBLE, see TableData
};

Result<std::vector<WritableColumn>> WritableColumns(const ContextPtr& ctx, sqldb::Conn& s, std::string_view db,
                                                    std::string_view table) {
  auto rows = s.Query(ctx, kColumnsSQL, {db, table});
  if (!rows) return Fail(rows.error());
  std::vector<WritableColumn> out;
  for (;;) {
    auto more = rows->Next();
    if (!more) return Fail(more.error());
    if (!*more) break;
    const std::string extra = AsciiUpper(rows->Bytes(1));
    // Generated columns compute themselves; expression defaults are plain data.
    if (extra.find("VIRTUAL GENERATED") != std::string::npos || extra.find("STORED GENERATED") != std::string::npos)
      continue;
    out.push_back({std::string(rows->Bytes(0)), EqualFoldAscii(rows->Bytes(2), "float")});
  }
  return out;
}

// The export's writing state: every write goes through Put, which records
// the first failure of the output and stops the session's reads.
class Dump {
 public:
  Dump(const ContextPtr& ctx, sqldb::Conn& s, DumpOutput& out, std::string_view db)
      : ctx_(ctx), s_(s), out_(out), db_(db) {}

  bool Put(std::string_view text) {
    if (out_.Write(text)) return true;
    report_.errors.push_back("write stream failed: client went away");
    if (!cut_) {
      cut_ = true;
      // Nobody reads what follows: stop a statement still streaming rows.
      s_.Discard();
      ctx_->Cancel();
    }
    return false;
  }
  void ReadError(std::string_view table, const Error& e) {
    report_.errors.push_back(std::string(table) + ": " + e.message());
    report_.incomplete = true;
  }

  // One table's rows; the read or write error that ended them.
  Status TableData(std::string_view table) {
    auto cols = WritableColumns(ctx_, s_, db_, table);
    if (!cols) return Fail(cols.error());
    if (cols->empty()) return {};
    std::string list;
    std::string select;
    for (const auto& c : *cols) {
      if (!list.empty()) {
        list += ',';
        select += ',';
      }
      list += QuoteID(c.name);
      // The server prints a FLOAT with six digits, which does not read back
      // as the same value; as a DOUBLE it does, and converts back exactly.
      select += c.single_float ? "CAST(" + QuoteID(c.name) + " AS DOUBLE)" : QuoteID(c.name);
    }
    auto rows = s_.Query(ctx_, "SELECT " + select + " FROM " + QuoteID(db_) + "." + QuoteID(table));
    if (!rows) return Fail(rows.error());
    std::vector<LiteralColumn> shapes;
    for (const auto& c : rows->Columns()) shapes.push_back(LiteralColumnOf(c));
    const int n = static_cast<int>(shapes.size());
    bool write_failed = false;
    InsertBatcher batch("INSERT INTO " + QuoteID(table) + " (" + list + ") VALUES\n", [&](std::string_view t) {
      if (Put(t)) return true;
      write_failed = true;
      return false;
    });
    std::string row;
    for (;;) {
      auto more = rows->Next();
      if (!more) {
        if (batch.InStatement() && !batch.EndStatement()) return WriteFailed();
        return Fail(more.error());
      }
      if (!*more) break;
      row.clear();
      row += '(';
      for (int i = 0; i < n; ++i) {
        if (i > 0) row += ',';
        AppendSQLLiteral(row, rows->Get(i), shapes[static_cast<size_t>(i)]);
      }
      row += ')';
      if (!batch.AddRow(row)) return WriteFailed();
    }
    if (!batch.EndStatement() || write_failed) return WriteFailed();
    if (!Put("\n")) return WriteFailed();
    return {};
  }

  DumpReport& report() { return report_; }
  bool cut() const { return cut_; }

 private:
  static Status WriteFailed() { return Fail(ErrorCode::kCanceled, "write stream failed: client went away"); }

  const ContextPtr& ctx_;
  sqldb::Conn& s_;
  DumpOutput& out_;
  std::string_view db_;
  DumpReport report_;
  bool cut_ = false;
};

}  // namespace

Result<std::vector<std::string>> ListBaseTables(const ContextPtr& ctx, sqldb::Pool& pool, std::string_view database) {
  return Names(pool, ctx, kBaseTablesSQL, {database});
}

Result<std::vector<std::string>> ResolveExportTables(const ContextPtr& ctx, sqldb::Pool& pool,
                                                     std::string_view database,
                                                     const std::vector<std::string>& requested) {
  auto all = ListBaseTables(ctx, pool, database);
  if (!all) return Fail(all.error());
  if (requested.empty()) return all;
  const std::set<std::string, std::less<>> base(all->begin(), all->end());
  for (const auto& name : requested) {
    if (!IsValidIdentifier(name))
      return Fail(Error::Keyed(ErrorCode::kInvalidArgument, "db.invalid_table_name_param", {FmtArg(name)},
                               "invalid table name: " + name));
    if (!base.contains(name))
      return Fail(
          Error::Keyed(ErrorCode::kNotFound, "db.table_not_found_param", {FmtArg(name)}, "table not found: " + name));
  }
  return requested;
}

DumpReport WriteDump(const ContextPtr& ctx, sqldb::Conn& session, DumpOutput& out, std::string_view database,
                     const std::vector<std::string>& tables, const ExportOptions& opts, bool in_snapshot,
                     std::string_view generated) {
  Dump d(ctx, session, out, database);
  const std::string header = "-- Korvane SQL export\n-- Database: " + CommentText(database) +
                             "\n-- Generated: " + std::string(generated) + "\n\n";
  if (!d.Put(header) ||
      !d.Put("SET NAMES utf8mb4;\nSET SQL_MODE='NO_AUTO_VALUE_ON_ZERO';\nSET FOREIGN_KEY_CHECKS=0;\n\n")) {
    d.report().aborted = true;
    return std::move(d.report());
  }

  for (const auto& table : tables) {
    if (opts.structure) {
      if (opts.drop_table && !d.Put("DROP TABLE IF EXISTS " + QuoteID(table) + ";\n")) break;
      auto ddl = ShowCreate(ctx, session, "TABLE", database, table, "table not found");
      if (!ddl) {
        d.ReadError(table, ddl.error());
        // A failed write of this comment does not end the loop; the next write will.
        (void)d.Put("-- ERROR reading structure for " + CommentText(table) + ": " + CommentText(ddl.error().message()) +
                    "\n");
        continue;
      }
      if (!d.Put(*ddl + ";\n\n")) break;
    }
    if (opts.data) {
      if (auto st = d.TableData(table); !st) {
        d.ReadError(table, st.error());
        if (d.cut() ||
            !d.Put("-- ERROR reading data for " + CommentText(table) + ": " + CommentText(st.error().message()) + "\n"))
          break;
      }
      out.Flush();
    }
  }

  if (opts.include_views) {
    if (auto names = Names(session, ctx, kViewsSQL, {database})) {
      std::vector<ViewDDL> views;
      for (auto& v : *names) {
        auto ddl = ShowCreate(ctx, session, "VIEW", database, v, "view not found");
        views.push_back({std::move(v), ddl ? std::optional(StripOwnQualifier(*ddl, database)) : std::nullopt});
      }
      // A view over another view must come after it, or the script stops there.
      OrderViewsByDependency(views);
      for (const auto& v : views) {
        if (opts.drop_table) (void)d.Put("DROP VIEW IF EXISTS " + QuoteID(v.name) + ";\n");
        if (v.ddl) (void)d.Put(*v.ddl + ";\n\n");
      }
    }
  }

  if (opts.include_triggers) {
    auto triggers = ListTriggers(ctx, session, database, tables);
    if (triggers && !triggers->empty()) {
      (void)d.Put("DELIMITER ;;\n");
      for (const auto& t : *triggers) {
        if (opts.drop_table) (void)d.Put("DROP TRIGGER IF EXISTS " + QuoteID(t.name) + ";;\n");
        (void)d.Put(t.ddl + ";;\n\n");
      }
      (void)d.Put("DELIMITER ;\n\n");
    }
  }

  if (in_snapshot) (void)session.Exec(ctx, "COMMIT");
  (void)d.Put("SET FOREIGN_KEY_CHECKS=1;\n");
  out.Flush();
  return std::move(d.report());
}

std::string LocalTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace korvane::database
