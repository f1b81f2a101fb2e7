#pragma once

#include "favorite/favorite_store.hpp"
#include "http/ctx.hpp"
#include "http/router.hpp"
#include "store/store.hpp"

namespace korvane::favorite {

/// Saved queries: /query/favorites routes over FavoriteStore, per panel mode.
class Service {
 public:
  explicit Service(store::DB& db) : store_(db) {}

  /// Creates /query/favorites on `api` behind `guard`.
  void RegisterRoutes(const http::Group& api, const http::Handler& guard);

  void List(http::Ctx& c);
  void Create(http::Ctx& c);
  void Update(http::Ctx& c);
  void Delete(http::Ctx& c);

 private:
  FavoriteStore store_;
};

}  // namespace korvane::favorite
