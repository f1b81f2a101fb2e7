#pragma once

// SQL text of a transfer: identifier quoting, statement buffers, literals by
// column type, typed cursor values and their order, the INSERT prefix, the
// keyset page query and the split of an integer key into ranges.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "sqldb/sqldb.hpp"
#include "transfer/records.hpp"

namespace korvane::transfer {

/// The identifier with every backtick doubled.
std::string EscapeID(std::string_view name);
/// `name` in backticks, inner backticks doubled.
std::string QuoteIdent(std::string_view name);
/// `db`.`table`.
std::string QuoteTable(std::string_view db, std::string_view table);

/// Reusable statement buffers: 256 KiB each; one grown past 2 MiB is let go.
inline constexpr size_t kBatchBufferSize = 256 * 1024;
inline constexpr size_t kBatchBufferKeepMax = 2 * 1024 * 1024;
std::string AcquireBatchBuffer();
void ReleaseBatchBuffer(std::string&& buf);

bool IsIntegerDataType(std::string_view t);
bool IsNumericDataType(std::string_view t);
bool IsBinaryDataType(std::string_view t);
/// 1..80 bytes of digits, signs, '.', 'e'/'E' with at least one digit.
bool IsSafeNumericBytes(std::string_view b);

/// One scanned cell: nullopt for SQL NULL, else its bytes.
using CellView = std::optional<std::string_view>;

/// How a column's cells are written: hexadecimal bytes, bare numbers, quoted text.
enum class LiteralKind : uint8_t { kBinary, kNumeric, kText };
LiteralKind LiteralKindOf(const ColumnSpec& col);

/// Appends the cell as a MySQL literal for a column of `col`'s type.
void AppendSQLLiteral(std::string& buf, CellView cell, const ColumnSpec& col);
/// The same with the column's kind worked out once (the row packers' hot path).
void AppendSQLLiteral(std::string& buf, CellView cell, LiteralKind kind);
/// Appends the bytes escaped for a single-quoted literal (no quotes).
void AppendEscapedSQLBytes(std::string& buf, std::string_view bytes);

/// The cursor value of one key cell.
[[nodiscard]] Result<TypedValue> CellToTypedValue(CellView cell, const CursorColumn& col);
/// Negative, 0 or positive as a orders before, with or after b.
int CompareTypedCursors(const Cursor& a, const Cursor& b);

/// "INSERT INTO `db`.`t` (`a`,`b`) VALUES\n" (REPLACE INTO / INSERT IGNORE
/// INTO for an idempotent write).
std::string BuildInsertPrefix(std::string_view db, std::string_view table, const std::vector<ColumnSpec>& cols,
                              bool idempotent, std::string_view write_mode);

struct SQLWithArgs {
  std::string sql;
  sqldb::Args args;
};

/// The keyset page query after `after` (empty: from the range start).
[[nodiscard]] Result<SQLWithArgs> BuildChunkSelectSQL(std::string_view db, std::string_view table,
                                                      const std::vector<ColumnSpec>& select_cols,
                                                      const std::optional<TypedValue>& range_start,
                                                      const std::optional<TypedValue>& range_end,
                                                      const std::vector<CursorColumn>& cursor_cols, const Cursor& after,
                                                      int64_t limit);

/// ((`a` > ?) OR (`a` = ? AND `b` > ?)); the last term ">=" with or_equal.
[[nodiscard]] Result<SQLWithArgs> BuildLexGreaterPredicate(const std::vector<CursorColumn>& cols, const Cursor& vals,
                                                           bool or_equal);
/// ((`a` < ?) OR (`a` = ? AND `b` <= ?)).
[[nodiscard]] Result<SQLWithArgs> BuildLexLessOrEqualPredicate(const std::vector<CursorColumn>& cols,
                                                               const Cursor& vals);

/// Ranges covering the whole key space split into `parts` between min and
/// max (decimal texts), of kind "int64" or "uint64"; one open range when the
/// span is too small.
std::vector<ChunkRange> ComputeBigIntRanges(std::string_view min, std::string_view max, int parts,
                                            std::string_view kind);

/// Something that runs a query: a pool, or one pinned session.
class QueryRunner {
 public:
  QueryRunner(sqldb::Pool& pool) : pool_(&pool) {}  // NOLINT(google-explicit-constructor)
  QueryRunner(sqldb::Conn& conn) : conn_(&conn) {}  // NOLINT(google-explicit-constructor)
  [[nodiscard]] Result<sqldb::Rows> Query(const ContextPtr& ctx, std::string_view sql,
                                          const sqldb::Args& args = {}) const;
  /// First row's cells as text (NULL as nullopt); "sql: no rows in result set" when none.
  [[nodiscard]] Result<std::vector<std::optional<std::string>>> QueryRow(const ContextPtr& ctx, std::string_view sql,
                                                                         const sqldb::Args& args = {}) const;

 private:
  sqldb::Pool* pool_ = nullptr;
  sqldb::Conn* conn_ = nullptr;
};

/// Splits a single integer key into `workers` ranges by its MIN and MAX
/// (one open range when it cannot or need not be split).
[[nodiscard]] Result<std::vector<ChunkRange>> SplitIntegerPKRanges(const ContextPtr& ctx, const QueryRunner& runner,
                                                                   std::string_view db, std::string_view table,
                                                                   int workers, const CursorColumn& col,
                                                                   int64_t chunk_size);

}  // namespace korvane::transfer
