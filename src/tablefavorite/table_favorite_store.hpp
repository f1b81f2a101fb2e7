#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "jsonout/writer.hpp"
#include "store/store.hpp"

namespace korvane::tablefavorite {

/// A favourite table as the API answers it.
struct Item {
  int64_t id = 0;
  int64_t connection_id = 0;
  std::string database;
  std::string table;
  std::string created_at;
};
void WriteJson(jsonout::Writer& w, const Item& i);

/// The `table_favorites` table (not split by panel mode). Errors carry the
/// reply's catalogue key (tablefav.list_failed, tablefav.save_failed, ...).
class TableFavoriteStore {
 public:
  explicit TableFavoriteStore(store::DB& db) : db_(db) {}

  /// Favourites of one database of one connection, newest first.
  [[nodiscard]] Result<std::vector<Item>> List(int64_t connection_id, std::string_view database);
  /// Marks the table (or refreshes its time when marked already): the row's id.
  [[nodiscard]] Result<int64_t> Add(int64_t connection_id, std::string_view database, std::string_view table);
  /// False when the table was not marked.
  [[nodiscard]] Result<bool> Remove(int64_t connection_id, std::string_view database, std::string_view table);

 private:
  store::DB& db_;
};

}  // namespace korvane::tablefavorite
