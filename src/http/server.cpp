#include "http/server.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "http/url.hpp"

namespace korvane::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// How long a closing connection keeps reading (and dropping) what the client
// still sends, so the reply is not destroyed by a reset.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// How long a handler thread waits for a kept-alive client's next request
// before the connection goes back to the io threads.
constexpr int kHotWaitMs = 2;

// Handler threads: grow while every thread is busy, up to the maximum, so one
// slow handler or client never queues the requests behind it; threads above
// the minimum end after a minute without work.
class WorkerPool {
 public:
  WorkerPool(int min_threads, int max_threads) : min_(std::max(1, min_threads)), max_(std::max(min_, max_threads)) {
    std::lock_guard lock(mu_);
    for (int i = 0; i < min_; ++i) SpawnLocked();
  }
  ~WorkerPool() { Stop(); }

  void Submit(std::function<void()> job) {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(job));
    if (queue_.size() > static_cast<std::size_t>(idle_) && live_ < max_) {
      SpawnLocked();
    } else {
      cv_.notify_one();
    }
  }

  // Runs what is queued, then waits for every thread to end.
  void Stop() {
    std::unique_lock lock(mu_);
    stop_ = true;
    cv_.notify_all();
    exited_.wait(lock, [&] { return live_ == 0; });
  }

  int Threads() const {
    std::lock_guard lock(mu_);
    return live_;
  }
  int Busy() const {
    std::lock_guard lock(mu_);
    return live_ - idle_;
  }

 private:
  static constexpr auto kIdleExit = std::chrono::seconds(60);

  void SpawnLocked() {
    ++live_;
    std::thread([this] { Loop(); }).detach();
  }

  void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      ++idle_;
      const bool woken = cv_.wait_for(lock, kIdleExit, [&] { return stop_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty() && (stop_ || (!woken && live_ > min_))) break;
      if (queue_.empty()) continue;
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // the job's captures go before the lock is taken again
      lock.lock();
    }
    --live_;
    exited_.notify_all();
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable exited_;
  std::deque<std::function<void()>> queue_;
  int live_ = 0;
  int idle_ = 0;
  const int min_;
  const int max_;
  bool stop_ = false;
};

// Request parser that keeps the head in our own form. Beast's message
// container refuses (by throwing) a single header value over 64 KiB, which a
// client could use to bring the process down; this one takes what fits the
// header limit. Body bytes go straight into the buffer the handler gives.
class RequestParser final : public bhttp::basic_parser<true> {
 public:
  std::string method;
  std::string target;
  int version = 11;
  std::vector<HeaderField> fields;

  // The handler's read buffer for the next body bytes.
  void SetBuffer(char* p, std::size_t n) {
    out_ = p;
    room_ = n;
    got_ = 0;
  }
  std::size_t Got() const { return got_; }

 private:
  void on_request_impl(bhttp::verb, beast::string_view m, beast::string_view t, int v, beast::error_code&) override {
    method.assign(m.data(), m.size());
    target.assign(t.data(), t.size());
    version = v;
  }
  void on_response_impl(int, beast::string_view, int, beast::error_code& ec) override { ec = bhttp::error::bad_method; }
  void on_field_impl(bhttp::field, beast::string_view name, beast::string_view value, beast::error_code&) override {
    fields.push_back({std::string(name.data(), name.size()), std::string(value.data(), value.size())});
  }
  void on_header_impl(beast::error_code&) override {}
  void on_body_init_impl(boost::optional<std::uint64_t> const&, beast::error_code&) override {}
  std::size_t on_body_impl(beast::string_view body, beast::error_code& ec) override { return Take(body, ec); }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code& ec) override {
    return Take(body, ec);
  }
  void on_finish_impl(beast::error_code&) override {}

  std::size_t Take(beast::string_view body, beast::error_code& ec) {
    const std::size_t k = std::min(body.size(), room_);
    if (k > 0) std::memcpy(out_ + got_, body.data(), k);
    got_ += k;
    room_ -= k;
    if (k < body.size()) ec = bhttp::error::need_buffer;
    return k;
  }

  char* out_ = nullptr;
  std::size_t room_ = 0;
  std::size_t got_ = 0;
};

// Notices clients that go away while their request runs: one thread polls
// the sockets of requests that asked for their context, for the peer's close
// only (POLLRDHUP, so unread request bytes do not wake it), and cancels that
// context, which stops the handler's database work.
class ClientWatcher {
 public:
  ClientWatcher() = default;
  ~ClientWatcher() { Stop(); }

  void Start() {
    std::lock_guard lock(mu_);
    if (thread_.joinable() || stop_) return;
    efd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    thread_ = std::thread([this] { Loop(); });
  }

