#include "mongoutil/client.hpp"

#include <mongoc/mongoc.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "gcloud/gcloud.hpp"
#include "mongoutil/uri.hpp"
#include "tunnel/tunnel.hpp"

namespace korvane::mongoutil {

// Owns the driver pool; destroyed when the client and every lease are gone.
class PoolHolder {
 public:
  PoolHolder(mongoc_client_pool_t* pool, mongoc_uri_t* uri) : pool_(pool), uri_(uri) {}
  ~PoolHolder() {
    mongoc_client_pool_destroy(pool_);
    mongoc_uri_destroy(uri_);
  }
  PoolHolder(const PoolHolder&) = delete;
  PoolHolder& operator=(const PoolHolder&) = delete;
  mongoc_client_pool_t* pool() const { return pool_; }
  const mongoc_uri_t* uri() const { return uri_; }

 private:
  mongoc_client_pool_t* pool_;
  mongoc_uri_t* uri_;
};

namespace {

constexpr int32_t kSelectTimeoutMs = 10'000;
constexpr int32_t kConnectTimeoutMs = 10'000;
constexpr int32_t kPingTimeoutMs = 10'000;

void InitDriver() {
  static std::once_flag once;
  std::call_once(once, [] {
    mongoc_init();
    // The driver logs every failed heartbeat at debug level to stderr; our
    // callers report the errors that matter.
    mongoc_log_set_handler(nullptr, nullptr);
  });
}

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) {
    s.replace(pos, from.size(), to);
  }
}

Result<Config> MaterializeFirestoreAuth(const Config& cfg) {
  if (cfg.mode != "firestore" || cfg.auth_method != "serviceAccount") return cfg;
  auto ctx = Context::Background();
  auto src = gcloud::ServiceAccountTokenSource(ctx, cfg.service_account_path, cfg.service_account_json);
  if (!src) return Fail(src.error());
  // The token request is bounded; a token service that hangs must not hold a connect forever.
  auto token = (*src)->GetToken(Context::WithTimeout(ctx, std::chrono::seconds(30)));
  if (!token) return WrapErr(token.error(), "service account token");
  if (token->access_token.find_first_not_of(" \t\r\n") == std::string::npos) {
    return Fail(ErrorCode::kUnavailable, "service account token is empty");
  }
  Config out = cfg;
  out.password = token->access_token;
  out.username = "access_token";
  return out;
}

std::string Trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1));
}

// Rewrites the URI's host list so every server is reached through the SSH
// connection: each host becomes a Unix-domain socket the tunnel forwards
// (the driver has no custom dialer for pooled clients).
Result<std::string> TunnelURI(const std::string& target, tunnel::Client& ssh) {
  const auto scheme_end = target.find("://");
  const std::string scheme = target.substr(0, scheme_end);
  if (scheme != "mongodb") {
    return Fail(ErrorCode::kInvalidArgument, "mongodb+srv connection strings cannot be used through an SSH tunnel");
  }
  const size_t start = scheme_end + 3;
  const size_t end = std::min(target.find_first_of("/?", start), target.size());
  const auto at = target.substr(0, end).rfind('@');
  const size_t hosts_start = (at != std::string::npos && at >= start) ? at + 1 : start;
  std::string out = target.substr(0, hosts_start);
  std::string_view hosts(target.data() + hosts_start, end - hosts_start);
  bool first = true;
  while (!hosts.empty()) {
    const auto comma = hosts.find(',');
    const std::string entry(hosts.substr(0, comma));
    hosts = comma == std::string_view::npos ? std::string_view() : hosts.substr(comma + 1);
    std::string h, p;
    int port = 27017;
    if (SplitHostPort(entry, h, p)) {
      port = p.empty() ? 27017 : std::atoi(p.c_str());
    } else {
      h = entry;
      if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    }
    auto path = ssh.ServeUnix(h, port);
    if (!path) return Fail(path.error());
    if (!first) out += ',';
    first = false;
    out += QueryEscape(*path);
  }
  out += target.substr(end);
  return out;
}

}  // namespace

Client::Lease::Lease(std::shared_ptr<PoolHolder> holder, mongoc_client_t* client)
    : holder_(std::move(holder)), client_(client) {}

Client::Lease::Lease(Lease&& o) noexcept : holder_(std::move(o.holder_)), client_(std::exchange(o.client_, nullptr)) {}

