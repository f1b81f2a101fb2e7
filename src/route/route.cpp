/*
 * Turns path text into ids, looks up open SQL pools and checks stored connection types for request
 * handlers. PathID, OpenPool and RequireType write the failure reply themselves, so a caller that
 * gets nullopt or false must return without answering again.
 */
#include "route/route.hpp"

#include "base/strings.hpp"
#include "log/log.hpp"

namespace korvane::route {

std::optional<int64_t> ParseID(std::string_view text, IDSyntax syntax) {
  const auto v = syntax == IDSyntax::kScan ? ScanGoInt64(text) : ParseDecimalInt64(text);
  if (!v || *v <= 0) return std::nullopt;  // zero or negative: never a valid id
  return v;
}

std::optional<int64_t> PathID(http::Ctx& c, std::string_view name, const response::Code& invalid, IDSyntax syntax) {
  auto id = ParseID(c.Param(name), syntax);
  if (!id) response::Fail(c, invalid);
  return id;
}

std::optional<sqldb::PoolPtr> OpenPool(http::Ctx& c, const PoolLookup& pools, int64_t id,
                                       const response::Code& not_active) {
  // Calling an empty std::function throws, so an unset look-up becomes the same error as a closed
  // connection.
  Result<sqldb::PoolPtr> pool = pools ? pools(id) : Fail("connection not active");
  // A look-up can succeed yet hold a null pool; both cases share one reply, and the look-up's own
  // error is dropped.
  if (!pool || !*pool) {
    response::Fail(c, not_active);
    return std::nullopt;
  }
  return *pool;
}

bool RequireType(http::Ctx& c, const Result<std::string>& stored_type, std::string_view want,
                 const response::Code& mismatch) {
  if (!stored_type) {
    response::Fail(c, response::codes::kConnNotFound);
    return false;
  }
  if (*stored_type != want) {
    response::Fail(c, mismatch);
    return false;
  }
  return true;
}

void LogRejectedBody(const http::Ctx& c, const Error& why) {
  log::Warn("request body refused", {{"method", c.Method()}, {"path", c.Path()}, {"error", why}});
}

}  // namespace korvane::route
