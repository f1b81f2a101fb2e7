#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/strings.hpp"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace korvane::redisutil {

using Clock = Context::Clock;
using TimePoint = Clock::time_point;

/// Owns one file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.Release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  ~UniqueFd() { Reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset();

 private:
  int fd_ = -1;
};

/// A byte stream to one server: a socket, with or without TLS. Every call
/// takes an absolute deadline; passing it, or Abort() from another thread,
/// ends the call with an error and leaves the transport unusable.
class Transport {
 public:
  virtual ~Transport() = default;
  /// Writes all of `data` before `deadline`.
  [[nodiscard]] virtual Status WriteAll(std::string_view data, TimePoint deadline) = 0;
  /// Reads at least one byte into `buf` (up to `cap`); end of stream is an error.
  [[nodiscard]] virtual Result<size_t> ReadSome(char* buf, size_t cap, TimePoint deadline) = 0;
  /// Wakes and fails any blocked call; safe from any thread, also during a call.
  virtual void Abort() = 0;
  /// False when the peer has closed the stream or sent bytes nobody asked for
  /// (checked before an idle connection is reused).
  virtual bool Alive() = 0;
};

/// Opens a connected, non-blocking stream socket to host:port within the
/// deadline. The SSH tunnel supplies one of these that returns a socket of
/// its own (for instance a Unix socket served by the tunnel).
using SocketDialer = std::function<Result<UniqueFd>(const ContextPtr& ctx, const std::string& host, int port)>;

/// Dials TCP (IPv4 or IPv6, every resolved address in turn) with the deadline
/// of `ctx` and at most `timeout`.
[[nodiscard]] Result<UniqueFd> DialTcp(const ContextPtr& ctx, const std::string& host, int port,
                                       Clock::duration timeout);
/// Connects to a Unix-domain stream socket (a tunnel's endpoint).
[[nodiscard]] Result<UniqueFd> DialUnix(const std::string& path);

/// Plain socket transport over a connected fd (made non-blocking here).
[[nodiscard]] std::unique_ptr<Transport> MakeSocketTransport(UniqueFd fd);

/// Client-side TLS settings shared by every connection of one client.
class TlsContext {
 public:
  /// Verification uses the system trust store (SSL_CERT_FILE/SSL_CERT_DIR
  /// honoured) and the host name, unless `skip_verify`.
  [[nodiscard]] static Result<std::shared_ptr<TlsContext>> Make(bool skip_verify);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  SSL_CTX* raw() const { return ctx_; }
  bool skip_verify() const { return skip_verify_; }

 private:
  TlsContext(SSL_CTX* ctx, bool skip) : ctx_(ctx), skip_verify_(skip) {}
  SSL_CTX* ctx_;
  bool skip_verify_;
};

/// Runs the TLS handshake over `fd` as a client of `host` (the name checked
/// against the certificate, sent as SNI unless it is an IP literal).
[[nodiscard]] Result<std::unique_ptr<Transport>> MakeTlsTransport(UniqueFd fd, std::shared_ptr<TlsContext> tls,
                                                                  const std::string& host, TimePoint deadline);

/// The earlier of the context's deadline and now + `timeout`.
TimePoint EffectiveDeadline(const ContextPtr& ctx, Clock::duration timeout);

/// Calls `abort` when `ctx` ends while the guard lives (nothing for the
/// background context). Used to stop a blocked socket call on cancel.
class CancelGuard {
 public:
  CancelGuard(const ContextPtr& ctx, std::function<void()> abort);

 private:
  Context::Registration reg_;
};

using korvane::JoinHostPort;

}  // namespace korvane::redisutil