Client::Lease& Client::Lease::operator=(Lease&& o) noexcept {
  if (this != &o) {
    if (holder_ && client_) mongoc_client_pool_push(holder_->pool(), client_);
    holder_ = std::move(o.holder_);
    client_ = std::exchange(o.client_, nullptr);
  }
  return *this;
}

Client::Lease::~Lease() {
  if (holder_ && client_) mongoc_client_pool_push(holder_->pool(), client_);
}

Result<Client::Lease> Client::Acquire() {
  std::shared_ptr<PoolHolder> holder;
  {
    std::lock_guard lock(mu_);
    holder = holder_;
  }
  if (!holder) return Fail(ErrorCode::kUnavailable, "client is disconnected");
  mongoc_client_t* c = mongoc_client_pool_pop(holder->pool());
  if (!c) return Fail(ErrorCode::kUnavailable, "client is disconnected");
  return Lease(std::move(holder), c);
}

// ---- deadline-bound clients ----

extern "C" mongoc_stream_t* mongoc_client_default_stream_initiator(const mongoc_uri_t* uri,
                                                                   const mongoc_host_list_t* host, void* user_data,
                                                                   bson_error_t* error);

constexpr auto kDestroyTimeout = std::chrono::seconds(2);

// One single-threaded driver client and the context of the request that
// holds it. Its streams read the context before every wait.
struct BoundState {
  mongoc_client_t* client = nullptr;
  ContextPtr ctx;
  /// A wait cut to the context's deadline failed during the current lease.
  bool deadline_hit = false;
  BoundState() = default;
  BoundState(const BoundState&) = delete;
  BoundState& operator=(const BoundState&) = delete;
  ~BoundState() {
    if (!client) return;
    // The driver ends its sessions on the server as it goes: bounded, so a
    // server that stopped answering cannot hold a disconnect or shutdown.
    ctx = Context::WithTimeout(Context::Background(), kDestroyTimeout);
    mongoc_client_destroy(client);
  }
};

Client::Client(std::shared_ptr<PoolHolder> holder) : holder_(std::move(holder)) {}

Client::~Client() { WaitWarm(); }