  void Stop() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    Wake();
    if (thread_.joinable()) thread_.join();
    if (efd_ >= 0) ::close(efd_);
    efd_ = -1;
  }

  // Returns an id for Remove; 0 when the watcher is not running.
  uint64_t Add(int fd, const ContextPtr& ctx) {
    uint64_t id;
    {
      std::lock_guard lock(mu_);
      if (!thread_.joinable() || stop_) return 0;
      id = ++next_id_;
      entries_.push_back({id, fd, ctx});
    }
    Wake();
    return id;
  }

  // After Remove returns, the entry's fd is never polled for it again.
  void Remove(uint64_t id) {
    if (id == 0) return;
    std::unique_lock lock(mu_);
    std::erase_if(entries_, [&](const Entry& e) { return e.id == id; });
    // The poll in progress may still hold the fd: wait until it has been
    // rebuilt so the descriptor can be closed and reused safely.
    const uint64_t gen = gen_;
    if (polling_) {
      lock.unlock();
      Wake();
      lock.lock();
      cv_.wait(lock, [&] { return gen_ != gen || stop_ || !polling_; });
    }
  }

 private:
  struct Entry {
    uint64_t id;
    int fd;
    std::weak_ptr<Context> ctx;
  };

  void Wake() {
    if (efd_ < 0) return;
    const uint64_t one = 1;
    (void)!::write(efd_, &one, sizeof one);
  }

  void Loop() {
    std::vector<pollfd> fds;
    std::vector<uint64_t> ids;
    std::unique_lock lock(mu_);
    while (!stop_) {
      fds.assign(1, pollfd{efd_, POLLIN, 0});
      ids.assign(1, 0);
      for (const auto& e : entries_) {
        fds.push_back(pollfd{e.fd, POLLRDHUP, 0});
        ids.push_back(e.id);
      }
      polling_ = true;
      lock.unlock();
      const int n = ::poll(fds.data(), fds.size(), -1);
      if (fds[0].revents) {
        uint64_t v;
        (void)!::read(efd_, &v, sizeof v);
      }
      lock.lock();
      polling_ = false;
      ++gen_;
      if (n > 0) {
        for (std::size_t i = 1; i < fds.size(); ++i) {
          if (!(fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR))) continue;
          for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->id != ids[i]) continue;
            if (auto c = it->ctx.lock()) {
              lock.unlock();
              c->Cancel();
              lock.lock();
            }
            std::erase_if(entries_, [&](const Entry& e) { return e.id == ids[i]; });
            break;
          }
        }
      }
      cv_.notify_all();
    }
    polling_ = false;
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Entry> entries_;
  std::thread thread_;
  int efd_ = -1;
  uint64_t next_id_ = 0;
  uint64_t gen_ = 0;
  bool polling_ = false;
  bool stop_ = false;
};

std::string LowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] + 32);
  return s;
}

}  // namespace

struct Server::Impl {
  class Conn;

  ServerOptions opts;
  const Router* router;
  asio::io_context ioc;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  tcp::acceptor acceptor{ioc};
  std::unique_ptr<WorkerPool> pool;
  std::unique_ptr<WorkerPool> upload_pool;  // routes that stream their body
  ContextPtr server_ctx = Context::WithCancel(Context::Background());
  ClientWatcher watcher;

  std::mutex mu;
  std::condition_variable cv;
  std::unordered_set<std::shared_ptr<Conn>> conns;
  // Open connections by client address, for the per-address bound.
  std::unordered_map<std::string, std::vector<Conn*>> by_client;
  int active = 0;  // connections whose request is with a handler
  bool shutting_down = false;
  std::atomic<bool> stopping{false};  // shutting_down, readable without the lock
  bool serving = false;
  bool stopped = false;

  std::atomic<uint64_t> accepted{0};
  std::atomic<uint64_t> requests{0};
  std::atomic<uint64_t> evicted{0};
  std::atomic<uint64_t> refused{0};

  Impl(ServerOptions o, const Router& r) : opts(std::move(o)), router(&r) {}

  void Accept();
  // Registers a new connection under its client address, making room at the
  // bound; false when the connection must be refused.
  bool AdmitLocked(const std::shared_ptr<Conn>& c);
  void Remove(const std::shared_ptr<Conn>& c);
};

