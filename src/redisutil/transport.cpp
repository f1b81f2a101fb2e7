/*
 * Opens sockets to a server and moves bytes over them, plain or through TLS, with a deadline on
 * waits and a way for another thread to break them off. DialTcp or DialUnix yields a UniqueFd, and
 * MakeSocketTransport or MakeTlsTransport takes it over and makes it non-blocking. Reads and
 * writes try the call first and go to WaitFd only when it would block. Abort sets a flag and shuts
 * the socket down to wake a waiting thread; the descriptor is closed later, by the transport's
 * destructor.
 */
#include "redisutil/transport.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace korvane::redisutil {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

Error IoTimeout(std::string_view op) { return Error(ErrorCode::kDeadlineExceeded, std::string(op) + ": i/o timeout"); }

// System error texts in lower case, the way other clients print them
// ("connect: connection refused").
Error Errno(std::string_view op, int err) {
  return Error(ErrorCode::kUnavailable, std::string(op) + ": " + ErrnoText(err));
}

// The transports rely on this: on a blocking socket recv would sleep in the kernel and the
// deadline in WaitFd would not be reached. The old flags are read first so that they are kept.
bool SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Waits for `events` on fd until the deadline: 1 ready, 0 timed out, -1 error.
int WaitFd(int fd, short events, TimePoint deadline) {
  for (;;) {
    // A remainder of 0.3 ms becomes 1 ms and exactly 2 ms stays 2, as one millisecond less one
    // clock tick is added before the cast truncates.
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    // Round up so a 0.3 ms remainder does not spin.
    auto ms = duration_cast<milliseconds>(left + milliseconds(1) - Clock::duration(1)).count();
    pollfd p{fd, events, 0};
    // The cap keeps the value within int; 2^30 ms is about 12 days, and a longer wait just goes
    // round the loop again.
    int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(ms, 1 << 30)));
    // Also reached on a hangup or socket error, which the caller's next call on the socket then
    // reports.
    if (n > 0) return 1;
    if (n == 0) continue;  // loop re-checks the deadline
    if (errno == EINTR) continue;
    // The callers read errno right after this return.
    return -1;
  }
}

// Shared by both transports: the fd, and the abort flag a cancel sets.
class FdHolder {
 public:
  explicit FdHolder(UniqueFd fd) : fd_(std::move(fd)) {}
  int fd() const { return fd_.get(); }
  bool aborted() const { return aborted_.load(std::memory_order_relaxed); }
  // Meant for a thread other than the one doing I/O. It shuts the socket down but does not close
  // it, because the I/O thread may still be using the descriptor.
  void Abort() {
    std::lock_guard lock(mu_);
    // Set before the shutdown, so a thread woken from poll finds the flag and reports a cancel
    // instead of EOF.
    aborted_ = true;
    if (fd_.valid()) ::shutdown(fd_.get(), SHUT_RDWR);
  }
  void Close() {
    // Shares the lock with Abort, which therefore cannot shut down a descriptor number already
    // closed and reused by another socket.
    std::lock_guard lock(mu_);
    fd_.Reset();
  }
  bool Alive() const {
    if (aborted()) return false;
    char b;
    // An idle connection has nothing to read, so "would block" is the good answer. Zero means the
    // peer closed, and a waiting byte means data nobody asked for; peeking leaves that byte in
    // place.
    ssize_t n = ::recv(fd_.get(), &b, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }

 private:
  std::mutex mu_;
  std::atomic<bool> aborted_{false};
  UniqueFd fd_;
};

class SocketTransport final : public Transport {
 public:
  explicit SocketTransport(UniqueFd fd) : h_(std::move(fd)) {}
  ~SocketTransport() override { h_.Close(); }

  // On failure part of the data may already be sent, so the same data cannot simply be written
  // again on this connection.
  Status WriteAll(std::string_view data, TimePoint deadline) override {
    while (!data.empty()) {
      if (h_.aborted()) return Fail(ErrorCode::kCanceled, "write: connection aborted");
      // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
      // would end the process.
      ssize_t n = ::send(h_.fd(), data.data(), data.size(), MSG_NOSIGNAL);
      if (n > 0) {
        data.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        int w = WaitFd(h_.fd(), POLLOUT, deadline);
        if (w == 0) return Fail(IoTimeout("write"));
        if (w < 0) return Fail(Errno("write", errno));
        continue;
      }
      return Fail(Errno("write", errno));
    }
    return {};
  }