namespace {

// Not one of the driver's stream types, so nothing takes it for a socket or TLS stream.
constexpr int kDeadlineStreamType = 0x4B56;
constexpr size_t kMaxIdleBound = 4;

// Wraps the driver's own stream; every read and write waits at most until
// the holder's context ends.
struct DeadlineStream {
  mongoc_stream_t vtable;  // first: the driver sees a mongoc_stream_t*
  mongoc_stream_t* inner;
  BoundState* owner;
  bool expired;
};

DeadlineStream* Self(mongoc_stream_t* s) { return reinterpret_cast<DeadlineStream*>(s); }

// The wait for one call: the driver's own, cut to what is left of the
// context; -1 (and `expired`) once the context has ended.
int32_t ClampTimeout(DeadlineStream* s, int32_t timeout_msec, bool& clamped) {
  clamped = false;
  const ContextPtr& ctx = s->owner->ctx;
  if (!ctx) return timeout_msec;
  if (ctx->Done()) {
    s->expired = true;
    s->owner->deadline_hit = true;
    return -2;
  }
  const auto rem = ctx->Remaining();
  if (rem == Context::Clock::duration::max()) return timeout_msec;
  int64_t ms = std::chrono::ceil<std::chrono::milliseconds>(rem).count();
  if (ms < 1) ms = 1;
  if (ms > INT32_MAX) ms = INT32_MAX;
  if (timeout_msec < 0 || timeout_msec > ms) {
    clamped = true;
    return static_cast<int32_t>(ms);
  }
  return timeout_msec;
}

// A failed wait that the context's deadline cut short (the driver's poll may
// wake a fraction of a millisecond before the deadline itself).
void NoteEnd(DeadlineStream* s, bool clamped) {
  if (clamped || (s->owner->ctx && s->owner->ctx->Done())) {
    s->expired = true;
    s->owner->deadline_hit = true;
  }
}

ssize_t DsWritev(mongoc_stream_t* stream, mongoc_iovec_t* iov, size_t iovcnt, int32_t timeout_msec) {
  DeadlineStream* s = Self(stream);
  bool clamped = false;
  const int32_t t = ClampTimeout(s, timeout_msec, clamped);
  if (t == -2) {
    errno = ETIMEDOUT;
    return -1;
  }
  const ssize_t n = mongoc_stream_writev(s->inner, iov, iovcnt, t);
  if (n < 0) NoteEnd(s, clamped);
  return n;
}

ssize_t DsReadv(mongoc_stream_t* stream, mongoc_iovec_t* iov, size_t iovcnt, size_t min_bytes, int32_t timeout_msec) {
  DeadlineStream* s = Self(stream);
  bool clamped = false;
  const int32_t t = ClampTimeout(s, timeout_msec, clamped);
  if (t == -2) {
    errno = ETIMEDOUT;
    return -1;
  }
  const ssize_t n = mongoc_stream_readv(s->inner, iov, iovcnt, min_bytes, t);
  if (n < 0 || static_cast<size_t>(n) < min_bytes) NoteEnd(s, clamped);
  return n;
}

void DsDestroy(mongoc_stream_t* stream) {
  DeadlineStream* s = Self(stream);
  mongoc_stream_destroy(s->inner);
  delete s;
}

void DsFailed(mongoc_stream_t* stream) {
  DeadlineStream* s = Self(stream);
  mongoc_stream_failed(s->inner);
  delete s;
}

int DsClose(mongoc_stream_t* stream) { return mongoc_stream_close(Self(stream)->inner); }
int DsFlush(mongoc_stream_t* stream) { return mongoc_stream_flush(Self(stream)->inner); }
int DsSetsockopt(mongoc_stream_t* stream, int level, int optname, void* optval, mongoc_socklen_t optlen) {
  return mongoc_stream_setsockopt(Self(stream)->inner, level, optname, optval, optlen);
}
mongoc_stream_t* DsBase(mongoc_stream_t* stream) { return Self(stream)->inner; }
bool DsCheckClosed(mongoc_stream_t* stream) { return mongoc_stream_check_closed(Self(stream)->inner); }
bool DsTimedOut(mongoc_stream_t* stream) {
  DeadlineStream* s = Self(stream);
  return s->expired || mongoc_stream_timed_out(s->inner);
}
bool DsShouldRetry(mongoc_stream_t* stream) {
  DeadlineStream* s = Self(stream);
  return !s->expired && mongoc_stream_should_retry(s->inner);
}

mongoc_stream_t* BoundInitiator(const mongoc_uri_t* uri, const mongoc_host_list_t* host, void* user_data,
                                bson_error_t* error) {
  auto* state = static_cast<BoundState*>(user_data);
  // The driver's own connect (TCP, Unix socket, TLS); its waits are bounded
  // by the connect time-out.
  mongoc_stream_t* base = mongoc_client_default_stream_initiator(uri, host, state->client, error);
  if (!base) return nullptr;
  auto* s = new DeadlineStream{};
  s->vtable.type = kDeadlineStreamType;
  s->vtable.destroy = DsDestroy;
  s->vtable.failed = DsFailed;
  s->vtable.close = DsClose;
  s->vtable.flush = DsFlush;
  s->vtable.writev = DsWritev;
  s->vtable.readv = DsReadv;
  s->vtable.setsockopt = DsSetsockopt;
  s->vtable.get_base_stream = DsBase;
  s->vtable.check_closed = DsCheckClosed;
  s->vtable.timed_out = DsTimedOut;
  s->vtable.should_retry = DsShouldRetry;
  // poll stays null: the driver polls the root (socket) stream directly.
  s->inner = base;
  s->owner = state;
  return &s->vtable;
}

}  // namespace

Client::Bound::Bound(Client* owner, std::unique_ptr<BoundState> state) : owner_(owner), state_(std::move(state)) {}

Client::Bound::~Bound() {
  const bool reusable = !ContextErr();
  state_->ctx.reset();
  owner_->Release(std::move(state_), reusable);
}

mongoc_client_t* Client::Bound::get() const { return state_->client; }

std::optional<Error> Client::Bound::ContextErr() const {
  if (!state_->ctx) return std::nullopt;
  if (auto e = state_->ctx->Err()) return e;
  // A wait ended at the deadline before the timer thread marked the context.
  if (state_->deadline_hit) return DeadlineError();
  return std::nullopt;
}