// One client connection. Async reads (idle wait, headers, lingering close)
// run on the connection's strand; while a handler has the request, the
// handler's thread alone uses the socket, synchronously.
class Server::Impl::Conn : public std::enable_shared_from_this<Conn>, public Transport {
 public:
  // What the connection waits for; the per-address bound closes closing,
  // then reading, then idle connections (higher first), longest waiting first.
  enum class Phase { kIdle = 0, kReading = 1, kClosing = 2, kHandler = 3 };
  Conn(Impl* srv, tcp::socket sock) : srv_(srv), stream_(std::move(sock)) {
    boost::system::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    if (!ec) {
      auto addr = ep.address();
      // A v4 client of a dual-stack listener is shown as the v4 address, as Go does.
      if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
        addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
      }
      remote_ip_ = addr.to_string();
      remote_addr_ = addr.is_v6() ? "[" + remote_ip_ + "]:" + std::to_string(ep.port())
                                  : remote_ip_ + ":" + std::to_string(ep.port());
    }
    stream_.socket().set_option(tcp::no_delay(true), ec);
  }

  const std::string& ClientKey() const { return remote_ip_; }
  Phase CurrentPhase() const { return phase_.load(std::memory_order_relaxed); }
  std::chrono::steady_clock::time_point PhaseSince() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(since_.load()));
  }
  bool listed = false;  // in by_client (under the server's lock)

  void Start() {
    fd_.store(stream_.socket().native_handle());
    auto self = shared_from_this();
    asio::dispatch(stream_.get_executor(), [self] { self->ReadHeader(); });
  }

  // Waits for the first byte of the next request (idle deadline), then reads its head.
  void WaitNext() {
    if (buf_.size() > 0) {
      ReadHeader();
      return;
    }
    idle_ = true;
    SetPhase(Phase::kIdle);
    stream_.expires_after(srv_->opts.idle_timeout);
    auto self = shared_from_this();
    stream_.async_read_some(buf_.prepare(4096), [self](beast::error_code ec, std::size_t n) {
      self->idle_ = false;
      if (ec) {
        self->Close();
        return;
      }
      self->buf_.commit(n);
      self->ReadHeader();
    });
  }

  // Called on any thread: closes the connection unless its request is with a
  // handler (or, with `keep_bodies`, its body is being read: that request is
  // in flight, and a graceful stop lets it finish).
  void CloseIfIdle(bool keep_bodies = false) {
    auto self = shared_from_this();
    asio::post(stream_.get_executor(), [self, keep_bodies] {
      if (!self->with_handler_ && !(keep_bodies && self->body_counted_)) {
        beast::error_code ec;
        self->stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        self->stream_.socket().close(ec);
      }
    });
  }

  // Called on any thread past the shutdown deadline: wakes a handler blocked on the socket.
  void ForceClose() {
    if (const int fd = fd_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
    CloseIfIdle();
  }

  // Transport, on the handler's thread.
  Result<std::size_t> ReadBody(char* buf, std::size_t n) override {
    if (req_too_large_) return Fail(ErrorCode::kTooLarge, std::string(kBodyTooLarge));
    if (buffered_) {
      const std::size_t k = std::min(n, body_.size() - body_pos_);
      std::memcpy(buf, body_.data() + body_pos_, k);
      body_pos_ += k;
      return k;
    }
    if (parser_->is_done() || n == 0) return std::size_t{0};
    if (expect_continue_) {
      expect_continue_ = false;
      if (auto st = Write(kContinue); !st) return std::unexpected(st.error());
    }
    return ReadStreamed(buf, n);
  }

  ContextPtr ParentContext() const override { return srv_->server_ctx; }
  void WatchClient(const ContextPtr& ctx) override {
    watch_id_ = srv_->watcher.Add(stream_.socket().native_handle(), ctx);
  }
  void UnwatchClient() override {
    srv_->watcher.Remove(watch_id_);
    watch_id_ = 0;
  }

  bool ContinuePending() const override { return expect_continue_; }

  bool KeepAliveAllowed() const override { return !srv_->stopping.load(std::memory_order_relaxed); }

  Status Write(std::string_view bytes) override {
    beast::error_code ec;
    asio::write(stream_.socket(), asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec) return Fail(ErrorCode::kUnavailable, "write: " + LowerFirst(ec.message()));
    return {};
  }

 private:
  void NewParser() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(srv_->opts.max_header_bytes, UINT32_MAX)));
    // The handler's reader applies the limit. (boost::none trips a comparison bug in Beast 1.74.)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  }

  void ReadHeader() {
    NewParser();
    ContinueHeader();
  }

  // Reads the rest of a request head into the current parser.
  void ContinueHeader() {
    SetPhase(Phase::kReading);
    stream_.expires_after(srv_->opts.read_header_timeout);
    auto self = shared_from_this();
    bhttp::async_read_header(stream_, buf_, *parser_,
                             [self](beast::error_code ec, std::size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    stream_.expires_never();
    if (ec) {
      if (ec == bhttp::error::header_limit) {
        RejectAndClose(431, "431 Request Header Fields Too Large");
      } else if (ec == asio::error::eof || ec == beast::error::timeout || ec == asio::error::operation_aborted ||
                 ec == asio::error::connection_reset || ec == bhttp::error::end_of_stream) {
        Close();
      } else if (ec == bhttp::error::partial_message && buf_.size() == 0) {
        Close();
      } else {
        if (std::getenv("KORVANE_HTTP_DEBUG")) std::fprintf(stderr, "bad request: %s\n", ec.message().c_str());
        RejectAndClose(400, "400 Bad Request");
      }
      return;
    }
    if (auto bad = Precheck()) {
      RejectAndClose(bad->first, bad->second);
      return;
    }
    PrepareRequest();
    switch (Decide()) {
      case Next::kRun: Dispatch(false); return;
      case Next::kUpload: Dispatch(true); return;
      case Next::kReadBody: ReadBodyAsync(); return;
    }
  }

  // The request whose head is in parser_, and its route's body rule.
  void PrepareRequest() {
    req_ = BuildRequest();
    rule_ = srv_->router->BodyRuleFor(req_.method, req_.path);
    body_.clear();
    body_pos_ = 0;
    buffered_ = false;
    req_too_large_ = false;
    // Body bytes are taken as far as they go in each put, past state changes.
    parser_->eager(true);
    if (req_.has_body && req_.content_length && *req_.content_length > rule_.max_bytes) MarkTooLarge();
  }

  // Answered 413 by the router; the body is never read (nor asked for).
  void MarkTooLarge() {
    req_.body_too_large = true;
    req_too_large_ = true;
    expect_continue_ = false;
    body_.clear();
    body_.shrink_to_fit();
  }

  enum class Next { kRun, kReadBody, kUpload };
  Next Decide() const {
    if (!req_.has_body || req_too_large_ || buffered_) return Next::kRun;
    return rule_.stream ? Next::kUpload : Next::kReadBody;
  }

  // Hands the prepared request to a handler thread.
  void Dispatch(bool upload) {
    if (body_counted_) {
      body_counted_ = false;  // the body read's count goes on to the handler
    } else {
      std::lock_guard lock(srv_->mu);
      ++srv_->active;
    }
    with_handler_ = true;
    SetPhase(Phase::kHandler);
    srv_->requests.fetch_add(1, std::memory_order_relaxed);
    auto self = shared_from_this();
    (upload ? srv_->upload_pool : srv_->pool)->Submit([self, upload] { self->Handle(upload); });
  }

  enum class Fed { kDone, kMore, kTooLarge, kBad };

  // Moves what buf_ holds of the body through the parser into body_.
  Fed FeedBody() {
    while (buf_.size() > 0 && !parser_->is_done()) {
      const std::size_t have = body_.size();
      const std::size_t room = static_cast<std::size_t>(std::min<uint64_t>(BodyStep(), rule_.max_bytes + 1 - have));
      body_.resize(have + room);
      parser_->SetBuffer(body_.data() + have, room);
      beast::error_code ec;
      const std::size_t used = parser_->put(buf_.data(), ec);
      buf_.consume(used);
      const std::size_t got = parser_->Got();
      parser_->SetBuffer(nullptr, 0);
      body_.resize(have + got);
      if (body_.size() > rule_.max_bytes) return Fed::kTooLarge;
      if (ec == bhttp::error::need_more) break;
      if (ec && ec != bhttp::error::need_buffer) return Fed::kBad;
      if (used == 0 && got == 0) break;
    }
    return parser_->is_done() ? Fed::kDone : Fed::kMore;
  }

  // How much of the body to ask for next: what the declared length leaves (a
  // slow client's connection holds no more than it sent), else growing steps.
  std::size_t BodyStep() const {
    constexpr std::size_t kMaxStep = 64 * 1024;
    if (req_.content_length) {
      const uint64_t left = *req_.content_length - std::min<uint64_t>(*req_.content_length, body_.size());
      return static_cast<std::size_t>(std::clamp<uint64_t>(left, 1, kMaxStep));
    }
    return std::clamp<std::size_t>(body_.size(), 4096, kMaxStep);
  }

  // On the strand: reads the body of a JSON route whole before any handler
  // thread is involved; a body that sends nothing for the idle time-out
  // closes the connection.
  // A request whose body is on its way counts as in flight for Shutdown.
  void CountBodyRead() {
    if (body_counted_) return;
    body_counted_ = true;
    std::lock_guard lock(srv_->mu);
    ++srv_->active;
  }
  void UncountBodyRead() {
    if (!body_counted_) return;
    body_counted_ = false;
    {
      std::lock_guard lock(srv_->mu);
      --srv_->active;
    }
    srv_->cv.notify_all();
  }

  void ReadBodyAsync() {
    SetPhase(Phase::kReading);
    CountBodyRead();
    switch (FeedBody()) {
      case Fed::kDone:
        buffered_ = true;
        Dispatch(false);
        return;
      case Fed::kTooLarge:
        MarkTooLarge();
        Dispatch(false);
        return;
      case Fed::kBad:
        UncountBodyRead();
        RejectAndClose(400, "400 Bad Request");
        return;
      case Fed::kMore: break;
    }
    auto self = shared_from_this();
    if (expect_continue_) {
      expect_continue_ = false;
      stream_.expires_after(srv_->opts.body_idle_timeout);
      asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                        [self](beast::error_code ec, std::size_t) {
                          if (ec) {
                            self->UncountBodyRead();
                            self->Close();
                            return;
                          }
                          self->ReadBodyAsync();
                        });
      return;
    }
    stream_.expires_after(srv_->opts.body_idle_timeout);
    stream_.async_read_some(buf_.prepare(std::max<std::size_t>(BodyStep(), 512)),
                            [self](beast::error_code ec, std::size_t n) {
                              if (ec) {
                                self->UncountBodyRead();
                                self->Close();
                                return;
                              }
                              self->buf_.commit(n);
                              self->ReadBodyAsync();
                            });
  }

  // A handler's read of a streamed body: waits at most the idle time-out for
  // each piece, so a stalled upload ends instead of holding its thread.
  Result<std::size_t> ReadStreamed(char* buf, std::size_t n) {
    const int fd = stream_.socket().native_handle();
    parser_->SetBuffer(buf, n);
    struct Reset {
      RequestParser& p;
      ~Reset() { p.SetBuffer(nullptr, 0); }
    } reset{*parser_};
    for (;;) {
      if (buf_.size() > 0) {
        beast::error_code ec;
        const std::size_t used = parser_->put(buf_.data(), ec);
        buf_.consume(used);
        if (ec && ec != bhttp::error::need_more && ec != bhttp::error::need_buffer) {
          return Fail(ErrorCode::kInvalidArgument, LowerFirst(ec.message()));
        }
        if (parser_->Got() > 0 || parser_->is_done()) return parser_->Got();
        if (used > 0 && ec != bhttp::error::need_more) continue;
      }
      pollfd p{fd, POLLIN, 0};
      const int r = ::poll(&p, 1, static_cast<int>(srv_->opts.body_idle_timeout.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) return Fail(ErrorCode::kUnavailable, "i/o timeout");
      auto mb = buf_.prepare(64 * 1024);
      const ssize_t got = ::recv(fd, mb.data(), mb.size(), MSG_DONTWAIT);
      if (got > 0) {
        buf_.commit(static_cast<std::size_t>(got));
        continue;
      }
      if (got == 0) return Fail(ErrorCode::kUnavailable, "unexpected EOF");
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return Fail(ErrorCode::kUnavailable, LowerFirst(std::strerror(errno)));
    }
  }

  // The handler's thread: runs the router and sends the reply; while the
  // client keeps sending requests at once, serves them here too, and hands
  // the connection back to the io threads as soon as it goes quiet.
  void Handle(bool upload) {
    for (;;) {
      if (!RunOne()) {
        PostToStrand([](Conn& c) { c.Linger(); });
        return;
      }
      switch (TryHotRead()) {
        case Hot::kReady: {
          if (auto bad = Precheck()) {
            PostToStrand([bad](Conn& c) { c.RejectAndClose(bad->first, bad->second); });
            return;
          }
          PrepareRequest();
          Next next = Decide();
          if (next == Next::kReadBody) {
            // What already came with the head is taken here; a body still on
            // its way is waited for on the io threads.
            switch (FeedBody()) {
              case Fed::kDone:
                buffered_ = true;
                next = Next::kRun;
                break;
              case Fed::kTooLarge:
                MarkTooLarge();
                next = Next::kRun;
                break;
              case Fed::kBad: PostToStrand([](Conn& c) { c.RejectAndClose(400, "400 Bad Request"); }); return;
              case Fed::kMore: PostToStrand([](Conn& c) { c.ReadBodyAsync(); }); return;
            }
          }
          if ((next == Next::kUpload) != upload) {
            PostToStrand([up = next == Next::kUpload](Conn& c) { c.Dispatch(up); });
            return;
          }
          {
            std::lock_guard lock(srv_->mu);
            // Once Shutdown waits for the requests in flight, a new one is not started.
            if (!srv_->shutting_down) {
              ++srv_->active;
              srv_->requests.fetch_add(1, std::memory_order_relaxed);
              continue;
            }
          }
          PostToStrand([](Conn& c) { c.Linger(); });
          return;
        }
        case Hot::kIdle: PostToStrand([](Conn& c) { c.WaitNext(); }); return;
        case Hot::kPartial: PostToStrand([](Conn& c) { c.ContinueHeader(); }); return;
        case Hot::kClosed: PostToStrand([](Conn& c) { c.Close(); }); return;
        case Hot::kTooLarge:
          PostToStrand([](Conn& c) { c.RejectAndClose(431, "431 Request Header Fields Too Large"); });
          return;
        case Hot::kBad: PostToStrand([](Conn& c) { c.RejectAndClose(400, "400 Bad Request"); }); return;
      }
    }
  }

  // Runs one request whose head is in parser_; false when the connection must close.
  bool RunOne() {
    bool keep = false;
    {
      Ctx c(std::move(req_), *this);
      c.SetBodyLimit(rule_.max_bytes);
      {
        std::lock_guard lock(srv_->mu);
        if (srv_->shutting_down) c.CloseAfterReply();
      }
      try {
        srv_->router->Serve(c);
      } catch (const std::exception& e) {
        // The recovery middleware normally catches first; this is the last guard.
        std::fprintf(stderr, "panic: %s\n", e.what());
        c.ResetReply();
        c.AbortWithStatus(500);
      } catch (...) {
        std::fprintf(stderr, "panic: unknown exception\n");
        c.ResetReply();
        c.AbortWithStatus(500);
      }
      keep = c.CompleteReply() && c.BodyConsumed();
    }
    bool stopping;
    {
      std::lock_guard lock(srv_->mu);
      --srv_->active;
      stopping = srv_->shutting_down;
    }
    srv_->cv.notify_all();
    body_.clear();
    if (body_.capacity() > 64 * 1024) body_.shrink_to_fit();
    return keep && !stopping;
  }

  enum class Hot { kReady, kIdle, kPartial, kClosed, kTooLarge, kBad };

  // Waits a moment for the next request and reads its head without blocking.
  // Under load the next request usually comes within this wait, which saves
  // two thread hand-offs; a connection that stays quiet goes back to the io
  // threads, so an idle or slow client never keeps a handler thread.
  Hot TryHotRead() {
    const int fd = stream_.socket().native_handle();
    if (buf_.size() == 0) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, kHotWaitMs) <= 0) return Hot::kIdle;
    }
    for (;;) {
      auto mb = buf_.prepare(16 * 1024);
      const ssize_t n = ::recv(fd, mb.data(), mb.size(), MSG_DONTWAIT);
      if (n > 0) {
        buf_.commit(static_cast<std::size_t>(n));
        if (static_cast<std::size_t>(n) < mb.size()) break;
        if (buf_.size() > srv_->opts.max_header_bytes + 64 * 1024) break;
        continue;
      }
      if (n == 0) {
        if (buf_.size() == 0) return Hot::kClosed;
        break;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (errno == EINTR) continue;
      return Hot::kClosed;
    }
    if (buf_.size() == 0) return Hot::kIdle;
    NewParser();
    beast::error_code ec;
    const std::size_t used = parser_->put(buf_.data(), ec);
    buf_.consume(used);
    if (!ec && parser_->is_header_done()) return Hot::kReady;
    if (ec == bhttp::error::need_more) return Hot::kPartial;
    if (ec == bhttp::error::header_limit) return Hot::kTooLarge;
    return Hot::kBad;
  }

  template <class F>
  void PostToStrand(F f) {
    auto self = shared_from_this();
    asio::post(stream_.get_executor(), [self, f] {
      self->with_handler_ = false;
      f(*self);
    });
  }

  // Requests the Go server refuses before any handler: a Transfer-Encoding
  // other than a single "chunked" (501: its body length is unknown, and
  // guessing would let a proxy and us disagree about where the next request
  // starts), HTTP/1.1 without Host, a target with a malformed escape.
  std::optional<std::pair<int, std::string>> Precheck() const {
    int te = 0;
    bool host = false;
    for (const auto& f : parser_->fields) {
      if (EqualFoldAscii(f.name, "Transfer-Encoding")) {
        ++te;
        if (!EqualFoldAscii(f.value, "chunked")) te = 2;
      } else if (EqualFoldAscii(f.name, "Host")) {
        host = true;
      }
    }
    if (te > 1 || (te == 1 && !parser_->chunked())) {
      return std::make_pair(501, std::string("Unsupported transfer encoding"));
    }
    if (parser_->version >= 11 && !host) {
      return std::make_pair(400, std::string("400 Bad Request: missing required Host header"));
    }
    const std::string_view target = parser_->target;
    if (!UnescapePath(target.substr(0, target.find('?')))) return std::make_pair(400, std::string("400 Bad Request"));
    return std::nullopt;
  }

  Request BuildRequest() {
    Request r;
    r.method = std::move(parser_->method);
    r.target = std::move(parser_->target);
    const auto q = r.target.find('?');
    r.raw_path = r.target.substr(0, q);
    if (q != std::string::npos) r.raw_query = r.target.substr(q + 1);
    // An absolute-form target ("http://host/path") routes by its path.
    if (r.raw_path.rfind("http://", 0) == 0 || r.raw_path.rfind("https://", 0) == 0) {
      const auto s = r.raw_path.find('/', r.raw_path.find("//") + 2);
      r.raw_path = s == std::string::npos ? "/" : r.raw_path.substr(s);
    }
    r.path = UnescapePath(r.raw_path).value_or(r.raw_path);
    r.version = parser_->version >= 11 ? 11 : 10;
    r.keep_alive = parser_->keep_alive();
    r.headers = std::move(parser_->fields);
    for (const auto& f : r.headers) {
      if (EqualFoldAscii(f.name, "Expect") && EqualFoldAscii(f.value, "100-continue")) {
        expect_continue_ = r.version >= 11;
      }
    }
    r.has_body = !parser_->is_done();
    if (auto cl = parser_->content_length()) r.content_length = *cl;
    if (!r.has_body) expect_continue_ = false;
    r.remote_addr = remote_addr_;
    r.remote_ip = remote_ip_;
    return r;
  }

  void SetPhase(Phase p) {
    if (phase_.exchange(p, std::memory_order_relaxed) != p) {
      since_.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    }
  }

  void RejectAndClose(int status, std::string_view body) {
    SetPhase(Phase::kClosing);
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(StatusText(status)) +
                      "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" + std::string(body);
    auto data = std::make_shared<std::string>(std::move(out));
    auto self = shared_from_this();
    stream_.expires_after(std::chrono::seconds(5));
    asio::async_write(stream_, asio::buffer(*data), [self, data](beast::error_code, std::size_t) { self->Linger(); });
  }

  // Ends our side, then drops what the client still sends for a moment so it
  // can read the reply before the socket goes away.
  void Linger() {
    SetPhase(Phase::kClosing);
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) {
      Close();
      return;
    }
    stream_.expires_after(kLingerTime);
    DrainSome();
  }

  void DrainSome() {
    auto self = shared_from_this();
    buf_.clear();
    stream_.async_read_some(buf_.prepare(64 * 1024), [self](beast::error_code ec, std::size_t) {
      if (ec) {
        self->Close();
        return;
      }
      self->DrainSome();
    });
  }

  void Close() {
    fd_.store(-1);
    beast::error_code ec;
    stream_.socket().close(ec);
    srv_->Remove(shared_from_this());
  }

  Impl* srv_;
  beast::tcp_stream stream_;
  beast::flat_buffer buf_;
  std::optional<RequestParser> parser_;
  Request req_;       // the request being prepared or run
  BodyRule rule_;     // its route's body rule
  std::string body_;  // its body, when read by the io threads
  std::size_t body_pos_ = 0;
  bool buffered_ = false;
  bool req_too_large_ = false;
  bool body_counted_ = false;  // counted in srv_->active while its body is read (strand only)
  std::atomic<Phase> phase_{Phase::kReading};
  std::atomic<std::chrono::steady_clock::rep> since_{std::chrono::steady_clock::now().time_since_epoch().count()};
  std::string remote_addr_;
  std::string remote_ip_;
  std::atomic<int> fd_{-1};
  uint64_t watch_id_ = 0;
  bool expect_continue_ = false;
  bool idle_ = false;
  std::atomic<bool> with_handler_{false};
};

