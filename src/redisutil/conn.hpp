#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "redisutil/reply.hpp"
#include "redisutil/resp_reader.hpp"
#include "redisutil/transport.hpp"

namespace korvane::redisutil {

using namespace std::chrono_literals;

/// How to reach and set up one server connection.
struct ConnOptions {
  std::string host;
  int port = 6379;
  std::string username;             // ACL user; empty: AUTH with the password alone
  std::string password;             // empty: no AUTH
  int db = 0;                       // SELECT on connect when above 0
  std::shared_ptr<TlsContext> tls;  // null: plain TCP
  SocketDialer dialer;              // null: DialTcp
  Clock::duration dial_timeout = 5s;
  Clock::duration io_timeout = 30s;  // per call, unless the context ends sooner
};

/// One connection to one server. Used by one thread at a time. Any transport
/// failure, deadline or cancel closes it for good (`broken()`): a reply that
/// may still be on the wire must never be read as the answer to a later call.
class Conn {
 public:
  /// Dials, runs the TLS handshake, AUTH and SELECT under the context.
  [[nodiscard]] static Result<std::unique_ptr<Conn>> Open(const ContextPtr& ctx, const ConnOptions& opts);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  /// One command; a server error reply comes back as a Reply of kind kError.
  [[nodiscard]] Result<Reply> Do(const ContextPtr& ctx, const Args& args);
  /// Sends every command in one write, then reads one reply for each.
  [[nodiscard]] Result<std::vector<Reply>> Pipeline(const ContextPtr& ctx, const std::vector<Args>& cmds);

  bool broken() const { return broken_; }
  /// False when the server closed the idle connection meanwhile.
  bool Alive() const { return !broken_ && transport_->Alive(); }
  /// Keeps the connection usable by its holder but never returns it to a
  /// pool (its session state is no longer the one it was opened with).
  void MarkDirty() { dirty_ = true; }
  bool reusable() const { return !broken_ && !dirty_; }
  const std::string& addr() const { return addr_; }
  TimePoint last_used() const { return last_used_; }

 private:
  Conn(std::unique_ptr<Transport> t, std::string addr, Clock::duration io_timeout);
  Status Send(const ContextPtr& ctx, TimePoint deadline);
  Result<Reply> Receive(const ContextPtr& ctx, TimePoint deadline);
  // Runs `exchange(deadline)` unless the link is broken or the context has
  // ended, with the transport aborted should the context end meanwhile.
  template <class F>
  auto Exchange(const ContextPtr& ctx, F&& exchange) -> decltype(exchange(TimePoint{}));
  Error Failed(const ContextPtr& ctx, Error e);

  // Shared so a cancel callback that runs late (contexts do not wait for
  // callbacks in flight) never touches a freed transport.
  std::shared_ptr<Transport> transport_;
  std::string addr_;
  Clock::duration io_timeout_;
  RespReader reader_;
  std::string out_;
  std::vector<char> in_;
  bool broken_ = false;
  bool dirty_ = false;
  TimePoint last_used_;
};

}  // namespace korvane::redisutil