Result<std::unique_ptr<Client::Bound>> Client::AcquireBound(const ContextPtr& ctx) {
  std::unique_ptr<BoundState> state;
  std::unique_ptr<mongoc_uri_t, decltype(&mongoc_uri_destroy)> uri(nullptr, mongoc_uri_destroy);
  {
    std::lock_guard lock(mu_);
    if (!holder_) return Fail(ErrorCode::kUnavailable, "client is disconnected");
    if (!idle_.empty()) {
      state = std::move(idle_.back());
      idle_.pop_back();
    } else {
      uri.reset(mongoc_uri_copy(holder_->uri()));
    }
  }
  if (!state) {
    // Waits the stream cannot see (connect, server selection) keep the
    // driver's bounds.
    mongoc_uri_set_option_as_int32(uri.get(), MONGOC_URI_SERVERSELECTIONTIMEOUTMS, kSelectTimeoutMs);
    mongoc_uri_set_option_as_int32(uri.get(), MONGOC_URI_CONNECTTIMEOUTMS, kConnectTimeoutMs);
    // A retry after a deadline would wait for a fresh handshake (up to the
    // connect time-out) on behalf of a request that has already ended.
    mongoc_uri_set_option_as_bool(uri.get(), MONGOC_URI_RETRYREADS, false);
    mongoc_uri_set_option_as_bool(uri.get(), MONGOC_URI_RETRYWRITES, false);
    bson_error_t err{};
    mongoc_client_t* c = mongoc_client_new_from_uri_with_error(uri.get(), &err);
    if (!c) return Fail(ErrorCode::kUnavailable, Scrub(err.message));
    state = std::make_unique<BoundState>();
    state->client = c;
    mongoc_client_set_error_api(c, MONGOC_ERROR_API_VERSION_2);
    mongoc_client_set_appname(c, "korvane");
    mongoc_client_set_stream_initiator(c, BoundInitiator, state.get());
  }
  state->ctx = ctx;
  state->deadline_hit = false;
  return std::make_unique<Bound>(this, std::move(state));
}

void Client::Warm() {
  std::lock_guard lock(warm_mu_);
  if (warm_.joinable() || closed()) return;
  warm_ctx_ = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(kConnectTimeoutMs));
  // Joined by Close() and the destructor: it never outlives the client.
  warm_ = std::thread([this, ctx = warm_ctx_] {
    auto bound = AcquireBound(ctx);
    if (!bound) return;
    bson_t cmd = BSON_INITIALIZER;
    BSON_APPEND_INT32(&cmd, "ping", 1);
    bson_t reply;
    bson_error_t err{};
    // A failure only means the first request connects as it did before.
    (void)mongoc_client_command_simple((*bound)->get(), "admin", &cmd, nullptr, &reply, &err);
    bson_destroy(&reply);
    bson_destroy(&cmd);
  });  // the bound client goes back to the idle list, connected
}

void Client::WaitWarm() {
  std::lock_guard lock(warm_mu_);
  if (warm_.joinable() && warm_.get_id() != std::this_thread::get_id()) warm_.join();
}

void Client::Release(std::unique_ptr<BoundState> state, bool reusable) {
  std::unique_ptr<BoundState> drop;
  {
    std::lock_guard lock(mu_);
    if (reusable && holder_ && idle_.size() < kMaxIdleBound) {
      idle_.push_back(std::move(state));
      return;
    }
    drop = std::move(state);
  }
  // The driver's destroy may talk to the server (end sessions): outside the lock.
}

std::string Client::Scrub(std::string_view text) const {
  Config cfg;
  {
    std::lock_guard lock(mu_);
    if (holder_) {
      const char* pw = mongoc_uri_get_password(holder_->uri());
      if (pw) cfg.password = pw;
    }
  }
  return ScrubSecrets(text, cfg);
}

void Client::Close() {
  std::shared_ptr<PoolHolder> old;
  std::vector<std::unique_ptr<BoundState>> idle;
  {
    std::lock_guard lock(mu_);
    old.swap(holder_);
    idle.swap(idle_);
  }
  {
    std::lock_guard lock(warm_mu_);
    if (warm_ctx_) warm_ctx_->Cancel();
  }
  WaitWarm();
}

mongoc_uri_t* Client::CopyURI() const {
  std::lock_guard lock(mu_);
  return holder_ ? mongoc_uri_copy(holder_->uri()) : nullptr;
}

