/*
 * Keeps one tree of path segments per method and dispatches requests through it. Groups join
 * prefixes and copy middleware into each route's chain, then hand it to Router::Add, which grows
 * the tree. The first Find or Serve freezes the router: global middleware is put in front of each
 * stored chain once, so registration has to be finished by then. Serve looks up the path, then its
 * trailing-slash twin for a redirect, and finally falls back to the no-route chain.
 */
#include "http/router.hpp"

#include <map>
#include <mutex>
#include <stdexcept>

namespace korvane::http {

namespace {

// "/a/b/" → {"a", "b", ""}: a trailing slash is an empty last segment, so
// "/x" and "/x/" are different routes (and each other's redirect target).
std::vector<std::string_view> Split(std::string_view path) {
  // Yields at least one segment: "" and "/" both give {""}, so the root route sits under an empty
  // static key. The views point into the caller's text, which must outlive them.
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  for (;;) {
    const auto slash = path.find('/');
    if (slash == std::string_view::npos) {
      out.push_back(path);
      break;
    }
    out.push_back(path.substr(0, slash));
    path.remove_prefix(slash + 1);
  }
  return out;
}

std::string JoinPath(std::string_view prefix, std::string_view rel) {
  std::string p(prefix);
  // Returning here also protects the rel.front() calls below, which need a non-empty string. The
  // joins give "/api" + "x" = "/api/x", "/api/" + "/x" = "/api/x", and "" + "" = "/".
  if (rel.empty()) return p.empty() ? "/" : p;
  if (!p.empty() && p.back() == '/' && rel.front() == '/') p.pop_back();
  if ((p.empty() || p.back() != '/') && rel.front() != '/') p.push_back('/');
  p += rel;
  return p;
}

}  // namespace

struct Router::Node {
  // The transparent comparator lets MatchNode look up a string_view without building a string.
  std::map<std::string, std::unique_ptr<Node>, std::less<>> statics;
  std::unique_ptr<Node> param;     // ":name"
  std::unique_ptr<Node> wildcard;  // "*name", always last
  bool has_route = false;
  HandlerChain chain;            // group middleware + handlers, as registered
  // Find hands out a pointer to this chain, so it must not change once requests are being served.
  HandlerChain full;             // global middleware + chain, built on first use
  std::optional<BodyRule> body;  // unset: the router's default
  std::string pattern;
  // Kept on the route's last node because parameter nodes are shared: "/u/:id" and "/u/:name/x"
  // pass through the same one under different names.
  std::vector<std::string> param_names;  // in path order
};

struct Router::Tree {
  std::string method;
  Node root;
};

// Matches segs[i..] below `n`, static segments before parameters before a
// wildcard, backing out of a branch that leads nowhere; collects parameter
// values in path order.
const Router::Node* Router::MatchNode(const Node* n, const std::vector<std::string_view>& segs, std::size_t i,
                                      std::vector<std::string>& values) {
  // A node without a route is only a step towards longer ones; nullptr sends the caller on to its
  // next alternative.
  if (i == segs.size()) return n->has_route ? n : nullptr;
  const std::string_view seg = segs[i];
  // A static hit is not final. With routes "/a/b" and "/:x/c", the path "/a/c" enters "a", fails
  // on "c", and comes back to match the parameter with x = "a".
  if (auto it = n->statics.find(seg); it != n->statics.end()) {
    if (auto* m = MatchNode(it->second.get(), segs, i + 1, values)) return m;
  }
  // An empty segment never fills a parameter, so "/users/" does not match "/users/:id".
  if (n->param && !seg.empty()) {
    values.emplace_back(seg);
    if (auto* m = MatchNode(n->param.get(), segs, i + 1, values)) return m;
    // Takes back this level's value, so a failed branch leaves the list as it found it and later
    // values still line up with their names.
    values.pop_back();
  }
  if (n->wildcard && n->wildcard->has_route) {
    std::string rest;
    for (std::size_t k = i; k < segs.size(); ++k) {
      rest.push_back('/');
      rest.append(segs[k]);
    }
    values.push_back(std::move(rest));
    return n->wildcard.get();
  }
  return nullptr;
}

// ---- Group ----

Group Group::NewGroup(std::string_view prefix, HandlerChain middleware) const {
  auto st = std::make_shared<State>();
  st->router = s_->router;
  st->prefix = JoinPath(s_->prefix, prefix);
  if (st->prefix.size() > 1 && st->prefix.back() == '/' && !prefix.empty() && prefix.back() != '/') {
    st->prefix.pop_back();
  }
  // A copy, so middleware added to the parent later does not reach this sub-group.
  st->middleware = s_->middleware;
  for (auto& h : middleware) st->middleware.push_back(std::move(h));
  st->body = s_->body;
  return Group(std::move(st));
}

void Group::Use(Handler h) const { s_->middleware.push_back(std::move(h)); }

Group Group::WithBody(BodyRule rule) const {
  // Copies the state instead of sharing it, which leaves the original group's rule alone. From
  // here on, Use on one group does not affect the other.
  auto st = std::make_shared<State>(*s_);
  st->body = rule;
  return Group(std::move(st));
}

void Group::Handle(std::string_view method, std::string_view path, HandlerChain handlers,
                   std::optional<BodyRule> rule) const {
  HandlerChain chain = s_->middleware;
  for (auto& h : handlers) chain.push_back(std::move(h));
  // Both rules may be unset; the route then stores none and BodyRuleFor supplies the default.
  s_->router->Add(method, JoinPath(s_->prefix, path), std::move(chain), rule ? rule : s_->body);
}

const std::string& Group::Prefix() const { return s_->prefix; }

// ---- Router ----

Router::Router() {
  root_ = std::make_shared<Group::State>();
  // Groups reach the router through this plain pointer, so they must not register routes after it
  // is destroyed.
  root_->router = this;
  root_->prefix = "";
}

// Defined here because destroying the trees needs the complete Tree and Node types.
Router::~Router() = default;

void Router::Use(Handler h) { global_.push_back(std::move(h)); }

Group Router::NewGroup(std::string_view prefix, HandlerChain middleware) {
  return Group(root_).NewGroup(prefix, std::move(middleware));
}

void Router::Handle(std::string_view method, std::string_view path, HandlerChain handlers,
                    std::optional<BodyRule> rule) {
  Group(root_).Handle(method, path, std::move(handlers), rule);
}

Group Router::Root() { return Group(root_); }

void Router::NoRoute(HandlerChain handlers) { no_route_ = std::move(handlers); }

void Router::BodyTooLarge(HandlerChain handlers) { too_large_ = std::move(handlers); }

void Router::Add(std::string_view method, const std::string& full_path, HandlerChain chain,
                 std::optional<BodyRule> rule) {
  if (full_path.empty() || full_path.front() != '/') {
    throw std::logic_error("route path must begin with '/': " + full_path);
  }
  Tree* tree = nullptr;
  for (auto& t : trees_) {
    if (t->method == method) tree = t.get();
  }
  if (!tree) {
    trees_.push_back(std::make_unique<Tree>());
    tree = trees_.back().get();
    tree->method = std::string(method);
  }
  Node* n = &tree->root;
  std::vector<std::string> names;
  const auto segs = Split(full_path);
  for (std::size_t i = 0; i < segs.size(); ++i) {
    const std::string_view seg = segs[i];
    if (!seg.empty() && seg.front() == ':') {
      if (seg.size() == 1) throw std::logic_error("unnamed parameter in route " + full_path);
      names.emplace_back(seg.substr(1));
      // A node has a single parameter child whatever its name, so "/u/:id" and "/u/:name" end on
      // the same node and the second is refused as a duplicate.
      if (!n->param) n->param = std::make_unique<Node>();
      n = n->param.get();
    } else if (!seg.empty() && seg.front() == '*') {
      if (i + 1 != segs.size()) throw std::logic_error("'*' must end route " + full_path);
      names.emplace_back(seg.substr(1));
      if (!n->wildcard) n->wildcard = std::make_unique<Node>();
      n = n->wildcard.get();
    } else {
      auto it = n->statics.find(seg);
      if (it == n->statics.end()) it = n->statics.emplace(std::string(seg), std::make_unique<Node>()).first;
      n = it->second.get();
    }
  }
  if (n->has_route) {
    throw std::logic_error("duplicate route " + std::string(method) + " " + full_path + " (already " + n->pattern +
                           ")");
  }
  n->has_route = true;
  n->chain = std::move(chain);
  n->body = rule;
  n->pattern = full_path;
  n->param_names = std::move(names);
  routes_.push_back(std::string(method) + " " + full_path);
}

HandlerChain Router::WithGlobal(const HandlerChain& h) const {
  HandlerChain out = global_;
  out.insert(out.end(), h.begin(), h.end());
  return out;
}

void Router::Freeze() const {
  // Chains with the global middleware are built once, on first use: routes and
  // middleware are all registered by then.
  std::call_once(frozen_, [this] {
    // Find and Serve are const, yet the first call has to fill in the chains. call_once makes
    // concurrent callers wait until this is done.
    auto* self = const_cast<Router*>(this);
    std::vector<Node*> stack;
    for (auto& t : self->trees_) stack.push_back(&t->root);
    while (!stack.empty()) {
      Node* n = stack.back();
      stack.pop_back();
      if (n->has_route) n->full = WithGlobal(n->chain);
      for (auto& [k, c] : n->statics) stack.push_back(c.get());
      if (n->param) stack.push_back(n->param.get());
      if (n->wildcard) stack.push_back(n->wildcard.get());
    }
    self->no_route_full_ = WithGlobal(no_route_);
    self->too_large_full_ = WithGlobal(too_large_);
  });
}

std::optional<Router::Match> Router::Find(std::string_view method, std::string_view path) const {
  // Must come before the look-up, since the match points at the node's full chain, which is empty
  // until then.
  Freeze();
  for (const auto& t : trees_) {
    if (t->method != method) continue;
    const auto segs = Split(path);
    std::vector<std::string> values;
    const Node* n = MatchNode(&t->root, segs, 0, values);
    if (!n) return std::nullopt;
    Match m;
    m.chain = &n->full;
    m.pattern = n->pattern;
    // Matching adds one value per parameter or wildcard node and Add one name, so equal indexes
    // belong together.
    for (std::size_t i = 0; i < values.size() && i < n->param_names.size(); ++i) {
      m.params.emplace_back(n->param_names[i], std::move(values[i]));
    }
    return m;
  }
  return std::nullopt;
}

std::vector<std::string> Router::Routes() const { return routes_; }

BodyRule Router::BodyRuleFor(std::string_view method, std::string_view path) const {
  for (const auto& t : trees_) {
    if (t->method != method) continue;
    std::vector<std::string> values;
    const Node* n = MatchNode(&t->root, Split(path), 0, values);
    // Needs no Freeze, as it reads only the rule. A path that Serve would redirect matches nothing
    // here and gets the no-route rule.
    if (n) return n->body ? *n->body : default_body_;
    break;
  }
  return no_route_body_;
}

namespace {
void DefaultNotFound(Ctx& c) {
  if (!c.Written()) c.Data(404, "text/plain", "404 page not found");
}
void DefaultTooLarge(Ctx& c) {
  if (!c.Written()) c.Data(413, "text/plain", "413 Request Entity Too Large");
}
}  // namespace

void Router::Serve(Ctx& c) const {
  if (c.Req().body_too_large) {
    // The body stays unread: the connection closes after the reply.
    c.CloseAfterReply();
    // This branch skips Find, so it has to make sure itself that too_large_full_ is built.
    Freeze();
    if (too_large_.empty()) {
      thread_local HandlerChain chain;
      chain = WithGlobal({DefaultTooLarge});
      c.RunChain(&chain, {}, "");
      return;
    }
    c.RunChain(&too_large_full_, {}, "");
    return;
  }
  const std::string path(c.Path());
  if (auto m = Find(c.Method(), path)) {
    c.RunChain(m->chain, std::move(m->params), std::move(m->pattern));
    return;
  }
  if (c.Method() != "CONNECT" && path != "/") {
    std::string alt = path;
    if (alt.size() > 1 && alt.back() == '/') {
      alt.pop_back();
    } else {
      alt.push_back('/');
    }
    if (Find(c.Method(), alt)) {
      // The look-up used the decoded path, but the redirect is built from the raw one so that
      // escaped characters stay escaped.
      std::string raw(c.RawPath());
      if (raw.size() > 1 && raw.back() == '/') {
        raw.pop_back();
      } else {
        raw.push_back('/');
      }
      // Cleaning leaves exactly one leading slash; clients read a Location starting with two as a
      // host name.
      std::string loc = CleanPath(raw);
      if (!c.RawQuery().empty()) {
        loc += '?';
        loc += c.RawQuery();
      }
      // A 307 makes the client repeat the method and body, whereas many clients turn a 301 after
      // POST into a GET.
      c.Redirect(c.Method() == "GET" ? 301 : 307, loc);
      return;
    }
  }
  static const HandlerChain kDefault{DefaultNotFound};
  if (no_route_.empty()) {
    // Global middleware still runs for unmatched paths.
    thread_local HandlerChain chain;
    chain = WithGlobal(kDefault);
    c.RunChain(&chain, {}, "");
    return;
  }
  c.RunChain(&no_route_full_, {}, "");
}

std::string CleanPath(std::string_view p) {
  if (p.empty()) return "/";
  const bool trailing = p.back() == '/';
  std::vector<std::string_view> out;
  std::size_t i = 0;
  // Running up to and including the size lets i step past the end after the last segment, which
  // stops the loop.
  while (i <= p.size()) {
    auto j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    if (seg.empty() || seg == ".") {
      // skip
    } else if (seg == "..") {
      // At the root there is nothing to drop, so "/a/../../b" becomes "/b".
      if (!out.empty()) out.pop_back();
    } else {
      out.push_back(seg);
    }
    i = j + 1;
  }
  std::string r = "/";
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k) r.push_back('/');
    r.append(out[k]);
  }
  // The length check keeps "/a/../" at "/" instead of "//".
  if (trailing && r.size() > 1) r.push_back('/');
  return r;
}

}  // namespace korvane::http
