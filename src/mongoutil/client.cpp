#include "mongoutil/client.hpp"

#include <mongoc/mongoc.h>

#include <thread>

#include "gcloud/gcloud.hpp"
#include "tunnel/tunnel.hpp"
#include "mongoutil/uri.hpp"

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

Client::Lease::~Lease() {
  if (holder_ && client_) mongoc_client_pool_push(holder_->pool(), client_);
}

Client::~Client() = default;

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

void Client::Close() {
  std::shared_ptr<PoolHolder> old;
  {
    std::lock_guard lock(mu_);
    old.swap(holder_);
  }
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
