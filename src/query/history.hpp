#pragma once

// The SQL console's query history in the metadata store: one entry per
// console run, kept to the newest 500 per panel mode, listed page by page
// with an optional substring search.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "cursorpage/cursorpage.hpp"
#include "store/store.hpp"

namespace korvane::query {

/// Texts above this many bytes are stored cut, with kHistoryTruncatedSuffix.
inline constexpr size_t kHistoryTextLimit = 65536;
inline constexpr std::string_view kHistoryTruncatedSuffix = "\n-- [truncated]";
/// Entries kept per panel mode (the highest ids).
inline constexpr int kHistoryRetention = 500;

/// One stored run.
struct HistoryItem {
  int64_t id = 0;
  int64_t connection_id = 0;
  std::string database;
  std::string sql;
  int64_t duration_ms = 0;
  bool success = false;
  std::string error;        ///< empty on success (the reply leaves it out then)
  std::string executed_at;  ///< RFC 3339 in UTC as the store reads it out
  std::string network;
};

/// What to list: the panel mode, a trimmed search text (empty for all), and
/// the keyset page parameters.
struct HistoryQuery {
  std::string network;
  std::string search;
  int limit = 40;
  int64_t cursor = 0;  ///< entries below this id; 0 for the first page
};

/// One page, ordered by id descending.
using HistoryPage = cursorpage::Result<HistoryItem>;

/// The SQL text as stored: cut at kHistoryTextLimit bytes (even inside a
/// multi-byte character) plus the suffix when longer.
[[nodiscard]] std::string HistoryStoredText(std::string_view sql);

/// How a run's SQL is stored: the console cuts long texts (HistoryStoredText),
/// chart runs keep theirs whole.
enum class HistoryText { kCut, kWhole };

/// Records one run in `network`'s history and trims that history to the
/// newest 500 (by insertion). The one writer of the table, for console and
/// chart runs. Failures are ignored: a run's reply never depends on them.
void SaveHistory(store::DB& db, int64_t connection_id, std::string_view database, std::string_view sql,
                 int64_t duration_ms, bool success, std::string_view error, std::string_view network,
                 HistoryText text = HistoryText::kCut);

/// A page of the history. Errors: "failed to list history" (the query) and
/// "failed to read history" (a row with a NULL where none may be), both
/// keyed for the catalogue (history.list_failed, history.read_failed).
[[nodiscard]] Result<HistoryPage> ListHistory(store::DB& db, const HistoryQuery& q);

/// Deletes entry `id` of `network`. False when no such entry exists there.
/// Error: "failed to delete history item" (history.delete_failed).
[[nodiscard]] Result<bool> DeleteHistoryItem(store::DB& db, int64_t id, std::string_view network);

/// Deletes every entry of `network`. Error: "failed to clear history"
/// (history.clear_failed).
[[nodiscard]] Status ClearHistory(store::DB& db, std::string_view network);

}  // namespace korvane::query
