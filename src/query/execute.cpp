/*
 * Runs one SQL statement on a given connection and gathers the outcome in structs that the
 * WriteJson overloads print. ExecuteOneStatement passes select-like text to ExecuteSelect, which
 * reads set after set through ReadResultSet, and other text to Exec. Rows turn into JSON text
 * while they are read, and one cell budget is drawn down across the sets and, if the caller passes
 * it on, across statements. Index, durations and warnings are not set while executing.
 * FetchMySQLWarnings must run on the same connection before any other statement does.
 */
#include "query/execute.hpp"

#include <cctype>

#include "query/statement_class.hpp"
#include "query/value_format.hpp"
#include "sqldb/mysql.hpp"

namespace korvane::query {

int64_t ClampTimeoutSec(int64_t requested) {
  // Zero does not mean "no limit": it gets the default like a negative value, so a run is always
  // bounded.
  if (requested <= 0) return kDefaultTimeoutSec;
  return requested > kMaxTimeoutSec ? kMaxTimeoutSec : requested;
}

int64_t ClampMaxRows(int64_t requested) {
  if (requested <= 0) return kDefaultMaxRows;
  return requested > kMaxMaxRows ? kMaxMaxRows : requested;
}

// The steady clock is not moved by changes of the system time. The cast drops the fraction: 1,999
// microseconds give 1.
int64_t MillisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

void WriteJson(jsonout::Writer& w, const WarningItem& v) {
  w.BeginObject();
  w.Field("level", v.level);
  w.Field("code", v.code);
  w.Field("message", v.message);
  w.EndObject();
}

void WriteJson(jsonout::Writer& w, const SelectResult& v) {
  w.BeginObject();
  w.Field("columns", v.columns);
  if (!v.column_types.empty()) w.Field("columnTypes", v.column_types);
  w.Key("rows");
  // The rows are already JSON and go in unquoted. Empty text would leave the key without a value,
  // so a set without rows is written as "[]".
  w.RawJson(v.rows_json.empty() ? std::string_view("[]") : std::string_view(v.rows_json));
  w.Field("rowCount", v.row_count);
  w.Field("duration", v.duration_ms);
  w.Field("truncated", v.truncated);
  w.EndObject();
}

void WriteJson(jsonout::Writer& w, const ExecResult& v) {
  w.BeginObject();
  w.Field("affectedRows", v.affected_rows);
  // An id of 0 stands for "none" and is left out of the reply.
  if (v.last_insert_id != 0) w.Field("lastInsertId", v.last_insert_id);
  w.Field("duration", v.duration_ms);
  w.Field("message", v.message);
  w.EndObject();
}

void WriteJson(jsonout::Writer& w, const StatementResult& v) {
  w.BeginObject();
  w.Field("index", v.index);
  w.Field("type", v.is_select ? "select" : "exec");
  w.Field("sql", v.sql);
  w.Key("result");
  // The shape of "result" depends on is_select, so a reader has to look at "type" first.
  if (v.is_select) WriteJson(w, v.select);
  else WriteJson(w, v.exec);
  w.Field("duration", v.duration_ms);
  if (!v.warnings.empty()) w.Field("warnings", v.warnings);
  w.EndObject();
}

namespace {

// CALL may return several result sets: they are all read, never cut short.
bool IsCall(std::string_view sql) {
  const std::string text = ExecutableText(sql);
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n' || text[i] == '('))
    ++i;
  // The scan stops at the end of the text at the latest, so i never exceeds size() and the
  // subtraction cannot wrap.
  if (text.size() - i < 4) return false;
  std::string word = text.substr(i, 4);
  for (char& ch : word) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
  // The character after the word decides: "call p()" matches, "CALLER" does not, because 'E'
  // follows.
  return word == "CALL" && (text.size() == i + 4 || !std::isalnum(static_cast<unsigned char>(text[i + 4])));
}

// Reads the current result set of `rows` into `out` (at most max_rows rows,
// and only while the run's cell budget lasts).
Status ReadResultSet(sqldb::Rows& rows, sqldb::Driver driver, int64_t max_rows, CellBudget& budget, SelectResult& out) {
  const auto& cols = rows.Columns();
  out.columns.reserve(cols.size());
  out.column_types.reserve(cols.size());
  for (const auto& c : cols) {
    out.columns.push_back(c.name);
    out.column_types.push_back(c.type_name);
  }
  // Every column has a type slot; the list is left out only when there are no columns.
  const std::vector<ColumnShape> shapes = ShapesOf(cols, driver);
  std::string scratch;
  const int n = static_cast<int>(cols.size());
  while (true) {
    auto more = rows.Next();
    if (!more) return Fail(more.error());
    if (!*more) break;
    // The limits are tested only once another row has arrived. With max_rows 2, a set of exactly
    // two rows ends at Next() and is not marked as cut; a third row marks it.
    if (out.row_count >= max_rows || budget.bytes_left <= 0) {
      out.truncated = true;
      break;
    }
    const size_t before = out.rows_json.size();
    // The first row opens the outer list and later ones add a comma, so two rows read "[[1],[2]"
    // until the bracket after the loop closes the list.
    out.rows_json.push_back(out.row_count > 0 ? ',' : '[');
    out.rows_json.push_back('[');
    for (int i = 0; i < n; ++i) {
      if (i > 0) out.rows_json.push_back(',');
      AppendValueJson(out.rows_json, FormatValueWithType(rows.Get(i), shapes[i], scratch));
    }
    out.rows_json.push_back(']');
    // Brackets and commas count against the budget as well as the cells.
    const auto added = static_cast<int64_t>(out.rows_json.size() - before);
    if (added > budget.bytes_left) {
      // The row that would pass the budget is not kept.
      out.rows_json.resize(before);
      // The rest of the budget is given up too: if 8 bytes are left and a row needs 10, smaller
      // rows in later sets are not kept either. Dropping the very first row leaves rows_json
      // empty, which matches row_count 0.
      budget.bytes_left = 0;
      out.truncated = true;
      break;
    }
    budget.bytes_left -= added;
    ++out.row_count;
  }
  if (out.row_count > 0) out.rows_json.push_back(']');
  return {};
}

}  // namespace

Result<std::vector<SelectResult>> ExecuteSelect(const ContextPtr& ctx, sqldb::Conn& conn, std::string_view sql,
                                                int64_t max_rows, const StopStatement& stop, CellBudget* budget) {
  auto rows = conn.Query(ctx, sql);
  if (!rows) return std::unexpected(rows.error());
  std::vector<SelectResult> sets;
  const sqldb::Driver driver = conn.kind();
  CellBudget own;
  // Without a budget from the caller, this call gets a full one of its own that its sets share.
  CellBudget& left = budget != nullptr ? *budget : own;
  while (true) {
    SelectResult set;
    if (auto st = ReadResultSet(*rows, driver, max_rows, left, set); !st) {
      (void)rows->Close();
      return std::unexpected(st.error());
    }
    // Read before the set is moved into the list, or dropped for having no columns.
    const bool truncated = set.truncated;
    if (!set.columns.empty() || sets.empty()) sets.push_back(std::move(set));
    // The rest of a cut MySQL result would have to be read off the wire:
    // the server stops the statement instead, and its interruption (the
    // only error left to read) ends the statement.
    if (truncated && driver == sqldb::Driver::kMySQL && stop && sets.size() == 1 && !IsCall(sql) && stop()) {
      (void)rows->Close();
      return sets;
    }
    // Also reached when stop() returned false or the set was cut on another driver; reading then
    // simply goes on.
    auto next = rows->NextResultSet();
    if (!next) return std::unexpected(next.error());
    if (!*next) break;
  }
  // When everything was read, an error on closing fails the statement, while after a successful
  // stop it is ignored as the expected interruption.
  if (auto st = rows->Close(); !st) return std::unexpected(st.error());
  return sets;
}

Result<std::vector<StatementResult>> ExecuteOneStatement(const ContextPtr& ctx, sqldb::Conn& conn, std::string_view sql,
                                                         int64_t max_rows, std::string_view ok_message,
                                                         const StopStatement& stop, CellBudget* budget) {
  std::vector<StatementResult> out;
  if (IsSelectLike(sql)) {
    auto sets = ExecuteSelect(ctx, conn, sql, max_rows, stop, budget);
    if (!sets) return std::unexpected(sets.error());
    out.reserve(sets->size());
    // A statement with three kept sets yields three entries, each with its own copy of the SQL
    // text.
    for (auto& s : *sets) {
      StatementResult r;
      r.is_select = true;
      r.sql = std::string(sql);
      r.select = std::move(s);
      out.push_back(std::move(r));
    }
    return out;
  }
  auto res = conn.Exec(ctx, sql);
  if (!res) return std::unexpected(res.error());
  StatementResult r;
  r.sql = std::string(sql);
  r.exec.affected_rows = res->rows_affected;
  r.exec.last_insert_id = res->last_insert_id;
  r.exec.message = std::string(ok_message);
  out.push_back(std::move(r));
  return out;
}

std::vector<WarningItem> FetchMySQLWarnings(const ContextPtr& ctx, sqldb::Conn& conn) {
  std::vector<WarningItem> out;
  // The count is checked first, which saves a round trip for statements without warnings.
  if (conn.kind() != sqldb::Driver::kMySQL || sqldb::MySQLWarningCount(conn) == 0) return out;
  auto wctx = Context::WithTimeout(ctx, kWarningsTimeout);
  auto rows = conn.Query(wctx, "SHOW WARNINGS LIMIT 50");
  if (!rows) return out;
  while (true) {
    auto more = rows->Next();
    // Warnings are an extra: an error ends the loop and the items read so far are returned, with
    // nothing reported to the caller.
    if (!more || !*more) break;
    if (rows->ColumnCount() < 3) break;
    WarningItem w;
    w.level = rows->String(0);
    w.code = rows->Int64(1);
    w.message = rows->String(2);
    out.push_back(std::move(w));
  }
  (void)rows->Close();
  return out;
}

}  // namespace korvane::query
