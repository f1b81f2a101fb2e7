/*
 * Tests the authentication routes and the session guard through a router on a temporary store. The
 * fixture behaves like a small browser that remembers the session cookie between requests, and its
 * clock moves only when a test advances it. This lets the tests cover login limits, renewal and
 * expiry without waiting. Numeric codes are compared more often than messages, which depend on the
 * language header.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "auth/auth_service.hpp"
#include "http/testing/route_call.hpp"
#include "http/testing/temp_store.hpp"
#include "i18n/request.hpp"
#include "response/response.hpp"

namespace korvane::auth {
namespace {

using namespace std::chrono_literals;
using korvane::testing::Call;
using korvane::testing::Reply;
using korvane::testing::Serve;
using nlohmann::json;

class AuthRoutesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { i18n::InstallTranslator(); }
  void SetUp() override {
    auto api = router_.NewGroup("/api/v1");
    svc_.RegisterRoutes(api);
    // A route outside /auth that uses the guard as other API routes do. It can use CurrentUser
    // without a null check because the guard has stored a user by then.
    auto guarded = api.NewGroup("/probe", {svc_.Middleware()});
    guarded.GET("", [](http::Ctx& c) { response::OK(c, CurrentUser(c)->username); });
  }

  // Sends the remembered cookie, if there is one, and then takes over whatever cookie the reply
  // sets, so consecutive calls act as one client.
  Reply Do(std::string method, std::string target, std::string body = "", std::vector<http::HeaderField> headers = {},
           std::string ip = "127.0.0.1") {
    Call call;
    call.method = std::move(method);
    call.target = std::move(target);
    call.body = std::move(body);
    call.headers = std::move(headers);
    call.remote_ip = std::move(ip);
    if (!cookie_.empty()) call.headers.push_back({"Cookie", "korvane_session=" + cookie_});
    auto r = Serve(router_, call);
    for (const auto& sc : r.All("Set-Cookie")) {
      // In "korvane_session=abc; Path=/" the equals sign is at 15 and the semicolon at 19, so
      // three characters from 16 are taken. The logout cookie has no value, which empties cookie_,
      // and the next request then sends none.
      auto eq = sc.find('='), semi = sc.find(';');
      cookie_ = sc.substr(eq + 1, semi - eq - 1);
    }
    return r;
  }
  // Both steps are needed, as init creates the account without a session. The token from the login
  // ends up in cookie_.
  void InitAndLogin() {
    ASSERT_EQ(Do("POST", "/api/v1/auth/init", R"({"username":"admin","password":"secret-pw"})").Code(), 0);
    ASSERT_EQ(Do("POST", "/api/v1/auth/login", R"({"username":"admin","password":"secret-pw"})").Code(), 0);
  }

  korvane::testing::TempStore store_;
  // The clock given to the service shares this counter, so adding seconds here moves the service's
  // time. It is declared before svc_, whose initialiser copies the pointer.
  std::shared_ptr<std::atomic<int64_t>> now_ = std::make_shared<std::atomic<int64_t>>(1'700'000'000);
  Service svc_{store_.db(), [n = now_] { return TimePoint(std::chrono::seconds(n->load())); }};
  http::Router router_;
  std::string cookie_;
};

TEST_F(AuthRoutesTest, StatusInitLoginMeLogout) {
  EXPECT_EQ(Do("GET", "/api/v1/auth/status").Json()["data"]["initialized"], false);
  auto short_pw = Do("POST", "/api/v1/auth/init", R"({"username":"admin","password":"12345"})");
  EXPECT_EQ(short_pw.Code(), 10011);
  EXPECT_EQ(short_pw.Message(), "请求参数无效（密码长度须为 6-72 个字符）");
  // A number in place of the password fails in binding and gets the same code as one that is too
  // short.
  EXPECT_EQ(Do("POST", "/api/v1/auth/init", R"({"username":"admin","password":5})").Code(), 10011);
  auto init = Do("POST", "/api/v1/auth/init", R"({"username":"admin","password":"secret-pw"})");
  ASSERT_EQ(init.Code(), 0) << init.body;
  EXPECT_EQ(init.Json()["data"], (json{{"id", 1}, {"username", "admin"}}));
  EXPECT_TRUE(init.All("Set-Cookie").empty());  // no session from init
  EXPECT_EQ(Do("GET", "/api/v1/auth/status").Json()["data"]["initialized"], true);
  // Both values satisfy the length rules, so the refusal comes from the account that already
  // exists.
  EXPECT_EQ(Do("POST", "/api/v1/auth/init", R"({"username":"xy","password":"different-pw"})").Code(), 10010);

  // No cookie has been set yet, and the message differs from the "invalid session" given further
  // down for a token that has ended.
  auto me_before = Do("GET", "/api/v1/auth/me", "", {{"X-Korvane-Lang", "en-US"}});
  EXPECT_EQ(me_before.status, 401);
  EXPECT_EQ(me_before.Message(), "not authenticated");

  auto login = Do("POST", "/api/v1/auth/login", R"({"username":"admin","password":"secret-pw"})");
  ASSERT_EQ(login.Code(), 0);
  EXPECT_EQ(login.Json()["data"], (json{{"id", 1}, {"username", "admin"}}));
  auto sc = login.All("Set-Cookie");
  ASSERT_EQ(sc.size(), 1u);
  // 604800 seconds are seven days. Secure is absent because the call is neither TLS nor marked as
  // forwarded https.
  EXPECT_EQ(sc[0], "korvane_session=" + cookie_ + "; Path=/; Max-Age=604800; HttpOnly; SameSite=Lax");
  EXPECT_EQ(Do("GET", "/api/v1/auth/me").Json()["data"]["username"], "admin");
  EXPECT_EQ(Do("GET", "/api/v1/probe").Json()["data"], "admin");

  // Logout empties cookie_, so the old token is kept aside and sent again to prove that the server
  // ended the session, not just the browser.
  std::string old = cookie_;
  auto out = Do("POST", "/api/v1/auth/logout");
  EXPECT_EQ(out.Code(), 0);
  EXPECT_EQ(out.All("Set-Cookie")[0], "korvane_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax");
  cookie_ = old;
  auto gone = Do("GET", "/api/v1/auth/me", "", {{"X-Korvane-Lang", "en-US"}});
  EXPECT_EQ(gone.Message(), "invalid session");
  cookie_.clear();
  EXPECT_EQ(Do("POST", "/api/v1/auth/logout").Code(), 0);  // no cookie: still success
}

TEST_F(AuthRoutesTest, SecureFlagFollowsTLSOrForwardedProtoOnly) {
  ASSERT_EQ(Do("POST", "/api/v1/auth/init", R"({"username":"admin","password":"secret-pw"})").Code(), 0);
  const std::string body = R"({"username":"admin","password":"secret-pw"})";
  auto https = Do("POST", "/api/v1/auth/login", body, {{"X-Forwarded-Proto", "https"}});
  EXPECT_NE(https.All("Set-Cookie")[0].find("; Secure"), std::string::npos);
  // The comparison is exact, so upper case does not count as https, and neither does any other
  // forwarding header.
  auto upper = Do("POST", "/api/v1/auth/login", body, {{"X-Forwarded-Proto", "HTTPS"}});
  EXPECT_EQ(upper.All("Set-Cookie")[0].find("Secure"), std::string::npos);
  auto other = Do("POST", "/api/v1/auth/login", body, {{"X-Forwarded-Ssl", "on"}});
  EXPECT_EQ(other.All("Set-Cookie")[0].find("Secure"), std::string::npos);
}

TEST_F(AuthRoutesTest, LimiterCountsThePeerAddressNotForwardingHeaders) {
  ASSERT_EQ(Do("POST", "/api/v1/auth/init", R"({"username":"admin","password":"secret-pw"})").Code(), 0);
  // Ten wrong passwords come from one peer address, while the forwarding headers change each time.
  // If those were counted, each attempt would look like a new client and the limit would not be
  // reached.
  for (int i = 0; i < 10; ++i) {
    auto r = Do("POST", "/api/v1/auth/login", R"({"username":"admin","password":"wrong-pw"})",
                {{"X-Forwarded-For", "10.9.9." + std::to_string(i)}, {"X-Real-IP", "10.8.8." + std::to_string(i)}},
                "192.0.2.7");
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.Code(), 10001);
  }
  // The password is right this time, so the refusal can only come from the limiter.
  auto refused = Do("POST", "/api/v1/auth/login", R"({"username":"admin","password":"secret-pw"})", {}, "192.0.2.7");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.Code(), 10015);
  // A malformed body while refused is still refused (the body is not read).
  EXPECT_EQ(Do("POST", "/api/v1/auth/login", "junk", {}, "192.0.2.7").status, 429);
  // Another peer is not limited, so its body is read and fails in binding with a different code.
  EXPECT_EQ(Do("POST", "/api/v1/auth/login", "junk", {}, "192.0.2.8").Code(), 10012);
  *now_ += 301;
  // After 301 seconds on the test clock the same peer can log in again.
  EXPECT_EQ(Do("POST", "/api/v1/auth/login", R"({"username":"admin","password":"secret-pw"})", {}, "192.0.2.7").Code(),
            0);
}

TEST_F(AuthRoutesTest, GuardRenewsAfterAnHourAndSendsTheCookieAgain) {
  InitAndLogin();
  *now_ += 30 * 60;
  // Half an hour after login the session is too young to be renewed, so no cookie is sent.
  EXPECT_TRUE(Do("GET", "/api/v1/probe").All("Set-Cookie").empty());
  *now_ += 31 * 60;
  // 30 and 31 minutes make 61, just past the hour, so this request renews the session and its
  // cookie gets the full seven days again.
  auto renewed = Do("GET", "/api/v1/probe");
  ASSERT_EQ(renewed.Code(), 0);
  auto sc = renewed.All("Set-Cookie");
  ASSERT_EQ(sc.size(), 1u);
  EXPECT_NE(sc[0].find("Max-Age=604800"), std::string::npos);
  *now_ += 7 * 24 * 3600 + 1;
  // The clock is now one second past seven days since the renewal, so the session has run out.
  auto expired = Do("GET", "/api/v1/probe", "", {{"X-Korvane-Lang", "en"}});
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.Message(), "session expired");
}

TEST_F(AuthRoutesTest, ChangePasswordKeepsOnlyTheNewSession) {
  InitAndLogin();
  std::string first = cookie_;
  // A wrong current password is refused by the core with 10014, while the body below, which lacks
  // the field, already fails in binding with 10013.
  auto bad =
      Do("POST", "/api/v1/auth/change-password", R"({"currentPassword":"nope-nope","newPassword":"another-pw"})");
  EXPECT_EQ(bad.Code(), 10014);
  EXPECT_EQ(Do("POST", "/api/v1/auth/change-password", R"({"newPassword":"another-pw"})").Code(), 10013);
  auto ok = Do("POST", "/api/v1/auth/change-password", R"({"currentPassword":"secret-pw","newPassword":"another-pw"})");
  ASSERT_EQ(ok.Code(), 0) << ok.body;
  EXPECT_FALSE(ok.Json().contains("data"));
  // The change issued a new token, which the fixture has picked up, so the next request passes the
  // guard with it.
  ASSERT_NE(cookie_, first);
  EXPECT_EQ(Do("GET", "/api/v1/auth/me").Code(), 0);
  // Going back to the token from before the change shows that the old session has ended.
  cookie_ = first;
  EXPECT_EQ(Do("GET", "/api/v1/auth/me").status, 401);
}

}  // namespace
}  // namespace korvane::auth