void Server::Impl::Remove(const std::shared_ptr<Conn>& c) {
  {
    std::lock_guard lock(mu);
    if (conns.erase(c) > 0 && c->listed) {
      c->listed = false;
      auto it = by_client.find(c->ClientKey());
      if (it != by_client.end()) {
        std::erase(it->second, c.get());
        if (it->second.empty()) by_client.erase(it);
      }
    }
  }
  cv.notify_all();
}

bool Server::Impl::AdmitLocked(const std::shared_ptr<Conn>& c) {
  auto& list = by_client[c->ClientKey()];
  if (opts.max_conns_per_client > 0 && list.size() >= static_cast<std::size_t>(opts.max_conns_per_client)) {
    // Room for the newcomer: the connection stalled longest, closing ones
    // first, then requests still arriving, then idle kept-alive ones.
    Conn* victim = nullptr;
    for (Conn* o : list) {
      const auto p = o->CurrentPhase();
      if (p == Conn::Phase::kHandler) continue;
      if (!victim || p > victim->CurrentPhase() ||
          (p == victim->CurrentPhase() && o->PhaseSince() < victim->PhaseSince())) {
        victim = o;
      }
    }
    if (!victim) {
      refused.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    victim->listed = false;
    std::erase(list, victim);
    victim->CloseIfIdle();
    evicted.fetch_add(1, std::memory_order_relaxed);
  }
  list.push_back(c.get());
  c->listed = true;
  conns.insert(c);
  return true;
}

void Server::Impl::Accept() {
  acceptor.async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket sock) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors and the like: wait a little and accept again.
      auto t = std::make_shared<asio::steady_timer>(ioc, std::chrono::milliseconds(10));
      t->async_wait([this, t](beast::error_code) { Accept(); });
      return;
    }
    accepted.fetch_add(1, std::memory_order_relaxed);
    auto c = std::make_shared<Conn>(this, std::move(sock));
    bool admitted = false;
    {
      std::lock_guard lock(mu);
      if (!shutting_down) admitted = AdmitLocked(c);
    }
    if (admitted) c->Start();
    Accept();
  });
}

