/*
 * Runs commands, pipelines and transactions on pooled or reserved connections and turns server
 * error replies into failures. DoRaw hands an error reply back as a reply, and Do wraps it to make
 * it a failure. PoolClient leases a connection for each call and shows the outcome to the Observe
 * hooks, which may ask for the connection to be dropped. A command that changes connection state
 * also marks its connection for discard, so that the next user does not inherit that state.
 */
#include <algorithm>
#include <charconv>

#include "redisutil/clients.hpp"

namespace korvane::redisutil {

// Keeps the server's whole text as the message and its error code as the peer code, which the
// sentinel client compares with "READONLY".
Error ServerError(const Reply& r) {
  return Error(ErrorCode::kUnknown, r.str).WithPeerCode(std::string(ErrorCodeOf(r)));
}

namespace {

// A reply that is a server error becomes a failure.
Result<Reply> FailOnServerError(Result<Reply> r) {
  // A call that already failed passes through unchanged; only a reply that arrived and is an error
  // is converted.
  if (r && r->IsError()) return Fail(ServerError(*r));
  return r;
}

}  // namespace

// Converts after the virtual DoRaw returns, so an override such as the sentinel client's still
// sees the raw error reply and can retry on it.
Result<Reply> Client::Do(const ContextPtr& ctx, const Args& args) { return FailOnServerError(DoRaw(ctx, args)); }

Result<Reply> Reserved::DoRaw(const ContextPtr& ctx, const Args& args) {
  auto r = conn_->Do(ctx, args);
  // Marked whatever the result, since a command whose reply was lost may still have run on the
  // server.
  if (ChangesConnectionState(args)) conn_.Discard();
  return r;
}

Result<Reply> Reserved::Do(const ContextPtr& ctx, const Args& args) { return FailOnServerError(DoRaw(ctx, args)); }

Result<std::vector<Reply>> Reserved::Pipeline(const ContextPtr& ctx, const std::vector<Args>& cmds) {
  // The connection is used after this call, so Discard must only mark it and leave it working
  // until the lease ends.
  if (std::any_of(cmds.begin(), cmds.end(), ChangesConnectionState)) conn_.Discard();
  return conn_->Pipeline(ctx, cmds);
}

// Sends MULTI, the commands and EXEC in one pipeline and returns EXEC's reply. Errors of commands
// that ran stay inside that array, and a nil reply (a watched key changed) is returned as a
// success.
Result<Reply> RunTransaction(const ContextPtr& ctx, Conn& conn, const std::vector<Args>& cmds) {
  std::vector<Args> all;
  all.reserve(cmds.size() + 2);
  all.push_back({"MULTI"});
  all.insert(all.end(), cmds.begin(), cmds.end());
  all.push_back({"EXEC"});
  // The block is closed by EXEC, so the connection's state is as before.
  auto rs = conn.Pipeline(ctx, all);
  if (!rs) return Fail(rs.error());
  if ((*rs)[0].IsError()) {
    conn.MarkDirty();  // MULTI refused: inside another transaction?
    return Fail(ServerError((*rs)[0]));
  }
  // Moved out of the last slot, which the loop below does not read: two commands give four
  // replies, and i takes 1 and 2.
  Reply exec = std::move(rs->back());
  if (exec.IsError()) {
    // EXECABORT says little; the refused command's own error (and code) says why.
    for (size_t i = 1; i + 1 < rs->size(); ++i) {
      const Reply& refused = (*rs)[i];
      if (refused.IsError()) {
        // The message joins both texts, but the peer code is the refused command's. A command
        // refused with READONLY thus reaches SentinelClient::Transaction as READONLY and is
        // retried there.
        return Fail(
            ServerError(Reply::Err(exec.str + ": " + refused.str)).WithPeerCode(std::string(ErrorCodeOf(refused))));
      }
    }
    return Fail(ServerError(exec));
  }
  return exec;
}

Result<Reply> Reserved::Transaction(const ContextPtr& ctx, const std::vector<Args>& cmds) {
  if (std::any_of(cmds.begin(), cmds.end(), ChangesConnectionState)) conn_.Discard();
  return RunTransaction(ctx, *conn_, cmds);
}

Result<Reply> PoolClient::Transaction(const ContextPtr& ctx, const std::vector<Args>& cmds) {
  auto c = pool_->Get(ctx);
  if (!c) return Fail(c.error());
  if (std::any_of(cmds.begin(), cmds.end(), ChangesConnectionState)) c->Discard();
  auto r = RunTransaction(ctx, **c, cmds);
  // RunTransaction has already turned the reply into an Error, so ObserveError is asked here
  // instead of Observe.
  if (!r && ObserveError(r.error())) c->Discard();
  return r;
}

// Splits "h:7000" into h and 7000, and "[::1]:6380" into ::1 and 6380. "h", "h:", "[::1]" and a
// bare "::1" take the default port.
Result<std::pair<std::string, int>> ParseAddr(std::string_view addr, int default_port) {
  std::string_view host = addr;
  std::string_view port;
  if (!addr.empty() && addr.front() == '[') {
    auto close = addr.find(']');
    if (close == std::string_view::npos)
      return Fail(ErrorCode::kInvalidArgument, "address " + std::string(addr) + ": missing ']'");
    // The bracket is at index 1 or later, so close - 1 cannot wrap.
    host = addr.substr(1, close - 1);
    auto rest = addr.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return Fail(ErrorCode::kInvalidArgument, "address " + std::string(addr) + ": bad port");
      port = rest.substr(1);
    }
  } else if (auto colon = addr.rfind(':'); colon != std::string_view::npos) {
    // More than one colon without brackets is a bare IPv6 literal.
    if (addr.find(':') == colon) {
      host = addr.substr(0, colon);
      port = addr.substr(colon + 1);
    }
  }
  int p = default_port;
  if (!port.empty()) {
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    // The end check refuses "80x", and the range check is needed because from_chars accepts a
    // minus sign.
    if (ec != std::errc() || end != port.data() + port.size() || p <= 0 || p > 65535) {
      return Fail(ErrorCode::kInvalidArgument, "address " + std::string(addr) + ": invalid port");
    }
  }
  return std::pair<std::string, int>(std::string(host), p);
}

