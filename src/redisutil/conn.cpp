/*
 * Runs request and reply exchanges over one Redis connection. Open dials, optionally wraps the
 * socket in TLS and logs in; Do and Pipeline then go through Exchange, which sets one deadline and
 * lets the context abort the transport. Commands are gathered in an output buffer, Send writes
 * them, and Receive feeds incoming bytes to the reader until a reply is complete. A failure in
 * either direction goes through Failed, which ends the connection for good.
 */
#include "redisutil/conn.hpp"

namespace korvane::redisutil {
namespace {

// Why the call's context has ended, also when its deadline has passed but the
// timer thread has not marked it yet: a poll that ran to that deadline must
// report "context deadline exceeded", not the transport's own time-out.
std::optional<Error> ContextEnded(const ContextPtr& ctx) {
  if (!ctx) return std::nullopt;
  if (auto e = ctx->Err()) return e;
  if (const auto d = ctx->Deadline(); d && Context::Clock::now() >= *d) return DeadlineError();
  return std::nullopt;
}

constexpr size_t kReadChunk = 64 * 1024;

}  // namespace

Conn::Conn(std::unique_ptr<Transport> t, std::string addr, Clock::duration io_timeout)
    : transport_(std::move(t)),
      addr_(std::move(addr)),
      io_timeout_(io_timeout),
      in_(kReadChunk),
      last_used_(Clock::now()) {}

Conn::~Conn() = default;

Result<std::unique_ptr<Conn>> Conn::Open(const ContextPtr& ctx, const ConnOptions& opts) {
  const int port = opts.port == 0 ? 6379 : opts.port;
  const std::string addr = JoinHostPort(opts.host, port);
  auto fd = opts.dialer ? opts.dialer(ctx, opts.host, port) : DialTcp(ctx, opts.host, port, opts.dial_timeout);
  if (!fd) return Fail(fd.error());

  std::unique_ptr<Transport> transport;
  if (opts.tls) {
    auto t = MakeTlsTransport(std::move(*fd), opts.tls, opts.host, EffectiveDeadline(ctx, opts.dial_timeout));
    if (!t) {
      if (auto ended = ContextEnded(ctx)) return Fail(*ended);
      return Fail(t.error());
    }
    transport = std::move(*t);
  } else {
    transport = MakeSocketTransport(std::move(*fd));
  }
  // The constructor is private, so make_unique cannot reach it. From here on an early return
  // destroys the connection.
  std::unique_ptr<Conn> c(new Conn(std::move(transport), addr, opts.io_timeout));

  // AUTH and SELECT go in one round trip.
  std::vector<Args> init;
  if (!opts.password.empty()) {
    if (!opts.username.empty()) {
      init.push_back({"AUTH", opts.username, opts.password});
    } else {
      init.push_back({"AUTH", opts.password});
    }
  }
  // A new connection starts in database 0, so that one needs no SELECT.
  if (opts.db > 0) init.push_back({"SELECT", std::to_string(opts.db)});
  if (!init.empty()) {
    auto replies = c->Pipeline(ctx, init);
    if (!replies) return Fail(replies.error());
    for (auto& r : *replies) {
      // An error to AUTH or SELECT fails the open, so no connection is handed out in the wrong
      // login or database state.
      if (r.IsError()) return Fail(ErrorCode::kPermissionDenied, r.str);
    }
  }
  return c;
}

// A cancel aborts the transport and surfaces as an I/O error, so the context's own reason is
// preferred when it has one.
Error Conn::Failed(const ContextPtr& ctx, Error e) {
  broken_ = true;
  transport_->Abort();
  if (auto ended = ContextEnded(ctx)) return *ended;
  return e;
}

Status Conn::Send(const ContextPtr& ctx, TimePoint deadline) {
  auto s = transport_->WriteAll(out_, deadline);
  // Cleared on failure too, leaving no stale commands in the buffer.
  out_.clear();
  if (!s) return Fail(Failed(ctx, s.error()));
  return {};
}

Result<Reply> Conn::Receive(const ContextPtr& ctx, TimePoint deadline) {
  for (;;) {
    // One read may bring several replies. The reader is asked first, because waiting on the socket
    // for bytes already buffered could block until the deadline.
    auto r = reader_.Next();
    if (!r) return Fail(Failed(ctx, r.error()));
    if (*r) return std::move(**r);
    auto n = transport_->ReadSome(in_.data(), in_.size(), deadline);
    if (!n) return Fail(Failed(ctx, n.error()));
    reader_.Feed(in_.data(), *n);
  }
}

template <class F>
auto Conn::Exchange(const ContextPtr& ctx, F&& exchange) -> decltype(exchange(TimePoint{})) {
  if (broken_) return Fail(ErrorCode::kUnavailable, "redis: connection is closed");
  if (ctx) {
    // Checked before anything is written, so an ended context costs the call but not the
    // connection.
    if (auto s = ctx->Check(); !s) return Fail(s.error());
  }
  // The deadline covers the whole exchange: all replies of a pipeline share it.
  const TimePoint deadline = EffectiveDeadline(ctx, io_timeout_);
  CancelGuard cancel(ctx, [w = std::weak_ptr<Transport>(transport_)] {
    if (auto t = w.lock()) t->Abort();
  });
  return exchange(deadline);
}

Result<Reply> Conn::Do(const ContextPtr& ctx, const Args& args) {
  return Exchange(ctx, [&](TimePoint deadline) -> Result<Reply> {
    AppendCommand(out_, args);
    if (auto s = Send(ctx, deadline); !s) return Fail(s.error());
    auto r = Receive(ctx, deadline);
    last_used_ = Clock::now();
    return r;
  });
}

Result<std::vector<Reply>> Conn::Pipeline(const ContextPtr& ctx, const std::vector<Args>& cmds) {
  return Exchange(ctx, [&](TimePoint deadline) -> Result<std::vector<Reply>> {
    for (const auto& c : cmds) AppendCommand(out_, c);
    if (auto s = Send(ctx, deadline); !s) return Fail(s.error());
    std::vector<Reply> out;
    out.reserve(cmds.size());
    // Replies arrive in command order, so out[i] answers cmds[i]. Error replies are kept as
    // elements; only a transport or parse failure drops the batch.
    for (size_t i = 0; i < cmds.size(); ++i) {
      auto r = Receive(ctx, deadline);
      if (!r) return Fail(r.error());
      out.push_back(std::move(*r));
    }
    last_used_ = Clock::now();
    return out;
  });
}

}  // namespace korvane::redisutil
