#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "cursorpage/cursorpage.hpp"
#include "jsonout/writer.hpp"
#include "store/store.hpp"

namespace korvane::activity {

/// Entries kept per panel mode.
inline constexpr int kKeepPerMode = 1000;

/// One activity entry as the API answers it.
struct Entry {
  int64_t id = 0;
  std::string network;
  std::string category;
  std::string action;
  std::optional<int64_t> connection_id;  ///< left out when none
  std::string scope;                     ///< left out when empty
  std::string target;                    ///< left out when empty
  std::string detail;                    ///< always present
  bool success = false;
  std::string error;  ///< left out when empty
  std::string created_at;
};
void WriteJson(jsonout::Writer& w, const Entry& e);

/// What one writer records (the panel mode is given separately).
struct Record {
  std::string_view category;
  std::string_view action;
  int64_t connection_id = 0;  ///< 0 when there is none (stored as NULL)
  std::string_view scope;
  std::string_view target;
  std::string_view detail;
  bool success = true;
  std::string_view error;
};

/// The `activity_log` table.
class ActivityLog {
 public:
  explicit ActivityLog(store::DB& db) : db_(db) {}

  /// Writes one entry and trims the panel mode to its newest 1,000. Failures
  /// are swallowed: a lost entry never changes the caller's reply.
  void Write(std::string_view mode, const Record& r);

  /// Entries of the panel mode, newest first; `search` (trimmed by the caller)
  /// matches detail, action, scope, target or category with LIKE. Errors carry
  /// the catalogue key of the reply ("activity.list_failed", "activity.read_failed").
  [[nodiscard]] Result<cursorpage::Result<Entry>> List(std::string_view mode, std::string_view search,
                                                       const cursorpage::Params& page);
  /// Deletes one entry of the panel mode; false when none was deleted.
  [[nodiscard]] Result<bool> Delete(std::string_view mode, int64_t id);
  /// Deletes every entry of the panel mode.
  [[nodiscard]] Status Clear(std::string_view mode);

 private:
  store::DB& db_;
};

}  // namespace korvane::activity
