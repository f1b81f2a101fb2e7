#pragma once

#include <memory>

#include "auth/core.hpp"
#include "http/ctx.hpp"
#include "http/router.hpp"
#include "jsonout/writer.hpp"
#include "store/store.hpp"

namespace korvane::auth {

/// Request-context key under which the guard stores the session's UserInfo.
inline constexpr std::string_view kUserKey = "user";

void WriteJson(jsonout::Writer& w, const UserInfo& u);

/// The HTTP side of authentication: the six /auth routes and the session guard.
class Service {
 public:
  /// `clock` is injectable for tests; the default is the system clock.
  explicit Service(store::DB& db, Clock clock = nullptr);

  /// Creates the group /auth on `api`: status, init, login and logout open;
  /// me and change-password behind the guard.
  void RegisterRoutes(const http::Group& api);
  /// The session guard for every other API route.
  http::Handler Middleware();

  void Status(http::Ctx& c);
  void Init(http::Ctx& c);
  void Login(http::Ctx& c);
  void Logout(http::Ctx& c);
  void Me(http::Ctx& c);
  void ChangePassword(http::Ctx& c);
  /// The guard's work on one request.
  void Guard(http::Ctx& c);

  Authenticator& core() { return core_; }

 private:
  Authenticator core_;
};

/// The guard's UserInfo of the request, or nullptr outside a guarded route.
const UserInfo* CurrentUser(const http::Ctx& c);
/// True when the request came over TLS or X-Forwarded-Proto is exactly "https".
bool IsHTTPSRequest(const http::Ctx& c);

}  // namespace korvane::auth
