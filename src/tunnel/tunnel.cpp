#include "tunnel/tunnel.hpp"

#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>  // ssh_send_keepalive
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "base/strings.hpp"

namespace korvane::tunnel {
namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kChunk = 32 * 1024;

struct KeyFree {
  void operator()(ssh_key k) const { ssh_key_free(k); }
};
using KeyPtr = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyFree>;

void LibraryInit() {
  static std::once_flag once;
  std::call_once(once, [] { ssh_init(); });
}

// Never prompt on a terminal for a passphrase.
int NoPrompt(const char*, char*, size_t, int, int, void*) { return -1; }

std::string Base64Decode(std::string_view in) {
  static const auto table = [] {
    std::array<int, 256> t{};
    t.fill(-1);
    const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(a[i])] = i;
    return t;
  }();
  std::string out;
  int val = 0, bits = -8;
  for (unsigned char c : in) {
    if (table[c] < 0) continue;
    val = (val << 6) + table[c];
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<char>((val >> bits) & 0xff));
      bits -= 8;
    }
  }
  return out;
}

// True when the key text is protected by a passphrase (OpenSSH or PEM form).
bool KeyIsEncrypted(const std::string& text) {
  if (text.find("Proc-Type: 4,ENCRYPTED") != std::string::npos) return true;
  if (text.find("BEGIN ENCRYPTED PRIVATE KEY") != std::string::npos) return true;
  const std::string begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
  auto b = text.find(begin);
  if (b == std::string::npos) return false;
  auto e = text.find("-----END", b + begin.size());
  std::string raw = Base64Decode(std::string_view(text).substr(b + begin.size(), e - b - begin.size()));
  const std::string magic("openssh-key-v1\0", 15);
  if (raw.compare(0, magic.size(), magic) != 0 || raw.size() < magic.size() + 4) return false;
  size_t p = magic.size();
  uint32_t len = (static_cast<unsigned char>(raw[p]) << 24) | (static_cast<unsigned char>(raw[p + 1]) << 16) |
                 (static_cast<unsigned char>(raw[p + 2]) << 8) | static_cast<unsigned char>(raw[p + 3]);
  if (raw.size() < p + 4 + len) return false;
  return raw.compare(p + 4, len, "none") != 0;
}

Result<KeyPtr> ImportKey(const std::string& text, const char* passphrase) {
  ssh_key key = nullptr;
  int rc = ssh_pki_import_privkey_base64(text.c_str(), passphrase, NoPrompt, nullptr, &key);
  if (rc != SSH_OK || !key) return Fail(ErrorCode::kInvalidArgument, "");
  return KeyPtr(key);
}

// Passphrase first; else without; a protected key falls back to the SSH password.
Result<KeyPtr> ParsePrivateKey(const std::string& text, const std::string& passphrase, const std::string& password) {
  bool encrypted = KeyIsEncrypted(text);
  if (!passphrase.empty()) {
    auto k = ImportKey(text, passphrase.c_str());
    if (k) return k;
    return Fail(ErrorCode::kInvalidArgument, encrypted ? "x509: decryption password incorrect" : "ssh: no key found");
  }
  if (!encrypted) {
    auto k = ImportKey(text, nullptr);
    if (k) return k;
    return Fail(ErrorCode::kInvalidArgument, "ssh: no key found");
  }
  if (password.empty()) return Fail(ErrorCode::kInvalidArgument, "ssh: this private key is passphrase protected");
  auto k = ImportKey(text, password.c_str());
  if (k) return k;
  return Fail(ErrorCode::kInvalidArgument, "x509: decryption password incorrect");
}

std::string KnownHostsFile(const Config& cfg) {
  if (!cfg.known_hosts_path.empty()) return cfg.known_hosts_path;
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  }
  return home + "/.ssh/known_hosts";
}

void SetTimeout(ssh_session s, Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
  if (left < 1000) left = 1000;
  long secs = static_cast<long>(left / 1000000);
  long usec = static_cast<long>(left % 1000000);
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &secs);
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT_USEC, &usec);
}

