/*
 * Sends requests through a router over an in-memory transport and checks which handler answered,
 * what status line and headers went out, and in what order middleware ran. Serve1 splits a target
 * into the request's fields, and handlers made by Tag echo their name and parameters, so the reply
 * body shows which route matched and with what values. The fixture builds one route table for the
 * matching tests; tests of redirects, middleware, duplicates and body rules set up their own
 * routers. No socket is involved, so flags that the connection code sets on a request are set by
 * hand.
 */
#include "http/router.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace korvane::http {
namespace {

// Runs one request through the router and returns what went out on the wire.
std::string Serve1(const Router& r, std::string method, std::string target) {
  Request req;
  req.method = std::move(method);
  // Copied, not moved, because target is still read below.
  req.target = target;
  const auto q = target.find('?');
  // With no '?', q is npos and the whole target is taken. "/api/v1/activity?limit=5" gives the
  // path "/api/v1/activity" and the query "limit=5".
  req.raw_path = target.substr(0, q);
  // Nothing is percent-decoded here, unlike in the server's BuildRequest, so both path fields hold
  // the same text.
  req.path = req.raw_path;
  if (q != std::string::npos) req.raw_query = target.substr(q + 1);
  // Declared before the context that writes to it, so it is destroyed after it.
  MemoryTransport t;
  Ctx c(std::move(req), t);
  r.Serve(c);
  (void)c.CompleteReply();
  return t.written;
}

Handler Tag(std::string tag) {
  return [tag](Ctx& c) {
    std::string body = tag;
    // Parameters are appended in this fixed order, and empty ones are skipped. A route parameter
    // with a name outside this list leaves no mark in the body.
    for (const char* p : {"id", "db", "table", "cid", "path"}) {
      if (!c.Param(p).empty()) body += std::string(" ") + p + "=" + std::string(c.Param(p));
    }
    c.Data(200, "text/plain", body);
  };
}

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto api = r_.NewGroup("/api/v1");
    api.GET("/health", Tag("health"));
    auto conns = api.NewGroup("/connections");
    // An empty path registers the group's own prefix, "/api/v1/connections", without a trailing
    // slash.
    conns.GET("", Tag("list"));
    conns.POST("", Tag("create"));
    conns.POST("/test", Tag("test-unsaved"));
    conns.PUT("/:id", Tag("update"));
    conns.POST("/:id/test", Tag("test-saved"));
    conns.POST("/firestore/access-token", Tag("token"));
    // Repeats a prefix that conns already covers with "/:id", so routes from separate groups must
    // merge under the same parameter.
    auto db = api.NewGroup("/connections/:id");
    db.GET("/databases", Tag("dbs"));
    db.GET("/charts/:cid", Tag("chart"));
    auto tables = api.NewGroup("/connections/:id/databases/:db");
    tables.GET("/tables/:table/schema", Tag("schema"));
    tables.GET("/tables", Tag("tables"));
    api.GET("/connections/:id/databases/:db/table-favorites", Tag("tfav"));
    api.GET("/activity", Tag("activity"));
    api.DELETE("/activity/:id", Tag("activity-del"));
    // The catch-all value keeps its leading slash: "/files/a/b.txt" gives path=/a/b.txt, and
    // "/files/" gives "/".
    r_.Handle("GET", "/files/*path", {Tag("files")});
  }
  Router r_;
};

struct Case {
  const char* method;
  const char* target;
  const char* want;  // body of the matched handler, or a status line prefix
};

TEST_F(RouterTest, MatchesRoutesAndParameters) {
  const Case cases[] = {
      {"GET", "/api/v1/health", "health"},
      {"GET", "/api/v1/connections", "list"},
      {"POST", "/api/v1/connections", "create"},
      {"POST", "/api/v1/connections/test", "test-unsaved"},  // static beats :id
      {"POST", "/api/v1/connections/7/test", "test-saved id=7"},
      {"PUT", "/api/v1/connections/7", "update id=7"},
      {"POST", "/api/v1/connections/firestore/access-token", "token"},
      {"GET", "/api/v1/connections/3/databases", "dbs id=3"},
      {"GET", "/api/v1/connections/3/charts/9", "chart id=3 cid=9"},
      {"GET", "/api/v1/connections/3/databases/shop/tables", "tables id=3 db=shop"},
      {"GET", "/api/v1/connections/3/databases/shop/tables/orders/schema", "schema id=3 db=shop table=orders"},
      {"GET", "/api/v1/connections/3/databases/shop/table-favorites", "tfav id=3 db=shop"},
      {"DELETE", "/api/v1/activity/12", "activity-del id=12"},
      {"GET", "/api/v1/activity?limit=5", "activity"},
      {"GET", "/files/a/b.txt", "files path=/a/b.txt"},
      {"GET", "/files/", "files path=/"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.method) + " " + tc.target);
    const std::string out = Serve1(r_, tc.method, tc.target);
    // rfind from position 0 can only match at the start, so this is a prefix test. The assertion
    // ends the test on a miss, before a body is cut from an unexpected reply.
    ASSERT_EQ(out.rfind("HTTP/1.1 200 OK", 0), 0u) << out;
    EXPECT_EQ(out.substr(out.find("\r\n\r\n") + 4), tc.want);
  }
}

