/*
 * Runs a real server process and talks to it over HTTP to check login, sessions, the activity log,
 * favourites and the login limiter. The suite starts one server, creates the administrator once
 * and shares both among all tests, so rows and sessions left by one test are still there for the
 * next. Some checks go around HTTP and read or write the SQLite store directly. The last test
 * changes the shared password, after which LoggedIn() no longer works, so new tests belong before
 * it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "sqldb/sqlite.hpp"
#include "support/harness.hpp"

namespace korvane::e2e {
namespace {

using nlohmann::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Asks for English messages. Requests without this header are expected to get the Chinese texts,
// which is why both languages appear below.
const Headers kEn = {{"X-Korvane-Lang", "en-US"}};

// One server for the tests of this file that do not depend on a fresh store.
class AuthE2E : public ::testing::Test {
 protected:
  // Runs once, before the first test. The account made here is the one LoggedIn() uses, so the two
  // sets of credentials must stay equal.
  static void SetUpTestSuite() {
    srv_ = Korvane::Start();
    ASSERT_TRUE(srv_->ok()) << srv_->error();
    HttpClient http(srv_->Port());
    auto init = http.PostJSON("/api/v1/auth/init", {{"username", "admin"}, {"password", "secret-pw"}});
    ASSERT_EQ(init.Json()["code"], 0) << init.body;
  }
  static void TearDownTestSuite() {
    if (srv_) {
      EXPECT_EQ(srv_->Stop(), 0);
    }
    // The pointer is static and would otherwise live until program exit; resetting it ends the
    // server object together with the suite.
    srv_.reset();
  }

  // A client logged in as the administrator.
  static HttpClient LoggedIn() {
    HttpClient http(srv_->Port());
    auto r = http.PostJSON("/api/v1/auth/login", {{"username", "admin"}, {"password", "secret-pw"}});
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. A failed login is therefore reported, but the caller still gets a
    // client.
    EXPECT_EQ(r.Json()["code"], 0) << r.body;
    return http;
  }

  // Writes activity rows straight into the store file, as other services do through the log.
  static void InsertActivity(const std::string& mode, const std::string& category, const std::string& detail) {
    sqldb::SQLiteOptions o;
    o.path = srv_->DataDir() + "/korvane.db";
    o.create = false;
    auto pool = sqldb::OpenSQLite(o);
    ASSERT_TRUE(pool) << pool.error().message();
    // Three columns are bound: network, category and detail. The rest are fixed, so tests can tell
    // rows apart only by these three and by insertion order.
    auto r = (*pool)->Exec(Context::Background(),
                           "INSERT INTO activity_log (network, category, action, connection_id, scope, target, detail, "
                           "success, error_message) VALUES (?, ?, 'query', 1, 'db', 't', ?, 1, '')",
                           {mode, category, detail});
    ASSERT_TRUE(r) << r.error().message();
    (*pool)->Close();
  }

  // Returns the first column of the first row as text. Failures come back as text starting with
  // "ERR" and an SQL null as "NULL", so a broken query fails the caller's comparison instead of
  // passing unnoticed.
  static std::string StoreText(const std::string& sql) {
    sqldb::SQLiteOptions o;
    o.path = srv_->DataDir() + "/korvane.db";
    o.create = false;
    auto pool = sqldb::OpenSQLite(o);
    if (!pool) return "ERR";
    auto row = sqldb::QueryRow(**pool, Context::Background(), sql);
    (*pool)->Close();
    return row ? (*row)[0].value_or("NULL") : "ERR " + row.error().message();
  }

  // Static because the suite hooks run without a fixture object; every test reaches the same
  // server through it.
  static inline std::unique_ptr<Korvane> srv_;
};

TEST_F(AuthE2E, SessionLifecycleThroughTheServer) {
  HttpClient anon(srv_->Port());
  EXPECT_EQ(anon.Get("/api/v1/auth/status").Json()["data"]["initialized"], true);
  // The suite setup has already created the account, so a second init must be refused, even with a
  // different user name.
  auto again = anon.PostJSON("/api/v1/auth/init", {{"username", "second"}, {"password", "another-pw"}});
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.Json()["code"], 10010);
  EXPECT_EQ(again.Json()["message"], "系统已初始化");

  // This client has never logged in and holds no cookie.
  auto guarded = anon.Get("/api/v1/activity", kEn);
  EXPECT_EQ(guarded.status, 401);
  EXPECT_EQ(guarded.Json()["message"], "not authenticated");

  HttpClient http(srv_->Port());
  auto login = http.PostJSON("/api/v1/auth/login", {{"username", "admin"}, {"password", "secret-pw"}});
  ASSERT_EQ(login.status, 200);
  std::string set_cookie = login.Header("Set-Cookie");
  EXPECT_NE(set_cookie.find("Path=/"), std::string::npos);
  EXPECT_NE(set_cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(set_cookie.find("SameSite=Lax"), std::string::npos);
  // 604800 seconds are 7 days. One second less is accepted too, in case the clock ticks between
  // creating the session and writing the header.
  EXPECT_TRUE(set_cookie.find("Max-Age=604800") != std::string::npos ||
              set_cookie.find("Max-Age=604799") != std::string::npos)
      << set_cookie;
  // The connection is plain HTTP, where a Secure cookie would not be sent back. The next test
  // covers the forwarded HTTPS case.
  EXPECT_EQ(set_cookie.find("Secure"), std::string::npos);
  const std::string token = http.Cookies().at("korvane_session");
  ASSERT_EQ(token.size(), 64u);

  // The store holds the digest and the bcrypt hash, never the token or password.
  EXPECT_EQ(StoreText("SELECT COUNT(*) FROM sessions WHERE id = '" + token + "'"), "0");
  // The first seven characters of a bcrypt hash give its variant and cost, here 2b and 10. Only
  // the administrator exists, so the query needs no WHERE.
  EXPECT_EQ(StoreText("SELECT substr(password_hash, 1, 7) FROM users"), "$2b$10$");
  // Neither secret may show up in what the server has printed so far.
  EXPECT_EQ(srv_->Stdout().find(token), std::string::npos);
  EXPECT_EQ(srv_->Stdout().find("secret-pw"), std::string::npos);

  EXPECT_EQ(http.Get("/api/v1/auth/me").Json()["data"]["username"], "admin");
  EXPECT_EQ(http.Get("/api/v1/activity").status, 200);

  // The stored digest presented as a cookie opens nothing.
  std::string digest = StoreText("SELECT id FROM sessions ORDER BY rowid DESC LIMIT 1");
  // If the server compared the cookie with the stored id directly, this login would succeed. The
  // refusal shows that a read of the store does not yield usable cookies.
  HttpClient forged(srv_->Port());
  forged.SetCookie("korvane_session", digest);
  EXPECT_EQ(forged.Get("/api/v1/auth/me", kEn).Json()["message"], "invalid session");

  auto out = http.Request("POST", "/api/v1/auth/logout");
  EXPECT_EQ(out.Json()["code"], 0);
  // Max-Age=0 makes the browser drop its cookie at once.
  EXPECT_NE(out.Header("Set-Cookie").find("Max-Age=0"), std::string::npos);
  // A fresh client sends the old token again, since the first client may have lost its cookie.
  // This proves that the session ended on the server and not just in the browser.
  HttpClient stale(srv_->Port());
  stale.SetCookie("korvane_session", token);
  EXPECT_EQ(stale.Get("/api/v1/auth/me", kEn).Json()["message"], "invalid session");
}

TEST_F(AuthE2E, ForwardedProtoHttpsMakesTheCookieSecure) {
  HttpClient http(srv_->Port());
  auto r = http.PostJSON("/api/v1/auth/login", {{"username", "admin"}, {"password", "secret-pw"}},
                         {{"X-Forwarded-Proto", "https"}});
  // Same login as elsewhere, with only the forwarded protocol added, so the flag must come from
  // that header.
  EXPECT_NE(r.Header("Set-Cookie").find("Secure"), std::string::npos);
}

TEST_F(AuthE2E, ConcurrentRequestsUnderOneSession) {
  HttpClient base = LoggedIn();
  const std::string token = base.Cookies().at("korvane_session");
  // Written by eight threads at once, hence atomic. The threads hold references to these and to
  // the token, so they must be joined before this scope ends.
  std::atomic<int> ok{0}, bad{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value, because the loop changes it while earlier threads are still running.
    ts.emplace_back([&, t] {
      HttpClient c(srv_->Port());
      c.SetCookie("korvane_session", token);
      for (int i = 0; i < 15; ++i) {
        // i % 3 picks the call: 0 stores a favourite, 1 reads the session, 2 lists favourites.
        // Fifteen rounds make five of each per thread, so 8 * 5 = 40 favourites named c0 to c7
        // stay in the store.
        Response r = (i % 3 == 0) ? c.PostJSON("/api/v1/query/favorites",
                                               {{"name", "c" + std::to_string(t)}, {"sql", "SELECT 1"}})
                                  : c.Get(i % 3 == 1 ? "/api/v1/auth/me" : "/api/v1/query/favorites");
        if (r.status == 200 && r.Json()["code"] == 0) ++ok;
        else ++bad;
      }
    });
  }
  // Logins at the same time open sessions of their own.
  for (int t = 0; t < 3; ++t) ts.emplace_back([&] { LoggedIn(); });
  for (auto& th : ts) th.join();
  EXPECT_EQ(bad.load(), 0);
  // Only the eight request threads count: 8 * 15 = 120. The three login threads report failures
  // through the EXPECT in LoggedIn().
  EXPECT_EQ(ok.load(), 8 * 15);
}

TEST_F(AuthE2E, ActivityListSearchDeleteClearPerMode) {
  HttpClient http = LoggedIn();
  // Clears both modes first, since the store is shared and the counts below are exact. Without the
  // network header a request works on the online rows.
  http.Delete("/api/v1/activity");
  http.Delete("/api/v1/activity", {{"X-Korvane-Network", "offline"}});
  InsertActivity("online", "mysql", "SELECT * FROM Orders");
  InsertActivity("online", "redis", "GET k");
  InsertActivity("offline", "mongodb", "db.users.find()");

  auto list = http.Get("/api/v1/activity").Json()["data"];
  ASSERT_EQ(list["items"].size(), 2u);
  // Newest first: the redis row was inserted after the mysql one.
  EXPECT_EQ(list["items"][0]["category"], "redis");
  EXPECT_EQ(list["hasMore"], false);
  // Matches "Orders" in the detail text, so the search ignores case.
  EXPECT_EQ(http.Get("/api/v1/activity?search=orders").Json()["data"]["items"].size(), 1u);
  // %25 decodes to a single percent sign. Neither row contains one, yet both are expected back, so
  // the sign is not searched for literally.
  EXPECT_EQ(http.Get("/api/v1/activity?search=%25").Json()["data"]["items"].size(), 2u);
  auto offline = http.Get("/api/v1/activity", {{"X-Korvane-Network", "offline"}}).Json()["data"]["items"];
  ASSERT_EQ(offline.size(), 1u);
  const std::string off_id = std::to_string(offline[0]["id"].get<int64_t>());

  // The id exists, but in the other mode, so it must look missing. The same delete with the
  // offline header succeeds below, which shows that this attempt left the row alone.
  auto cross = http.Delete("/api/v1/activity/" + off_id);
  EXPECT_EQ(cross.status, 404);
  EXPECT_EQ(cross.Json()["message"], "操作记录不存在");
  EXPECT_EQ(http.Delete("/api/v1/activity/-3").Json()["code"], 10600);
  EXPECT_EQ(http.Delete("/api/v1/activity/" + off_id, {{"X-Korvane-Network", "offline"}}).status, 200);

  EXPECT_EQ(http.Delete("/api/v1/activity").Json()["code"], 0);
  EXPECT_EQ(http.Get("/api/v1/activity").Json()["data"]["items"].size(), 0u);
}

TEST_F(AuthE2E, SavedQueriesAndFavouriteTables) {
  HttpClient http = LoggedIn();
  auto created = http.PostJSON("/api/v1/query/favorites",
                               {{"name", "top orders"}, {"sql", "SELECT * FROM orders"}, {"database", "shop"}},
                               {{"X-Korvane-Network", "offline"}});
  ASSERT_EQ(created.Json()["code"], 0) << created.body;
  int64_t id = created.Json()["data"]["id"];
  // The entry was created offline, so the online search must not find it. The favourites left by
  // the concurrency test do not contain "orders" and cannot disturb this.
  EXPECT_TRUE(http.Get("/api/v1/query/favorites?search=orders").Json()["data"]["items"].empty());
  auto off = http.Get("/api/v1/query/favorites?search=orders", {{"X-Korvane-Network", "offline"}}).Json()["data"];
  ASSERT_EQ(off["items"].size(), 1u);
  EXPECT_EQ(off["items"][0]["database"], "shop");
  // None was given on creation, and the field is left out rather than sent as null.
  EXPECT_FALSE(off["items"][0].contains("connectionId"));

  // Updating follows the same mode rule as searching: a valid id without the offline header gives
  // 404.
  auto upd = http.PutJSON("/api/v1/query/favorites/" + std::to_string(id), {{"name", "renamed"}}, kEn);
  EXPECT_EQ(upd.status, 404);
  EXPECT_EQ(upd.Json()["message"], "favorite not found");
  EXPECT_EQ(http.PutJSON("/api/v1/query/favorites/" + std::to_string(id), {{"name", "renamed"}, {"remark", "r"}},
                         {{"X-Korvane-Network", "offline"}})
                .Json()["code"],
            0);
  EXPECT_EQ(
      http.Delete("/api/v1/query/favorites/" + std::to_string(id), {{"X-Korvane-Network", "offline"}}).Json()["code"],
      0);

  const std::string tf = "/api/v1/connections/7/databases/shop/table-favorites";
  auto a = http.PostJSON(tf, {{"table", "orders"}});
  // Adding the same table twice must return the first entry's id and leave a single row, so the
  // call can be repeated.
  auto b = http.PostJSON(tf, {{"table", "orders"}});
  ASSERT_EQ(a.Json()["code"], 0) << a.body;
  EXPECT_EQ(a.Json()["data"]["id"], b.Json()["data"]["id"]);
  EXPECT_EQ(http.Get(tf).Json()["data"].size(), 1u);
  EXPECT_EQ(http.Delete(tf + "/missing").status, 404);
  EXPECT_EQ(http.Delete(tf + "/orders").Json()["code"], 0);
  // "abc" stands where the path needs a numeric connection id, and this has its own error code.
  EXPECT_EQ(http.Get("/api/v1/connections/abc/databases/shop/table-favorites").Json()["code"], 10612);
}

// Runs last in this file: it changes the password and exhausts the limiter.
TEST_F(AuthE2E, ZZPasswordChangeAndLoginLimiter) {
  // Two separate sessions of one user: the password is changed through a, which must stay logged
  // in, while b must be thrown out.
  HttpClient a = LoggedIn();
  HttpClient b = LoggedIn();
  auto changed =
      a.PostJSON("/api/v1/auth/change-password", {{"currentPassword", "secret-pw"}, {"newPassword", "new-secret-pw"}});
  ASSERT_EQ(changed.Json()["code"], 0) << changed.body;
  EXPECT_EQ(a.Get("/api/v1/auth/me").status, 200);
  EXPECT_EQ(b.Get("/api/v1/auth/me").status, 401);

  HttpClient c(srv_->Port());
  // Ten failures in a row, five as "ADMIN" and five as "admin", each with a different forwarded
  // address. All must count together, or the refusal after the loop would not come.
  for (int i = 0; i < 10; ++i) {
    auto r = c.PostJSON("/api/v1/auth/login", {{"username", i % 2 ? "admin" : "ADMIN"}, {"password", "wrong-pw"}},
                        {{"X-Forwarded-For", "203.0.113." + std::to_string(i)}});
    EXPECT_EQ(r.status, 401);
  }
  // The password is the right one this time, so the 429 shows that the limiter refuses the attempt
  // regardless of the credentials.
  auto refused = c.PostJSON("/api/v1/auth/login", {{"username", "admin"}, {"password", "new-secret-pw"}});
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.Json()["code"], 10015);
  EXPECT_EQ(refused.Json()["message"], "登录失败次数过多，请稍后再试");
}

}  // namespace
}  // namespace korvane::e2e