  // Returns at least one byte on success; the end of the stream is an error, not 0. The capacity
  // must be above 0, as a zero-length recv returns 0 and would read as EOF.
  Result<size_t> ReadSome(char* buf, size_t cap, TimePoint deadline) override {
    for (;;) {
      if (h_.aborted()) return Fail(ErrorCode::kCanceled, "read: connection aborted");
      ssize_t n = ::recv(h_.fd(), buf, cap, 0);
      if (n > 0) return static_cast<size_t>(n);
      if (n == 0) return Fail(ErrorCode::kUnavailable, "EOF");
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        int w = WaitFd(h_.fd(), POLLIN, deadline);
        if (w == 0) return Fail(IoTimeout("read"));
        if (w < 0) return Fail(Errno("read", errno));
        continue;
      }
      return Fail(Errno("read", errno));
    }
  }

  void Abort() override { h_.Abort(); }
  bool Alive() override { return h_.Alive(); }

 private:
  FdHolder h_;
};

std::string OpenSslError(std::string_view what) {
  std::string msg(what);
  // Takes the oldest queued error and clears the rest, so they do not show up in a later call's
  // message.
  unsigned long e = ERR_get_error();
  if (e != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof(buf));
    msg += ": ";
    msg += buf;
  }
  ERR_clear_error();
  return msg;
}

class TlsTransport final : public Transport {
 public:
  TlsTransport(UniqueFd fd, std::shared_ptr<TlsContext> tls, SSL* ssl)
      : h_(std::move(fd)), tls_(std::move(tls)), ssl_(ssl) {}
  ~TlsTransport() override {
    // Freed before the socket is closed, since the session still refers to the descriptor.
    SSL_free(ssl_);
    h_.Close();
  }

  // Drives one SSL call, waiting on the socket whenever OpenSSL asks.
  template <class F>
  Result<int> Drive(F&& call, std::string_view op, TimePoint deadline) {
    for (;;) {
      if (h_.aborted()) return Fail(ErrorCode::kCanceled, std::string(op) + ": connection aborted");
      // SSL_get_error also looks at this thread's error queue, where a leftover entry would make
      // it misjudge the call.
      ERR_clear_error();
      int r = call();
      if (r > 0) return r;
      int err = SSL_get_error(ssl_, r);
      short events = 0;
      // What to wait for comes from OpenSSL, not from the operation: a TLS write may first have to
      // read, and a read may have to write.
      if (err == SSL_ERROR_WANT_READ) {
        events = POLLIN;
      } else if (err == SSL_ERROR_WANT_WRITE) {
        events = POLLOUT;
      } else if (err == SSL_ERROR_ZERO_RETURN) {
        // The peer ended the TLS session in the orderly way, reported with the same text as on a
        // plain socket.
        return Fail(ErrorCode::kUnavailable, "EOF");
      } else if (err == SSL_ERROR_SYSCALL) {
        // Saved at once, before another call can overwrite it.
        int e = errno;
        if (e == 0) return Fail(ErrorCode::kUnavailable, "EOF");
        return Fail(Errno(op, e));
      } else {
        return Fail(ErrorCode::kUnavailable, OpenSslError(std::string("tls ") + std::string(op)));
      }
      int w = WaitFd(h_.fd(), events, deadline);
      if (w == 0) return Fail(IoTimeout(op).WithOp("dial"));
      if (w < 0) return Fail(Errno(op, errno));
    }
  }

  Status Handshake(TimePoint deadline) {
    auto r = Drive([&] { return SSL_connect(ssl_); }, "handshake", deadline);
    if (r) return {};
    // A rejected certificate fails the handshake with a general TLS error, so the verify result is
    // asked for the exact reason. If it is OK, the cause lies elsewhere and the error from Drive
    // is returned.
    long v = SSL_get_verify_result(ssl_);
    if (v != X509_V_OK) {
      return Fail(ErrorCode::kUnavailable,
                  std::string("tls: failed to verify certificate: ") + X509_verify_cert_error_string(v));
    }
    return Fail(r.error());
  }

