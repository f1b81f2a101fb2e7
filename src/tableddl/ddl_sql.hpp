#pragma once

// Statement texts of the table structure routes. Names reaching these have
// passed the identifier check; the builders quote them (backticks doubled)
// and refuse what only they can judge (tokens, kinds, actions, positions).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tableddl/column_def.hpp"

namespace korvane::tableddl {

using SqlResult = std::expected<std::string, Refusal>;

/// "`name`" with inner backticks doubled.
[[nodiscard]] std::string QuoteID(std::string_view name);
/// "`db`.`table`".
[[nodiscard]] std::string QuoteTable(std::string_view db, std::string_view table);

struct CreateTableSpec {
  std::string name;
  std::vector<ColumnDef> columns;
  std::string engine, charset, collation, comment;
};
using NameCheck = bool (*)(std::string_view);
/// CREATE TABLE with the column definitions, the primary key of the columns
/// marked so, and the table options. Each column's name and type pass the
/// table service's checks before its definition is built.
[[nodiscard]] SqlResult CreateTableSql(std::string_view db, const CreateTableSpec& spec, NameCheck valid_name,
                                       NameCheck safe_type);

struct TableOptions {
  std::string engine, charset, collation;
  std::optional<std::int64_t> auto_increment;
  std::optional<std::string> comment;
};
/// ALTER TABLE ... ENGINE = ..., ...; refused when nothing applies.
[[nodiscard]] SqlResult TableOptionsSql(std::string_view db, std::string_view table, const TableOptions& opts);

/// DROP PRIMARY KEY (when keyed) and ADD PRIMARY KEY (columns); the empty
/// text when neither applies. Columns are quoted in the request's order.
[[nodiscard]] std::string PrimaryKeySql(std::string_view db, std::string_view table, bool has_key,
                                        const std::vector<std::string>& columns);

/// "<OP> TABLE `db`.`t`" for ANALYZE, OPTIMIZE, CHECK, REPAIR (any case).
[[nodiscard]] SqlResult MaintainSql(std::string_view db, std::string_view table, std::string_view operation);

/// CREATE TABLE new LIKE src.
[[nodiscard]] std::string DuplicateStructureSql(std::string_view db, std::string_view src, std::string_view dst);
/// INSERT INTO new (cols) SELECT cols FROM src: the columns listed, so
/// INVISIBLE ones are copied and generated ones left to compute.
[[nodiscard]] std::string DuplicateRowsSql(std::string_view db, std::string_view src, std::string_view dst,
                                           const std::vector<std::string>& columns);
/// The writable columns of a table (not generated, INVISIBLE included), in
/// order; parameters (database, table).
[[nodiscard]] std::string_view WritableColumnsQuery();

[[nodiscard]] std::string RenameTableSql(std::string_view db, std::string_view table, std::string_view new_name);
[[nodiscard]] std::string TableCommentSql(std::string_view db, std::string_view table, std::string_view comment);

/// ADD COLUMN def [FIRST | AFTER `after`]; FIRST wins over after.
[[nodiscard]] std::string AddColumnSql(std::string_view db, std::string_view table, std::string_view definition,
                                       bool first, std::string_view after);
[[nodiscard]] std::string DropColumnSql(std::string_view db, std::string_view table, std::string_view column);
/// One ALTER TABLE of DROP COLUMN clauses, repeats skipped.
[[nodiscard]] std::string DropColumnsSql(std::string_view db, std::string_view table,
                                         const std::vector<std::string>& columns);

struct IndexColumnSpec {
  std::string name;
  std::int64_t length = 0;
  std::string order;
};
/// "`a`(10) DESC": prefix length when 1 or more, ASC/DESC only when exact.
[[nodiscard]] std::string IndexPart(const IndexColumnSpec& spec);
/// INDEX, UNIQUE INDEX, SPATIAL INDEX or FULLTEXT INDEX; nullopt otherwise.
[[nodiscard]] std::optional<std::string> IndexKind(std::string_view index_type, bool unique);
/// ALTER TABLE ... ADD kind `name` (parts) [USING BTREE|HASH] [COMMENT ''].
[[nodiscard]] std::string CreateIndexSql(std::string_view db, std::string_view table, std::string_view kind,
                                         std::string_view name, const std::vector<std::string>& parts,
                                         std::string_view method, std::string_view comment);
/// DROP PRIMARY KEY for "PRIMARY" (any case), else DROP INDEX.
[[nodiscard]] std::string DropIndexSql(std::string_view db, std::string_view table, std::string_view index);

/// MODIFY COLUMN when the name stays, else CHANGE COLUMN `old`; then the
/// position (" FIRST" or " AFTER `x`", already built).
[[nodiscard]] std::string ModifyColumnSql(std::string_view db, std::string_view table, std::string_view old_name,
                                          std::string_view new_name, std::string_view definition,
                                          std::string_view position);
/// The current EXTRA, character set and collation of one column;
/// parameters (database, table, column).
[[nodiscard]] std::string_view ColumnStateQuery();

/// Trimmed and upper-cased; "" is no clause; nullopt for a word outside
/// RESTRICT, CASCADE, SET NULL, NO ACTION, SET DEFAULT.
[[nodiscard]] std::optional<std::string> NormalizeFKAction(std::string_view action);
struct ForeignKeySpec {
  std::string name;
  std::vector<std::string> columns;
  std::string ref_schema, ref_table;
  std::vector<std::string> ref_columns;
  std::string on_delete, on_update;  // normalised
};
[[nodiscard]] std::string CreateForeignKeySql(std::string_view db, std::string_view table, const ForeignKeySpec& fk);
[[nodiscard]] std::string DropForeignKeySql(std::string_view db, std::string_view table, std::string_view name);
[[nodiscard]] std::string_view ForeignKeysQuery();

/// Normalised BEFORE/AFTER and INSERT/UPDATE/DELETE, or nullopt.
[[nodiscard]] std::optional<std::string> NormalizeTriggerTiming(std::string_view timing);
[[nodiscard]] std::optional<std::string> NormalizeTriggerEvent(std::string_view event);
/// The body is sent as written (trimmed): semicolons and quotes in a
/// BEGIN ... END block stay, the statement runs alone on its own session.
[[nodiscard]] std::string CreateTriggerSql(std::string_view db, std::string_view table, std::string_view name,
                                           std::string_view timing, std::string_view event, std::string_view body);
[[nodiscard]] std::string DropTriggerSql(std::string_view db, std::string_view name);
[[nodiscard]] std::string_view TriggersQuery();

[[nodiscard]] std::string CreateViewSql(std::string_view db, std::string_view name, std::string_view definition,
                                        bool or_replace);
[[nodiscard]] std::string DropViewSql(std::string_view db, std::string_view name);
[[nodiscard]] std::string UseSql(std::string_view db);
[[nodiscard]] std::string_view ViewDefinitionQuery();
/// The SELECT after the first " AS " of a SHOW CREATE VIEW text, trimmed;
/// empty when there is none.
[[nodiscard]] std::string ViewSelectFromCreate(std::string_view create_view);

}  // namespace korvane::tableddl
