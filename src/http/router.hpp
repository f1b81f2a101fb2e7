#pragma once

#include <cstdint>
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

/// How the server takes a route's request body. The I/O layer applies it
/// before any handler runs: a declared length over `max_bytes` is answered 413
/// unread; a buffered body is read whole (with an idle time-out) on the io
/// threads, so a handler thread never waits for a slow client.
struct BodyRule {
  uint64_t max_bytes = 64 << 10;
  /// The handler reads the body itself as it comes (uploads). Such requests
  /// run on a bounded share of handler threads.
  bool stream = false;
};

/// The limits routes state when they register (Group::Handle's last argument;
/// a route that states none takes its group's rule).
namespace body {
/// Routes that need no session (set-up, login) and the fallback handler.
inline constexpr BodyRule kPublic{64 << 10};
/// JSON routes behind the session guard: settings, names, ids, small values.
inline constexpr BodyRule kJSON{1 << 20};
/// Routes that take SQL text, documents or values a user pastes.
inline constexpr BodyRule kSQLText{32 << 20};
/// Multipart uploads (dump files): streamed, never buffered whole.
inline constexpr BodyRule kUpload{uint64_t{1} << 28, true};
}  // namespace body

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
  /// A group with the same prefix and middleware whose routes take `rule`
  /// unless they state their own (sub-groups inherit it).
  Group WithBody(BodyRule rule) const;

  /// Registers `method path` (path relative to the prefix; "" is the prefix
  /// itself) with the group's middleware followed by `handlers`. Segments
  /// ":name" match one non-empty segment, a last "*name" the rest of the path.
  /// A duplicate or conflicting route throws std::logic_error (a start-up bug).
  /// `rule`: how the route takes its body (the group's rule when not given).
  void Handle(std::string_view method, std::string_view path, HandlerChain handlers,
              std::optional<BodyRule> rule = std::nullopt) const;
  void GET(std::string_view path, HandlerChain h) const { Handle("GET", path, std::move(h)); }
  void POST(std::string_view path, HandlerChain h, std::optional<BodyRule> r = std::nullopt) const {
    Handle("POST", path, std::move(h), r);
  }
  void PUT(std::string_view path, HandlerChain h, std::optional<BodyRule> r = std::nullopt) const {
    Handle("PUT", path, std::move(h), r);
  }
  void DELETE(std::string_view path, HandlerChain h, std::optional<BodyRule> r = std::nullopt) const {
    Handle("DELETE", path, std::move(h), r);
  }
  void PATCH(std::string_view path, HandlerChain h, std::optional<BodyRule> r = std::nullopt) const {
    Handle("PATCH", path, std::move(h), r);
  }
  void GET(std::string_view path, Handler h) const { GET(path, HandlerChain{std::move(h)}); }
  void POST(std::string_view path, Handler h, std::optional<BodyRule> r = std::nullopt) const {
    POST(path, HandlerChain{std::move(h)}, r);
  }
  void PUT(std::string_view path, Handler h, std::optional<BodyRule> r = std::nullopt) const {
    PUT(path, HandlerChain{std::move(h)}, r);
  }
  void DELETE(std::string_view path, Handler h, std::optional<BodyRule> r = std::nullopt) const {
    DELETE(path, HandlerChain{std::move(h)}, r);
  }
  void PATCH(std::string_view path, Handler h, std::optional<BodyRule> r = std::nullopt) const {
    PATCH(path, HandlerChain{std::move(h)}, r);
  }

  /// The full prefix of the group ("/api/v1/connections").
  const std::string& Prefix() const;

 private:
  friend class Router;
  struct State {
    Router* router;
    std::string prefix;
    HandlerChain middleware;
    std::optional<BodyRule> body;  ///< unset: the router's default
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
  void Handle(std::string_view method, std::string_view path, HandlerChain handlers,
              std::optional<BodyRule> rule = std::nullopt);
  void GET(std::string_view path, Handler h) { Handle("GET", path, {std::move(h)}); }
  void POST(std::string_view path, Handler h, std::optional<BodyRule> r = std::nullopt) {
    Handle("POST", path, {std::move(h)}, r);
  }
  void PUT(std::string_view path, Handler h) { Handle("PUT", path, {std::move(h)}); }
  void DELETE(std::string_view path, Handler h) { Handle("DELETE", path, {std::move(h)}); }
  /// The root group (prefix "", no middleware of its own).
  Group Root();
  /// Handlers for requests that match no route (run behind the global middleware).
  void NoRoute(HandlerChain handlers);
  /// The body rule of routes that state none and of unmatched requests.
  void SetDefaultBody(BodyRule rule) { default_body_ = rule; }
  /// The body rule of requests that match no route.
  void SetNoRouteBody(BodyRule rule) { no_route_body_ = rule; }
  /// Handlers that answer a request whose body is over its route's limit (run
  /// behind the global middleware, instead of the route; the body is unread).
  /// Without them: 413 "413 Request Entity Too Large".
  void BodyTooLarge(HandlerChain handlers);

  /// The body rule for `method path` (the no-route rule when no route matches).
  BodyRule BodyRuleFor(std::string_view method, std::string_view path) const;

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
  void Add(std::string_view method, const std::string& full_path, HandlerChain chain, std::optional<BodyRule> rule);
  // Builds the chains with the global middleware once, on first use.
  void Freeze() const;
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
  HandlerChain too_large_;
  HandlerChain too_large_full_;
  BodyRule default_body_ = body::kPublic;
  BodyRule no_route_body_ = body::kPublic;
  std::vector<std::string> routes_;
  std::shared_ptr<Group::State> root_;
};

/// Go's path cleaning for URL paths: one leading "/", no "." or ".." segments,
/// no repeated slashes, a trailing slash kept when present.
std::string CleanPath(std::string_view p);

}  // namespace korvane::http
