/*
 * Writes the filter, order and limit that end a newest-first list query. Search text, cursor and
 * limit travel as bound arguments; column names go into the SQL as they stand.
 */
#include "store/keyset.hpp"

namespace korvane::store {

std::string EscapeLike(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

void AppendNewestFirst(std::string& sql, sqldb::Args& args, std::initializer_list<std::string_view> columns,
                       std::string_view search, LikeTerm term, int64_t cursor, int limit) {
  if (!search.empty()) {
    const bool literal = term == LikeTerm::kLiteral;
    const std::string pattern = "%" + (literal ? EscapeLike(search) : std::string(search)) + "%";
    sql += " AND (";
    bool first = true;
    for (std::string_view col : columns) {
      if (!first) sql += " OR ";
      first = false;
      sql += col;
      sql += literal ? " LIKE ? ESCAPE '\\'" : " LIKE ?";
      // Arguments follow placeholder order: patterns, then cursor, then limit.
      args.emplace_back(pattern);
    }
    sql += ')';
  }
  if (cursor > 0) {
    sql += " AND id < ?";
    args.emplace_back(cursor);
  }
  sql += " ORDER BY id DESC LIMIT ?";
  // Widened to 64 bits first, so INT_MAX cannot overflow; a limit of 40 binds 41.
  args.emplace_back(int64_t{limit} + 1);
}

}  // namespace korvane::store
