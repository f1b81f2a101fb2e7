/*
 * Decides which names and column types may be written into SQL text, and quotes names for the
 * connection's engine. Validation and quoting are separate steps: the quoting functions accept
 * whatever they are given, and only QuoteIdentList runs both. For sqlite the quoting is handed to
 * sqlcatalog; other connection types get MySQL backticks.
 */
#include "table/ident.hpp"

#include "base/strings.hpp"
#include "sqlcatalog/sqlcatalog.hpp"

namespace korvane::table {

bool IsValidIdentifier(std::string_view name) {
  if (TrimUnicodeSpace(name).empty()) return false;
  size_t points = 0;
  for (size_t i = 0; i < name.size();) {
    const auto ch = static_cast<unsigned char>(name[i]);
    if (ch < 32 || ch == ';' || ch == '`' || ch == 127) return false;
    char32_t r = 0;
    const size_t n = DecodeRune(name, i, r);
    // A decode length of 0 still moves one byte on, so the loop ends even when nothing could be
    // decoded.
    i += n == 0 ? 1 : n;
    if (++points > 64) return false;
  }
  return true;
}

std::string EscapeID(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char ch : name) {
    out += ch;
    // MySQL reads a doubled backtick as one backtick inside the quoted name, so the name cannot
    // end its own quoting.
    if (ch == '`') out += '`';
  }
  return out;
}

std::string QuoteTable(std::string_view db, std::string_view table) {
  return "`" + EscapeID(db) + "`.`" + EscapeID(table) + "`";
}

std::string QuoteTableFor(std::string_view conn_type, std::string_view db, std::string_view table) {
  if (conn_type == "sqlite") return sqlcatalog::QuoteTable(db, table);
  return QuoteTable(db, table);
}

std::string QuoteColumnFor(std::string_view conn_type, std::string_view column) {
  if (conn_type == "sqlite") return sqlcatalog::QuoteIdent(column);
  return "`" + EscapeID(column) + "`";
}

// One bad name rejects the whole list; an empty list gives an empty vector, not nullopt.
std::optional<std::vector<std::string>> QuoteIdentList(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& n : names) {
    if (!IsValidIdentifier(n)) return std::nullopt;
    out.push_back("`" + EscapeID(n) + "`");
  }
  return out;
}

bool IsSafeToken(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (char ch : text) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
    if (!ok) return false;
  }
  return true;
}

namespace {

bool OnlyOf(std::string_view s, std::string_view allowed) {
  return s.find_first_not_of(allowed) == std::string_view::npos;
}

constexpr std::string_view kWordChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_ ";

// The value list of ENUM(...) / SET(...): quoted values separated by commas.
bool SafeValueList(std::string_view trimmed) {
  const size_t open = trimmed.find('(');
  // The last parenthesis is taken, so one inside a quoted value does not end the list early.
  const size_t close = trimmed.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
  const std::string tail = AsciiUpper(TrimUnicodeSpace(trimmed.substr(close + 1)));
  if (!OnlyOf(tail, kWordChars)) return false;
  const std::string_view body = trimmed.substr(open + 1, close - open - 1);
  bool in_value = false;
  for (size_t i = 0; i < body.size(); ++i) {
    const char ch = body[i];
    if (!in_value) {
      if (ch == '\'') {
        in_value = true;
      } else if (ch != ' ' && ch != '\t' && ch != ',') {
        return false;
      }
      continue;
    }
    // An escaped character is skipped, so \' does not close the value. A backslash at the very end
    // leaves in_value true and the list is refused.
    if (ch == '\\') {
      ++i;
    } else if (ch == '\'') {
      // A doubled quote is one literal quote: 'it''s' stays a single value.
      if (i + 1 < body.size() && body[i + 1] == '\'') {
        ++i;
      } else {
        in_value = false;
      }
    }
  }
  return !in_value;
}

}  // namespace

bool IsSafeColumnType(std::string_view type) {
  const std::string_view trimmed = TrimUnicodeSpace(type);
  if (trimmed.empty() || trimmed.size() > 512) return false;
  const std::string upper = AsciiUpper(trimmed);
  for (std::string_view bad : {";", "--", "/*", "*/"})
    if (upper.find(bad) != std::string::npos) return false;
  // ENUM and SET values may hold characters the plain list below forbids, so they are scanned by
  // quotes. The marks above are refused even inside a value: ENUM('a;b') fails.
  if (upper.starts_with("ENUM(") || upper.starts_with("SET(")) return SafeValueList(trimmed);
  return OnlyOf(upper, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_(), ");
}

}  // namespace korvane::table