Status CheckHostKey(ssh_session s, const std::string& address, const std::string& file) {
  ssh_key srv = nullptr;
  if (ssh_get_server_publickey(s, &srv) != SSH_OK)
    return Fail(ErrorCode::kUnavailable, std::string("ssh: no host key from server: ") + ssh_get_error(s));
  KeyPtr key(srv);
  unsigned char* hash = nullptr;
  size_t hlen = 0;
  std::string fp;
  if (ssh_get_publickey_hash(srv, SSH_PUBLICKEY_HASH_SHA256, &hash, &hlen) == SSH_OK) {
    char* f = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hlen);
    if (f) fp = f;
    ssh_string_free_char(f);
    ssh_clean_pubkey_hash(&hash);
  }
  std::ifstream in(file);
  if (!in) {
    return Fail(ErrorCode::kPermissionDenied, "SSH host key for " + address + " (fingerprint " + fp +
                                                  ") cannot be checked: cannot read known_hosts file " + file + ": " +
                                                  std::strerror(errno));
  }
  // A key marked @revoked is refused whichever host names the line lists.
  char* b64 = nullptr;
  std::string blob;
  if (ssh_pki_export_pubkey_base64(srv, &b64) == SSH_OK && b64) {
    blob = b64;
    ssh_string_free_char(b64);
  }
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string marker, hosts, type, data;
    ls >> marker;
    if (marker != "@revoked") continue;
    ls >> hosts >> type >> data;
    if (!blob.empty() && data == blob)
      return Fail(ErrorCode::kPermissionDenied,
                  "SSH host key for " + address + " (fingerprint " + fp + ") is revoked in " + file);
  }
  switch (ssh_session_is_known_server(s)) {
    case SSH_KNOWN_HOSTS_OK: return {};
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
      return Fail(ErrorCode::kPermissionDenied,
                  "SSH host key mismatch for " + address + " (fingerprint " + fp + "): knownhosts: key mismatch");
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
      return Fail(ErrorCode::kPermissionDenied,
                  "SSH host " + address + " is not a known host (fingerprint " + fp + "): add its key to " + file);
    default:
      return Fail(ErrorCode::kPermissionDenied,
                  "SSH host key for " + address + " (fingerprint " + fp + ") cannot be checked: " + ssh_get_error(s));
  }
}

Status Authenticate(ssh_session s, const Config& cfg, ssh_key key) {
  int rc = ssh_userauth_none(s, nullptr);
  if (rc == SSH_AUTH_SUCCESS) return {};
  if (rc == SSH_AUTH_ERROR) return Fail(ErrorCode::kUnavailable, std::string("ssh: ") + ssh_get_error(s));
  int methods = ssh_userauth_list(s, nullptr);
  std::vector<std::string> tried{"none"};
  if (key) {
    if (methods & SSH_AUTH_METHOD_PUBLICKEY) {
      tried.push_back("publickey");
      rc = ssh_userauth_publickey(s, nullptr, key);
      if (rc == SSH_AUTH_SUCCESS) return {};
      if (rc == SSH_AUTH_ERROR) return Fail(ErrorCode::kUnavailable, std::string("ssh: ") + ssh_get_error(s));
    }
  } else {
    if (methods & SSH_AUTH_METHOD_PASSWORD) {
      tried.push_back("password");
      rc = ssh_userauth_password(s, nullptr, cfg.password.c_str());
      if (rc == SSH_AUTH_SUCCESS) return {};
      if (rc == SSH_AUTH_ERROR) return Fail(ErrorCode::kUnavailable, std::string("ssh: ") + ssh_get_error(s));
    }
    if (methods & SSH_AUTH_METHOD_INTERACTIVE) {
      tried.push_back("keyboard-interactive");
      // Every question of every challenge is answered with the password.
      rc = ssh_userauth_kbdint(s, nullptr, nullptr);
      for (int round = 0; rc == SSH_AUTH_INFO && round < 32; ++round) {
        int n = ssh_userauth_kbdint_getnprompts(s);
        for (int i = 0; i < n; ++i) ssh_userauth_kbdint_setanswer(s, static_cast<unsigned>(i), cfg.password.c_str());
        rc = ssh_userauth_kbdint(s, nullptr, nullptr);
      }
      if (rc == SSH_AUTH_SUCCESS) return {};
      if (rc == SSH_AUTH_ERROR) return Fail(ErrorCode::kUnavailable, std::string("ssh: ") + ssh_get_error(s));
    }
  }
  std::string list;
  for (size_t i = 0; i < tried.size(); ++i) list += (i ? " " : "") + tried[i];
  return Fail(ErrorCode::kPermissionDenied, "ssh: handshake failed: ssh: unable to authenticate, attempted methods [" +
                                                list + "], no supported methods remain");
}

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Our own descriptors in libssh's poll set record what happened here.
struct Watch {
  int fd = -1;
  short events = 0;   // as registered
  short revents = 0;  // gathered since the last look
  bool registered = false;
};

