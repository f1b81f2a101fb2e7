#include "gcloud/gcloud.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/strings.hpp"
#include "crypto/seal.hpp"

extern char** environ;

namespace korvane::gcloud {
namespace {

constexpr size_t kDetailLimit = 500;
constexpr auto kExpiryDelta = std::chrono::seconds(10);  // renew a little before expiry
constexpr std::string_view kScope = "https://www.googleapis.com/auth/cloud-platform";
constexpr std::string_view kDefaultTokenURI = "https://oauth2.googleapis.com/token";

std::string Trim(std::string_view s) { return std::string(TrimAsciiSpace(s)); }

// Finds an executable on PATH the way a shell would.
std::string LookPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view p = path ? path : "";
  while (true) {
    const auto colon = p.find(':');
    std::string dir(p.substr(0, colon));
    if (dir.empty()) dir = ".";
    const std::string full = dir + "/" + name;
    struct stat st {};
    if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0) return full;
    if (colon == std::string_view::npos) break;
    p.remove_prefix(colon + 1);
  }
  return {};
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::string PrintFailure(std::string detail) {
  if (detail.size() > kDetailLimit) detail.resize(kDetailLimit);
  return "gcloud auth print-access-token failed: " + detail;
}

void InitCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t CollectBody(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// Exchanges a signed JWT for an access token at the key's token endpoint.
class ServiceAccountSource final : public TokenSource {
 public:
  ServiceAccountSource(std::string email, std::string key, std::string key_id, std::string token_uri)
      : email_(std::move(email)), key_(std::move(key)), key_id_(std::move(key_id)), token_uri_(std::move(token_uri)) {}

  Result<Token> GetToken(const ContextPtr& ctx) override {
    std::lock_guard lock(mu_);
    const auto now = std::chrono::system_clock::now();
    if (!cached_.access_token.empty() && now + kExpiryDelta < cached_.expiry) return cached_;
    auto t = FetchLocked(ctx, now);
    if (!t) return t;
    cached_ = *t;
    return cached_;
  }

 private:
  Result<Token> FetchLocked(const ContextPtr& ctx, std::chrono::system_clock::time_point now) {
    const auto iat = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    nlohmann::ordered_json header{{"alg", "RS256"}, {"typ", "JWT"}};
    if (!key_id_.empty()) header["kid"] = key_id_;
    nlohmann::ordered_json claims{
        {"iss", email_}, {"scope", kScope}, {"aud", token_uri_}, {"exp", iat + 3600}, {"iat", iat}};
    const std::string signing = Base64Url(header.dump()) + "." + Base64Url(claims.dump());
    auto sig = SignRS256(key_, signing);
    if (!sig) return Fail(sig.error());
    const std::string jwt = signing + "." + Base64Url(*sig);

    InitCurl();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return Fail(ErrorCode::kInternal, "oauth2: cannot start request");
    std::unique_ptr<char, decltype(&curl_free)> esc(curl_easy_escape(curl.get(), jwt.c_str(), 0), curl_free);
    const std::string body =
        "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=" + std::string(esc.get());
    std::string reply;
    // Bounded by the caller's deadline, and by 30 s without one.
    const auto remaining = std::min<std::chrono::steady_clock::duration>(ctx->Remaining(), std::chrono::seconds(30));
    const long timeout_ms = static_cast<long>(
        std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(remaining).count()));
    curl_easy_setopt(curl.get(), CURLOPT_URL, token_uri_.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    const CURLcode rc = curl_easy_perform(curl.get());
    if (rc != CURLE_OK) {
      if (ctx->Err()) return Fail(*ctx->Err());
      return Fail(ErrorCode::kUnavailable, std::string("oauth2: cannot fetch token: ") + curl_easy_strerror(rc));
    }
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
      return Fail(ErrorCode::kUnavailable,
                  "oauth2: cannot fetch token: " + std::to_string(status) + "\nResponse: " + reply.substr(0, 1024));
    }
    auto j = nlohmann::json::parse(reply, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return Fail(ErrorCode::kUnavailable, "oauth2: cannot parse token response");
    Token t;
    if (auto it = j.find("access_token"); it != j.end() && it->is_string()) t.access_token = it->get<std::string>();
    int64_t expires_in = 3600;
    if (auto it = j.find("expires_in"); it != j.end() && it->is_number_integer()) expires_in = it->get<int64_t>();
    t.expiry = now + std::chrono::seconds(expires_in);
    return t;
  }

  std::mutex mu_;
  const std::string email_, key_, key_id_, token_uri_;
  Token cached_;
};

}  // namespace

std::string Base64Url(std::string_view data) {
  std::string s = Base64Encode(data);
  for (char& c : s) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}

Result<std::string> SignRS256(std::string_view pem_key, std::string_view data) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem_key.data(), static_cast<int>(pem_key.size())),
                                                BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
  if (!key) return Fail(ErrorCode::kInvalidArgument, "private key should be a PEM or plain PKCS1 or PKCS8");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  size_t len = 0;
  if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(md.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    return Fail(ErrorCode::kInternal, "sign token");
  }
  std::string sig(len, '\0');
  if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    return Fail(ErrorCode::kInternal, "sign token");
  }
  sig.resize(len);
  return sig;
}

