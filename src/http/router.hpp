#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/ctx.hpp"

namespace korvane::http {

class Router;

/// A set of routes sharing a path prefix and middleware. Cheap to copy; every
/// copy refers to the same group. Middleware added with Use applies to routes
/// added afterwards (as in the usual Go routers).
///
///   auto api = router.NewGroup("/api/v1");
///   auto conns = api.NewGroup("/connections", {guard});
///   conns.GET("", {h.List});            // GET /api/v1/connections
///   conns.PUT("/:id", [&](Ctx& c) {...});
class Group {
 public:
  /// A sub-group: prefix appended, this group's middleware then `middleware`.
  Group NewGroup(std::string_view prefix, HandlerChain middleware = {}) const;
  /// Adds middleware for routes registered after this call.
  void Use(Handler h) const;

  /// Registers `method path` (path relative to the prefix; "" is the prefix
  /// itself) with the group's middleware followed by `handlers`. Segments
  /// ":name" match one non-empty segment, a last "*name" the rest of the path.
  /// A duplicate or conflicting route throws std::logic_error (a start-up bug).
  void Handle(std::string_view method, std::string_view path, HandlerChain handlers) const;
  void GET(std::string_view path, HandlerChain h) const { Handle("GET", path, std::move(h)); }
  void POST(std::string_view path, HandlerChain h) const { Handle("POST", path, std::move(h)); }
  void PUT(std::string_view path, HandlerChain h) const { Handle("PUT", path, std::move(h)); }
  void DELETE(std::string_view path, HandlerChain h) const { Handle("DELETE", path, std::move(h)); }
  void PATCH(std::string_view path, HandlerChain h) const { Handle("PATCH", path, std::move(h)); }
  void GET(std::string_view path, Handler h) const { GET(path, HandlerChain{std::move(h)}); }
  void POST(std::string_view path, Handler h) const { POST(path, HandlerChain{std::move(h)}); }
  void PUT(std::string_view path, Handler h) const { PUT(path, HandlerChain{std::move(h)}); }
  void DELETE(std::string_view path, Handler h) const { DELETE(path, HandlerChain{std::move(h)}); }
  void PATCH(std::string_view path, Handler h) const { PATCH(path, HandlerChain{std::move(h)}); }

  /// The full prefix of the group ("/api/v1/connections").
  const std::string& Prefix() const;

 private:
  friend class Router;
  struct State {
    Router* router;
    std::string prefix;
    HandlerChain middleware;
  };
  explicit Group(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

/// The routing engine: route trees per method, global middleware, the
/// no-route handler and trailing-slash redirects. Routes are registered once
/// at start-up; Serve is then safe to call from many threads.
///
/// Dispatch of one request:
/// 1. a route of the method matches the decoded path: global middleware, then
///    the route's chain (group middleware and handlers);
/// 2. else, when the path with its trailing slash removed (or added) matches a
///    route of the method: a redirect there, 301 for GET and 307 otherwise,
///    answered before any middleware runs (query kept);
/// 3. else the global middleware and the no-route handlers (a route of another
///    method counts as no route). Without a no-route handler: 404 "404 page not found".
class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  /// Adds global middleware: runs before every route and the no-route handler,
  /// in the order added. Call before registering routes.
  void Use(Handler h);
  /// A group with this prefix ("" or "/" is the root) and middleware.
  Group NewGroup(std::string_view prefix, HandlerChain middleware = {});
  /// Registers a route on the root (see Group::Handle).
  void Handle(std::string_view method, std::string_view path, HandlerChain handlers);
  void GET(std::string_view path, Handler h) { Handle("GET", path, {std::move(h)}); }
  void POST(std::string_view path, Handler h) { Handle("POST", path, {std::move(h)}); }
  void PUT(std::string_view path, Handler h) { Handle("PUT", path, {std::move(h)}); }
  void DELETE(std::string_view path, Handler h) { Handle("DELETE", path, {std::move(h)}); }
  /// The root group (prefix "", no middleware of its own).
  Group Root();
  /// Handlers for requests that match no route (run behind the global middleware).
  void NoRoute(HandlerChain handlers);

  /// Dispatches one request (steps above). Does not send the reply: the server
  /// calls Ctx::CompleteReply afterwards.
  void Serve(Ctx& c) const;

  /// Route look-up for tests and tools: the chain and parameters for
  /// `method path`, or nullopt.
  struct Match {
    const HandlerChain* chain = nullptr;
    std::vector<std::pair<std::string, std::string>> params;
    std::string pattern;
  };
  std::optional<Match> Find(std::string_view method, std::string_view path) const;
  /// Every registered route as "METHOD pattern", in registration order.
  std::vector<std::string> Routes() const;

 private:
  friend class Group;
  struct Node;
  void Add(std::string_view method, const std::string& full_path, HandlerChain chain);
  // The chain for a route as registered: global middleware first.
  HandlerChain WithGlobal(const HandlerChain& h) const;

  static const Node* MatchNode(const Node* n, const std::vector<std::string_view>& segs, std::size_t i,
                               std::vector<std::string>& values);

  struct Tree;
  mutable std::once_flag frozen_;
  std::vector<std::unique_ptr<Tree>> trees_;
  HandlerChain global_;
  HandlerChain no_route_;
  HandlerChain no_route_full_;
  std::vector<std::string> routes_;
  std::shared_ptr<Group::State> root_;
};

/// Go's path cleaning for URL paths: one leading "/", no "." or ".." segments,
/// no repeated slashes, a trailing slash kept when present.
std::string CleanPath(std::string_view p);

}  // namespace korvane::http