int OnFd(socket_t, int revents, void* user) {
  static_cast<Watch*>(user)->revents |= static_cast<short>(revents);
  return 0;
}

struct Forward {
  ssh_channel ch = nullptr;
  Watch w;
  std::string to_local;  // channel data the local side has not taken yet
  bool local_eof = false;
  bool remote_eof = false;
  bool shut_wr = false;
  bool dead = false;
};

struct Listener {
  Watch w;
  std::string host;
  int port = 0;
  std::string path;
};

// Hand-off of a Dial result from the loop thread to a caller that may have
// given up waiting.
struct DialSlot {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Result<int>> result;
  bool abandoned = false;
};

struct DialReq {
  std::string host;
  int port = 0;
  std::shared_ptr<DialSlot> slot;
};

}  // namespace

struct Client::Impl {
  ssh_session s = nullptr;
  ssh_event ev = nullptr;
  std::thread th;
  std::thread::id loop_id;
  mutable std::mutex mu;
  bool stop = false;
  bool closed = false;
  std::string reason;
  int wake[2] = {-1, -1};
  Watch wake_w;
  std::deque<DialReq> reqs;
  std::vector<std::unique_ptr<Listener>> new_listeners;
  std::vector<std::unique_ptr<Listener>> listeners;
  std::vector<std::unique_ptr<Forward>> fwds;
  std::string dir;
  int next_sock = 0;
  std::chrono::milliseconds keepalive{30000};
  std::optional<Error> last_open_error;

  void Register(Watch& w, short events) {
    if (w.registered && w.events == events) return;
    if (w.registered) ssh_event_remove_fd(ev, w.fd);
    w.registered = false;
    w.events = events;
    if (events != 0 && ssh_event_add_fd(ev, w.fd, events, OnFd, &w) == SSH_OK) w.registered = true;
  }
  void Unregister(Watch& w) {
    if (w.registered) ssh_event_remove_fd(ev, w.fd);
    w.registered = false;
  }

  // Channel opens run without blocking the loop: a slow or unreachable
  // target must not stall the other connections of the session.
  struct PendingOpen {
    ssh_channel ch = nullptr;
    std::string host;
    int port = 0;
    Clock::time_point deadline;
    int local_fd = -1;           // an accepted Unix-socket connection, or
    std::optional<DialReq> req;  // a Dial() waiting for its socket
  };
  std::vector<PendingOpen> pending;
  std::chrono::milliseconds open_timeout{15000};

  void StartOpen(const std::string& host, int port, int local_fd, std::optional<DialReq> req) {
    PendingOpen p;
    p.ch = ssh_channel_new(s);
    p.host = host;
    p.port = port;
    p.deadline = Clock::now() + open_timeout;
    p.local_fd = local_fd;
    p.req = std::move(req);
    if (!p.ch) {
      FailOpen(p, std::string("ssh: ") + ssh_get_error(s));
      return;
    }
    pending.push_back(std::move(p));
  }