Result<Reply> PoolClient::DoRaw(const ContextPtr& ctx, const Args& args) {
  auto c = pool_->Get(ctx);
  if (!c) return Fail(c.error());
  auto r = (*c)->Do(ctx, args);
  if (ChangesConnectionState(args)) c->Discard();
  if (r && Observe(*r)) c->Discard();
  return r;
}

Result<std::vector<Reply>> PoolClient::Pipeline(const ContextPtr& ctx, const std::vector<Args>& cmds) {
  // Returns before a connection is taken from the pool.
  if (cmds.empty()) return std::vector<Reply>{};
  auto c = pool_->Get(ctx);
  if (!c) return Fail(c.error());
  auto r = (*c)->Pipeline(ctx, cmds);
  if (std::any_of(cmds.begin(), cmds.end(), ChangesConnectionState)) c->Discard();
  if (r) {
    // A reply in the middle of the pipeline can be the one that reveals a demoted master, so the
    // loop looks at each.
    for (const auto& one : *r) {
      if (Observe(one)) c->Discard();
    }
  }
  return r;
}

Result<std::unique_ptr<Reserved>> PoolClient::Reserve(const ContextPtr& ctx) {
  auto c = pool_->Get(ctx);
  if (!c) return Fail(c.error());
  // The lease moves into the Reserved object, so the connection stays with it after this call
  // returns.
  return std::make_unique<Reserved>(std::move(*c));
}

Result<std::vector<std::string>> PoolClient::Masters(const ContextPtr& ctx) {
  std::string a = CurrentAddr();
  if (a.empty()) {  // a sentinel client that has not dialled yet
    auto c = pool_->Get(ctx);
    if (!c) return Fail(c.error());
    a = (*c)->addr();
  }
  return std::vector<std::string>{a};
}

Result<std::shared_ptr<Client>> PoolClient::Node(const ContextPtr&, const std::string& addr) {
  // Compares the text exactly, so pass an address as Masters returned it.
  if (addr != CurrentAddr()) return Fail(ErrorCode::kNotFound, "redis: unknown node " + addr);
  return shared_from_this();
}

std::shared_ptr<PoolClient> MakeStandaloneClient(ConnOptions opts, PoolOptions pool) {
  const std::string addr = JoinHostPort(opts.host, opts.port == 0 ? 6379 : opts.port);
  // The options are copied into the dial function, which outlives this call.
  auto p = Pool::Make([opts](const ContextPtr& ctx) { return Conn::Open(ctx, opts); }, pool);
  return std::make_shared<PoolClient>("standalone", addr, std::move(p));
}

}  // namespace korvane::redisutil