bool Client::closed() const {
  std::lock_guard lock(mu_);
  return holder_ == nullptr;
}

std::string ScrubSecrets(std::string_view text, const Config& cfg) {
  std::string out(text);
  if (!cfg.password.empty()) {
    ReplaceAll(out, QueryEscape(cfg.password), kPasswordMask);
    ReplaceAll(out, cfg.password, kPasswordMask);
  }
  // User information of any URI quoted by the driver.
  for (size_t pos = 0; (pos = out.find("://", pos)) != std::string::npos;) {
    const size_t start = pos + 3;
    const size_t end = out.find_first_of("/?# \t\"'", start);
    const size_t at = out.rfind('@', end == std::string::npos ? out.size() : end);
    if (at != std::string::npos && at >= start) {
      const size_t colon = out.find(':', start);
      if (colon != std::string::npos && colon < at) {
        out.replace(colon + 1, at - colon - 1, kPasswordMask);
      }
    }
    pos = start;
  }
  // Firestore/AWS style mechanism properties may carry tokens.
  for (size_t pos = 0; (pos = out.find("authMechanismProperties=", pos)) != std::string::npos;) {
    const size_t start = pos + 24;
    const size_t end = out.find_first_of("& \t\"'", start);
    out.replace(start, (end == std::string::npos ? out.size() : end) - start, kPasswordMask);
    pos = start;
  }
  return out;
}

Result<Opened> Open(const Config& in) {
  InitDriver();
  auto cfg = MaterializeFirestoreAuth(in);
  if (!cfg) return Fail(cfg.error());
  tunnel::ClientPtr ssh;
  if (cfg->ssh && cfg->ssh->EnabledAndValid()) {
    auto dialed = tunnel::Dial(*cfg->ssh);
    if (!dialed) return Fail(dialed.error());
    ssh = *dialed;
  }
  // Closes the tunnel on every failure below.
  struct TunnelGuard {
    tunnel::ClientPtr* ssh;
    ~TunnelGuard() {
      if (*ssh) (*ssh)->Close();
    }
  } guard{&ssh};
  auto target = TargetURI(*cfg, false);
  if (!target) return Fail(target.error());
  bool tunnelled_tls = false;
  if (ssh) {
    auto rewritten = TunnelURI(*target, *ssh);
    if (!rewritten) return Fail(rewritten.error());
    *target = *rewritten;
    tunnelled_tls = cfg->use_tls || cfg->mode == "firestore";
  }

  bson_error_t err{};
  mongoc_uri_t* uri = mongoc_uri_new_with_error(target->c_str(), &err);
  if (!uri) return Fail(ErrorCode::kInvalidArgument, ScrubSecrets(err.message, *cfg));
  mongoc_uri_set_option_as_int32(uri, MONGOC_URI_SERVERSELECTIONTIMEOUTMS, kSelectTimeoutMs);
  mongoc_uri_set_option_as_int32(uri, MONGOC_URI_CONNECTTIMEOUTMS, kConnectTimeoutMs);
  if (cfg->mode == "firestore") {
    mongoc_uri_set_option_as_bool(uri, MONGOC_URI_RETRYWRITES, false);
    mongoc_uri_set_option_as_bool(uri, MONGOC_URI_TLS, true);
    mongoc_uri_set_option_as_bool(uri, MONGOC_URI_TLSINSECURE, false);
    const bool token = cfg->auth_method == "accessToken" || cfg->auth_method == "serviceAccount";
    if (token && !Trimmed(cfg->password).empty()) {
      mongoc_uri_set_auth_mechanism(uri, "PLAIN");
      mongoc_uri_set_auth_source(uri, "$external");
      mongoc_uri_set_username(uri, "access_token");
      mongoc_uri_set_password(uri, cfg->password.c_str());
    } else if (!token && !Trimmed(cfg->username).empty()) {
      const std::string src = Trimmed(cfg->auth_source);
      mongoc_uri_set_auth_mechanism(uri, "SCRAM-SHA-256");
      mongoc_uri_set_auth_source(uri, src.empty() ? "admin" : src.c_str());
      mongoc_uri_set_username(uri, cfg->username.c_str());
      mongoc_uri_set_password(uri, cfg->password.c_str());
    }
  } else if (!cfg->username.empty()) {
    // The record's credential replaces one the URI carries; the driver
    // negotiates the mechanism.
    const std::string src = Trimmed(cfg->auth_source);
    mongoc_uri_set_username(uri, cfg->username.c_str());
    mongoc_uri_set_password(uri, cfg->password.c_str());
    mongoc_uri_set_auth_source(uri, src.empty() ? "admin" : src.c_str());
  }
  if (cfg->use_tls && cfg->mode != "firestore") {
    mongoc_uri_set_option_as_bool(uri, MONGOC_URI_TLS, true);
    mongoc_uri_set_option_as_bool(uri, MONGOC_URI_TLSINSECURE, cfg->tls_skip_verify);
  }
  if (tunnelled_tls) {
    // Through the tunnel the driver sees a socket path, not the server's
    // name, so only the certificate chain can be checked.
    mongoc_uri_set_option_as_bool(uri, MONGOC_URI_TLSALLOWINVALIDHOSTNAMES, true);
  }
  // A URI user without a password must not reach the SCRAM step with none:
  // the driver dereferences the missing password there.
  if (mongoc_uri_get_username(uri) && !mongoc_uri_get_password(uri)) {
    const char* mech = mongoc_uri_get_auth_mechanism(uri);
    const std::string m = mech ? mech : "";
    if (m.empty() || m.rfind("SCRAM-", 0) == 0 || m == "PLAIN") mongoc_uri_set_password(uri, "");
  }
  mongoc_client_pool_t* pool = mongoc_client_pool_new_with_error(uri, &err);
  if (!pool) {
    mongoc_uri_destroy(uri);
    return Fail(ErrorCode::kInvalidArgument, ScrubSecrets(err.message, *cfg));
  }
  mongoc_client_pool_set_error_api(pool, MONGOC_ERROR_API_VERSION_2);
  mongoc_client_pool_set_appname(pool, "korvane");
  auto client = std::make_shared<Client>(std::make_shared<PoolHolder>(pool, uri));
  Opened out;
  out.client = client;
  out.close = [client, ssh] {
    client->Close();
    if (ssh) ssh->Close();
  };
  ssh.reset();  // owned by the close function now
  return out;
}

