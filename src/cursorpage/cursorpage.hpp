#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "http/ctx.hpp"
#include "jsonout/writer.hpp"

namespace korvane::cursorpage {

inline constexpr int kDefaultLimit = 40;
inline constexpr int kMaxLimit = 100;

/// Page parameters of a keyset list.
struct Params {
  int64_t cursor = 0;  ///< rows below this id; 0 is the first page
  int limit = kDefaultLimit;
};

/// `limit`: decimal, 40 when missing, malformed or not positive, at most 100;
/// `cursor`: decimal 64-bit, 0 when missing, malformed or not positive.
Params ParseValues(std::string_view limit, std::string_view cursor);
/// ParseValues of the query parameters `limit` and `cursor`.
Params Parse(const http::Ctx& c);

/// One keyset page: {"items":[...],"nextCursor":N,"hasMore":bool}; `items`
/// is [] when empty, `nextCursor` left out on the last page.
template <class T>
struct Result {
  std::vector<T> items;
  std::optional<int64_t> next_cursor;
  bool has_more = false;
};

/// Builds the page from rows read ordered by id descending with LIMIT limit+1:
/// more rows than `limit` → the first `limit`, hasMore, nextCursor the last kept id.
template <class T, class IdFn>
Result<T> From(std::vector<T> rows, int limit, IdFn id_of) {
  Result<T> r;
  if (limit >= 0 && rows.size() > static_cast<std::size_t>(limit)) {
    rows.resize(static_cast<std::size_t>(limit));
    r.has_more = true;
    if (!rows.empty()) r.next_cursor = static_cast<int64_t>(id_of(rows.back()));
  }
  r.items = std::move(rows);
  return r;
}

template <class T>
void WriteJson(jsonout::Writer& w, const Result<T>& r) {
  w.BeginObject();
  w.Field("items", r.items);
  w.FieldIf("nextCursor", r.next_cursor);
  w.Field("hasMore", r.has_more);
  w.EndObject();
}

}  // namespace korvane::cursorpage