  Status WriteAll(std::string_view data, TimePoint deadline) override {
    while (!data.empty()) {
      // SSL_write takes an int, so a larger buffer goes out in pieces. The count returned may be
      // smaller still, and only that much is removed.
      auto n =
          Drive([&] { return SSL_write(ssl_, data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 30))); },
                "write", deadline);
      if (!n) return Fail(n.error());
      data.remove_prefix(static_cast<size_t>(*n));
    }
    return {};
  }

  Result<size_t> ReadSome(char* buf, size_t cap, TimePoint deadline) override {
    auto n =
        Drive([&] { return SSL_read(ssl_, buf, static_cast<int>(std::min<size_t>(cap, 1 << 30))); }, "read", deadline);
    if (!n) return Fail(n.error());
    return static_cast<size_t>(*n);
  }

  void Abort() override { h_.Abort(); }
  // Bytes already decrypted sit inside the session, where the peek on the socket cannot see them,
  // so both places are checked.
  bool Alive() override { return SSL_pending(ssl_) == 0 && h_.Alive(); }

 private:
  FdHolder h_;
  std::shared_ptr<TlsContext> tls_;  // keeps SSL_CTX alive while ssl_ lives
  SSL* ssl_;
};

// Expects the address without brackets: "::1" is a literal, "[::1]" is not.
bool IsIpLiteral(const std::string& host) {
  in6_addr a6{};
  in_addr a4{};
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  // Without this check, assigning an object to itself would close its own descriptor.
  if (this != &o) {
    Reset();
    fd_ = o.Release();
  }
  return *this;
}

void UniqueFd::Reset() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second Reset do nothing, so the number cannot be closed twice.
  fd_ = -1;
}

// The earlier of the two limits wins: a 10 s timeout with 3 s left on the context gives 3 s. A
// null context leaves the timeout alone.
TimePoint EffectiveDeadline(const ContextPtr& ctx, Clock::duration timeout) {
  TimePoint d = Clock::now() + timeout;
  if (ctx) {
    if (auto cd = ctx->Deadline(); cd && *cd < d) d = *cd;
  }
  return d;
}

CancelGuard::CancelGuard(const ContextPtr& ctx, std::function<void()> abort) {
  // Without a context, or with the background one, nothing is registered and the abort function is
  // dropped.
  if (!ctx || ctx == Context::Background()) return;
  reg_ = ctx->OnDone(std::move(abort));
}

// Tries the resolved addresses in order and returns the first socket that connects. The deadline
// is fixed once and shared by the attempts, and the error of the last failed address is reported
// if none works.
Result<UniqueFd> DialTcp(const ContextPtr& ctx, const std::string& host, int port, Clock::duration timeout) {
  const std::string addr = JoinHostPort(host, port);
  const std::string op = "dial tcp " + addr;
  if (ctx) {
    if (auto s = ctx->Check(); !s) return Fail(s.error());
  }
  TimePoint deadline = EffectiveDeadline(ctx, timeout);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The port is passed as digits, so no service name lookup is needed.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* res = nullptr;
  const std::string port_text = std::to_string(port);
  // Name resolution is blocking; literals (the common case) resolve at once.
  int gai = ::getaddrinfo(host.empty() ? "127.0.0.1" : host.c_str(), port_text.c_str(), &hints, &res);
  if (gai != 0) {
    return Fail(Error(ErrorCode::kUnavailable, op + ": lookup " + host + ": " + gai_strerror(gai)).WithOp("dial"));
  }
  // Frees the address list on each way out of the function.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(res, &::freeaddrinfo);

  Error last(ErrorCode::kUnavailable, op + ": no address");
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    UniqueFd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol));
    if (!fd.valid()) {
      last = Errno(op + ": socket", errno);
      continue;
    }
    // TCP_NODELAY sends small commands at once instead of holding them back to be merged.
    int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    ::setsockopt(fd.get(), SOL_SOCKET, SO_KEEPALIVE, &one, sizeof(one));

    // The cancel callback may run after this attempt is over (contexts do
    // not wait for callbacks in flight): it works on shared state, and the
    // fd is taken back from it before the fd changes hands or closes.
    struct Pending {
      std::mutex mu;
      int fd = -1;
      bool canceled = false;
    };
    auto pending = std::make_shared<Pending>();
    // Set before the callback is registered, so a cancel that comes at once finds the socket to
    // shut down.
    pending->fd = fd.get();
    CancelGuard cancel(ctx, [pending] {
      std::lock_guard lock(pending->mu);
      pending->canceled = true;
      if (pending->fd >= 0) ::shutdown(pending->fd, SHUT_RDWR);
    });
    // After this returns the callback can no longer touch the socket; the result tells whether it
    // already did.
    auto release = [&pending] {
      std::lock_guard lock(pending->mu);
      pending->fd = -1;
      return pending->canceled;
    };
    int rc = ::connect(fd.get(), ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno != EINPROGRESS) {
      // errno is used for the message before release() runs, as the calls in there may change it.
      last = Errno(op + ": connect", errno);
      release();
      continue;
    }
    if (rc != 0) {
      int w = WaitFd(fd.get(), POLLOUT, deadline);
      int soerr = 0;
      socklen_t len = sizeof(soerr);
      // Poll reports a failed connect as ready too, so SO_ERROR is what tells success from
      // refusal.
      if (w > 0 && ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soerr, &len) != 0) soerr = errno;
      if (w < 0) soerr = errno;
      const bool canceled = release();
      // Looked at before the timeout and the socket error, because the shutdown done by a cancel
      // would otherwise pass for a failed connect. The flag can only be set through a context, so
      // ctx is not null here.
      if (canceled || (ctx && ctx->Done())) return Fail(ctx->Err().value_or(CanceledError()));
      // Ends the dial instead of trying the next address, as the shared deadline is used up.
      if (w == 0) return Fail(IoTimeout(op).WithOp("dial"));
      if (soerr != 0) {
        last = Errno(op + ": connect", soerr);
        continue;
      }
    } else {
      release();
    }
    return fd;
  }
  return Fail(last.WithOp("dial"));
}

