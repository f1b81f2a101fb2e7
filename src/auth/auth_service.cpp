/*
 * Puts the authentication core behind HTTP. Each handler checks the body against a schema where
 * there is one, calls the core and turns a refusal into a reply. The session token travels in a
 * cookie: login sets it, the guard checks it and stores the user in the request context, and the
 * guarded handlers read the user from there. All handlers share one core, and with it one clock.
 */
#include "auth/auth_service.hpp"

#include "auth/password.hpp"
#include "http/bind.hpp"
#include "response/response.hpp"
#include "route/route.hpp"

namespace korvane::auth {

namespace codes = response::codes;

namespace {

struct InitRequest {
  std::string username;
  std::string password;
};
struct LoginRequest {
  std::string username;
  std::string password;
};
struct ChangePasswordRequest {
  std::string current_password;
  std::string new_password;
};

// The length bounds apply where a password is chosen: "12345" has five characters and is refused
// before the core sees it. The schema is built once, on first use.
const http::Schema<InitRequest>& InitSchema() {
  static const auto s = http::Schema<InitRequest>("InitRequest")
                            .Field("username", &InitRequest::username, http::Required().Min(2).Max(64))
                            .Field("password", &InitRequest::password, http::Required().Min(6).Max(72));
  return s;
}
// Login only requires both fields to be present. A password of the wrong length goes on to the
// core and fails like any other wrong password.
const http::Schema<LoginRequest>& LoginSchema() {
  static const auto s = http::Schema<LoginRequest>("LoginRequest")
                            .Field("username", &LoginRequest::username, http::Required())
                            .Field("password", &LoginRequest::password, http::Required());
  return s;
}
const http::Schema<ChangePasswordRequest>& ChangeSchema() {
  static const auto s =
      http::Schema<ChangePasswordRequest>("ChangePasswordRequest")
          .Field("currentPassword", &ChangePasswordRequest::current_password, http::Required())
          .Field("newPassword", &ChangePasswordRequest::new_password, http::Required().Min(6).Max(72));
  return s;
}

// Translates a refusal of the core into a response code, passing its cause along when there is
// one.
void Reply(http::Ctx& c, const Refusal& r) {
  const response::Code code{r.code, r.status, r.key};
  if (r.cause) return response::Fail(c, code, *r.cause);
  response::Fail(c, code);
}

// A missing cookie becomes an empty token, so callers need no separate case for it.
std::string CookieValue(const http::Ctx& c) { return c.Cookie(kSessionCookie).value_or(""); }

// The lifetime is worked out from the core's own clock, the one its expiry times are based on, so
// an injected test clock gives consistent cookies.
void SetCookie(http::Ctx& c, const Authenticator& a, const NewSession& s) {
  c.AddHeader("Set-Cookie", SessionCookieHeader(s.token, s.expiry, a.Now(), IsHTTPSRequest(c)));
}

}  // namespace

void WriteJson(jsonout::Writer& w, const UserInfo& u) {
  w.BeginObject();
  w.Field("id", u.id);
  w.Field("username", u.username);
  w.EndObject();
}

bool IsHTTPSRequest(const http::Ctx& c) { return c.IsTLS() || c.Header("X-Forwarded-Proto") == "https"; }

const UserInfo* CurrentUser(const http::Ctx& c) { return c.GetAs<UserInfo>(kUserKey); }

Service::Service(store::DB& db, Clock clock)
    : core_(db, clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {
  // Made at start-up so the first login with an unknown name costs no more than any other.
  (void)EqualTimeHash();
}

void Service::RegisterRoutes(const http::Group& api) {
  auto g = api.NewGroup("/auth");
  g.GET("/status", [this](http::Ctx& c) { Status(c); });
  g.POST("/init", [this](http::Ctx& c) { Init(c); });
  g.POST("/login", [this](http::Ctx& c) { Login(c); });
  g.POST("/logout", [this](http::Ctx& c) { Logout(c); });
  // The guard must come first in the chain, because the handler after it reads the user that the
  // guard stores.
  g.GET("/me", http::HandlerChain{Middleware(), [this](http::Ctx& c) { Me(c); }});
  g.POST("/change-password", http::HandlerChain{Middleware(), [this](http::Ctx& c) { ChangePassword(c); }});
}

// The returned handler captures this, so the service must outlive every route that uses it.
http::Handler Service::Middleware() {
  return [this](http::Ctx& c) { Guard(c); };
}

void Service::Status(http::Ctx& c) {
  auto r = core_.Initialized();
  if (!r) return Reply(c, r.error());
  bool initialized = *r;
  response::OKWith(c, [initialized](jsonout::Writer& w) {
    w.BeginObject();
    w.Field("initialized", initialized);
    w.EndObject();
  });
}

void Service::Init(http::Ctx& c) {
  InitRequest req;
  // Any binding failure gets the password range code, including a password of the wrong JSON type.
  if (!route::BindOrReject(c, req, InitSchema(), codes::kAuthPasswordRange)) return;
  auto r = core_.Init(req.username, req.password);
  if (!r) return Reply(c, r.error());
  // No cookie is set here, so the client still has to log in after creating the account.
  response::OK(c, *r);
}

void Service::Login(http::Ctx& c) {
  const std::string address(c.ClientIP());
  // Refused addresses are answered before the body is read, and nothing is counted.
  if (core_.IsRateLimited(address)) return response::Fail(c, codes::kAuthTooManyAttempts);
  LoginRequest req;
  if (!route::BindOrReject(c, req, LoginSchema(), codes::kAuthInvalidRequest)) return;
  auto r = core_.Login(address, req.username, req.password);
  if (!r) return Reply(c, r.error());
  SetCookie(c, core_, r->session);
  response::OK(c, r->user);
}

// This route has no guard, so logging out without a session, or with an ended one, still clears
// the cookie and succeeds.
void Service::Logout(http::Ctx& c) {
  core_.Logout(CookieValue(c));
  c.AddHeader("Set-Cookie", ClearSessionCookieHeader(IsHTTPSRequest(c)));
  response::OK(c);
}

void Service::Guard(http::Ctx& c) {
  const std::string cookie = CookieValue(c);
  auto r = core_.Check(cookie);
  if (!r) {
    Reply(c, r.error());
    // Stops the chain, so the protected handler never runs for a refused request.
    c.Abort();
    return;
  }
  // The user has to be stored before Next, which runs the handlers that read it.
  c.Set(std::string(kUserKey), r->user);
  // A renewal keeps the token and only moves its expiry. The cookie is added before Next so that
  // it is in place when the handler answers.
  if (r->renewed_expiry) {
    SetCookie(c, core_, NewSession{cookie, *r->renewed_expiry});
  }
  c.Next();
}

void Service::Me(http::Ctx& c) {
  const UserInfo* u = CurrentUser(c);
  if (!u) return response::Fail(c, codes::kUnauthorized);
  response::OK(c, *u);
}

void Service::ChangePassword(http::Ctx& c) {
  const UserInfo* u = CurrentUser(c);
  // Covers a call on a route without the guard, where no user is stored.
  if (!u) return response::Fail(c, codes::kUnauthorized);
  ChangePasswordRequest req;
  if (!route::BindOrReject(c, req, ChangeSchema(), codes::kAuthNewPasswordRange)) return;
  auto r = core_.ChangePassword(u->id, req.current_password, req.new_password);
  if (!r) return Reply(c, r.error());
  // When the core hands back a new session, its cookie replaces the one the browser holds, so the
  // user stays logged in after the change.
  if (*r) SetCookie(c, core_, **r);
  response::OK(c);
}

}  // namespace korvane::auth
