/*
 * Joins password checks, the login limiter, the session store and the users table into the account
 * operations. A login takes a place in the limiter, compares the password and opens a session,
 * whose token later comes back to Check as the cookie. Refusals are returned as values: bad input
 * and bad credentials have codes of their own, while Internal marks a failed step and keeps its
 * cause for the log. Creating the first account is serialised by init_mu_; the other operations do
 * not take that lock.
 */
#include "auth/core.hpp"

#include "auth/password.hpp"
#include "response/codes.hpp"

namespace korvane::auth {
namespace {

namespace codes = response::codes;

// The reply `code`; `key` replaces its message (the failing step of a 10005).
std::unexpected<Refusal> Refuse(const response::Code& code, std::string_view key = {},
                                std::optional<Error> cause = std::nullopt) {
  return std::unexpected<Refusal>(
      Refusal{code.status, code.number, std::string(key.empty() ? code.message : key), std::move(cause)});
}
// A failure of our own state: 10005 with the failing step's key and its cause.
std::unexpected<Refusal> Internal(std::string_view key, const Error& cause) {
  return Refuse(codes::kInternal, key, cause);
}
// For failures that come without an Error of their own, such as an empty result; one is made from
// `what`.
std::unexpected<Refusal> Internal(std::string_view key, std::string_view what) {
  return Refuse(codes::kInternal, key, Error(ErrorCode::kInternal, std::string(what)));
}

// Store statements of these routes run without a request deadline.
ContextPtr Bg() { return Context::Background(); }

}  // namespace

// The lead byte gives the length, and the bytes after it must have the form 10xxxxxx. If they do
// not, or the text ends early, one byte is skipped and counted: the two bytes E5 AF, cut from a
// three-byte character, count as 2.
size_t CountRunes(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    bool ok = i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    i += ok ? len : 1;
    ++n;
  }
  return n;
}

// The limiter gets the member clock_, since the parameter has been moved from. This relies on
// clock_ being declared before limiter_. The DB is held by reference and must outlive this object.
Authenticator::Authenticator(store::DB& db, Clock clock)
    : db_(db), clock_(std::move(clock)), sessions_(db), limiter_(clock_) {}

Outcome<bool> Authenticator::Initialized() {
  auto has = db_.HasAdmin(Bg());
  if (!has) return Internal("auth.check_init_failed", has.error());
  return *has;
}

Outcome<UserInfo> Authenticator::Init(std::string_view username, std::string_view password) {
  // Characters are limited here and bytes below, and both are needed: 25 three-byte characters
  // pass this range but are 75 bytes, more than bcrypt reads.
  const size_t ulen = CountRunes(username), plen = CountRunes(password);
  // A NUL byte cannot be hashed faithfully: refused with the request's own message.
  if (ulen < 2 || ulen > 64 || plen < 6 || plen > 72 || password.find('\0') != std::string_view::npos) {
    return Refuse(codes::kAuthPasswordRange);
  }
  if (password.size() > kMaxPasswordBytes) return Refuse(codes::kAuthPasswordTooLong);

  // Held until after the commit, so that counting and inserting act as one step; otherwise two
  // calls could both count 0 users and both insert. The slow hashing also runs under it.
  std::lock_guard lock(init_mu_);
  auto tx = db_.Begin(Bg());
  if (!tx) return Internal("auth.init_tx_failed", tx.error());
  auto count = tx->QueryRow(Bg(), "SELECT COUNT(*) FROM users");
  if (!count) return Internal("auth.check_init_failed", count.error());
  if (count->empty()) return Internal("auth.check_init_failed", "no user count");
  if ((*count)[0].Int() > 0) return Refuse(codes::kAuthAlreadyInitialized);
  auto hash = HashPassword(password);
  if (!hash) {
    if (hash.error().Is(ErrorCode::kInvalidArgument)) return Refuse(codes::kAuthPasswordTooLong);
    return Internal("auth.hash_password_failed", hash.error());
  }
  auto ins =
      tx->Exec(Bg(), "INSERT INTO users (username, password_hash) VALUES (?, ?)", {std::string(username), *hash});
  if (!ins) return Internal("auth.create_admin_failed", ins.error());
  if (auto st = tx->Commit(); !st) return Internal("auth.commit_admin_failed", st.error());
  return UserInfo{ins->last_insert_id, std::string(username)};
}

// Returns nullopt for two reasons. *failed_token is set only when no token could be made and is
// never reset, so the caller must start it at false; nullptr means the caller does not care.
std::optional<NewSession> Authenticator::OpenSession(int64_t user_id, bool* failed_token) {
  auto token = GenerateToken();
  if (!token) {
    if (failed_token) *failed_token = true;
    return std::nullopt;
  }
  NewSession s{*token, clock_() + kSessionLifetime};
  // A token whose row was not stored is dropped, because Check would not accept it.
  if (!sessions_.Insert(Bg(), s.token, user_id, s.expiry)) return std::nullopt;
  return s;
}