Result<UniqueFd> DialUnix(const std::string& path) {
  sockaddr_un sa{};
  // Uses >= to leave room for the terminating NUL, which the copy below includes.
  if (path.size() >= sizeof(sa.sun_path)) {
    return Fail(Error(ErrorCode::kInvalidArgument, "dial unix " + path + ": path too long").WithOp("dial"));
  }
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return Fail(Errno("dial unix " + path, errno).WithOp("dial"));
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
    return Fail(Errno("dial unix " + path + ": connect", errno).WithOp("dial"));
  }
  return fd;
}

// Takes over the descriptor, which may still be in blocking mode, as DialUnix leaves it.
std::unique_ptr<Transport> MakeSocketTransport(UniqueFd fd) {
  SetNonBlocking(fd.get());
  return std::make_unique<SocketTransport>(std::move(fd));
}

Result<std::shared_ptr<TlsContext>> TlsContext::Make(bool skip_verify) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return Fail(ErrorCode::kInternal, OpenSslError("tls: create context"));
  if (skip_verify) {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  } else {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // The system trust store; SSL_CERT_FILE / SSL_CERT_DIR override it.
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
      // Freed by hand here, since no TlsContext owns it yet; after the return below, the
      // destructor does this.
      SSL_CTX_free(ctx);
      return Fail(ErrorCode::kInternal, OpenSslError("tls: load trust store"));
    }
  }
  // Partial writes let SSL_write report what has gone out so far, which WriteAll drops from its
  // data. The second mode allows a retried write to come from a different address.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  return std::shared_ptr<TlsContext>(new TlsContext(ctx, skip_verify));
}

TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }

Result<std::unique_ptr<Transport>> MakeTlsTransport(UniqueFd fd, std::shared_ptr<TlsContext> tls,
                                                    const std::string& host, TimePoint deadline) {
  SetNonBlocking(fd.get());
  SSL* ssl = SSL_new(tls->raw());
  if (ssl == nullptr) return Fail(ErrorCode::kInternal, OpenSslError("tls: new session"));
  // The session only borrows the descriptor: SSL_free does not close it, and on these early
  // returns the UniqueFd does.
  if (SSL_set_fd(ssl, fd.get()) != 1) {
    SSL_free(ssl);
    return Fail(ErrorCode::kInternal, OpenSslError("tls: set fd"));
  }
  const bool ip = IsIpLiteral(host);
  // Server Name Indication carries host names only, so an IP literal is not sent.
  if (!ip && !host.empty()) SSL_set_tlsext_host_name(ssl, host.c_str());
  if (!tls->skip_verify()) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    int ok = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) : SSL_set1_host(ssl, host.c_str());
    if (ok != 1) {
      SSL_free(ssl);
      return Fail(ErrorCode::kInternal, OpenSslError("tls: set host name"));
    }
  }
  // From here on the transport owns both socket and session, so a failed handshake needs no
  // cleanup by hand.
  auto t = std::make_unique<TlsTransport>(std::move(fd), std::move(tls), ssl);
  if (auto s = t->Handshake(deadline); !s) return Fail(s.error());
  return std::unique_ptr<Transport>(std::move(t));
}

}  // namespace korvane::redisutil
