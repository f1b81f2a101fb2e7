#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "store/store.hpp"

namespace korvane::auth {

using TimePoint = std::chrono::system_clock::time_point;

inline constexpr std::string_view kSessionCookie = "korvane_session";
inline constexpr std::chrono::seconds kSessionLifetime{604800};
/// A session is renewed once at most this much of its life remains (7 days less 1 hour).
inline constexpr std::chrono::seconds kRenewThreshold{601200};

/// Stored id of a session: "sha256:" + hex SHA-256 of the token.
std::string HashSessionToken(std::string_view token);
/// 32 random bytes as 64 lower-case hex digits.
[[nodiscard]] Result<std::string> GenerateToken();
/// True for the token form (64 lower-case hex digits): only such a cookie may
/// match a row of the older form, which holds the bare token as its id.
bool IsTokenForm(std::string_view cookie);

/// RFC 3339 in UTC, whole seconds, suffix Z ("2024-05-08T12:34:56Z").
std::string FormatExpiry(TimePoint t);
/// Parses RFC 3339 ("Z" or a numeric offset, optional fraction); nullopt when malformed.
std::optional<TimePoint> ParseRFC3339(std::string_view s);

/// Set-Cookie value for the session: Path=/, Max-Age = whole seconds until
/// `expiry`, HttpOnly, SameSite=Lax, Secure when `secure`.
std::string SessionCookieHeader(std::string_view token, TimePoint expiry, TimePoint now, bool secure);
/// Set-Cookie value that removes the session cookie (empty value, Max-Age=0).
std::string ClearSessionCookieHeader(bool secure);

/// A session found for a cookie, with its user.
struct SessionRow {
  std::string id;  ///< the stored id (digest form, or a bare token of the older form)
  int64_t user_id = 0;
  std::string username;
  std::string expires_at;
};

/// The `sessions` table. Maintenance statements report their error; callers
/// that must ignore it do so.
class SessionStore {
 public:
  explicit SessionStore(store::DB& db) : db_(db) {}

  /// The session for a cookie (digest form; bare form only for a token-form cookie).
  [[nodiscard]] Result<std::optional<SessionRow>> Find(const ContextPtr& ctx, std::string_view cookie);
  [[nodiscard]] Status Insert(const ContextPtr& ctx, std::string_view token, int64_t user_id, TimePoint expiry);
  /// Deletes the row of that stored id.
  [[nodiscard]] Status DeleteId(const ContextPtr& ctx, std::string_view id);
  /// Deletes the session of a cookie in either stored form (logout).
  [[nodiscard]] Status DeleteCookie(const ContextPtr& ctx, std::string_view cookie);
  /// Rewrites a bare-token row to its digest form.
  [[nodiscard]] Status Convert(const ContextPtr& ctx, std::string_view bare, std::string_view digest);
  /// Moves the expiry; true when the row was updated.
  [[nodiscard]] Result<bool> Renew(const ContextPtr& ctx, std::string_view id, TimePoint expiry);
  [[nodiscard]] Status DeleteForUser(const ContextPtr& ctx, int64_t user_id);
  /// Deletes sessions whose expiry text sorts before `now` in the same form.
  [[nodiscard]] Status Prune(const ContextPtr& ctx, TimePoint now);

 private:
  store::DB& db_;
};

}  // namespace korvane::auth