Server::Server(ServerOptions opts, const Router& router) : impl_(std::make_unique<Impl>(std::move(opts), router)) {}

Server::~Server() {
  if (impl_->serving) {
    (void)Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(1));
  }
  impl_->ioc.stop();
  if (impl_->pool) impl_->pool->Stop();
  if (impl_->upload_pool) impl_->upload_pool->Stop();
  impl_->watcher.Stop();
}

Status Server::Listen() {
  auto& im = *impl_;
  const std::string addr = (im.opts.host.find(':') != std::string::npos ? "[" + im.opts.host + "]" : im.opts.host) +
                           ":" + std::to_string(im.opts.port);
  beast::error_code ec;
  tcp::endpoint ep;
  if (im.opts.host.empty()) {
    ep = tcp::endpoint(tcp::v6(), im.opts.port);
  } else {
    auto ip = asio::ip::make_address(im.opts.host, ec);
    if (!ec) {
      ep = tcp::endpoint(ip, im.opts.port);
    } else {
      tcp::resolver res(im.ioc);
      auto results = res.resolve(im.opts.host, std::to_string(im.opts.port), ec);
      if (ec || results.empty()) {
        return Fail(ErrorCode::kUnavailable, "listen tcp " + addr + ": lookup " + im.opts.host + ": no such host");
      }
      ep = results.begin()->endpoint();
    }
  }
  im.acceptor.open(ep.protocol(), ec);
  if (!ec && ep.address().is_v6() && im.opts.host.empty()) {
    im.acceptor.set_option(asio::ip::v6_only(false), ec);
  }
  if (!ec) im.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (ec) return Fail(ErrorCode::kUnavailable, "listen tcp " + addr + ": socket: " + LowerFirst(ec.message()));
  im.acceptor.bind(ep, ec);
  if (ec) return Fail(ErrorCode::kUnavailable, "listen tcp " + addr + ": bind: " + LowerFirst(ec.message()));
  im.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Fail(ErrorCode::kUnavailable, "listen tcp " + addr + ": listen: " + LowerFirst(ec.message()));
  return {};
}

