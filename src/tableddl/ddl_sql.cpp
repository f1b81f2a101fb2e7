/*
 * Builds MySQL statement texts by plain string work; nothing here opens a connection or runs a
 * statement. The ALTER TABLE builders pass through one helper that quotes the database and table,
 * while the clause after them arrives already quoted and escaped. Builders that can refuse return
 * a pointer to a response code, and the others take their arguments as checked. Index kinds,
 * foreign key actions and trigger words are pasted in bare, so they have to come from the
 * functions here that reduce request words to fixed spellings. The catalogue queries are constant
 * texts whose placeholders are bound in order, database first.
 */
#include "tableddl/ddl_sql.hpp"

#include "base/strings.hpp"
#include "table/ident.hpp"

namespace korvane::tableddl {

namespace {

namespace codes = response::codes;

// The separator goes before every part but the first, so an empty list gives "" and a single part
// stands alone.
std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// Names are quoted before joining, so a comma inside a name stays part of it: {"a,b", "c"} gives
// `a,b`, `c`. An empty list gives "", so callers that put the result in parentheses need at least
// one name.
std::string QuoteAll(const std::vector<std::string>& names) {
  std::vector<std::string> quoted;
  quoted.reserve(names.size());
  for (const auto& n : names) quoted.push_back(QuoteID(n));
  return Join(quoted, ", ");
}

// `rest` is appended as it stands. Names in it must already be quoted and string values escaped.
std::string Alter(std::string_view db, std::string_view table, std::string_view rest) {
  return "ALTER TABLE " + QuoteTable(db, table) + " " + std::string(rest);
}

}  // namespace

// A backtick inside the name is written twice, so it cannot end the quoted identifier early: a`b
// becomes `a``b`.
std::string QuoteID(std::string_view name) {
  std::string out = "`";
  out.reserve(name.size() + 2);
  for (char ch : name) {
    out += ch;
    if (ch == '`') out += '`';
  }
  return out + "`";
}

// The two names are quoted apart, so a dot inside one does not split it: "a.b" and "t" give
// `a.b`.`t`.
std::string QuoteTable(std::string_view db, std::string_view table) { return QuoteID(db) + "." + QuoteID(table); }

// Checks run in the order columns, engine, charset, collation, and the first failure is the one
// reported. The caller has to supply at least one column, since an empty list is not refused here.
SqlResult CreateTableSql(std::string_view db, const CreateTableSpec& spec, NameCheck valid_name, NameCheck safe_type) {
  std::vector<std::string> elems;
  std::vector<std::string> key;
  for (const auto& col : spec.columns) {
    // The type goes into the definition unquoted, so it must pass its check before the definition
    // is built. A bad name and a bad type give the same refusal.
    if (!valid_name(col.name) || !safe_type(col.type)) return std::unexpected(&codes::kDDLInvalidColumnDef);
    auto def = BuildColumnDefinition(col);
    // The definition builder's own refusal is passed on unchanged, so a bad column charset is
    // reported as a charset error and not as a bad column.
    if (!def) return std::unexpected(def.error());
    elems.push_back(std::move(*def));
    if (col.primary_key) key.push_back(QuoteID(col.name));
  }
  // The key is one clause after the columns because a key over several columns cannot be written
  // on each of them. Columns `id` and `org` both marked give PRIMARY KEY (`id`, `org`), in column
  // order.
  if (!key.empty()) elems.push_back("PRIMARY KEY (" + Join(key, ", ") + ")");
  std::string sql = "CREATE TABLE " + QuoteTable(db, spec.name) + " (" + Join(elems, ", ") + ")";
  const std::string_view engine = TrimUnicodeSpace(spec.engine);
  if (!engine.empty()) {
    // The engine is a bare word in the statement, with no quoting to contain it, so it is checked
    // as a token first. Charset and collation below follow the same pattern.
    if (!table::IsSafeToken(engine)) return std::unexpected(&codes::kDDLInvalidEngine);
    sql += " ENGINE=" + std::string(engine);
  }
  const std::string_view charset = TrimUnicodeSpace(spec.charset);
  if (!charset.empty()) {
    if (!table::IsSafeToken(charset)) return std::unexpected(&codes::kDDLInvalidCharset);
    sql += " DEFAULT CHARSET=" + std::string(charset);
  }
  const std::string_view collation = TrimUnicodeSpace(spec.collation);
  if (!collation.empty()) {
    if (!table::IsSafeToken(collation)) return std::unexpected(&codes::kDDLInvalidCollation);
    sql += " COLLATE=" + std::string(collation);
  }
  if (!spec.comment.empty()) sql += " COMMENT='" + EscapeSQLString(spec.comment) + "'";
  return sql;
}

SqlResult TableOptionsSql(std::string_view db, std::string_view table, const TableOptions& opts) {
  std::vector<std::string> clauses;
  const std::string_view engine = TrimUnicodeSpace(opts.engine);
  if (!engine.empty()) {
    if (!table::IsSafeToken(engine)) return std::unexpected(&codes::kDDLInvalidEngine);
    clauses.push_back("ENGINE = " + std::string(engine));
  }
  const std::string_view charset = TrimUnicodeSpace(opts.charset);
  if (!charset.empty()) {
    if (!table::IsSafeToken(charset)) return std::unexpected(&codes::kDDLInvalidCharset);
    clauses.push_back("DEFAULT CHARACTER SET = " + std::string(charset));
  }
  const std::string_view collation = TrimUnicodeSpace(opts.collation);
  if (!collation.empty()) {
    if (!table::IsSafeToken(collation)) return std::unexpected(&codes::kDDLInvalidCollation);
    clauses.push_back("COLLATE = " + std::string(collation));
  }
  // Zero and negative values are dropped, not refused. When such a value is the sole option, the
  // list stays empty and the refusal below applies.
  if (opts.auto_increment && *opts.auto_increment > 0) {
    clauses.push_back("AUTO_INCREMENT = " + std::to_string(*opts.auto_increment));
  }
  // Presence is tested, not emptiness: a comment of "" still emits COMMENT = '' and clears the
  // table's comment, while an absent one leaves it alone.
  if (opts.comment) clauses.push_back("COMMENT = '" + EscapeSQLString(*opts.comment) + "'");
  if (clauses.empty()) return std::unexpected(&codes::kDDLNoTableOptions);
  return Alter(db, table, Join(clauses, ", "));
}

// Drop and add share one ALTER, so the table is not left without a key between two statements.
// MySQL also refuses to drop the key under an AUTO_INCREMENT column unless another takes its place
// in the same statement.
std::string PrimaryKeySql(std::string_view db, std::string_view table, bool has_key,
                          const std::vector<std::string>& columns) {
  std::vector<std::string> clauses;
  if (has_key) clauses.emplace_back("DROP PRIMARY KEY");
  if (!columns.empty()) clauses.push_back("ADD PRIMARY KEY (" + QuoteAll(columns) + ")");
  // The empty text means there is nothing to change; callers must test for it before running the
  // result.
  if (clauses.empty()) return "";
  return Alter(db, table, Join(clauses, ", "));
}

SqlResult MaintainSql(std::string_view db, std::string_view table, std::string_view operation) {
  const std::string op = AsciiUpper(TrimUnicodeSpace(operation));
  // The word is pasted in front of TABLE, so the whole trimmed text must equal one of the four: "
  // optimize " passes, "OPTIMIZE LOCAL" does not.
  if (op != "ANALYZE" && op != "OPTIMIZE" && op != "CHECK" && op != "REPAIR") {
    return std::unexpected(&codes::kDDLUnsupportedMaintenance);
  }
  return op + " TABLE " + QuoteTable(db, table);
}

// LIKE brings over columns and indexes but no rows; DuplicateRowsSql is the second step for those,
// run after this one.
std::string DuplicateStructureSql(std::string_view db, std::string_view src, std::string_view dst) {
  return "CREATE TABLE " + QuoteTable(db, dst) + " LIKE " + QuoteTable(db, src);
}

std::string DuplicateRowsSql(std::string_view db, std::string_view src, std::string_view dst,
                             const std::vector<std::string>& columns) {
  // One text serves both the INSERT and the SELECT list, so each value lands in the column of the
  // same name. The list must not be empty.
  const std::string cols = QuoteAll(columns);
  return "INSERT INTO " + QuoteTable(db, dst) + " (" + cols + ") SELECT " + cols + " FROM " + QuoteTable(db, src);
}

// MySQL rejects explicit values for generated columns, hence the filter. EXTRA can hold further
// words beside these, so the match is by substring; DEFAULT_GENERATED, which marks an expression
// default, does not match and that column is kept.
std::string_view WritableColumnsQuery() {
  return "SELECT COLUMN_NAME FROM INFORMATION_SCHEMA.COLUMNS "
         "WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ? "
         "AND EXTRA NOT LIKE '%VIRTUAL GENERATED%' AND EXTRA NOT LIKE '%STORED GENERATED%' "
         "ORDER BY ORDINAL_POSITION";
}

// Both names get the same database, so a rename cannot move the table elsewhere.
std::string RenameTableSql(std::string_view db, std::string_view table, std::string_view new_name) {
  return "RENAME TABLE " + QuoteTable(db, table) + " TO " + QuoteTable(db, new_name);
}

std::string TableCommentSql(std::string_view db, std::string_view table, std::string_view comment) {
  return Alter(db, table, "COMMENT = '" + EscapeSQLString(comment) + "'");
}

// `definition` already carries the new column's quoted name, so `after` is the one name quoted
// here.
std::string AddColumnSql(std::string_view db, std::string_view table, std::string_view definition, bool first,
                         std::string_view after) {
  std::string sql = Alter(db, table, "ADD COLUMN " + std::string(definition));
  if (first) return sql + " FIRST";
  if (!after.empty()) sql += " AFTER " + QuoteID(after);
  return sql;
}

std::string DropColumnSql(std::string_view db, std::string_view table, std::string_view column) {
  return Alter(db, table, "DROP COLUMN " + QuoteID(column));
}

// MySQL fails the whole statement if a column is dropped twice, so repeats are skipped and
// first-seen order is kept: {"a", "a", "b"} drops `a`, then `b`. At least one column is needed.
std::string DropColumnsSql(std::string_view db, std::string_view table, const std::vector<std::string>& columns) {
  std::vector<std::string> clauses;
  std::vector<std::string_view> seen;
  for (const auto& c : columns) {
    bool repeat = false;
    for (auto s : seen) repeat = repeat || s == c;
    if (repeat) continue;
    // These views point into the caller's vector, which stays unchanged during the loop.
    seen.push_back(c);
    clauses.push_back("DROP COLUMN " + QuoteID(c));
  }
  return Alter(db, table, Join(clauses, ", "));
}

std::string IndexPart(const IndexColumnSpec& spec) {
  std::string part = QuoteID(spec.name);
  if (spec.length >= 1) part += "(" + std::to_string(spec.length) + ")";
  const std::string order = AsciiUpper(TrimUnicodeSpace(spec.order));
  // Any other word is left out silently, not refused, so an order of "up" yields just the column.
  if (order == "ASC" || order == "DESC") part += " " + order;
  return part;
}

// The `unique` flag counts only when the type is empty or INDEX; FULLTEXT with the flag set is
// still FULLTEXT INDEX.
std::optional<std::string> IndexKind(std::string_view index_type, bool unique) {
  const std::string t = AsciiUpper(TrimUnicodeSpace(index_type));
  if (t.empty() || t == "INDEX") return unique ? "UNIQUE INDEX" : "INDEX";
  if (t == "UNIQUE") return "UNIQUE INDEX";
  if (t == "SPATIAL") return "SPATIAL INDEX";
  if (t == "FULLTEXT") return "FULLTEXT INDEX";
  return std::nullopt;
}

// `kind` and `parts` are pasted as they are, so they should be results of IndexKind and IndexPart.
// An unknown method such as "rtree" simply adds no USING clause.
std::string CreateIndexSql(std::string_view db, std::string_view table, std::string_view kind, std::string_view name,
                           const std::vector<std::string>& parts, std::string_view method, std::string_view comment) {
  std::string sql = Alter(db, table, "ADD " + std::string(kind) + " " + QuoteID(name) + " (" + Join(parts, ", ") + ")");
  const std::string m = AsciiUpper(TrimUnicodeSpace(method));
  if (m == "BTREE" || m == "HASH") sql += " USING " + m;
  if (!comment.empty()) sql += " COMMENT '" + EscapeSQLString(comment) + "'";
  return sql;
}

std::string DropIndexSql(std::string_view db, std::string_view table, std::string_view index) {
  // MySQL reserves the index name PRIMARY for the primary key, so the name alone decides the form.
  if (AsciiUpper(index) == "PRIMARY") return Alter(db, table, "DROP PRIMARY KEY");
  return Alter(db, table, "DROP INDEX " + QuoteID(index));
}

// The definition holds the new name in both forms; CHANGE COLUMN adds the old one. `position` is
// appended without a separator and must bring its own leading blank.
std::string ModifyColumnSql(std::string_view db, std::string_view table, std::string_view old_name,
                            std::string_view new_name, std::string_view definition, std::string_view position) {
  if (old_name == new_name) return Alter(db, table, "MODIFY COLUMN " + std::string(definition) + std::string(position));
  return Alter(db, table, "CHANGE COLUMN " + QuoteID(old_name) + " " + std::string(definition) + std::string(position));
}

std::string_view ColumnStateQuery() {
  return "SELECT EXTRA, CHARACTER_SET_NAME, COLLATION_NAME\n"
         "FROM INFORMATION_SCHEMA.COLUMNS\n"
         "WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ? AND COLUMN_NAME = ?";
}

// An empty string and nullopt differ: the first means no clause was asked for, the second a
// refused word. Inner spacing must match, so "SET  NULL" with two blanks is refused.
std::optional<std::string> NormalizeFKAction(std::string_view action) {
  std::string a = AsciiUpper(TrimUnicodeSpace(action));
  if (a.empty()) return a;
  for (std::string_view w : {"RESTRICT", "CASCADE", "SET NULL", "NO ACTION", "SET DEFAULT"}) {
    if (a == w) return a;
  }
  return std::nullopt;
}

// Columns pair with referenced columns by position, so both lists need the same length and order.
// The two actions are pasted bare and must already be normalised.
std::string CreateForeignKeySql(std::string_view db, std::string_view table, const ForeignKeySpec& fk) {
  std::string sql =
      Alter(db, table,
            "ADD CONSTRAINT " + QuoteID(fk.name) + " FOREIGN KEY (" + QuoteAll(fk.columns) + ") REFERENCES " +
                QuoteTable(fk.ref_schema, fk.ref_table) + " (" + QuoteAll(fk.ref_columns) + ")");
  if (!fk.on_delete.empty()) sql += " ON DELETE " + fk.on_delete;
  if (!fk.on_update.empty()) sql += " ON UPDATE " + fk.on_update;
  return sql;
}

std::string DropForeignKeySql(std::string_view db, std::string_view table, std::string_view name) {
  return Alter(db, table, "DROP FOREIGN KEY " + QuoteID(name));
}

// A key over two columns yields two rows; the ordering keeps them adjacent and in key order. The
// NOT NULL test leaves out primary and unique keys, which the same catalogue view lists.
std::string_view ForeignKeysQuery() {
  return "SELECT k.CONSTRAINT_NAME, k.COLUMN_NAME,\n"
         "k.REFERENCED_TABLE_SCHEMA, k.REFERENCED_TABLE_NAME, k.REFERENCED_COLUMN_NAME,\n"
         "r.UPDATE_RULE, r.DELETE_RULE\n"
         "FROM INFORMATION_SCHEMA.KEY_COLUMN_USAGE k\n"
         "JOIN INFORMATION_SCHEMA.REFERENTIAL_CONSTRAINTS r\n"
         "ON k.CONSTRAINT_SCHEMA = r.CONSTRAINT_SCHEMA\n"
         "AND k.CONSTRAINT_NAME = r.CONSTRAINT_NAME\n"
         "AND k.TABLE_NAME = r.TABLE_NAME\n"
         "WHERE k.TABLE_SCHEMA = ? AND k.TABLE_NAME = ? AND k.REFERENCED_TABLE_NAME IS NOT NULL\n"
         "ORDER BY k.CONSTRAINT_NAME, k.ORDINAL_POSITION";
}

std::optional<std::string> NormalizeTriggerTiming(std::string_view timing) {
  std::string t = AsciiUpper(TrimUnicodeSpace(timing));
  if (t == "BEFORE" || t == "AFTER") return t;
  return std::nullopt;
}

std::optional<std::string> NormalizeTriggerEvent(std::string_view event) {
  std::string e = AsciiUpper(TrimUnicodeSpace(event));
  if (e == "INSERT" || e == "UPDATE" || e == "DELETE") return e;
  return std::nullopt;
}

// `timing` and `event` go in bare, so they must come from the two functions above.
std::string CreateTriggerSql(std::string_view db, std::string_view table, std::string_view name,
                             std::string_view timing, std::string_view event, std::string_view body) {
  return "CREATE TRIGGER " + QuoteTable(db, name) + " " + std::string(timing) + " " + std::string(event) + " ON " +
         QuoteTable(db, table) + " FOR EACH ROW " + std::string(TrimUnicodeSpace(body));
}

std::string DropTriggerSql(std::string_view db, std::string_view name) {
  return "DROP TRIGGER " + QuoteTable(db, name);
}

std::string_view TriggersQuery() {
  return "SELECT TRIGGER_NAME, ACTION_TIMING, EVENT_MANIPULATION, ACTION_STATEMENT\n"
         "FROM INFORMATION_SCHEMA.TRIGGERS\n"
         "WHERE TRIGGER_SCHEMA = ? AND EVENT_OBJECT_TABLE = ?\n"
         "ORDER BY TRIGGER_NAME";
}

// Without `or_replace` MySQL refuses an existing name, so creating a view cannot overwrite one.
std::string CreateViewSql(std::string_view db, std::string_view name, std::string_view definition, bool or_replace) {
  return std::string(or_replace ? "CREATE OR REPLACE" : "CREATE") + " VIEW " + QuoteTable(db, name) + " AS " +
         std::string(TrimUnicodeSpace(definition));
}

std::string DropViewSql(std::string_view db, std::string_view name) { return "DROP VIEW " + QuoteTable(db, name); }

// Sets the session's default database, against which unqualified table names in a later statement
// are resolved.
std::string UseSql(std::string_view db) { return "USE " + QuoteID(db); }

std::string_view ViewDefinitionQuery() {
  return "SELECT VIEW_DEFINITION FROM INFORMATION_SCHEMA.VIEWS\n"
         "WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ?";
}

std::string ViewSelectFromCreate(std::string_view create_view) {
  const std::string upper = AsciiUpper(create_view);
  // The search uses the upper-cased copy but the cut is made in the original, so the SELECT keeps
  // its letter case. In "CREATE VIEW `v` as select 1" the match is at 15 and the cut at 19, past
  // the four characters of " AS ".
  const size_t at = upper.find(" AS ");
  if (at == std::string::npos) return "";
  return std::string(TrimUnicodeSpace(create_view.substr(at + 4)));
}

}  // namespace korvane::tableddl