Outcome<LoginOk> Authenticator::Login(std::string_view address, std::string_view username, std::string_view password) {
  // The place is taken before the slow comparison, so parallel attempts count at once. Every path
  // from here must settle it exactly once, through Release, RecordFailure or Clear.
  if (!limiter_.Reserve(address)) return Refuse(codes::kAuthTooManyAttempts);
  if (username.empty() || password.empty()) {
    limiter_.Release(address);
    return Refuse(codes::kAuthInvalidRequest);
  }

  std::optional<int64_t> user_id;
  std::string hash;
  auto row = db_.QueryRow(Bg(), "SELECT id, password_hash FROM users WHERE username = ?", {std::string(username)});
  if (row && row->size() >= 2) {
    user_id = (*row)[0].Int();
    hash = (*row)[1].Text();
  }
  bool ok;
  if (!user_id) {
    (void)CheckPassword(EqualTimeHash(), password);  // same cost as a wrong password
    ok = false;
  } else {
    ok = CheckPassword(hash, password);
  }
  // An unknown name and a wrong password get the same reply, which therefore does not tell whether
  // the account exists.
  if (!ok) {
    limiter_.RecordFailure(address);
    return Refuse(codes::kAuthInvalidCredentials);
  }
  // The credentials were right, so a failure to open the session below does not count against the
  // address.
  limiter_.Clear(address);
  (void)sessions_.Prune(Bg(), clock_());
  bool token_failed = false;
  auto s = OpenSession(*user_id, &token_failed);
  if (!s) {
    return token_failed ? Internal("auth.create_session_failed", "session token not generated")
                        : Internal("auth.save_session_failed", "session not stored");
  }
  return LoginOk{UserInfo{*user_id, std::string(username)}, std::move(*s)};
}

Outcome<GuardOk> Authenticator::Check(std::string_view cookie) {
  if (cookie.empty()) return Refuse(codes::kUnauthorized);
  auto found = sessions_.Find(Bg(), cookie);
  if (!found || !*found) return Refuse(codes::kAuthInvalidSession);
  SessionRow s = std::move(**found);
  const auto now = clock_();
  auto expires = ParseRFC3339(s.expires_at);
  // An expiry that cannot be read counts as past. The comparison is strict: at the exact expiry
  // the session still holds.
  if (!expires || now > *expires) {
    (void)sessions_.DeleteId(Bg(), s.id);
    return Refuse(codes::kAuthSessionExpired);
  }
  if (s.id == cookie) {  // older row holding the bare token
    std::string digest = HashSessionToken(cookie);
    (void)sessions_.Convert(Bg(), s.id, digest);
    // The renewal below must address the row by its new id.
    s.id = std::move(digest);
  }
  GuardOk ok{UserInfo{s.user_id, s.username}, std::nullopt};
  if (*expires - now <= kRenewThreshold) {
    auto next = now + kSessionLifetime;
    auto renewed = sessions_.Renew(Bg(), s.id, next);
    // The new expiry is reported only if the store confirms it, so the cookie is not extended
    // beyond its row. Otherwise the session stays valid until its old expiry.
    if (renewed && *renewed) ok.renewed_expiry = next;
  }
  return ok;
}

void Authenticator::Logout(std::string_view cookie) {
  if (!cookie.empty()) (void)sessions_.DeleteCookie(Bg(), cookie);
}

// The order matters: the old sessions are deleted only after the new hash is stored, so a refusal
// or a failed update leaves the user logged in.
Outcome<std::optional<NewSession>> Authenticator::ChangePassword(int64_t user_id, std::string_view current,
                                                                 std::string_view next) {
  const size_t nlen = CountRunes(next);
  if (current.empty() || nlen < 6 || nlen > 72 || next.find('\0') != std::string_view::npos) {
    return Refuse(codes::kAuthNewPasswordRange);
  }
  if (next.size() > kMaxPasswordBytes) return Refuse(codes::kAuthNewPasswordTooLong);
  auto row = db_.QueryRow(Bg(), "SELECT password_hash FROM users WHERE id = ?", {user_id});
  if (!row) return Internal("auth.load_user_failed", row.error());
  if (row->empty()) return Internal("auth.load_user_failed", "no user row");
  if (!CheckPassword((*row)[0].Text(), current)) return Refuse(codes::kAuthCurrentPasswordIncorrect);
  auto hash = HashPassword(next);
  if (!hash) {
    if (hash.error().Is(ErrorCode::kInvalidArgument)) return Refuse(codes::kAuthNewPasswordTooLong);
    return Internal("auth.hash_password_failed", hash.error());
  }
  auto upd = db_.Exec(Bg(), "UPDATE users SET password_hash = ? WHERE id = ?", {*hash, user_id});
  if (!upd) return Internal("auth.update_password_failed", upd.error());
  (void)sessions_.DeleteForUser(Bg(), user_id);
  // Opened last, as DeleteForUser would have removed it too. An empty result is still a success,
  // because the password has already changed.
  return OpenSession(user_id, nullptr);
}

}  // namespace korvane::auth
