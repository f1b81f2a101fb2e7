#pragma once

// Names and types written into the table routes' statements: which names may
// stand (quoted) at all, and how each engine quotes them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::table {

/// Whether `name` may stand, quoted, in a statement: not blank, at most 64
/// code points, no control character, ";", "`" or DEL. Not trimmed.
[[nodiscard]] bool IsValidIdentifier(std::string_view name);
/// `name` with every backtick doubled.
[[nodiscard]] std::string EscapeID(std::string_view name);
/// `db`.`table` for MySQL.
[[nodiscard]] std::string QuoteTable(std::string_view db, std::string_view table);
/// The table as the connection type writes it ("sqlite": double quotes, the
/// schema left out for "main"; anything else: QuoteTable).
[[nodiscard]] std::string QuoteTableFor(std::string_view conn_type, std::string_view db, std::string_view table);
/// One column as the connection type writes it.
[[nodiscard]] std::string QuoteColumnFor(std::string_view conn_type, std::string_view column);
/// Every name in backticks, or nullopt when one fails IsValidIdentifier.
[[nodiscard]] std::optional<std::vector<std::string>> QuoteIdentList(const std::vector<std::string>& names);
/// 1 to 64 ASCII letters, digits or "_" (engines, character sets, collations).
[[nodiscard]] bool IsSafeToken(std::string_view text);
/// Whether a column type may be written into DDL as it stands.
[[nodiscard]] bool IsSafeColumnType(std::string_view type);

}  // namespace korvane::table