// "PUT /api/v1/connections/" stays a 404 instead of redirecting, because the path without the
// slash has only GET and POST routes.
TEST_F(RouterTest, UnmatchedPathsAndOtherMethodsAreNoRoute) {
  const Case cases[] = {
      {"DELETE", "/api/v1/health", ""},  // the path exists under GET only
      {"GET", "/api/v1/nope", ""},
      {"GET", "/api/v1/connections/7", ""},  // PUT only
      {"PUT", "/api/v1/connections/", ""},   // ":id" never matches an empty segment
      {"GET", "/api/v1/connections/3/databases/shop/tables/orders", ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.method) + " " + tc.target);
    const std::string out = Serve1(r_, tc.method, tc.target);
    EXPECT_EQ(out.rfind("HTTP/1.1 404 Not Found", 0), 0u) << out;
    EXPECT_NE(out.find("404 page not found"), std::string::npos);
  }
}

TEST_F(RouterTest, TrailingSlashRedirectsBeforeMiddleware) {
  bool ran = false;
  Router r;
  r.Use([&](Ctx& c) {
    ran = true;
    c.SetHeader("X-Frame-Options", "DENY");
    c.Next();
  });
  auto api = r.NewGroup("/api/v1");
  api.GET("/activity", Tag("activity"));
  api.POST("/connections", Tag("create"));
  api.GET("/dir/", Tag("dir"));

  std::string out = Serve1(r, "GET", "/api/v1/activity/?limit=5");
  EXPECT_EQ(out.rfind("HTTP/1.1 301 Moved Permanently", 0), 0u) << out;
  EXPECT_NE(out.find("Location: /api/v1/activity?limit=5\r\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("X-Frame-Options"), std::string::npos);
  EXPECT_FALSE(ran);

  // 307 makes the client repeat the method and body; after a 301 it may turn a POST into a GET.
  out = Serve1(r, "POST", "/api/v1/connections/");
  EXPECT_EQ(out.rfind("HTTP/1.1 307 Temporary Redirect", 0), 0u) << out;
  EXPECT_NE(out.find("Location: /api/v1/connections\r\n"), std::string::npos);

  // The redirect works in both directions: only "/dir/" is registered, so here the slash is added.
  out = Serve1(r, "GET", "/api/v1/dir");
  EXPECT_NE(out.find("Location: /api/v1/dir/\r\n"), std::string::npos) << out;

  // No redirect to a route of another method.
  out = Serve1(r, "POST", "/api/v1/activity/");
  EXPECT_EQ(out.rfind("HTTP/1.1 404", 0), 0u) << out;
  // Unlike a redirect, the 404 reply passes through the middleware.
  EXPECT_TRUE(ran);
}

TEST(Router, RedirectLocationIsCleaned) {
  // "//evil.example/" must not become a protocol-relative Location.
  Router r;
  r.Handle("GET", "/:a", {Tag("a")});
  // Built by hand because raw_path and path must differ here, while Serve1 gives both the same
  // text.
  Request req;
  req.method = "GET";
  req.raw_path = "//evil.example/";
  req.path = "/evil.example/";
  MemoryTransport t;
  Ctx c(std::move(req), t);
  r.Serve(c);
  (void)c.CompleteReply();
  EXPECT_NE(t.written.find("Location: /evil.example\r\n"), std::string::npos) << t.written;
}

TEST(Router, MiddlewareOrderNextAndAbort) {
  std::string trace;
  Router r;
  r.Use([&](Ctx& c) {
    trace += "g1<";
    c.Next();
    // Runs once the rest of the chain has returned, even when a later handler aborted it.
    trace += ">g1";
  });
  auto guarded = r.NewGroup("/api", {[&](Ctx& c) {
                              trace += "guard;";
                              // Serve1 sends no headers, so this branch is taken and Abort keeps
                              // "h;" out of the trace.
                              if (c.Header("X-Key") != "ok") {
                                c.Data(401, "text/plain", "no");
                                c.Abort();
                              }
                            }});
  guarded.GET("/x", [&](Ctx& c) {
    trace += "h;";
    c.Data(200, "text/plain", "x");
  });
  r.NoRoute({[&](Ctx& c) {
    trace += "noroute;";
    c.Data(404, "text/plain", "none");
  }});

  (void)Serve1(r, "GET", "/api/x");
  EXPECT_EQ(trace, "g1<guard;>g1");  // aborted before the handler

  trace.clear();
  (void)Serve1(r, "GET", "/elsewhere");
  EXPECT_EQ(trace, "g1<noroute;>g1");  // the no-route handler runs behind global middleware
}

TEST(Router, DuplicateRouteIsAStartupError) {
  Router r;
  r.Handle("GET", "/a/:id", {Tag("1")});
  EXPECT_THROW(r.Handle("GET", "/a/:id", {Tag("2")}), std::logic_error);
  // The parameter's name does not make a route distinct, only its position does.
  EXPECT_THROW(r.Handle("GET", "/a/:other", {Tag("3")}), std::logic_error);  // same shape
  EXPECT_NO_THROW(r.Handle("POST", "/a/:id", {Tag("4")}));
  // A catch-all takes the rest of the path, so no segment may follow it.
  EXPECT_THROW(r.Handle("GET", "/f/*rest/x", {Tag("5")}), std::logic_error);
}

TEST(Router, BodyRulesComeFromTheRouteTheGroupOrTheDefault) {
  Router r;
  r.SetDefaultBody({.max_bytes = 100});
  r.SetNoRouteBody({.max_bytes = 50});
  auto api = r.NewGroup("/api");
  api.POST("/login", Tag("login"));
  // WithBody hands back a group with the new rule and leaves api as it was, so "/login" keeps the
  // default of 100.
  const auto guarded = api.WithBody(body::kJSON);
  auto conns = guarded.NewGroup("/c/:id");  // sub-groups inherit the rule
  conns.PUT("", Tag("update"));
  // A rule given with the route wins over the one inherited from the group.
  conns.POST("/query", Tag("query"), body::kSQLText);
  conns.POST("/import", Tag("import"), body::kUpload);
  const struct {
    const char* method;
    const char* path;
    uint64_t max;
    bool stream;
  } cases[] = {
      {"POST", "/api/login", 100, false},
      {"PUT", "/api/c/7", body::kJSON.max_bytes, false},
      {"POST", "/api/c/7/query", body::kSQLText.max_bytes, false},
      {"POST", "/api/c/7/import", body::kUpload.max_bytes, true},
      {"POST", "/api/nowhere", 50, false},  // no route
      {"DELETE", "/api/c/7", 50, false},    // another method's route does not count
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.method) + " " + k.path);
    // The server asks this once the head is parsed, before any handler runs, to choose between
    // refusing, buffering and streaming the body.
    const BodyRule got = r.BodyRuleFor(k.method, k.path);
    EXPECT_EQ(got.max_bytes, k.max);
    EXPECT_EQ(got.stream, k.stream);
  }
}

