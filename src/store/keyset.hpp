#pragma once

// The statement tail of a newest-first keyset list over one of our own tables.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "sqldb/driver.hpp"

namespace korvane::store {

/// How a search term goes into its LIKE patterns.
enum class LikeTerm {
  kWildcards,  ///< as typed: its own "%" and "_" match anything
  kLiteral,    ///< escaped with "\" (LIKE ... ESCAPE '\'): matched as written
};

/// `text` for a LIKE pattern with ESCAPE '\': backslashes doubled, then a
/// backslash before every "%" and "_".
[[nodiscard]] std::string EscapeLike(std::string_view text);

/// Appends to `sql`, a statement that ends in a WHERE condition, and binds in
/// `args`: when `search` is not empty, " AND (c1 LIKE ? OR c2 LIKE ? ...)" with
/// "%" + search + "%" for each of `columns`; " AND id < ?" when `cursor` is
/// above 0; then " ORDER BY id DESC LIMIT ?" with limit + 1 (one row more than
/// the page tells whether another page follows).
void AppendNewestFirst(std::string& sql, sqldb::Args& args, std::initializer_list<std::string_view> columns,
                       std::string_view search, LikeTerm term, int64_t cursor, int limit);

}  // namespace korvane::store