uint16_t Server::Port() const {
  beast::error_code ec;
  auto ep = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

Status Server::Serve() {
  auto& im = *impl_;
  if (!im.acceptor.is_open()) return Fail(ErrorCode::kInternal, "http: Serve called before Listen");
  {
    // The pools are made under the lock GetStats reads them under.
    std::lock_guard lock(im.mu);
    if (im.shutting_down) return {};
    im.serving = true;
    im.pool = std::make_unique<WorkerPool>(im.opts.min_workers, im.opts.max_workers);
    im.upload_pool = std::make_unique<WorkerPool>(1, std::max(1, im.opts.upload_workers));
  }
  im.watcher.Start();
  im.work.emplace(im.ioc.get_executor());
  int n = im.opts.io_threads;
  if (n <= 0) {
    const int hw = static_cast<int>(std::thread::hardware_concurrency());
    n = std::clamp(hw / 4, 1, 4);
  }
  asio::post(im.ioc, [&im] { im.Accept(); });
  std::vector<std::thread> threads;
  for (int i = 1; i < n; ++i) threads.emplace_back([&im] { im.ioc.run(); });
  im.ioc.run();
  for (auto& t : threads) t.join();
  {
    std::lock_guard lock(im.mu);
    im.stopped = true;
  }
  im.cv.notify_all();
  return {};
}

Status Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
  auto& im = *impl_;
  std::vector<std::shared_ptr<Impl::Conn>> snapshot;
  {
    std::lock_guard lock(im.mu);
    if (im.shutting_down && !im.serving) return {};
    im.shutting_down = true;
    im.stopping.store(true);
    snapshot.assign(im.conns.begin(), im.conns.end());
  }
  asio::post(im.ioc, [&im] {
    beast::error_code ec;
    im.acceptor.close(ec);
  });
  for (auto& c : snapshot) c->CloseIfIdle(/*keep_bodies=*/true);

  Status result;
  {
    std::unique_lock lock(im.mu);
    // Requests in flight finish and their connections close after the reply.
    if (!im.cv.wait_until(lock, deadline, [&] { return im.active == 0; })) {
      snapshot.assign(im.conns.begin(), im.conns.end());
      lock.unlock();
      im.server_ctx->Cancel();
      for (auto& c : snapshot) c->ForceClose();
      result = Fail(DeadlineError());
      lock.lock();
    }
  }
  // Connections still lingering are closed by their own timers; stop the loop.
  im.work.reset();
  {
    std::vector<std::shared_ptr<Impl::Conn>> rest;
    {
      std::lock_guard lock(im.mu);
      rest.assign(im.conns.begin(), im.conns.end());
    }
    for (auto& c : rest) c->ForceClose();
  }
  im.ioc.stop();
  {
    std::unique_lock lock(im.mu);
    if (im.serving) {
      im.cv.wait_until(lock, std::max(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(200)),
                       [&] { return im.stopped; });
    }
    im.serving = false;
  }
  return result;
}

Server::Stats Server::GetStats() const {
  Stats s;
  s.accepted = impl_->accepted.load();
  s.requests = impl_->requests.load();
  s.evicted = impl_->evicted.load();
  s.refused = impl_->refused.load();
  std::lock_guard lock(impl_->mu);
  if (impl_->pool) {
    s.workers = impl_->pool->Threads();
    s.busy_workers = impl_->pool->Busy();
  }
  s.open_connections = static_cast<int>(impl_->conns.size());
  return s;
}

}  // namespace korvane::http
