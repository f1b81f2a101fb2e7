#pragma once

// Name rules and SQL text builders of the database administration routes:
// what a database or dump table name may hold, how names and character-set
// tokens reach SQL, and the CREATE / ALTER DATABASE statements.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace korvane::database {

/// False for an empty or all-white-space name, one of more than 64 code
/// points (an invalid byte counts as one), or one holding a character below
/// U+0020 or DEL. Quotes, backticks, semicolons and spaces are allowed: every
/// name is quoted where it is written.
[[nodiscard]] bool IsValidIdentifier(std::string_view name);
/// 1 to 64 bytes of ASCII letters, digits and "_": a character-set or
/// collation name written unquoted into DDL.
[[nodiscard]] bool IsSafeCharsetToken(std::string_view token);
/// The name with every backtick doubled (to stand between backticks).
[[nodiscard]] std::string EscapeID(std::string_view name);
/// "`name`" with inner backticks doubled.
[[nodiscard]] std::string QuoteID(std::string_view name);
/// information_schema, performance_schema, mysql and sys in any letter case.
[[nodiscard]] bool IsProtectedSystemSchema(std::string_view name);

/// The charset and collation clauses of CREATE/ALTER DATABASE, both trimmed
/// and tested; the catalogue keyed error "invalid charset" / "invalid
/// collation" for a token that is not safe.
[[nodiscard]] Result<std::string> CharsetClauses(std::string_view charset, std::string_view collation);

/// Letters, digits, "-" and "_" of the name; "export" when none is left.
[[nodiscard]] std::string SafeFilename(std::string_view name);

/// Text for one "-- " comment line: line breaks (and other control
/// characters) escaped so the text can never start a new SQL line.
[[nodiscard]] std::string CommentText(std::string_view text);

}  // namespace korvane::database