TEST(Router, BodyTooLargeRunsBehindTheGlobalMiddlewareInsteadOfTheRoute) {
  Router r;
  r.Use([](Ctx& c) {
    c.SetHeader("X-Global", "1");
    c.Next();
  });
  r.POST("/a", Tag("a"));
  Request req;
  req.method = "POST";
  req.path = req.raw_path = req.target = "/a";
  req.has_body = true;
  // Set by the connection when a body exceeds its route's limit; the router only sees the flag.
  req.body_too_large = true;
  MemoryTransport t;
  {
    // Passes a copy, so the same request can go to the second router below.
    Ctx c(Request(req), t);
    r.Serve(c);
    (void)c.CompleteReply();
  }
  EXPECT_EQ(t.written.rfind("HTTP/1.1 413 Request Entity Too Large\r\n", 0), 0u) << t.written;
  EXPECT_NE(t.written.find("X-Global: 1"), std::string::npos);
  // The body was never read, so on a reused connection its bytes would be taken for the next
  // request.
  EXPECT_NE(t.written.find("Connection: close"), std::string::npos);
  MemoryTransport t2;
  Router r2;
  r2.POST("/a", Tag("a"));
  // Replaces the built-in reply, so the handler has to set the 413 status itself.
  r2.BodyTooLarge({[](Ctx& c) { c.JSON(413, "{\"too\":\"large\"}"); }});
  {
    Ctx c(Request(req), t2);
    r2.Serve(c);
    (void)c.CompleteReply();
  }
  EXPECT_NE(t2.written.find("{\"too\":\"large\"}"), std::string::npos) << t2.written;
}

TEST(CleanPath, GoRules) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},         {"/", "/"},  {"//a//b", "/a/b"}, {"/a/./b/", "/a/b/"}, {"/a/../../b", "/b"},
      {"/a/b/..", "/a"}, {"a", "/a"},
  };
  // A ".." at the root is dropped: in "/a/../../b" the first one removes "a", the second has
  // nothing left to remove, and "/b" remains.
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

}  // namespace
}  // namespace korvane::http