Result<std::string> PrintAccessToken(const ContextPtr& ctx) {
  const std::string exe = LookPath("gcloud");
  if (exe.empty())
    return Fail(ErrorCode::kUnavailable, PrintFailure("exec: \"gcloud\": executable file not found in $PATH"));
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return Fail(ErrorCode::kInternal, PrintFailure("pipe failed"));
  Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return Fail(ErrorCode::kInternal, PrintFailure("pipe failed"));
  Fd err_r(err_pipe[0]), err_w(err_pipe[1]);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_w.get(), 1);
  posix_spawn_file_actions_adddup2(&fa, err_w.get(), 2);
  char arg0[] = "gcloud", arg1[] = "auth", arg2[] = "print-access-token";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  // Its own process group, so a kill also reaches what the tool started
  // (which would otherwise keep the pipes open).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, exe.c_str(), &fa, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  out_w.Reset();
  err_w.Reset();
  if (rc != 0) return Fail(ErrorCode::kUnavailable, PrintFailure("fork/exec " + exe + ": " + std::strerror(rc)));

  std::string out, err;
  bool killed = false;
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    if (!killed && ctx->Err()) {
      kill(-pid, SIGKILL);
      killed = true;
    }
    pollfd fds[2] = {{out_open ? out_r.get() : -1, POLLIN, 0}, {err_open ? err_r.get() : -1, POLLIN, 0}};
    if (poll(fds, 2, 100) < 0 && errno != EINTR) break;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? out : err).append(buf, n);
      } else if (n == 0 || errno != EINTR) {
        (i == 0 ? out_open : err_open) = false;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::string run_error;
  if (killed || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) {
    run_error = "signal: killed";
  } else if (WIFSIGNALED(status)) {
    run_error = std::string("signal: ") + strsignal(WTERMSIG(status));
  } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    run_error = "exit status " + std::to_string(WEXITSTATUS(status));
  }
  if (!run_error.empty()) {
    std::string detail = Trim(err);
    if (detail.empty()) detail = run_error;
    return Fail(ErrorCode::kUnavailable, PrintFailure(detail));
  }
  const std::string token = Trim(out);
  if (token.empty()) return Fail(ErrorCode::kUnavailable, "gcloud auth print-access-token returned an empty token");
  return token.substr(0, token.find_first_of(" \t\r\n"));
}

Result<TokenSourcePtr> ServiceAccountTokenSource(const ContextPtr& /*ctx*/, std::string_view key_path,
                                                 std::string_view inline_key) {
  std::string key;
  if (!inline_key.empty()) {
    if (!nlohmann::json::accept(inline_key))
      return Fail(ErrorCode::kInvalidArgument, "service account key must be JSON");
    key = std::string(inline_key);
  } else {
    const std::string path = Trim(key_path);
    if (path.empty()) return Fail(ErrorCode::kInvalidArgument, "service account key is required");
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      return Fail(ErrorCode::kInvalidArgument, "service account key file: open " + path + ": " + std::strerror(errno));
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    key = ss.str();
    if (!nlohmann::json::accept(key)) return Fail(ErrorCode::kInvalidArgument, "service account key file is not JSON");
  }
  auto j = nlohmann::json::parse(key, nullptr, false);
  auto str = [&](const char* name) -> std::string {
    if (!j.is_object()) return {};
    auto it = j.find(name);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto invalid = [](const std::string& why) {
    return Fail(ErrorCode::kInvalidArgument, "invalid service account key: " + why);
  };
  if (!j.is_object()) return invalid("credentials must be a JSON object");
  if (const auto type = str("type"); type != "service_account") {
    return invalid("'type' field is \"" + type + "\" (expected \"service_account\")");
  }
  if (str("client_email").empty()) return invalid("missing client_email");
  if (str("private_key").empty()) return invalid("missing private_key");
  std::string token_uri = str("token_uri");
  if (token_uri.empty()) token_uri = std::string(kDefaultTokenURI);
  return std::make_shared<ServiceAccountSource>(str("client_email"), str("private_key"), str("private_key_id"),
                                                token_uri);
}

}  // namespace korvane::gcloud
