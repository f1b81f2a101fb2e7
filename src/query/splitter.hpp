#pragma once

// Splits a SQL script into its statements the way the MySQL command-line
// client does: quoted text and comments hide the delimiter, a DELIMITER line
// changes it; in MySQL mode "#" starts a comment and a backslash escapes inside
// quoted text. SQLite scripts are split the same way without those two rules.
//
// One pass over the text; statements are spans of it, never copies. A script
// that is valid UTF-8 is not copied at all; otherwise it is copied once, with
// every invalid byte replaced by U+FFFD, and the spans point into that copy.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::query {

/// One statement of a script: trimmed, without its delimiter, never empty
/// and never comment-only.
struct Statement {
  std::string_view text;  ///< points into SplitResult::Text()
  size_t offset = 0;      ///< byte offset of `text` in SplitResult::Text()
};

/// Line and column (both 1-based; the column counts bytes) of a byte offset.
struct TextPosition {
  size_t line = 1;
  size_t column = 1;
};

/// The statements of a script. Movable; the spans stay valid as long as the
/// result lives and, when the script was valid UTF-8, the script text too.
class SplitResult {
 public:
  /// The text the statements point into: the caller's script, or its
  /// sanitised copy when the script held invalid UTF-8.
  std::string_view Text() const { return text_; }
  const std::vector<Statement>& Statements() const { return statements_; }
  size_t size() const { return statements_.size(); }
  bool empty() const { return statements_.empty(); }
  const Statement& operator[](size_t i) const { return statements_[i]; }
  /// The statement texts as owned strings.
  std::vector<std::string> Texts() const;
  /// Line and column of statement `i`'s first byte in Text().
  TextPosition PositionOf(size_t i) const;

 private:
  friend SplitResult SplitSQLStatements(std::string_view script, bool mysql_mode);
  // Heap-held so the spans survive moves of the result (short strings would
  // otherwise live inside the object).
  std::unique_ptr<std::string> sanitized_;
  std::string_view text_;
  std::vector<Statement> statements_;
};

/// Splits `script` into statements in script order. `mysql_mode` enables "#"
/// comments and backslash escapes inside quoted text.
[[nodiscard]] SplitResult SplitSQLStatements(std::string_view script, bool mysql_mode);

/// Calls `on_statement` for each statement in order, without collecting
/// them; returning false stops the split. The bytes are taken as they are:
/// invalid UTF-8 is not replaced, so binary strings of a dump reach the
/// server unchanged (SplitSQLStatements replaces it for the console).
void ForEachStatement(std::string_view script, bool mysql_mode,
                      const std::function<bool(const Statement&)>& on_statement);

/// Where a split of a script read piece by piece stands between two pieces.
struct SplitCursor {
  std::string delimiter = ";";
  bool at_line_start = true;
};

/// Splits one piece of a longer script, raw bytes as ForEachStatement: calls
/// `on_statement` for each statement the piece completes and returns the
/// offset where its unfinished rest begins; the next piece must start with
/// that rest, and `cursor` carries the delimiter and line state over. With
/// `last` the rest is the script's last statement, emitted as the whole-text
/// split would, and the piece's size is returned. Offsets are the piece's.
size_t ForEachStatementPiece(std::string_view piece, bool mysql_mode, SplitCursor& cursor, bool last,
                             const std::function<bool(const Statement&)>& on_statement);

/// A DELIMITER directive found at a line start.
struct DelimiterDirective {
  std::string_view delimiter;  ///< points into the script
  size_t next = 0;             ///< offset of the first byte after the directive's line
};

/// Whether a DELIMITER directive begins at byte `start` of `script`.
[[nodiscard]] std::optional<DelimiterDirective> MatchDelimiterDirective(std::string_view script, size_t start);

/// Line and column of byte `offset` in `text`.
[[nodiscard]] TextPosition PositionAt(std::string_view text, size_t offset);

}  // namespace korvane::query
