// The outside texts the structure routes write into statements: column
// name, type, DEFAULT (typed and legacy), comment, character set and
// collation, table options, index parts, foreign-key actions, trigger timing,
// event and body, and the SHOW CREATE VIEW text. Fields are split at NUL.
// Whatever is accepted must stay one clause: no quote left open, no ")"
// closing the statement's own list, no "," or ";" outside parentheses and
// quotes, no comment outside quotes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "table/ident.hpp"
#include "tableddl/column_def.hpp"
#include "tableddl/ddl_sql.hpp"

namespace {

using namespace korvane;

// How the server splits a statement with backslash escapes (the default
// sql_mode): the top-level text outside quotes must hold no clause break.
// `allow_commas` for texts that are lists themselves (CREATE TABLE's).
void MustStayOneClause(std::string_view sql, bool allow_commas) {
  int depth = 0;
  char quote = 0;
  for (size_t i = 0; i < sql.size(); ++i) {
    const char ch = sql[i];
    if (quote != 0) {
      if (ch == '\\' && quote != '`') {
        ++i;
      } else if (ch == quote) {
        if (i + 1 < sql.size() && sql[i + 1] == quote) {
          ++i;
        } else {
          quote = 0;
        }
      }
      continue;
    }
    switch (ch) {
      case '\'':
      case '"':
      case '`': quote = ch; break;
      case '(': ++depth; break;
      case ')':
        if (--depth < 0) std::abort();
        break;
      case ',':
        if (depth == 0 && !allow_commas) std::abort();
        break;
      case ';':
      case '#': std::abort();
      case '-':
        if (i + 1 < sql.size() && sql[i + 1] == '-') std::abort();
        break;
      case '/':
        if (i + 1 < sql.size() && sql[i + 1] == '*') std::abort();
        break;
      default: break;
    }
  }
  if (quote != 0) std::abort();
}

// The service's own type check: the table service's whitelist and ours.
bool SafeType(std::string_view type) { return table::IsSafeColumnType(type) && tableddl::IsSafeColumnType(type); }

std::string_view Field(const std::vector<std::string_view>& f, size_t i) { return i < f.size() ? f[i] : ""; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane::tableddl;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> f;
  for (size_t at = 0;;) {
    const size_t nul = text.find('\0', at);
    f.push_back(text.substr(at, nul == std::string_view::npos ? std::string_view::npos : nul - at));
    if (nul == std::string_view::npos) break;
    at = nul + 1;
  }
  const uint8_t flags = size > 0 ? data[0] : 0;

  ColumnDef col;
  col.name = Field(f, 0);
  col.type = Field(f, 1);
  col.default_value = Field(f, 2);
  col.default_type = Field(f, 3);
  col.comment = Field(f, 4);
  col.charset = Field(f, 5);
  col.collation = Field(f, 6);
  col.nullable = (flags & 1) != 0;
  col.auto_increment = (flags & 2) != 0;
  col.on_update_current_timestamp = (flags & 4) != 0;
  (void)IsStringColumnType(col.type);
  (void)LooksLikeDefaultExpression(col.default_value);
  if (IsSafeDefaultExpression(col.default_value)) MustStayOneClause(col.default_value, false);
  if (table::IsValidIdentifier(col.name) && SafeType(col.type)) {
    if (auto def = BuildColumnDefinition(col)) {
      if (!def->starts_with("`")) std::abort();
      MustStayOneClause(*def, false);
    }
  }

  CreateTableSpec spec;
  spec.name = "t";
  spec.columns = {col, col};
  spec.columns[1].name = "second";
  spec.engine = Field(f, 7);
  spec.charset = Field(f, 5);
  spec.collation = Field(f, 6);
  spec.comment = Field(f, 4);
  auto valid_name = [](std::string_view n) { return table::IsValidIdentifier(n); };
  if (auto sql = CreateTableSql("db", spec, valid_name, SafeType)) MustStayOneClause(*sql, true);

  TableOptions opts;
  opts.engine = Field(f, 7);
  opts.charset = Field(f, 5);
  opts.collation = Field(f, 6);
  opts.comment = std::string(Field(f, 4));
  if (auto sql = TableOptionsSql("db", "t", opts)) MustStayOneClause(*sql, true);
  if (auto sql = MaintainSql("db", "t", Field(f, 8))) MustStayOneClause(*sql, false);

  const IndexColumnSpec part{std::string(Field(f, 0)), static_cast<int64_t>(flags) - 8, std::string(Field(f, 8))};
  const auto kind = IndexKind(Field(f, 8), (flags & 8) != 0);
  if (kind) {
    const std::string sql = CreateIndexSql("db", "t", *kind, Field(f, 0), {IndexPart(part)}, Field(f, 9), Field(f, 4));
    MustStayOneClause(sql, false);
  }

  const auto on_delete = NormalizeFKAction(Field(f, 8));
  const auto on_update = NormalizeFKAction(Field(f, 9));
  if (on_delete && on_update) {
    ForeignKeySpec fk{"fk", {"a"}, "db", "p", {"b"}, *on_delete, *on_update};
    MustStayOneClause(CreateForeignKeySql("db", "t", fk), false);
  }

  const auto timing = NormalizeTriggerTiming(Field(f, 8));
  const auto event = NormalizeTriggerEvent(Field(f, 9));
  if (timing && event) {
    // The body is the user's SQL and runs as written; only what precedes it is ours.
    const std::string sql = CreateTriggerSql("db", "t", Field(f, 0), *timing, *event, Field(f, 10));
    const std::string head = "CREATE TRIGGER `db`.`";
    if (!sql.starts_with(head)) std::abort();
  }

  const std::string select = ViewSelectFromCreate(text);
  if (select.size() > text.size()) std::abort();
  return 0;
}
