/*
 * Keeps login sessions in the sessions table and builds the cookies that carry their tokens.
 * Insert stores the digest of a token as the row id, while the client holds the token itself. Find
 * and DeleteCookie take the raw cookie and look for both id forms; DeleteId, Renew and Convert
 * work on ids as stored. Expiries are text from FormatExpiry, which Prune compares as text and
 * ParseRFC3339 can read back.
 */
#include "auth/session.hpp"

#include <ctime>

#include "crypto/seal.hpp"

namespace korvane::auth {

std::string HashSessionToken(std::string_view token) { return "sha256:" + crypto::Sha256Hex(token); }

Result<std::string> GenerateToken() {
  auto bytes = crypto::RandomBytes(32);
  // A failing random source ends the call, so no token is made from fewer or weaker bytes.
  if (!bytes) return Fail(bytes.error());
  return crypto::HexEncode(*bytes);
}

bool IsTokenForm(std::string_view c) {
  if (c.size() != 64) return false;
  for (char ch : c) {
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
  }
  return true;
}

std::string FormatExpiry(TimePoint t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

namespace {

// Reads exactly n decimal digits at pos, so signs and blanks are refused. It checks its own
// bounds; on false, out may be unset or hold part of the number.
bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<TimePoint> ParseRFC3339(std::string_view s) {
  int y, mo, d, h, mi, se;
  // The size test must come before the direct reads of s[4] and later. 20 is the shortest full
  // form, as in "2024-05-08T12:34:56Z".
  if (!Digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
      !Digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !Digits(s, 11, 2, h) || s[13] != ':' ||
      !Digits(s, 14, 2, mi) || s[16] != ':' || !Digits(s, 17, 2, se)) {
    return std::nullopt;
  }
  // The month must be checked before it indexes kDays below. A leap second (60) is refused.
  if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || se > 59) return std::nullopt;
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // The table allows 29 days in February, so other years are refused here: 2000-02-29 passes,
  // 1900-02-29 does not.
  if (d > kDays[mo - 1] || (mo == 2 && d == 29 && !leap)) return std::nullopt;
  size_t pos = 19;
  std::chrono::nanoseconds frac{0};
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    int64_t ns = 0;
    int digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past the ninth are skipped, not rounded. Shorter fractions are padded below: ".5"
      // gives 5, then 500000000 ns.
      if (digits < 9) {
        ns = ns * 10 + (s[pos] - '0');
        ++digits;
      }
      ++pos;
    }
    // A point without digits after it is malformed.
    if (pos == start) return std::nullopt;
    while (digits < 9) {
      ns *= 10;
      ++digits;
    }
    frac = std::chrono::nanoseconds(ns);
  }
  int offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!Digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !Digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    // "+05:30" gives 19800 and "-05:30" gives -19800.
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Text left after the zone makes the whole value malformed.
  if (pos != s.size()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = se;
  // timegm reads the fields as UTC; mktime would apply the server's local zone.
  std::time_t tt = timegm(&tm);
  // Local time is UTC plus the offset, so it is subtracted: 12:00:00+02:00 becomes 10:00:00 UTC.
  return std::chrono::system_clock::from_time_t(tt) - std::chrono::seconds(offset) +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(frac);
}

std::string SessionCookieHeader(std::string_view token, TimePoint expiry, TimePoint now, bool secure) {
  // Rounded down so the cookie does not outlive the expiry: 59.9 s left gives 59. A past expiry
  // gives 0, which makes the browser drop the cookie.
  auto secs = std::chrono::floor<std::chrono::seconds>(expiry - now).count();
  if (secs < 0) secs = 0;
  std::string c = std::string(kSessionCookie) + "=" + std::string(token) + "; Path=/; Max-Age=" + std::to_string(secs) +
                  "; HttpOnly";
  if (secure) c += "; Secure";
  c += "; SameSite=Lax";
  return c;
}

std::string ClearSessionCookieHeader(bool secure) {
  std::string c = std::string(kSessionCookie) + "=; Path=/; Max-Age=0; HttpOnly";
  if (secure) c += "; Secure";
  c += "; SameSite=Lax";
  return c;
}

Result<std::optional<SessionRow>> SessionStore::Find(const ContextPtr& ctx, std::string_view cookie) {
  std::string digest = HashSessionToken(cookie);
  // A cookie that is not a token can only match a digest row: a stored digest
  // presented as a cookie must never open its session.
  std::string bare = IsTokenForm(cookie) ? std::string(cookie) : digest;
  // The join means a session without its user is not found. If both id forms exist, the digest row
  // wins.
  auto row = db_.QueryRow(ctx,
                          "SELECT s.id, u.id, u.username, s.expires_at FROM sessions s "
                          "JOIN users u ON u.id = s.user_id WHERE s.id = ? OR s.id = ? "
                          "ORDER BY CASE WHEN s.id = ? THEN 0 ELSE 1 END LIMIT 1",
                          {digest, bare, digest});
  if (!row) {
    // No matching row is a normal answer, an empty optional; other database errors are passed on
    // as failures.
    if (store::IsNoRows(row.error())) return std::optional<SessionRow>();
    return Fail(row.error());
  }
  const auto& r = *row;
  SessionRow s;
  s.id = r[0].Text();
  s.user_id = r[1].Int();
  s.username = r[2].Text();
  s.expires_at = r[3].Text();
  return std::optional<SessionRow>(std::move(s));
}

Status SessionStore::Insert(const ContextPtr& ctx, std::string_view token, int64_t user_id, TimePoint expiry) {
  auto r = db_.Exec(ctx, "INSERT INTO sessions (id, user_id, expires_at) VALUES (?, ?, ?)",
                    {HashSessionToken(token), user_id, FormatExpiry(expiry)});
  if (!r) return Fail(r.error());
  return {};
}

Status SessionStore::DeleteId(const ContextPtr& ctx, std::string_view id) {
  auto r = db_.Exec(ctx, "DELETE FROM sessions WHERE id = ?", {std::string(id)});
  if (!r) return Fail(r.error());
  return {};
}

Status SessionStore::DeleteCookie(const ContextPtr& ctx, std::string_view cookie) {
  std::string digest = HashSessionToken(cookie);
  // The same rule as in Find: a stored digest sent as a cookie is hashed again and deletes
  // nothing.
  std::string bare = IsTokenForm(cookie) ? std::string(cookie) : digest;
  auto r = db_.Exec(ctx, "DELETE FROM sessions WHERE id = ? OR id = ?", {digest, bare});
  if (!r) return Fail(r.error());
  return {};
}

// Only the id changes, so the user and expiry carry over. Matching no row still counts as success.
Status SessionStore::Convert(const ContextPtr& ctx, std::string_view bare, std::string_view digest) {
  auto r = db_.Exec(ctx, "UPDATE sessions SET id = ? WHERE id = ?", {std::string(digest), std::string(bare)});
  if (!r) return Fail(r.error());
  return {};
}

Result<bool> SessionStore::Renew(const ContextPtr& ctx, std::string_view id, TimePoint expiry) {
  auto r = db_.Exec(ctx, "UPDATE sessions SET expires_at = ? WHERE id = ?", {FormatExpiry(expiry), std::string(id)});
  if (!r) return Fail(r.error());
  // False tells the caller that no row was updated, for example because the session was deleted
  // after Find.
  return r->rows_affected > 0;
}

Status SessionStore::DeleteForUser(const ContextPtr& ctx, int64_t user_id) {
  auto r = db_.Exec(ctx, "DELETE FROM sessions WHERE user_id = ?", {user_id});
  if (!r) return Fail(r.error());
  return {};
}

Status SessionStore::Prune(const ContextPtr& ctx, TimePoint now) {
  // Text order equals time order because FormatExpiry writes fixed-width UTC fields, largest
  // first: "2024-05-08T12:34:56Z" sorts before "2024-05-08T12:35:00Z".
  auto r = db_.Exec(ctx, "DELETE FROM sessions WHERE expires_at < ?", {FormatExpiry(now)});
  if (!r) return Fail(r.error());
  return {};
}

}  // namespace korvane::auth
