#pragma once

// What a source table is before it is copied (type, size, columns, cursor
// key, foreign keys), the target's CREATE TABLE text, name rules and small
// server probes.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "transfer/records.hpp"
#include "transfer/sqlenc.hpp"

namespace korvane::transfer {

struct SourceTableMeta {
  std::string ddl;
  int64_t estimated_rows = 0;
  int64_t data_bytes = 0;
  std::vector<ColumnSpec> writable_cols;
  std::string cursor_mode;
  std::vector<CursorColumn> cursor_cols;
  bool supports_parallel = false;
  bool has_foreign_keys = false;
  bool has_generated_cols = false;
};

/// Not blank, at most 64 code points, no NUL, control character, DEL or backtick.
bool IsValidIdent(std::string_view name);
/// The target name from the pattern ("${table}__restore" when empty).
[[nodiscard]] Result<std::string> ResolveTargetTableName(std::string_view pattern, std::string_view source_table,
                                                         bool several);

[[nodiscard]] Result<SourceTableMeta> InspectSourceTable(const ContextPtr& ctx, const QueryRunner& r,
                                                         std::string_view db, std::string_view table);
/// The cursor mode and columns from the unique indexes over `columns`.
[[nodiscard]] Result<std::pair<std::string, std::vector<CursorColumn>>> DetectCursorKey(
    const ContextPtr& ctx, const QueryRunner& r, std::string_view db, std::string_view table,
    const std::map<std::string, ColumnSpec>& columns);
/// Types that never serve as a keyset cursor: floating point, text, blob,
/// JSON, spatial, and ENUM, SET and BIT, whose sort order differs from their values.
bool IsUnsupportedCursorType(std::string_view data_type);
[[nodiscard]] Result<std::string> ShowCreateTable(const ContextPtr& ctx, const QueryRunner& r, std::string_view db,
                                                  std::string_view table);

struct RewrittenDDL {
  std::string ddl;
  bool has_foreign_keys = false;
};
[[nodiscard]] Result<RewrittenDDL> RewriteCreateTableDDL(std::string_view ddl, std::string_view source_table,
                                                         std::string_view target_table, bool strip_foreign_keys);
/// Position of the first "(" outside quotes, or -1.
int64_t FindTopLevelOpenParen(std::string_view s);
/// The text without FOREIGN KEY definition lines; whether it had any.
std::pair<std::string, bool> StripForeignKeyLines(std::string_view ddl);
bool IsForeignKeyDefLine(std::string_view line);

[[nodiscard]] Result<bool> TableExists(const ContextPtr& ctx, const QueryRunner& r, std::string_view db,
                                       std::string_view table);
/// Half of max_allowed_packet, clamped to 64 KiB..1 MiB (4 MiB assumed when unknown).
int64_t ProbeMaxInsertBytes(const ContextPtr& ctx, const QueryRunner& r);
int64_t MaxInsertBytesFromPacket(int64_t packet);
/// "" on failure.
std::string ProbeServerVersion(const ContextPtr& ctx, const QueryRunner& r);
std::string ProbeSessionTimeZone(const ContextPtr& ctx, const QueryRunner& r);

/// @@hostname, @@port and @@server_id of the server; "" when unreadable.
std::string ProbeServerIdentity(const ContextPtr& ctx, const QueryRunner& r);

}  // namespace korvane::transfer
