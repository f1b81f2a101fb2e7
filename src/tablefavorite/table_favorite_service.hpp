#pragma once

#include "http/ctx.hpp"
#include "http/router.hpp"
#include "store/store.hpp"
#include "tablefavorite/table_favorite_store.hpp"

namespace korvane::tablefavorite {

/// Favourite tables of one database of one saved connection.
class Service {
 public:
  explicit Service(store::DB& db) : store_(db) {}

  /// Creates /connections/:id/databases/:db/table-favorites on `api` behind `guard`.
  void RegisterRoutes(const http::Group& api, const http::Handler& guard);

  void List(http::Ctx& c);
  void Create(http::Ctx& c);
  void Delete(http::Ctx& c);

 private:
  /// Connection id and database from the path; answers the refusal itself and returns false.
  bool ParseScope(http::Ctx& c, int64_t& connection_id, std::string& database);

  TableFavoriteStore store_;
};

}  // namespace korvane::tablefavorite
