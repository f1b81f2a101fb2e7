/*
 * Stores, lists and deletes the console's query history, with each entry belonging to one network
 * value that all statements filter on. SaveHistory adds an entry and trims the same network's
 * older ones, ignoring failures, while the other functions report theirs as errors with a
 * catalogue key. ListHistory builds its SQL and its arguments side by side, so both must grow in
 * the same order.
 */
#include "query/history.hpp"

#include "store/keyset.hpp"

namespace korvane::query {

namespace {

Error Keyed(std::string key, std::string english) {
  return Error::Keyed(ErrorCode::kInternal, std::move(key), {}, std::move(english));
}

// The store has no deadline of its own for these statements; its single
// writer queue bounds them.
ContextPtr StoreContext() { return Context::Background(); }

}  // namespace

std::string HistoryStoredText(std::string_view sql) {
  // A text of exactly 65,536 bytes is kept as it is. One byte more gives the first 65,536 plus the
  // 15 of the suffix, so a stored text can be 65,551 bytes long.
  if (sql.size() <= kHistoryTextLimit) return std::string(sql);
  std::string out(sql.substr(0, kHistoryTextLimit));
  out += kHistoryTruncatedSuffix;
  return out;
}

void SaveHistory(store::DB& db, int64_t connection_id, std::string_view database, std::string_view sql,
                 int64_t duration_ms, bool success, std::string_view error, std::string_view network,
                 HistoryText text) {
  // The insert comes first so that the new entry counts among the 500: with 500 stored, the trim
  // then removes the one with the lowest id. The limit is written out in the SQL and has to agree
  // with kHistoryRetention.
  const ContextPtr ctx = StoreContext();
  // Both results are ignored on purpose: history is best effort.
  (void)db.Exec(
      ctx,
      "INSERT INTO query_history (connection_id, database_name, sql_text, duration_ms, success, "
      "error_message, network) VALUES (?, ?, ?, ?, ?, ?, ?)",
      {connection_id, std::string(database), text == HistoryText::kCut ? HistoryStoredText(sql) : std::string(sql),
       duration_ms, success ? 1 : 0, std::string(error), std::string(network)});
  (void)db.Exec(ctx,
                "DELETE FROM query_history WHERE network = ? AND id NOT IN (SELECT id FROM query_history "
                "WHERE network = ? ORDER BY id DESC LIMIT 500)",
                {std::string(network), std::string(network)});
}

Result<HistoryPage> ListHistory(store::DB& db, const HistoryQuery& q) {
  std::string sql =
      "SELECT id, connection_id, database_name, sql_text, duration_ms, success, error_message, executed_at, "
      "network FROM query_history WHERE network = ?";
  // The network fills the first placeholder; AppendNewestFirst gets both the text and the
  // arguments to add search, cursor and limit.
  sqldb::Args args{q.network};
  store::AppendNewestFirst(sql, args, {"sql_text"}, q.search, store::LikeTerm::kLiteral, q.cursor, q.limit);

  auto table = db.QueryAll(StoreContext(), sql, args);
  if (!table) return Fail(Keyed("history.list_failed", "failed to list history"));

  std::vector<HistoryItem> rows;
  rows.reserve(table->rows.size());
  for (const store::Row& r : table->rows) {
    // Only error_message may be NULL; anything else is a broken row.
    for (size_t i = 0; i < r.size(); ++i) {
      // Index 6 is error_message in the SELECT list above. A change to that list must be carried
      // over here and to the numbered reads below. One broken row fails the whole page.
      if (i != 6 && r[i].null()) return Fail(Keyed("history.read_failed", "failed to read history"));
    }
    HistoryItem item;
    item.id = r[0].Int();
    item.connection_id = r[1].Int();
    item.database = r[2].Text();
    item.sql = r[3].Text();
    item.duration_ms = r[4].Int();
    // Matches the 1 or 0 that SaveHistory writes.
    item.success = r[5].Int() == 1;
    item.error = r[6].Text();
    item.executed_at = r[7].Text();
    item.network = r[8].Text();
    rows.push_back(std::move(item));
  }

  return cursorpage::From(std::move(rows), q.limit, [](const HistoryItem& h) { return h.id; });
}

Result<bool> DeleteHistoryItem(store::DB& db, int64_t id, std::string_view network) {
  auto r =
      db.Exec(StoreContext(), "DELETE FROM query_history WHERE id = ? AND network = ?", {id, std::string(network)});
  if (!r) return Fail(Keyed("history.delete_failed", "failed to delete history item"));
  // An id that belongs to another network deletes nothing and gives false, just like an id that
  // does not exist.
  return r->rows_affected > 0;
}

Status ClearHistory(store::DB& db, std::string_view network) {
  auto r = db.Exec(StoreContext(), "DELETE FROM query_history WHERE network = ?", {std::string(network)});
  // Only a failed statement is an error; clearing an empty history succeeds.
  if (!r) return Fail(Keyed("history.clear_failed", "failed to clear history"));
  return {};
}

}  // namespace korvane::query