  void FailOpen(PendingOpen& p, const std::string& why) {
    if (p.ch) ssh_channel_free(p.ch);
    p.ch = nullptr;
    Error err(ErrorCode::kUnavailable,
              "ssh: rejected: connect failed to " + JoinHostPort(p.host, p.port) + " (" + why + ")");
    if (p.local_fd >= 0) {
      // The client only sees its connection end: keep the reason for it.
      std::lock_guard lock(mu);
      last_open_error = err;
      ::close(p.local_fd);
    }
    p.local_fd = -1;
    if (p.req) Finish(*p.req, std::unexpected(err));
  }

  // Advances every pending open; true when one finished.
  bool PollOpens() {
    bool changed = false;
    for (auto& p : pending) {
      ssh_set_blocking(s, 0);
      int rc = ssh_channel_open_forward(p.ch, p.host.c_str(), p.port, "127.0.0.1", 0);
      ssh_set_blocking(s, 1);
      if (rc == SSH_AGAIN && Clock::now() < p.deadline) continue;
      changed = true;
      if (rc != SSH_OK) {
        FailOpen(p, rc == SSH_AGAIN ? "timed out" : ssh_get_error(s));
        continue;
      }
      if (p.req) {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
          ssh_channel_close(p.ch);
          FailOpen(p, std::string("socketpair: ") + std::strerror(errno));
          continue;
        }
        AddForward(p.ch, sv[0]);
        Finish(*p.req, sv[1]);
      } else {
        AddForward(p.ch, p.local_fd);
      }
      p.ch = nullptr;
      p.local_fd = -1;
    }
    std::erase_if(pending, [](const PendingOpen& p) { return !p.ch; });
    return changed;
  }

  void AddForward(ssh_channel ch, int fd) {
    SetNonBlocking(fd);
    auto f = std::make_unique<Forward>();
    f->ch = ch;
    f->w.fd = fd;
    fwds.push_back(std::move(f));
  }

  void CloseForward(Forward& f) {
    Unregister(f.w);
    if (f.ch) {
      if (!ssh_channel_is_closed(f.ch)) ssh_channel_close(f.ch);
      ssh_channel_free(f.ch);
      f.ch = nullptr;
    }
    if (f.w.fd >= 0) ::close(f.w.fd);
    f.w.fd = -1;
  }

  // Moves data both ways; true when anything moved.
  bool Pump(Forward& f) {
    bool moved = false;
    char buf[kChunk];
    short rev = f.w.revents;
    f.w.revents = 0;
    // Local side first: flush what is waiting.
    if (!f.to_local.empty()) {
      ssize_t n = ::send(f.w.fd, f.to_local.data(), f.to_local.size(), MSG_NOSIGNAL);
      if (n > 0) {
        f.to_local.erase(0, static_cast<size_t>(n));
        moved = true;
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        f.dead = true;
        return true;
      }
    }
    // Channel to local socket, while the local side keeps up.
    for (int i = 0; i < 8 && f.to_local.empty() && !f.remote_eof; ++i) {
      int n = ssh_channel_read_nonblocking(f.ch, buf, sizeof buf, 0);
      if (n == SSH_ERROR) {
        f.dead = true;
        return true;
      }
      if (n <= 0) {
        if (ssh_channel_is_eof(f.ch) || ssh_channel_is_closed(f.ch)) f.remote_eof = true;
        break;
      }
      moved = true;
      ssize_t w = ::send(f.w.fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
      if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        f.dead = true;
        return true;
      }
      if (w < 0) w = 0;
      if (w < n) f.to_local.append(buf + w, static_cast<size_t>(n - w));
    }
    if (f.remote_eof && f.to_local.empty() && !f.shut_wr) {
      ::shutdown(f.w.fd, SHUT_WR);
      f.shut_wr = true;
    }
    // Local socket to channel, never more than the peer's window takes, so
    // a write never blocks the loop (a target that stops reading holds back
    // only its own connection).
    if (!f.local_eof && (rev & (POLLIN | POLLHUP | POLLERR))) {
      for (int i = 0; i < 8; ++i) {
        uint32_t win = ssh_channel_window_size(f.ch);
        if (win == 0) break;
        ssize_t n = ::recv(f.w.fd, buf, std::min<size_t>(sizeof buf, win), 0);
        if (n > 0) {
          moved = true;
          if (ssh_channel_write(f.ch, buf, static_cast<uint32_t>(n)) != n) {
            f.dead = true;
            return true;
          }
          continue;
        }
        if (n == 0) {
          ssh_channel_send_eof(f.ch);
          f.local_eof = true;
          moved = true;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
          f.dead = true;
          return true;
        }
        break;
      }
    }
    if ((f.local_eof || f.shut_wr) && f.remote_eof && f.to_local.empty()) f.dead = true;  // both sides done
    if (f.shut_wr && (rev & (POLLHUP | POLLERR))) f.dead = true;
    if (!f.dead) {
      bool want_in = !f.local_eof && ssh_channel_window_size(f.ch) > 0;
      Register(f.w, static_cast<short>((want_in ? POLLIN : 0) | (f.to_local.empty() ? 0 : POLLOUT)));
    }
    return moved;
  }

  void Finish(DialReq& r, Result<int> res) {
    std::lock_guard lock(r.slot->mu);
    if (r.slot->abandoned) {
      if (res) ::close(*res);
      return;
    }
    r.slot->result = std::move(res);
    r.slot->cv.notify_all();
  }

  void HandleRequests() {
    char drain[64];
    while (::read(wake[0], drain, sizeof drain) > 0) {
    }
    std::deque<DialReq> todo;
    std::vector<std::unique_ptr<Listener>> added;
    {
      std::lock_guard lock(mu);
      todo.swap(reqs);
      added.swap(new_listeners);
    }
    for (auto& l : added) {
      Register(l->w, POLLIN);
      listeners.push_back(std::move(l));
    }
    for (auto& r : todo) {
      std::string host = r.host;
      int port = r.port;
      StartOpen(host, port, -1, std::move(r));
    }
  }

  void Accept(Listener& l) {
    short rev = l.w.revents;
    l.w.revents = 0;
    if (!(rev & POLLIN)) return;
    for (;;) {
      int fd = ::accept4(l.w.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) return;
      StartOpen(l.host, l.port, fd, std::nullopt);
    }
  }

  void Loop() {
    auto next_keepalive = Clock::now() + keepalive;
    Register(wake_w, POLLIN);
    bool busy = true;
    for (;;) {
      {
        std::lock_guard lock(mu);
        if (stop) break;
      }
      int timeout = 0;
      if (!busy) {
        auto until = std::chrono::duration_cast<std::chrono::milliseconds>(next_keepalive - Clock::now()).count();
        timeout = static_cast<int>(std::clamp<int64_t>(until, 0, 100));
      }
      // Acknowledge what arrives at once: an SSH server that holds small
      // packets until the last one is acknowledged (Nagle) would otherwise
      // wait out our delayed acknowledgement, ~40 ms for every reply.
      QuickAck();
      int rc = ssh_event_dopoll(ev, timeout);
      busy = false;
      if (rc == SSH_ERROR || !ssh_is_connected(s)) {
        SetReason("ssh: connection closed by the server");
        break;
      }
      if (wake_w.revents) {
        wake_w.revents = 0;
        HandleRequests();
        busy = true;
      }
      for (auto& l : listeners) Accept(*l);
      if (!pending.empty()) busy |= PollOpens();
      for (auto& f : fwds) busy |= Pump(*f);
      for (auto& f : fwds)
        if (f->dead) CloseForward(*f);
      std::erase_if(fwds, [](const auto& f) { return f->w.fd < 0; });
      // Packets read while serving one channel may have finished an open or
      // brought another channel's data: the socket will not wake us for them.
      if (!pending.empty()) busy |= PollOpens();
      if (!busy) busy = AnyBuffered();
      if (Clock::now() >= next_keepalive) {
        // A refused keep-alive still proves the link is up; only a failure
        // to send or an ended session counts.
        int k = ssh_send_keepalive(s);
        if ((k != SSH_OK && (ssh_get_status(s) & (SSH_CLOSED | SSH_CLOSED_ERROR))) || !ssh_is_connected(s)) {
          SetReason("ssh: keep-alive failed: " + std::string(ssh_get_error(s)));
          break;
        }
        next_keepalive = Clock::now() + keepalive;
      }
    }
    Shutdown();
  }

  // A channel with data or an end libssh has read but we have not handed on
  // (and whose local side can take it).
  bool AnyBuffered() {
    for (auto& f : fwds) {
      if (f->remote_eof || !f->to_local.empty()) continue;
      if (ssh_channel_poll(f->ch, 0) != 0 || ssh_channel_is_eof(f->ch)) return true;
    }
    return false;
  }

  void QuickAck() {
    const socket_t fd = ssh_get_fd(s);
    int one = 1;
    if (fd >= 0) ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
  }

  void SetReason(std::string r) {
    std::lock_guard lock(mu);
    if (reason.empty() && !stop) reason = std::move(r);
  }

  // Runs on the loop thread: ends everything and frees the session.
  void Shutdown() {
    for (auto& p : pending) FailOpen(p, "tunnel closed");
    pending.clear();
    for (auto& f : fwds) CloseForward(*f);
    fwds.clear();
    for (auto& l : listeners) {
      Unregister(l->w);
      ::close(l->w.fd);
      ::unlink(l->path.c_str());
    }
    listeners.clear();
    Unregister(wake_w);
    std::deque<DialReq> todo;
    std::vector<std::unique_ptr<Listener>> added;
    {
      std::lock_guard lock(mu);
      closed = true;
      todo.swap(reqs);
      added.swap(new_listeners);
    }
    for (auto& r : todo) Finish(r, std::unexpected(Error(ErrorCode::kUnavailable, "ssh: tunnel is closed")));
    for (auto& l : added) {
      ::close(l->w.fd);
      ::unlink(l->path.c_str());
    }
    if (ev) {
      ssh_event_remove_session(ev, s);
      ssh_event_free(ev);
      ev = nullptr;
    }
    ssh_disconnect(s);
    ssh_free(s);
    s = nullptr;
    if (!dir.empty()) ::rmdir(dir.c_str());
  }
};

