#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "cursorpage/cursorpage.hpp"
#include "jsonout/writer.hpp"
#include "store/store.hpp"

namespace korvane::favorite {

/// A saved query as the API answers it.
struct FavoriteItem {
  int64_t id = 0;
  std::string name;
  std::string remark;
  std::optional<int64_t> connection_id;  ///< left out when NULL
  std::string database;
  std::string sql;
  std::string created_at;
};
void WriteJson(jsonout::Writer& w, const FavoriteItem& f);

struct CreateRequest {
  std::string name;  ///< required
  std::string remark;
  std::optional<int64_t> connection_id;  ///< absent → NULL; any given value is stored
  std::string database;
  std::string sql;  ///< required
};

/// Absent and present-but-empty differ for the optional texts.
struct UpdateRequest {
  std::string name;  ///< required
  std::optional<std::string> remark;
  std::optional<std::string> sql;
  std::optional<std::string> database;
  std::optional<int64_t> connection_id;
};

/// The `query_favorites` table, per panel mode. Errors carry the reply's
/// catalogue key (fav.list_failed, fav.read_failed, fav.save_failed, ...).
class FavoriteStore {
 public:
  explicit FavoriteStore(store::DB& db) : db_(db) {}

  [[nodiscard]] Result<cursorpage::Result<FavoriteItem>> List(std::string_view mode, std::string_view search,
                                                              const cursorpage::Params& page);
  /// The new row's id.
  [[nodiscard]] Result<int64_t> Create(std::string_view mode, const CreateRequest& req);
  /// One of three updates chosen by the keys given; false when no row of this
  /// id exists in the panel mode.
  [[nodiscard]] Result<bool> Update(std::string_view mode, int64_t id, const UpdateRequest& req);
  [[nodiscard]] Result<bool> Delete(std::string_view mode, int64_t id);

 private:
  store::DB& db_;
};

}  // namespace korvane::favorite
