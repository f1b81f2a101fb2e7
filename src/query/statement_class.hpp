#pragma once

// Questions asked about one statement of a script: is it only comments, does
// it return rows, what is it without a trailing LIMIT, does it leave state on
// the session. All functions are pure and thread-safe.

#include <string>
#include <string_view>

namespace korvane::query {

/// `text` with its comments replaced, always by MySQL rules: "-- " and "#"
/// comments (with their newline) become one space, or nothing at the end of
/// the text; "/* */" comments become one space; executable comments ("/*!")
/// stay. Quoted text (with backslash escapes) is copied unchanged.
[[nodiscard]] std::string StripSQLComments(std::string_view text);

/// True when nothing but white space is left after StripSQLComments.
/// Stops at the first byte of code, so it is cheap on real statements.
[[nodiscard]] bool IsCommentOnly(std::string_view text);

/// Whether the statement returns rows (read as result sets): SELECT, SHOW,
/// DESC, DESCRIBE, EXPLAIN, CALL, CHECK, CHECKSUM, TABLE, VALUES, PRAGMA,
/// REPAIR, ANALYZE, OPTIMIZE, and WITH unless the WITH clause feeds an
/// INSERT, UPDATE, DELETE or REPLACE. Opening parentheses may come first.
[[nodiscard]] bool IsSelectLike(std::string_view statement);

/// The statement without comments, trailing semicolons and a trailing
/// "LIMIT n", "LIMIT n, m" or "LIMIT n OFFSET m" clause.
[[nodiscard]] std::string StripTrailingLimit(std::string_view statement);

/// The text a MySQL or MariaDB server runs: ordinary comments removed and
/// executable comments ("/*!", "/*!NNNNN", "/*M!", "/*M!NNNNNN") replaced by
/// their content. For keyword checks that must see what the server sees.
[[nodiscard]] std::string ExecutableText(std::string_view statement);

/// Whether running the statement may leave state on the connection's session
/// (USE, SET, BEGIN, START TRANSACTION, LOCK, CREATE TEMPORARY, PREPARE,
/// FLUSH TABLES ... WITH READ LOCK / FOR EXPORT, GET_LOCK), also when written
/// inside an executable comment: such a connection must not be shared later.
[[nodiscard]] bool MayMutateSessionState(std::string_view statement);

/// Whether the statement is SHOW WARNINGS or SHOW ERRORS.
[[nodiscard]] bool IsShowWarnings(std::string_view statement);

}  // namespace korvane::query