Result<ClientPtr> Dial(const Config& cfg, const ContextPtr& ctx, const DialOptions& opts) {
  LibraryInit();
  std::string method = cfg.auth_method.empty() ? "password" : cfg.auth_method;
  KeyPtr key;
  if (method == "password") {
    if (cfg.password.empty()) return Fail(ErrorCode::kInvalidArgument, "SSH password is required");
  } else if (method == "private_key") {
    if (cfg.private_key.empty()) return Fail(ErrorCode::kInvalidArgument, "SSH private key is required");
    auto k = ParsePrivateKey(cfg.private_key, cfg.passphrase, cfg.password);
    if (!k) return std::unexpected(k.error());
    key = std::move(*k);
  } else {
    return Fail(ErrorCode::kInvalidArgument, "unsupported SSH auth method: " + cfg.auth_method);
  }
  if (auto st = ctx->Check(); !st) return std::unexpected(st.error());
  int port = cfg.port == 0 ? 22 : cfg.port;
  std::string address = JoinHostPort(cfg.host, port);
  std::string known = KnownHostsFile(cfg);
  auto deadline = Clock::now() + opts.connect_timeout;
  bool ctx_bounds = false;
  if (auto d = ctx->Deadline(); d && *d < deadline) {
    deadline = *d;
    ctx_bounds = true;
  }

  ssh_session s = ssh_new();
  if (!s) return Fail(ErrorCode::kInternal, "ssh: out of memory");
  auto fail = [&](Error e) -> Result<ClientPtr> {
    ssh_disconnect(s);
    ssh_free(s);
    if (auto ce = ctx->Err()) return std::unexpected(*ce);
    // When the caller's deadline was the bound and a step timed out at it
    // (libssh rounds its time-outs), report the deadline.
    if (ctx_bounds && Clock::now() + std::chrono::milliseconds(50) >= deadline) return std::unexpected(DeadlineError());
    return std::unexpected(std::move(e));
  };
  bool no = false;
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);  // never the user's ssh_config
  ssh_options_set(s, SSH_OPTIONS_HOST, cfg.host.c_str());
  unsigned int uport = static_cast<unsigned>(port);
  ssh_options_set(s, SSH_OPTIONS_PORT, &uport);
  ssh_options_set(s, SSH_OPTIONS_USER, cfg.username.c_str());
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, known.c_str());
  // Forwarded database sessions are request and reply of a few bytes each:
  // small SSH packets go out at once, not after the peer's acknowledgement.
  int nodelay = 1;
  ssh_options_set(s, SSH_OPTIONS_NODELAY, &nodelay);
  ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, known.c_str());
  SetTimeout(s, deadline);

  // A cancel cuts the socket under the blocking handshake.
  struct CancelState {
    std::mutex mu;
    int fd = -1;
  };
  auto cs = std::make_shared<CancelState>();
  auto reg = ctx->OnDone([cs] {
    std::lock_guard lock(cs->mu);
    if (cs->fd >= 0) ::shutdown(cs->fd, SHUT_RDWR);
  });

  if (ssh_connect(s) != SSH_OK) {
    std::string err = ssh_get_error(s);
    if (Clock::now() >= deadline)
      err = "connection timed out after " + std::to_string(opts.connect_timeout.count() / 1000) + "s";
    return fail(Error(ErrorCode::kUnavailable, "ssh: dial tcp " + address + ": " + err));
  }
  {
    std::lock_guard lock(cs->mu);
    cs->fd = ssh_get_fd(s);
    if (ctx->Done()) ::shutdown(cs->fd, SHUT_RDWR);
  }
  if (auto st = CheckHostKey(s, address, known); !st) return fail(st.error());
  SetTimeout(s, deadline);
  if (auto st = Authenticate(s, cfg, key.get()); !st) {
    if (Clock::now() >= deadline)
      return fail(Error(ErrorCode::kUnavailable, "ssh: handshake with " + address + " timed out"));
    return fail(st.error());
  }
  reg.Reset();
  {
    std::lock_guard lock(cs->mu);
    cs->fd = -1;
  }
  if (auto ce = ctx->Err()) return fail(*ce);

  // Later blocking steps (opening channels, writes) are bounded too.
  long secs = static_cast<long>(std::max<int64_t>(1, opts.connect_timeout.count() / 1000));
  long usec = 0;
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &secs);
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT_USEC, &usec);

  ClientPtr c(new Client());
  c->address_ = address;
  c->impl_ = std::make_unique<Client::Impl>();
  Client::Impl& im = *c->impl_;
  im.s = s;
  im.keepalive = opts.keepalive_interval;
  im.open_timeout = opts.connect_timeout;
  if (::pipe2(im.wake, O_CLOEXEC | O_NONBLOCK) != 0) return fail(Error(ErrorCode::kInternal, "pipe failed"));
  im.wake_w.fd = im.wake[0];
  im.ev = ssh_event_new();
  if (!im.ev || ssh_event_add_session(im.ev, s) != SSH_OK) {
    ::close(im.wake[0]);
    ::close(im.wake[1]);
    if (im.ev) ssh_event_free(im.ev);
    c->impl_.reset();
    return fail(Error(ErrorCode::kInternal, "ssh: cannot watch the session"));
  }
  im.th = std::thread([&im] {
    im.loop_id = std::this_thread::get_id();
    im.Loop();
  });
  return c;
}

