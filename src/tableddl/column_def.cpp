/*
 * Builds the text of one MySQL column definition, from the quoted name to the comment.
 * BuildColumnDefinition adds the clauses in order and leaves the default to
 * AppendDefaultClauseTyped, which falls back on AppendDefaultClause when the kind is not one it
 * knows. Literals go through EscapeSQLString, and expressions are copied only after
 * IsSafeDefaultExpression accepts them. A refused part comes back as a pointer to a response code
 * instead of text. IsSafeColumnType stands apart: no function here calls it.
 */
#include "tableddl/column_def.hpp"

#include <array>

#include "base/strings.hpp"
#include "table/ident.hpp"

namespace korvane::tableddl {

namespace {

// A backtick in the name is doubled so that it stays part of the name: a`b becomes `a``b`.
std::string QuoteName(std::string_view name) {
  std::string out = "`";
  for (char ch : name) {
    out += ch;
    if (ch == '`') out += '`';
  }
  return out + "`";
}

// What ends an expression early and starts another clause of the
// ALTER/CREATE statement: outside quotes, a "," outside parentheses, a ";",
// a "#" comment, a ")" that closes more than it opened (it would close the
// column list); an unclosed quote (which would take the COMMENT after it out
// of step). An unclosed "(" only makes the statement fail: nothing checked
// here can close it.
bool BreaksOutOfClause(std::string_view text) {
  int depth = 0;
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (quote != 0) {
      // In '…' and "…" a backslash takes the next character with it, so \' does not close the
      // string; between backticks it is an ordinary character. A backslash at the very end leaves
      // the quote open, and the text is refused.
      if (ch == '\\' && quote != '`') {
        ++i;
      } else if (ch == quote) {
        // A doubled quote stands for one quote character and the string goes on, so both are
        // stepped over.
        if (i + 1 < text.size() && text[i + 1] == quote) {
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
        if (--depth < 0) return true;
        break;
      case ',':
        // In decimal(10,2) the comma is at depth 1 and passes; in "int, x int" it is at depth 0
        // and would start another item.
        if (depth == 0) return true;
        break;
      case ';':
      case '#': return true;
      default: break;
    }
  }
  return quote != 0;
}

}  // namespace

bool IsStringColumnType(std::string_view type) {
  std::string_view base = TrimUnicodeSpace(type);
  // Cutting at the space and then at the parenthesis leaves the bare word: "VARCHAR(20) BINARY"
  // becomes "VARCHAR(20)", then "VARCHAR". A space inside the parentheses does no harm, as enum('a
  // b') still ends as "enum".
  if (const size_t sp = base.find(' '); sp != std::string_view::npos) base = base.substr(0, sp);
  if (const size_t p = base.find('('); p != std::string_view::npos) base = base.substr(0, p);
  static constexpr std::array<std::string_view, 8> kStringTypes = {"char",       "varchar",  "text", "tinytext",
                                                                   "mediumtext", "longtext", "enum", "set"};
  const std::string lower = AsciiLower(base);
  for (auto t : kStringTypes) {
    if (lower == t) return true;
  }
  return false;
}

bool IsSafeDefaultExpression(std::string_view text) {
  const std::string_view t = TrimUnicodeSpace(text);
  if (t.empty() || t.size() > 256) return false;
  // These are refused even inside quotes, so '(a;b)' with its quotes is no valid expression. The
  // kind "literal" accepts such text.
  for (std::string_view bad : {";", "--", "/*", "*/"}) {
    if (t.find(bad) != std::string_view::npos) return false;
  }
  return !BreaksOutOfClause(t);
}

bool IsSafeColumnType(std::string_view type) {
  const std::string_view t = TrimUnicodeSpace(type);
  if (t.empty() || t.size() > 1024) return false;
  for (char ch : t) {
    // Without the cast, bytes of UTF-8 text could be negative where char is signed and would count
    // as control characters. Tabs and line breaks are refused here.
    const auto u = static_cast<unsigned char>(ch);
    if (u < 32 || u == 127 || ch == '#') return false;
  }
  // A ";" is not in this list, so enum('a;b') passes; outside quotes BreaksOutOfClause still stops
  // it.
  for (std::string_view bad : {"--", "/*", "*/"}) {
    if (t.find(bad) != std::string_view::npos) return false;
  }
  return !BreaksOutOfClause(t);
}

// Judges by shape only, so AppendDefaultClause also runs IsSafeDefaultExpression before copying
// the text. CURRENT_TIMESTAMP(6) is matched by its prefix alone.
bool LooksLikeDefaultExpression(std::string_view text) {
  const std::string u = AsciiUpper(TrimUnicodeSpace(text));
  if (u == "CURRENT_TIMESTAMP" || u == "CURRENT_DATE" || u == "NOW()") return true;
  if (u.size() > 17 && u.starts_with("CURRENT_TIMESTAMP(")) return true;
  // The minimum length keeps one quote from counting as both the opening and the closing one; the
  // next test does the same for a lone parenthesis.
  if (u.size() >= 3 && u.starts_with("B'") && u.back() == '\'') return true;
  if (u.size() >= 2 && u.front() == '(' && u.back() == ')') return true;
  return false;
}

// Doubles backslashes and single quotes: it's becomes it''s. The result fits only between single
// quotes, which the caller adds.
std::string EscapeSQLString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (char ch : text) {
    out += ch;
    if (ch == '\\' || ch == '\'') out += ch;
  }
  return out;
}

// Works out the kind from the value itself. "null" in any case gives DEFAULT NULL, and blank text
// adds no clause. Text that looks like an expression but fails the check, such as (1;2), becomes
// the string '(1;2)'.
std::string AppendDefaultClause(std::string def, std::string_view value) {
  const std::string_view t = TrimUnicodeSpace(value);
  if (AsciiUpper(t) == "NULL") return def + " DEFAULT NULL";
  if (t.empty()) return def;
  if (LooksLikeDefaultExpression(t) && IsSafeDefaultExpression(t)) return def + " DEFAULT " + std::string(t);
  // The untrimmed value is used, so spaces around a literal are kept.
  return def + " DEFAULT '" + EscapeSQLString(value) + "'";
}

DefResult AppendDefaultClauseTyped(std::string def, std::string_view value, std::string_view type) {
  const std::string kind = AsciiLower(TrimUnicodeSpace(type));
  if (kind == "none") return def;
  if (kind == "null") return def + " DEFAULT NULL";
  if (kind == "empty") return def + " DEFAULT ''";
  // Here the value is never interpreted: NULL becomes the string 'NULL', and an empty value gives
  // ''.
  if (kind == "literal") return def + " DEFAULT '" + EscapeSQLString(value) + "'";
  if (kind == "expression") {
    // A refused expression is an error here, whereas AppendDefaultClause would quote it as a
    // string.
    if (!IsSafeDefaultExpression(value)) return std::unexpected(&response::codes::kDDLInvalidDefaultExpr);
    return def + " DEFAULT " + std::string(TrimUnicodeSpace(value));
  }
  return AppendDefaultClause(std::move(def), value);
}

DefResult BuildColumnDefinition(std::string_view name, std::string_view type, bool nullable,
                                std::string_view default_value, std::string_view default_type, std::string_view comment,
                                bool auto_increment, bool on_update_current_timestamp, std::string_view charset,
                                std::string_view collation) {
  std::string def = QuoteName(name) + " " + std::string(TrimUnicodeSpace(type));
  const bool is_string = IsStringColumnType(type);
  // MySQL's grammar makes character set and collation part of the data type, so they come right
  // after it. For other types both are dropped without being checked.
  if (!charset.empty() && is_string) {
    if (!table::IsSafeToken(charset)) return std::unexpected(&response::codes::kDDLInvalidCharset);
    def += " CHARACTER SET " + std::string(charset);
  }
  if (!collation.empty() && is_string) {
    if (!table::IsSafeToken(collation)) return std::unexpected(&response::codes::kDDLInvalidCollation);
    def += " COLLATE " + std::string(collation);
  }
  def += nullable ? " NULL" : " NOT NULL";
  // MySQL accepts no default on an AUTO_INCREMENT column, so default_value and default_type are
  // ignored, even when invalid. Name id, type int and not nullable give `id` int NOT NULL
  // AUTO_INCREMENT.
  if (auto_increment) {
    def += " AUTO_INCREMENT";
  } else {
    // def is moved into the call, so it must be assigned again from the result before more clauses
    // are added.
    auto with_default = AppendDefaultClauseTyped(std::move(def), default_value, default_type);
    if (!with_default) return with_default;
    def = std::move(*with_default);
  }
  if (on_update_current_timestamp) def += " ON UPDATE CURRENT_TIMESTAMP";
  if (!comment.empty()) def += " COMMENT '" + EscapeSQLString(comment) + "'";
  return def;
}

DefResult BuildColumnDefinition(const ColumnDef& c) {
  // The arguments go by position, and several neighbours share a type, so a swapped pair would
  // still compile.
  return BuildColumnDefinition(c.name, c.type, c.nullable, c.default_value, c.default_type, c.comment, c.auto_increment,
                               c.on_update_current_timestamp, c.charset, c.collation);
}

}  // namespace korvane::tableddl