Status Ping(Client& client) {
  // The pool's sockets keep the driver's long default read time-out, which
  // later statements rely on; the ping runs on a client of its own whose
  // every wait is bounded, so a server that never answers fails in time.
  std::unique_ptr<mongoc_uri_t, decltype(&mongoc_uri_destroy)> uri(client.CopyURI(), mongoc_uri_destroy);
  if (!uri) return Fail(ErrorCode::kUnavailable, "client is disconnected");
  mongoc_uri_set_option_as_int32(uri.get(), MONGOC_URI_SOCKETTIMEOUTMS, kPingTimeoutMs);
  mongoc_uri_set_option_as_int32(uri.get(), MONGOC_URI_SERVERSELECTIONTIMEOUTMS, kPingTimeoutMs);
  mongoc_uri_set_option_as_int32(uri.get(), MONGOC_URI_CONNECTTIMEOUTMS, kPingTimeoutMs);
  bson_error_t err{};
  std::unique_ptr<mongoc_client_t, decltype(&mongoc_client_destroy)> c(
      mongoc_client_new_from_uri_with_error(uri.get(), &err), mongoc_client_destroy);
  if (!c) return Fail(ErrorCode::kUnavailable, err.message);
  mongoc_client_set_error_api(c.get(), MONGOC_ERROR_API_VERSION_2);
  bson_t cmd = BSON_INITIALIZER;
  BSON_APPEND_INT32(&cmd, "ping", 1);
  bson_t reply;
  const bool ok = mongoc_client_command_simple(c.get(), "admin", &cmd, nullptr, &reply, &err);
  bson_destroy(&cmd);
  bson_destroy(&reply);
  if (!ok) return Fail(ErrorCode::kUnavailable, err.message);
  return {};
}

Status Test(const Config& cfg) {
  auto opened = Open(cfg);
  if (!opened) return Fail(opened.error());
  auto st = Ping(*opened->client);
  opened->close();
  if (!st) return Fail(ErrorCode::kUnavailable, ScrubSecrets(st.error().message(), cfg));
  return {};
}

}  // namespace korvane::mongoutil