Client::~Client() {
  Close();
  if (impl_ && !impl_->th.joinable()) {
    for (int& fd : impl_->wake) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }
}

void Client::Close() {
  if (!impl_) return;
  {
    std::lock_guard lock(impl_->mu);
    impl_->stop = true;
  }
  if (impl_->wake[1] >= 0) (void)!::write(impl_->wake[1], "x", 1);
  if (impl_->th.joinable()) {
    if (impl_->th.get_id() == std::this_thread::get_id()) impl_->th.detach();
    else impl_->th.join();
  }
}

bool Client::closed() const {
  if (!impl_) return true;
  std::lock_guard lock(impl_->mu);
  return impl_->closed || impl_->stop;
}

std::optional<Error> Client::TakeOpenError() {
  if (!impl_) return std::nullopt;
  std::lock_guard lock(impl_->mu);
  auto e = std::move(impl_->last_open_error);
  impl_->last_open_error.reset();
  if (!e && (impl_->closed || impl_->stop))
    return Error(ErrorCode::kUnavailable, impl_->reason.empty() ? "ssh: tunnel is closed" : impl_->reason);
  return e;
}

std::string Client::close_reason() const {
  if (!impl_) return {};
  std::lock_guard lock(impl_->mu);
  return impl_->reason;
}

