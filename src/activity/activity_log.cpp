/*
 * Stores, lists and removes activity rows, with every statement restricted to one mode through the
 * network column. Writing inserts a row and then trims that mode. Listing builds a query that
 * continues from a cursor, copies the table into entries and turns them into a page keyed by id.
 * Write failures are dropped, while the other operations return an internal error with a catalogue
 * key.
 */
#include "activity/activity_log.hpp"

#include "i18n/i18n.hpp"
#include "store/keyset.hpp"

namespace korvane::activity {

void WriteJson(jsonout::Writer& w, const Entry& e) {
  w.BeginObject();
  w.Field("id", e.id);
  w.Field("network", e.network);
  w.Field("category", e.category);
  w.Field("action", e.action);
  w.FieldIf("connectionId", e.connection_id);
  if (!e.scope.empty()) w.Field("scope", e.scope);
  if (!e.target.empty()) w.Field("target", e.target);
  w.Field("detail", e.detail);
  w.Field("success", e.success);
  if (!e.error.empty()) w.Field("error", e.error);
  w.Field("createdAt", e.created_at);
  w.EndObject();
}

void ActivityLog::Write(std::string_view mode, const Record& r) {
  // No deadline: the statements are short and a lost entry is only a lost entry.
  auto ctx = Context::Background();
  // Ids of zero or below are bound as NULL, which List later reads back as no connection, so the
  // JSON has no connectionId.
  sqldb::Arg conn = r.connection_id > 0 ? sqldb::Arg(r.connection_id) : sqldb::Arg(nullptr);
  // The order here must match the column list of kInsert, because the placeholders are positional.
  const sqldb::Args insert_args{
      std::string(mode),    std::string(r.category), std::string(r.action), conn,
      std::string(r.scope), std::string(r.target),   std::string(r.detail), int64_t{r.success ? 1 : 0},
      std::string(r.error)};
  static constexpr std::string_view kInsert =
      "INSERT INTO activity_log (network, category, action, connection_id, scope, target, detail, success, "
      "error_message) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
  // Everything of the mode below its 1,000th highest id (ids are unique, so
  // this keeps exactly the newest 1,000 without listing them).
  static constexpr std::string_view kTrim =
      "DELETE FROM activity_log WHERE network = ? AND id <= "
      "(SELECT id FROM activity_log WHERE network = ? ORDER BY id DESC LIMIT 1 OFFSET ?)";
  // OFFSET 1000 skips the newest 1,000 rows and picks the next id. With ids 1 to 1001 that is 1,
  // so only row 1 goes. With 1,000 rows or fewer the subquery yields NULL and nothing is deleted.
  const sqldb::Args trim_args{std::string(mode), std::string(mode), int64_t{kKeepPerMode}};

  // Insert and trim share one transaction: one commit (one sync of the file)
  // per entry instead of two. A failed trim still keeps the entry.
  if (auto tx = db_.Begin(ctx)) {
    // Returning here leaves the transaction uncommitted, so a failed insert never leads to a trim.
    if (!tx->Exec(ctx, kInsert, insert_args)) return;
    (void)tx->Exec(ctx, kTrim, trim_args);
    (void)tx->Commit();
    // Without this return the code below would insert the entry a second time.
    return;
  }
  // The caller holds a store transaction on this thread: the statements join it.
  if (!db_.Exec(ctx, kInsert, insert_args)) return;
  (void)db_.Exec(ctx, kTrim, trim_args);
}

Result<cursorpage::Result<Entry>> ActivityLog::List(std::string_view mode, std::string_view search,
                                                    const cursorpage::Params& page) {
  std::string sql =
      "SELECT id, network, category, action, connection_id, scope, target, detail, success, error_message, "
      "created_at FROM activity_log WHERE network = ?";
  sqldb::Args args{std::string(mode)};
  // Adds the search over these columns, the cursor condition, the ordering and the limit to both
  // the SQL and its arguments. A % or _ in the search acts as a LIKE wildcard.
  store::AppendNewestFirst(sql, args, {"detail", "action", "scope", "target", "category"}, search,
                           store::LikeTerm::kWildcards, page.cursor, page.limit);

  auto table = db_.QueryAll(Context::Background(), sql, args);
  if (!table) return Fail(i18n::NewError(ErrorCode::kInternal, "activity.list_failed"));
  std::vector<Entry> rows;
  rows.reserve(table->rows.size());
  for (const auto& r : table->rows) {
    // The reads below go by position, so the column list, this count of 11 and the indexes must
    // change together.
    if (r.size() < 11) return Fail(i18n::NewError(ErrorCode::kInternal, "activity.read_failed"));
    Entry e;
    e.id = r[0].Int();
    e.network = r[1].Text();
    e.category = r[2].Text();
    e.action = r[3].Text();
    if (!r[4].null()) e.connection_id = r[4].Int();
    e.scope = r[5].Text();
    e.target = r[6].Text();
    e.detail = r[7].Text();
    e.success = r[8].Bool();
    e.error = r[9].Text();
    e.created_at = r[10].Text();
    rows.push_back(std::move(e));
  }
  // The id serves as the cursor because rows are ordered by it and it is unique.
  return cursorpage::From(std::move(rows), page.limit, [](const Entry& e) { return e.id; });
}

// Both id and mode must match, so an id that belongs to another mode gives false and its row
// stays.
Result<bool> ActivityLog::Delete(std::string_view mode, int64_t id) {
  auto r =
      db_.Exec(Context::Background(), "DELETE FROM activity_log WHERE id = ? AND network = ?", {id, std::string(mode)});
  if (!r) return Fail(i18n::NewError(ErrorCode::kInternal, "activity.delete_failed"));
  return r->rows_affected > 0;
}

// Clearing a mode that has no rows is also a success, since the number of deleted rows is not
// checked.
Status ActivityLog::Clear(std::string_view mode) {
  auto r = db_.Exec(Context::Background(), "DELETE FROM activity_log WHERE network = ?", {std::string(mode)});
  if (!r) return Fail(i18n::NewError(ErrorCode::kInternal, "activity.clear_failed"));
  return {};
}

}  // namespace korvane::activity
