#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "auth/rate_limit.hpp"
#include "auth/session.hpp"
#include "base/context.hpp"
#include "store/store.hpp"

namespace korvane::auth {

/// The logged-in administrator; the guard stores it in the request under "user".
struct UserInfo {
  int64_t id = 0;
  std::string username;
};

/// A refused request: HTTP status, envelope code and the catalogue key of the
/// message; `cause` (logged, never replied) when our own state failed.
struct Refusal {
  int status = 500;
  int code = 10005;
  std::string key;
  std::optional<Error> cause;
};
template <class T>
using Outcome = std::expected<T, Refusal>;

/// A session just opened: the cookie's token and its expiry.
struct NewSession {
  std::string token;
  TimePoint expiry;
};

struct LoginOk {
  UserInfo user;
  NewSession session;
};

/// What the guard found for a valid cookie.
struct GuardOk {
  UserInfo user;
  /// Set when the session was renewed: send the cookie again with this expiry.
  std::optional<TimePoint> renewed_expiry;
};

/// Accounts, logins and sessions over the metadata store's `users` and
/// `sessions` tables. The HTTP service binds bodies and maps Refusals to replies.
class Authenticator {
 public:
  Authenticator(store::DB& db, Clock clock);

  /// True when the administrator exists.
  [[nodiscard]] Outcome<bool> Initialized();
  /// Creates the administrator once (serialised: a concurrent second call sees "already initialized").
  [[nodiscard]] Outcome<UserInfo> Init(std::string_view username, std::string_view password);
  /// Checks the limiter, then the credentials; opens a session.
  [[nodiscard]] Outcome<LoginOk> Login(std::string_view address, std::string_view username, std::string_view password);
  /// Refused before the body is read: true when the address is refused now.
  bool IsRateLimited(std::string_view address) { return limiter_.IsRateLimited(address); }
  /// The session guard's check of a cookie value (empty when there is none).
  [[nodiscard]] Outcome<GuardOk> Check(std::string_view cookie);
  /// Ends the cookie's session (never fails).
  void Logout(std::string_view cookie);
  /// Changes the password, ends every session of the user and opens a fresh
  /// one (nullopt when that could not be made: the client is then logged out).
  [[nodiscard]] Outcome<std::optional<NewSession>> ChangePassword(int64_t user_id, std::string_view current,
                                                                  std::string_view next);

  LoginLimiter& limiter() { return limiter_; }
  TimePoint Now() const { return clock_(); }

 private:
  std::optional<NewSession> OpenSession(int64_t user_id, bool* failed_token);

  store::DB& db_;
  Clock clock_;
  SessionStore sessions_;
  LoginLimiter limiter_;
  std::mutex init_mu_;
};

/// Number of Unicode code points (each invalid UTF-8 byte counts as one).
size_t CountRunes(std::string_view s);

}  // namespace korvane::auth