Result<int> Client::Dial(const ContextPtr& ctx, const std::string& host, int port) {
  auto slot = std::make_shared<DialSlot>();
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->closed || impl_->stop) return Fail(ErrorCode::kUnavailable, "ssh: tunnel is closed");
    impl_->reqs.push_back(DialReq{host, port, slot});
  }
  (void)!::write(impl_->wake[1], "x", 1);
  auto reg = ctx->OnDone([slot] {
    std::lock_guard lock(slot->mu);
    slot->cv.notify_all();
  });
  std::unique_lock lock(slot->mu);
  slot->cv.wait(lock, [&] { return slot->result.has_value() || ctx->Done(); });
  if (slot->result) return std::move(*slot->result);
  slot->abandoned = true;
  return std::unexpected(*ctx->Err());
}

Result<std::string> Client::ServeUnix(const std::string& host, int port) {
  std::unique_lock lock(impl_->mu);
  if (impl_->closed || impl_->stop) return Fail(ErrorCode::kUnavailable, "ssh: tunnel is closed");
  if (impl_->dir.empty()) {
    std::string base = "/tmp";
    if (const char* t = std::getenv("TMPDIR"); t && *t && std::strlen(t) < 60) base = t;
    std::string tmpl = base + "/korvane-ssh-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
      return Fail(ErrorCode::kInternal, std::string("ssh tunnel socket directory: ") + std::strerror(errno));
    impl_->dir = buf.data();
    ::chmod(impl_->dir.c_str(), 0700);
  }
  // ".sock" lets clients that tell socket paths from host names by suffix use it.
  std::string path = impl_->dir + "/s" + std::to_string(impl_->next_sock++) + ".sock";
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) return Fail(ErrorCode::kInternal, "ssh tunnel socket path too long");
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Fail(ErrorCode::kInternal, std::string("socket: ") + std::strerror(errno));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) {
    std::string err = std::strerror(errno);
    ::close(fd);
    return Fail(ErrorCode::kInternal, "ssh tunnel socket: " + err);
  }
  ::chmod(path.c_str(), 0600);
  auto l = std::make_unique<Listener>();
  l->w.fd = fd;
  l->host = host;
  l->port = port;
  l->path = path;
  impl_->new_listeners.push_back(std::move(l));
  lock.unlock();
  (void)!::write(impl_->wake[1], "x", 1);
  return path;
}

}  // namespace korvane::tunnel
