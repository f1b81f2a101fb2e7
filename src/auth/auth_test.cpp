/*
 * Checks password hashing, the login limiter, session tokens and cookies, and the Authenticator
 * that joins them over a store. Time moves only when a test calls Advance on the fake clock, so
 * windows, expiries and renewals are reached without sleeping. The authenticator tests also read
 * the users and sessions tables directly, to compare what was stored with what was returned. Many
 * tests are one long sequence in which a step relies on the state left by the steps before it, so
 * their lines cannot be reordered freely.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "auth/core.hpp"
#include "auth/password.hpp"
#include "auth/rate_limit.hpp"
#include "auth/session.hpp"
#include "http/testing/temp_store.hpp"

namespace korvane::auth {
namespace {

using namespace std::chrono_literals;

// A settable clock shared by the code under test.
struct FakeClock {
  // Shared, so that callables handed out by fn() see later calls to Advance; atomic, because the
  // thread tests read it from several threads.
  std::shared_ptr<std::atomic<int64_t>> secs = std::make_shared<std::atomic<int64_t>>(1'700'000'000);
  Clock fn() const {
    // The callable holds its own reference to the counter, not to this object, so it stays valid
    // if the FakeClock is copied or destroyed first.
    auto s = secs;
    return [s] { return TimePoint(std::chrono::seconds(s->load())); };
  }
  void Advance(std::chrono::seconds d) { *secs += d.count(); }
  TimePoint Now() const { return TimePoint(std::chrono::seconds(secs->load())); }
};

using testing::TempStore;

TEST(Password, HashAndCheck) {
  auto h = HashPassword("correct horse");
  ASSERT_TRUE(h) << h.error().message();
  EXPECT_TRUE(IsBcryptHash(*h));
  // These seven characters carry the bcrypt version and the cost, so a change of cost shows up
  // here.
  EXPECT_EQ(h->substr(0, 7), "$2b$10$");
  EXPECT_TRUE(CheckPassword(*h, "correct horse"));
  EXPECT_FALSE(CheckPassword(*h, "correct horsE"));
  EXPECT_FALSE(CheckPassword(*h, ""));
  EXPECT_NE(*HashPassword("correct horse"), *h);  // fresh salt

  // Limits: 72 bytes pass, 73 fail; a NUL byte is refused (it would cut the password).
  EXPECT_TRUE(HashPassword(std::string(72, 'a')));
  EXPECT_EQ(HashPassword(std::string(73, 'a')).error().message(), kPasswordTooLong);
  // The explicit length 7 is needed: built from the literal alone, the string would stop at the
  // NUL and be a valid "abc".
  EXPECT_EQ(HashPassword(std::string("abc\0def", 7)).error().message(), kPasswordHasNul);

  // A password longer than 72 bytes never matches, though bcrypt would read only its first 72.
  auto h72 = HashPassword(std::string(72, 'b'));
  ASSERT_TRUE(h72);
  EXPECT_TRUE(CheckPassword(*h72, std::string(72, 'b')));
  EXPECT_FALSE(CheckPassword(*h72, std::string(72, 'b') + "extra"));
  // A NUL-cut password does not match the prefix's hash.
  auto habc = HashPassword("abcdef");
  EXPECT_FALSE(CheckPassword(*habc, std::string("abcdef\0zz", 9)));
}

TEST(Password, MalformedStoredHashNeverMatches) {
  // The first four fail on length. The last two have the right 60 characters and fail on the
  // version letter x and on the final '!'.
  for (std::string_view bad : {"", "plain-text-password", "$1$abcdefgh$abcdefghijklmnopqrstuv", "$2b$10$short",
                               "$2x$10$abcdefghijklmnopqrstuu5Yb0p1KcZ8u5tCq2fzl8y0Oi4QH6iqK",
                               "$2b$10$abcdefghijklmnopqrstuu5Yb0p1KcZ8u5tCq2fzl8y0Oi4QH6iq!"}) {
    EXPECT_FALSE(IsBcryptHash(bad)) << bad;
    // For the second entry the stored text equals the password, which shows that a stored plain
    // text is not compared as such.
    EXPECT_FALSE(CheckPassword(bad, "plain-text-password")) << bad;
  }
  // It must have a valid form, because CheckPassword returns before doing any hashing when the
  // form is wrong.
  EXPECT_TRUE(IsBcryptHash(EqualTimeHash()));
  EXPECT_FALSE(CheckPassword(EqualTimeHash(), "guess"));
}

TEST(LoginLimiter, WindowOpensCountsAndEnds) {
  FakeClock clock;
  LoginLimiter l(clock.fn());
  // Nine failures stay below the limit; the tenth, two lines down, reaches it.
  for (int i = 0; i < 9; ++i) l.RecordFailure("10.0.0.1");
  EXPECT_FALSE(l.IsRateLimited("10.0.0.1"));
  l.RecordFailure("10.0.0.1");
  EXPECT_TRUE(l.IsRateLimited("10.0.0.1"));
  EXPECT_FALSE(l.IsRateLimited("10.0.0.2"));
  // Later failures do not move the window's end.
  clock.Advance(299s);
  // If this failure at 299 s restarted the window, the address would still be limited at 301 s
  // below.
  l.RecordFailure("10.0.0.1");
  EXPECT_TRUE(l.IsRateLimited("10.0.0.1"));
  clock.Advance(1s);
  EXPECT_TRUE(l.IsRateLimited("10.0.0.1"));  // its end is not yet before now
  clock.Advance(1s);
  EXPECT_FALSE(l.IsRateLimited("10.0.0.1"));
  // A failure after the end opens a new window with one failure.
  l.RecordFailure("10.0.0.1");
  // With the failure above this makes nine, one short of the limit. Had the old window's count
  // survived, the address would be limited here.
  for (int i = 0; i < 8; ++i) l.RecordFailure("10.0.0.1");
  EXPECT_FALSE(l.IsRateLimited("10.0.0.1"));
  l.Clear("10.0.0.1");
  EXPECT_EQ(l.SizeForTest(), 0u);
}

// Parallel wrong logins used to pass the check together, because each was
// counted only after its (slow) password comparison.
TEST(LoginLimiter, AttemptsInFlightCountTowardsTheLimit) {
  FakeClock clock;
  LoginLimiter l(clock.fn());
  // No failure is recorded yet: the places alone fill the limit, so the next Reserve is refused.
  for (int i = 0; i < LoginLimiter::kMaxFailures; ++i) EXPECT_TRUE(l.Reserve("10.0.0.1")) << i;
  EXPECT_FALSE(l.Reserve("10.0.0.1"));
  EXPECT_TRUE(l.Reserve("10.0.0.2"));
  // A success frees its own place and forgets failures, keeping the others' places.
  l.RecordFailure("10.0.0.1");
  l.Clear("10.0.0.1");  // 8 still in flight, no failures
  // Eight in flight plus these two make ten again, so the third call is refused.
  EXPECT_TRUE(l.Reserve("10.0.0.1"));
  EXPECT_TRUE(l.Reserve("10.0.0.1"));
  EXPECT_FALSE(l.Reserve("10.0.0.1"));
  // The ten places in flight turn into ten failures, so the address stays refused although nothing
  // is in flight any more.
  for (int i = 0; i < LoginLimiter::kMaxFailures; ++i) l.RecordFailure("10.0.0.1");
  EXPECT_TRUE(l.IsRateLimited("10.0.0.1"));
  EXPECT_FALSE(l.Reserve("10.0.0.1"));
  // A malformed request gives its place back without counting.
  l.Release("10.0.0.2");
  EXPECT_FALSE(l.IsRateLimited("10.0.0.2"));
  clock.Advance(301s);
  // The failures have expired, so a place is free again. Giving it back leaves nothing to remember
  // for either address.
  EXPECT_TRUE(l.Reserve("10.0.0.1"));
  l.Release("10.0.0.1");
  EXPECT_EQ(l.SizeForTest(), 0u);
}

TEST(LoginLimiter, PrunesExpiredWindows) {
  FakeClock clock;
  LoginLimiter l(clock.fn());
  l.RecordFailure("a");
  l.RecordFailure("b");
  clock.Advance(301s);
  // This window opens at 301 s, when those of a and b, opened at 0 s, are over.
  l.RecordFailure("c");
  EXPECT_FALSE(l.IsRateLimited("x"));  // prunes a and b (ended), keeps c
  // A count of one also shows that asking about the unknown "x" added no entry.
  EXPECT_EQ(l.SizeForTest(), 1u);
}

TEST(Session, TokenDigestAndTimeForms) {
  auto t = GenerateToken();
  ASSERT_TRUE(t);
  EXPECT_TRUE(IsTokenForm(*t));
  EXPECT_NE(*GenerateToken(), *t);
  // The well-known SHA-256 test value for "abc" pins the stored format: a change to it would
  // orphan the rows already in a store.
  EXPECT_EQ(HashSessionToken("abc"), "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The prefix "sha256:" has 7 characters and the hex digest 64.
  EXPECT_EQ(HashSessionToken(*t).size(), 71u);
  EXPECT_FALSE(IsTokenForm(std::string(64, 'A')));
  // A digest is not of token form, so a stored id and a cookie value can be told apart.
  EXPECT_FALSE(IsTokenForm(HashSessionToken("abc")));

  TimePoint tp{std::chrono::seconds(1715171696)};
  // Fractions are cut, not rounded: 56.9 s is written as 56.
  EXPECT_EQ(FormatExpiry(tp + 900ms), "2024-05-08T12:34:56Z");
  EXPECT_EQ(ParseRFC3339("2024-05-08T12:34:56Z"), tp);
  // 14:34:56 at two hours ahead of UTC is the same instant as 12:34:56Z.
  EXPECT_EQ(ParseRFC3339("2024-05-08T14:34:56+02:00"), tp);
  EXPECT_EQ(ParseRFC3339("2024-05-08T12:34:56.5Z"), tp + 500ms);
  // Among these are a space in place of the T, a missing zone, a day that February does not have,
  // and text after a valid time.
  for (std::string_view bad : {"", "2024-05-08 12:34:56", "2024-05-08T12:34:56", "2024-02-30T00:00:00Z",
                               "2024-05-08T12:34:56Zjunk", "garbage"}) {
    EXPECT_FALSE(ParseRFC3339(bad).has_value()) << bad;
  }
}

TEST(Session, CookieAttributes) {
  TimePoint now{std::chrono::seconds(1'700'000'000)};
  // 604800 s less 0.3 s leaves 604799.7, cut to 604799, so the cookie does not outlast the
  // session.
  EXPECT_EQ(SessionCookieHeader("tok", now + kSessionLifetime, now + 300ms, false),
            "korvane_session=tok; Path=/; Max-Age=604799; HttpOnly; SameSite=Lax");
  EXPECT_EQ(SessionCookieHeader("tok", now + kSessionLifetime, now, true),
            "korvane_session=tok; Path=/; Max-Age=604800; HttpOnly; Secure; SameSite=Lax");
  // Max-Age=0 makes the browser drop the cookie; name and path must equal those it was set with.
  EXPECT_EQ(ClearSessionCookieHeader(false), "korvane_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax");
}

// Each test gets a new fixture with its own store and clock. Both are declared before auth_, which
// is built from them and is destroyed before them.
class AuthenticatorTest : public ::testing::Test {
 protected:
  TempStore store_;
  FakeClock clock_;
  Authenticator auth_{store_.db(), clock_.fn()};

  // A failed ASSERT leaves only this helper, not the test that called it. Later logins repeat
  // these two literals.
  void InitAdmin() { ASSERT_TRUE(auth_.Init("admin", "secret-pw")); }
};

TEST_F(AuthenticatorTest, InitOnceAndValidates) {
  EXPECT_EQ(auth_.Initialized().value(), false);
  struct Case {
    std::string user, pw;
    std::string key;
  };
  // The names have 1 and 65 characters and the passwords 5 and 73, each just outside its range;
  // the last holds a NUL. The 73 characters give the range key because characters are counted
  // before bytes.
  const Case bad[] = {
      {"a", "secret-pw", "auth.password_range"},
      {std::string(65, 'u'), "secret-pw", "auth.password_range"},
      {"admin", "12345", "auth.password_range"},
      {"admin", std::string(73, 'p'), "auth.password_range"},
      {"admin", std::string("abc\0defg", 8), "auth.password_range"},
  };
  for (const auto& c : bad) {
    auto r = auth_.Init(c.user, c.pw);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, 10011);
    EXPECT_EQ(r.error().key, c.key);
  }
  // 30 three-byte characters: 30 characters but 90 bytes.
  std::string wide;
  for (int i = 0; i < 30; ++i) wide += "\xe5\xaf\x86";
  auto r = auth_.Init("admin", wide);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key, "auth.password_too_long");

  auto ok = auth_.Init("\xe7\xae\xa1\xe7\x90\x86", "secret-pw");  // two characters, six bytes
  ASSERT_TRUE(ok);
  EXPECT_GT(ok->id, 0);
  EXPECT_EQ(auth_.Initialized().value(), true);
  // Both arguments are within range, so only the existing account can cause this refusal.
  auto again = auth_.Init("other", "whatever1");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().status, 400);
  EXPECT_EQ(again.error().code, 10010);
  // Only the hash is stored.
  std::string stored = store_.One("SELECT password_hash FROM users");
  EXPECT_TRUE(IsBcryptHash(stored));
}

TEST_F(AuthenticatorTest, ConcurrentInitMakesOneAdmin) {
  std::atomic<int> created{0}, refused{0};
  std::vector<std::thread> ts;
  // The names differ, so no clash of names can be what refuses the other three; it has to be the
  // check for an existing user.
  for (int i = 0; i < 4; ++i) {
    ts.emplace_back([&, i] {
      auto r = auth_.Init("admin" + std::to_string(i), "secret-pw");
      if (r) ++created;
      else if (r.error().code == 10010) ++refused;
    });
  }
  for (auto& t : ts) t.join();
  // Any other error raises neither counter, so 1 and 3 together account for all four threads.
  EXPECT_EQ(created.load(), 1);
  EXPECT_EQ(refused.load(), 3);
  EXPECT_EQ(store_.One("SELECT COUNT(*) FROM users"), "1");
}

TEST_F(AuthenticatorTest, LoginStoresOnlyDigestAndGuardAccepts) {
  InitAdmin();
  auto r = auth_.Login("127.0.0.1", "admin", "secret-pw");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->user.username, "admin");
  // Exact equality holds because the fake clock stands still between the login and this line.
  EXPECT_EQ(r->session.expiry, clock_.Now() + kSessionLifetime);
  EXPECT_EQ(store_.One("SELECT id FROM sessions"), HashSessionToken(r->session.token));
  EXPECT_EQ(store_.One("SELECT expires_at FROM sessions"), FormatExpiry(r->session.expiry));

  auto g = auth_.Check(r->session.token);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->user.id, r->user.id);
  EXPECT_FALSE(g->renewed_expiry);

  // The stored digest itself is no cookie.
  auto d = auth_.Check(HashSessionToken(r->session.token));
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().key, "auth.invalid_session");
  // An empty cookie and an unknown one have different keys; the empty one is refused before the
  // store is asked.
  EXPECT_EQ(auth_.Check("").error().key, "auth.not_authenticated");
  EXPECT_EQ(auth_.Check("nonsense").error().key, "auth.invalid_session");

  // Letter case of the name matters (exact match), and counts as a failure.
  auto wrong_case = auth_.Login("127.0.0.1", "Admin", "secret-pw");
  ASSERT_FALSE(wrong_case);
  EXPECT_EQ(wrong_case.error().code, 10001);
  EXPECT_EQ(auth_.Login("127.0.0.1", "", "x").error().code, 10012);
}

TEST_F(AuthenticatorTest, RateLimitRefusesEvenTheRightPassword) {
  InitAdmin();
  for (int i = 0; i < 10; ++i) {
    // Known and unknown names alternate: both get a 401 and both count against the same address.
    auto r = auth_.Login("10.1.1.1", i % 2 ? "nobody" : "admin", "wrong-pw");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().status, 401);
  }
  // The limiter is asked before the credentials, so even the right password gets a 429.
  auto refused = auth_.Login("10.1.1.1", "admin", "secret-pw");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 429);
  EXPECT_EQ(refused.error().code, 10015);
  EXPECT_TRUE(auth_.Login("10.1.1.2", "admin", "secret-pw"));  // another address is unaffected
  clock_.Advance(301s);
  EXPECT_TRUE(auth_.Login("10.1.1.1", "admin", "secret-pw"));
}

TEST_F(AuthenticatorTest, RenewalExpiryAndBareRows) {
  InitAdmin();
  auto r = auth_.Login("a", "admin", "secret-pw");
  ASSERT_TRUE(r);
  // Thirty minutes after the login the session is left alone; at 61 minutes its remaining time has
  // dropped to the renewal threshold.
  clock_.Advance(30min);
  EXPECT_FALSE(auth_.Check(r->session.token)->renewed_expiry);
  clock_.Advance(31min);
  auto g = auth_.Check(r->session.token);
  ASSERT_TRUE(g);
  ASSERT_TRUE(g->renewed_expiry);
  EXPECT_EQ(*g->renewed_expiry, clock_.Now() + kSessionLifetime);
  EXPECT_EQ(store_.One("SELECT expires_at FROM sessions"), FormatExpiry(*g->renewed_expiry));

  // The extra second matters, since a session is still valid at the exact moment of its expiry.
  clock_.Advance(kSessionLifetime + 1s);
  EXPECT_EQ(auth_.Check(r->session.token).error().key, "auth.session_expired");
  // The check above deleted the expired row, so the same cookie is now simply unknown.
  EXPECT_EQ(auth_.Check(r->session.token).error().key, "auth.invalid_session");

  // An older row holding the bare token works and is turned into the digest form.
  std::string bare = *GenerateToken();
  // With only 24 hours left the row is due for renewal too, so one Check both converts its id and
  // renews it.
  ASSERT_TRUE(store_.db().Exec(Context::Background(), "INSERT INTO sessions (id, user_id, expires_at) VALUES (?, 1, ?)",
                               {bare, FormatExpiry(clock_.Now() + 24h)}));
  ASSERT_TRUE(auth_.Check(bare));
  EXPECT_EQ(store_.One("SELECT id FROM sessions"), HashSessionToken(bare));
  // This time the row is found by its digest, since the bare id is gone.
  EXPECT_TRUE(auth_.Check(bare));

  // A row with an unreadable expiry is expired and removed.
  ASSERT_TRUE(store_.db().Exec(Context::Background(), "UPDATE sessions SET expires_at = 'soon'"));
  EXPECT_EQ(auth_.Check(bare).error().key, "auth.session_expired");
  EXPECT_EQ(store_.One("SELECT COUNT(*) FROM sessions"), "0");
}

TEST_F(AuthenticatorTest, ConcurrentChecksAtRenewalTimeAllPass) {
  InitAdmin();
  auto r = auth_.Login("a", "admin", "secret-pw");
  ASSERT_TRUE(r);
  clock_.Advance(61min);
  std::atomic<int> ok{0}, renewed{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t) {
    ts.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        auto g = auth_.Check(r->session.token);
        if (g) ++ok;
        if (g && g->renewed_expiry) ++renewed;
      }
    });
  }
  for (auto& t : ts) t.join();
  // 8 threads of 10 checks each: losing the race to renew must not turn a valid session away.
  EXPECT_EQ(ok.load(), 80);
  // The number is open, because several threads can read the old expiry before the first renewal
  // is written.
  EXPECT_GE(renewed.load(), 1);
  EXPECT_EQ(store_.One("SELECT expires_at FROM sessions"), FormatExpiry(clock_.Now() + kSessionLifetime));
}

TEST_F(AuthenticatorTest, LoginPrunesExpiredSessionsAndLogoutEndsOne) {
  InitAdmin();
  auto a = auth_.Login("a", "admin", "secret-pw");
  clock_.Advance(kSessionLifetime + 1s);
  // This login removes the first, expired session before it stores its own, hence the count of
  // one.
  auto b = auth_.Login("a", "admin", "secret-pw");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(store_.One("SELECT COUNT(*) FROM sessions"), "1");
  auth_.Logout(b->session.token);
  EXPECT_EQ(store_.One("SELECT COUNT(*) FROM sessions"), "0");
  auth_.Logout("");  // no cookie: nothing to do, no failure
}

TEST_F(AuthenticatorTest, ChangePasswordEndsOtherSessions) {
  InitAdmin();
  auto a = auth_.Login("a", "admin", "secret-pw");
  auto b = auth_.Login("b", "admin", "secret-pw");
  ASSERT_TRUE(a && b);
  // The new password is acceptable here, so the refusal comes from the current one.
  EXPECT_EQ(auth_.ChangePassword(a->user.id, "bad-pw", "new-secret").error().code, 10014);
  EXPECT_EQ(auth_.ChangePassword(a->user.id, "secret-pw", "short").error().key, "auth.new_password_range");
  // An empty current password is refused as malformed input, not as a wrong password.
  EXPECT_EQ(auth_.ChangePassword(a->user.id, "", "new-secret").error().key, "auth.new_password_range");
  std::string wide;
  // 25 characters are within the range, but their 75 bytes exceed the limit of 72.
  for (int i = 0; i < 25; ++i) wide += "\xe5\xaf\x86";
  EXPECT_EQ(auth_.ChangePassword(a->user.id, "secret-pw", wide).error().key, "auth.new_password_too_long");

  // This also shows that the refused calls above left the old password in place.
  auto c = auth_.ChangePassword(a->user.id, "secret-pw", "new-secret");
  ASSERT_TRUE(c);
  // The outer result says the password was changed, the inner one that a new session could be
  // opened.
  ASSERT_TRUE(c->has_value());
  // The session of the user who made the change ends as well, so the client has to take over the
  // new token.
  EXPECT_FALSE(auth_.Check(a->session.token));
  EXPECT_FALSE(auth_.Check(b->session.token));
  EXPECT_TRUE(auth_.Check((*c)->token));
  EXPECT_FALSE(auth_.Login("z", "admin", "secret-pw"));
  EXPECT_TRUE(auth_.Login("z", "admin", "new-secret"));
}

}  // namespace
}  // namespace korvane::auth
