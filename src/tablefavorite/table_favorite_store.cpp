/*
 * Keeps favourites in table_favorites, where connection id, database name and table name together
 * identify a row. List and Remove are single statements, while Add needs a transaction because it
 * writes and then reads back. Each failure is turned into a catalogue key that the service answers
 * with.
 */
#include "tablefavorite/table_favorite_store.hpp"

#include "i18n/i18n.hpp"

namespace korvane::tablefavorite {
void WriteJson(jsonout::Writer& w, const Item& i) {
  w.BeginObject();
  w.Field("id", i.id);
  w.Field("connectionId", i.connection_id);
  w.Field("database", i.database);
  w.Field("table", i.table);
  w.Field("createdAt", i.created_at);
  w.EndObject();
}

Result<std::vector<Item>> TableFavoriteStore::List(int64_t connection_id, std::string_view database) {
  auto table = db_.QueryAll(Context::Background(),
                            "SELECT id, connection_id, database_name, table_name, created_at FROM table_favorites "
                            "WHERE connection_id = ? AND database_name = ? ORDER BY created_at DESC",
                            {connection_id, std::string(database)});
  if (!table) return i18n::FailKey("tablefav.list_failed", table.error());
  std::vector<Item> items;
  items.reserve(table->rows.size());
  for (const auto& r : table->rows) {
    // r[4] is read below, so a row with fewer than five columns fails the whole list instead of
    // being indexed past its end.
    if (r.size() < 5) return i18n::FailKey("tablefav.read_failed");
    items.push_back(Item{r[0].Int(), r[1].Int(), r[2].Text(), r[3].Text(), r[4].Text()});
  }
  return items;
}

Result<int64_t> TableFavoriteStore::Add(int64_t connection_id, std::string_view database, std::string_view table) {
  auto ctx = Context::Background();
  // The upsert and the read of the row's id run in one transaction, so the id
  // answered is the row that holds the favourite, new or refreshed.
  auto tx = db_.Begin(ctx);
  if (!tx) return i18n::FailKey("tablefav.save_failed", tx.error());
  // The same three values serve the insert and the lookup, so both address one row; their order
  // must follow the placeholders of both statements.
  sqldb::Args key{connection_id, std::string(database), std::string(table)};
  // ON CONFLICT needs a unique index over these three columns. Marking orders a second time keeps
  // its row and id and changes only created_at, which moves it to the front of List.
  auto up = tx->Exec(ctx,
                     "INSERT INTO table_favorites (connection_id, database_name, table_name) VALUES (?, ?, ?) "
                     "ON CONFLICT(connection_id, database_name, table_name) DO UPDATE SET created_at = "
                     "CURRENT_TIMESTAMP",
                     key);
  if (!up) return i18n::FailKey("tablefav.save_failed", up.error());
  auto row = tx->QueryRow(ctx,
                          "SELECT id FROM table_favorites WHERE connection_id = ? AND database_name = ? AND "
                          "table_name = ?",
                          key);
  if (!row || row->empty()) return i18n::FailKey("tablefav.save_failed");
  if (auto st = tx->Commit(); !st) return i18n::FailKey("tablefav.save_failed", st.error());
  return (*row)[0].Int();
}

Result<bool> TableFavoriteStore::Remove(int64_t connection_id, std::string_view database, std::string_view table) {
  auto r = db_.Exec(Context::Background(),
                    "DELETE FROM table_favorites WHERE connection_id = ? AND database_name = ? AND table_name = ?",
                    {connection_id, std::string(database), std::string(table)});
  if (!r) return i18n::FailKey("tablefav.delete_failed", r.error());
  // Zero affected rows is a successful false, not an error.
  return r->rows_affected > 0;
}

}  // namespace korvane::tablefavorite
