#include "favorite/favorite_store.hpp"

#include "i18n/i18n.hpp"
#include "store/keyset.hpp"

namespace korvane::favorite {
void WriteJson(jsonout::Writer& w, const FavoriteItem& f) {
  w.BeginObject();
  w.Field("id", f.id);
  w.Field("name", f.name);
  w.Field("remark", f.remark);
  w.FieldIf("connectionId", f.connection_id);
  w.Field("database", f.database);
  w.Field("sql", f.sql);
  w.Field("createdAt", f.created_at);
  w.EndObject();
}

Result<cursorpage::Result<FavoriteItem>> FavoriteStore::List(std::string_view mode, std::string_view search,
                                                             const cursorpage::Params& page) {
  std::string sql =
      "SELECT id, name, remark, connection_id, database_name, sql_text, created_at FROM query_favorites "
      "WHERE network = ?";
  sqldb::Args args{std::string(mode)};
  store::AppendNewestFirst(sql, args, {"name", "sql_text", "IFNULL(database_name, '')"}, search,
                           store::LikeTerm::kWildcards, page.cursor, page.limit);
  auto table = db_.QueryAll(Context::Background(), sql, args);
  if (!table) return i18n::FailKey("fav.list_failed", table.error());
  std::vector<FavoriteItem> items;
  items.reserve(table->rows.size());
  for (const auto& r : table->rows) {
    if (r.size() < 7) return i18n::FailKey("fav.read_failed");
    FavoriteItem f;
    f.id = r[0].Int();
    f.name = r[1].Text();
    f.remark = r[2].Text();
    if (!r[3].null()) f.connection_id = r[3].Int();
    f.database = r[4].Text();
    f.sql = r[5].Text();
    f.created_at = r[6].Text();
    items.push_back(std::move(f));
  }
  return cursorpage::From(std::move(items), page.limit, [](const FavoriteItem& f) { return f.id; });
}

Result<int64_t> FavoriteStore::Create(std::string_view mode, const CreateRequest& req) {
  auto r = db_.Exec(Context::Background(),
                    "INSERT INTO query_favorites (name, remark, connection_id, database_name, sql_text, network) "
                    "VALUES (?, ?, ?, ?, ?, ?)",
                    {req.name, req.remark, sqldb::Arg(req.connection_id), req.database, req.sql, std::string(mode)});
  if (!r) return i18n::FailKey("fav.save_failed", r.error());
  return r->last_insert_id;
}

Result<bool> FavoriteStore::Update(std::string_view mode, int64_t id, const UpdateRequest& req) {
  auto ctx = Context::Background();
  Result<sqldb::ExecResult> r;
  if (req.sql) {
    sqldb::Arg conn = req.connection_id && *req.connection_id > 0 ? sqldb::Arg(*req.connection_id) : sqldb::Arg();
    r = db_.Exec(ctx,
                 "UPDATE query_favorites SET name = ?, sql_text = ?, database_name = ?, connection_id = ? "
                 "WHERE id = ? AND network = ?",
                 {req.name, *req.sql, req.database.value_or(""), conn, id, std::string(mode)});
  } else if (req.remark) {
    r = db_.Exec(ctx, "UPDATE query_favorites SET name = ?, remark = ? WHERE id = ? AND network = ?",
                 {req.name, *req.remark, id, std::string(mode)});
  } else {
    r = db_.Exec(ctx, "UPDATE query_favorites SET name = ? WHERE id = ? AND network = ?",
                 {req.name, id, std::string(mode)});
  }
  if (!r) return i18n::FailKey("fav.update_failed", r.error());
  return r->rows_affected > 0;
}

Result<bool> FavoriteStore::Delete(std::string_view mode, int64_t id) {
  auto r = db_.Exec(Context::Background(), "DELETE FROM query_favorites WHERE id = ? AND network = ?",
                    {id, std::string(mode)});
  if (!r) return i18n::FailKey("fav.delete_failed", r.error());
  return r->rows_affected > 0;
}

}  // namespace korvane::favorite
