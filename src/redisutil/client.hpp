#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "redisutil/pool.hpp"
#include "redisutil/reply.hpp"

namespace korvane::redisutil {

/// One connection held by one caller for a whole request (a console run that
/// may SELECT, MULTI or WATCH). Goes back to its pool when destroyed, unless a
/// command changed its session state or Discard() was called: then it is
/// closed, so no other request inherits that state.
class Reserved {
 public:
  explicit Reserved(PooledConn conn) : conn_(std::move(conn)) {}
  /// One command; a server error reply is an Error (kind kUnknown, the server's text).
  [[nodiscard]] Result<Reply> Do(const ContextPtr& ctx, const Args& args);
  /// One command; a server error reply is a Reply of kind kError.
  [[nodiscard]] Result<Reply> DoRaw(const ContextPtr& ctx, const Args& args);
  /// Replies in order, server errors as kError replies; fails only when the link does.
  [[nodiscard]] Result<std::vector<Reply>> Pipeline(const ContextPtr& ctx, const std::vector<Args>& cmds);
  /// MULTI, the commands, EXEC in one round trip on this connection; see
  /// Client::Transaction.
  [[nodiscard]] Result<Reply> Transaction(const ContextPtr& ctx, const std::vector<Args>& cmds);
  /// Closes the connection on release instead of reusing it.
  void Discard() { conn_.Discard(); }
  const std::string& addr() const { return conn_->addr(); }

 private:
  PooledConn conn_;
};

/// An open Redis client: standalone, sentinel failover or cluster. Safe for
/// use by many threads at once. Every call runs under the context's deadline
/// (and the client's own per-call limit); a call that ends early closes the
/// connection it used.
class Client : public std::enable_shared_from_this<Client> {
 public:
  virtual ~Client() = default;

  /// "standalone", "sentinel" or "cluster".
  virtual std::string Kind() const = 0;
  /// One command; a server error reply is an Error (kind kUnknown, the server's text).
  [[nodiscard]] virtual Result<Reply> Do(const ContextPtr& ctx, const Args& args);
  /// One command; a server error reply comes back as a Reply of kind kError.
  [[nodiscard]] virtual Result<Reply> DoRaw(const ContextPtr& ctx, const Args& args) = 0;
  /// Replies in the order of `cmds`, server errors as kError replies. On a
  /// cluster the commands are grouped by node and redirects are followed.
  [[nodiscard]] virtual Result<std::vector<Reply>> Pipeline(const ContextPtr& ctx, const std::vector<Args>& cmds) = 0;
  /// Runs the commands atomically: MULTI, the commands, EXEC on one
  /// connection (on a cluster, that of the first key's node; every key must
  /// share its slot). Answers EXEC's reply: one reply per command. A command
  /// the server refuses while queueing aborts the whole transaction and is
  /// the error ("EXECABORT ..."): nothing ran.
  [[nodiscard]] virtual Result<Reply> Transaction(const ContextPtr& ctx, const std::vector<Args>& cmds) = 0;
  /// A connection for one caller alone (standalone and sentinel; a cluster
  /// answers an error: reserve on one of its nodes instead).
  [[nodiscard]] virtual Result<std::unique_ptr<Reserved>> Reserve(const ContextPtr& ctx) = 0;
  /// Addresses of the masters: one entry for standalone and sentinel (the
  /// server in use), every master of a cluster ordered by its first slot.
  [[nodiscard]] virtual Result<std::vector<std::string>> Masters(const ContextPtr& ctx) = 0;
  /// A client bound to one master of `Masters` (for per-node SCAN, KEYS, INFO).
  [[nodiscard]] virtual Result<std::shared_ptr<Client>> Node(const ContextPtr& ctx, const std::string& addr) = 0;
  /// Closes every connection; later calls fail with "redis: client is closed".
  virtual void Close() = 0;
};

using ClientPtr = std::shared_ptr<Client>;

/// The Error for a server error reply (its text unchanged, as other clients
/// print it; its code word kept as peer_code()).
Error ServerError(const Reply& r);

/// Sends MULTI, `cmds`, EXEC on `conn` and shapes the outcome as Client::Transaction.
[[nodiscard]] Result<Reply> RunTransaction(const ContextPtr& ctx, Conn& conn, const std::vector<Args>& cmds);

}  // namespace korvane::redisutil
