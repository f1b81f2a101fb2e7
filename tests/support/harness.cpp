/*
 * Starts the korvane executable as a child process, captures its output in scratch files and sends
 * it HTTP requests over plain sockets. Korvane::Start picks a port, spawns the child, then polls
 * the health endpoint until the child answers, exits or runs out of time. The exit status can be
 * collected from the kernel just once, so the process methods share status_, which marks the child
 * as ended and guards against signalling its pid again. HttpClient opens one connection per
 * request, reads until the server closes it, and carries cookies from one reply to the next
 * request. Failures come back in error strings or as a status of -1 or 0, so the test decides how
 * to report them.
 */
#include "support/harness.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

// POSIX leaves the declaration of environ to the program.
extern char** environ;

namespace korvane::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The casts matter: std::tolower is undefined for a negative char, which a non-ASCII byte may be.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Folds a wait status into one number the way shells do: exit code 3 gives 3, death by SIGKILL (9)
// gives 128 + 9 = 137.
int DecodeStatus(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

// Spawns the binary with stdout/stderr redirected to the two files.
pid_t Spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
            const std::string& out_path, const std::string& err_path, std::string& error) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; e++) {
    std::string_view kv(*e);
    // The test decides the configuration; the caller's own settings stay out.
    if (kv.starts_with("KORVANE_HOST=") || kv.starts_with("KORVANE_PORT=") || kv.starts_with("KORVANE_DATA_DIR="))
      continue;
    std::string key(kv.substr(0, kv.find('=')));
    // A name the test sets itself is dropped from the inherited list, so the child never sees two
    // entries for it.
    if (env.count(key)) continue;
    env_strings.emplace_back(kv);
  }
  // Added after the filter above, so a test can still set KORVANE_PORT and the like through `env`.
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::string bin = BinaryPath();
  std::vector<std::string> argv_strings;
  argv_strings.push_back(bin);
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  // These arrays hold raw pointers into argv_strings and env_strings, so neither vector may change
  // from here until execve.
  std::vector<char*> argv, envp;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  // O_TRUNC empties the files when Start tries again, so text from an earlier attempt cannot be
  // mistaken for the new one's. O_CLOEXEC closes these descriptors at exec, while the dup2 copies
  // on 1 and 2 stay open.
  int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out_fd < 0 || err_fd < 0) {
    error = "cannot create output files in " + out_path;
    return -1;
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    // The test runner may block signals; the server must start with a clean mask.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Relative paths the server meets (a SQLite target named "x.db") land in
    // the scratch directory, not in the checkout.
    const std::string scratch = out_path.substr(0, out_path.rfind('/'));
    if (!scratch.empty() && ::chdir(scratch.c_str()) != 0) ::_exit(126);
    ::execve(bin.c_str(), argv.data(), envp.data());
    // Descriptor 2 is already the stderr file, so this text reaches the test through Stderr(). The
    // child leaves with _exit, which skips the exit handlers and stdio buffers it inherited from
    // the test runner.
    std::string msg = "exec " + bin + ": " + std::strerror(errno) + "\n";
    (void)!::write(2, msg.data(), msg.size());
    ::_exit(127);
  }
  ::close(out_fd);
  ::close(err_fd);
  if (pid < 0) error = std::string("fork: ") + std::strerror(errno);
  return pid;
}

// Polls every 10 ms; a timeout of 0 checks once and returns. nullopt means the child still runs,
// -1 that waitpid failed, for example because the child was already reaped. A status returned here
// cannot be fetched a second time, so the caller has to keep it.
std::optional<int> WaitPid(pid_t pid, std::chrono::milliseconds timeout) {
  auto until = Clock::now() + timeout;
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid) return DecodeStatus(st);
    if (r < 0) return -1;
    if (Clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// send may take only part of the data, so this loops over the rest. MSG_NOSIGNAL turns a closed
// connection into a false result; without it SIGPIPE could end the test runner.
bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// De-chunks a chunked body; false when it is malformed or incomplete.
bool Dechunk(std::string_view in, std::string& out) {
  // Example: "5\r\nhello\r\n0\r\n\r\n" reads size 5, appends "hello", skips its CRLF, then stops
  // at size 0. On a false result, `out` keeps the chunks decoded so far.
  out.clear();
  for (;;) {
    auto eol = in.find("\r\n");
    if (eol == std::string_view::npos) return false;
    std::string size_text(in.substr(0, eol));
    auto semi = size_text.find(';');
    // Cuts off a chunk extension: "5;x=1" becomes "5".
    if (semi != std::string::npos) size_text.resize(semi);
    size_t n = 0;
    try {
      n = std::stoul(size_text, nullptr, 16);
    } catch (...) {
      return false;
    }
    in.remove_prefix(eol + 2);
    // The zero-size chunk ends the body; trailer fields after it are ignored.
    if (n == 0) return true;
    if (in.size() < n + 2) return false;
    out.append(in.substr(0, n));
    in.remove_prefix(n + 2);
  }
}

// True when process `pid` holds the socket listening on 127.0.0.1:port.
// Also true when /proc cannot tell.
bool ListensOn(pid_t pid, int port) {
  // Collects the inode numbers of the sockets the process holds open, then looks up which inode
  // the kernel lists as the listener on the port.
  std::error_code ec;
  fs::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd", ec);
  if (ec) return true;
  std::set<std::string> inodes;
  for (const auto& e : fds) {
    std::error_code lec;
    const std::string target = fs::read_symlink(e.path(), lec).string();
    // A link reads like "socket:[12345]", 14 characters: skipping the 8 of "socket:[" and taking
    // 14 - 9 = 5 leaves "12345".
    if (!lec && target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::ifstream in("/proc/net/tcp");
  if (!in) return true;
  char want[16];
  std::snprintf(want, sizeof want, "0100007F:%04X", port);
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    f >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    // State 0A is a listening socket; established connections with the same local address are
    // passed over.
    if (local == want && state == "0A") return inodes.count(inode) > 0;
  }
  return false;
}

}  // namespace

// Binding to port 0 makes the kernel choose a free port, which getsockname then reads back.
// Returns 0 when the bind fails.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

std::string BinaryPath() {
  // A variable that is set but empty counts as unset.
  if (const char* b = std::getenv("KORVANE_BIN"); b && *b) return b;
#ifdef KORVANE_BIN_PATH
  return KORVANE_BIN_PATH;
#else
  return "build/korvane";
#endif
}

std::string MakeTempDir(std::string_view prefix) {
  // mkdtemp overwrites the six X characters in place, so it needs this writable string. An empty
  // result means the directory could not be made.
  std::string t = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  char* p = ::mkdtemp(t.data());
  return p ? std::string(p) : std::string();
}

void RemoveTree(const std::string& path) {
  if (path.empty()) return;
  // With an error_code, remove_all does not throw filesystem errors, which matters because
  // ~Korvane calls this.
  std::error_code ec;
  fs::remove_all(path, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// ---- Korvane ----

std::unique_ptr<Korvane> Korvane::Start(StartOptions opts) {
  // The constructor is private, so std::make_unique could not call it. Start hands back an object
  // even on failure; callers check ok().
  std::unique_ptr<Korvane> k(new Korvane());
  k->scratch_ = MakeTempDir("korvane-e2e-run");
  if (opts.data_dir.empty()) {
    k->data_dir_ = k->scratch_ + "/data";
    k->own_data_dir_ = true;
  } else {
    k->data_dir_ = opts.data_dir;
  }
  // A port from FreePort is free only until someone binds it: a server of a
  // test running in parallel may take it first. Then ours fails to bind, or
  // the health check reaches the other one; start again on another port.
  const bool own_port = !opts.args && opts.port == 0;
  for (int attempt = 1;; ++attempt) {
    std::vector<std::string> args;
    if (opts.args) {
      args = *opts.args;
    } else {
      k->port_ = opts.port ? opts.port : FreePort();
      args = {"-host", "127.0.0.1", "-port", std::to_string(k->port_), "-data-dir", k->data_dir_};
    }
    // Clears what the previous attempt left: an old status_ would make Running() report the new
    // process as ended, and an old error_ would make ok() false.
    k->error_.clear();
    k->status_.reset();
    k->pid_ = Spawn(args, opts.env, k->scratch_ + "/stdout", k->scratch_ + "/stderr", k->error_);
    if (k->pid_ < 0) return k;
    if (!opts.wait_healthy) return k;

    bool port_taken = false;
    auto until = Clock::now() + opts.start_timeout;
    HttpClient http(k->port_);
    // A short limit keeps one unanswered request from using up the whole start_timeout.
    http.timeout = std::chrono::milliseconds(1000);
    while (Clock::now() < until) {
      if (!k->Running()) {
        port_taken = (k->Stdout() + k->Stderr()).find("address already in use") != std::string::npos;
        k->error_ = "korvane exited with status " + std::to_string(k->status_.value_or(-1)) +
                    " before it was healthy; stdout:\n" + k->Stdout() + "stderr:\n" + k->Stderr();
        break;
      }
      Response r = http.Get("/api/v1/health");
      if (r.status == 200) {
        if (!own_port || ListensOn(k->pid_, k->port_)) return k;
        port_taken = true;
        k->error_ =
            "port " + std::to_string(k->port_) + " answered, but not from korvane pid " + std::to_string(k->pid_);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Still empty only when the loop ran out of time; both breaks above set a message.
    if (k->error_.empty()) {
      k->error_ = "korvane was not healthy in time; stdout:\n" + k->Stdout() + "stderr:\n" + k->Stderr();
    }
    // Only a lost port is worth another try, and only if the port was chosen here. A time-out or
    // another early exit is returned at once, as is the fifth failure.
    if (!own_port || !port_taken || attempt == 5) return k;
    // When another server answered, our process may still be alive. It has to be killed and reaped
    // before the next Spawn overwrites pid_.
    if (k->Running()) {
      ::kill(k->pid_, SIGKILL);
      k->status_ = WaitPid(k->pid_, std::chrono::seconds(10));
    }
    // The next attempt starts without data from this one; a directory supplied by the caller is
    // left alone.
    if (k->own_data_dir_) RemoveTree(k->data_dir_);
  }
}

Korvane::~Korvane() {
  // Once status_ is set the pid has been reaped and may belong to another process, so it must not
  // be signalled. Waiting after the kill keeps the child from writing into directories while they
  // are removed.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    status_ = WaitPid(pid_, std::chrono::seconds(10));
  }
  if (own_data_dir_) RemoveTree(data_dir_);
  RemoveTree(scratch_);
}

bool Korvane::Running() {
  if (pid_ <= 0 || status_) return false;
  auto s = WaitPid(pid_, std::chrono::milliseconds(0));
  // Stored because this poll reaped the process; a later waitpid would fail and the real status
  // would be lost.
  if (s) status_ = s;
  return !status_;
}

void Korvane::Signal(int sig) {
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

// Can be called repeatedly: after the end it returns the stored status. A process that was never
// spawned gives -1.
std::optional<int> Korvane::Wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  if (pid_ <= 0) return -1;
  auto s = WaitPid(pid_, timeout);
  if (s) status_ = s;
  return s;
}

// If the process has already ended, no signal is sent and its recorded status is returned. After a
// time-out the result is -1, while status_ keeps the status collected after the kill.
int Korvane::Stop(int sig, std::chrono::milliseconds timeout) {
  Signal(sig);
  auto s = Wait(timeout);
  if (!s) {
    ::kill(pid_, SIGKILL);
    status_ = WaitPid(pid_, std::chrono::seconds(10));
    return -1;
  }
  return *s;
}

std::string Korvane::Stdout() const { return ReadFile(scratch_ + "/stdout"); }
std::string Korvane::Stderr() const { return ReadFile(scratch_ + "/stderr"); }

std::vector<std::string> Korvane::LogLines(std::string_view needle) const {
  std::vector<std::string> out;
  std::istringstream in(Stdout());
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(needle) != std::string::npos) out.push_back(line);
  }
  return out;
}

// The output is checked before the clock, so even a zero timeout looks once. Each round reads the
// whole file again.
bool Korvane::WaitForLog(std::string_view needle, std::chrono::milliseconds timeout) const {
  auto until = Clock::now() + timeout;
  do {
    if (Stdout().find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (Clock::now() < until);
  return false;
}

RunResult RunToEnd(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                   std::chrono::milliseconds timeout) {
  RunResult res;
  std::string scratch = MakeTempDir("korvane-e2e-cmd");
  std::string error;
  pid_t pid = Spawn(args, env, scratch + "/stdout", scratch + "/stderr", error);
  if (pid > 0) {
    auto s = WaitPid(pid, timeout);
    if (!s) {
      ::kill(pid, SIGKILL);
      WaitPid(pid, std::chrono::seconds(10));
    }
    // `s` is still empty after a time-out, so the result is -1 and not the 137 of the kill.
    res.status = s.value_or(-1);
  } else {
    res.err = error;
  }
  res.out = ReadFile(scratch + "/stdout");
  res.err += ReadFile(scratch + "/stderr");
  RemoveTree(scratch);
  return res;
}

// ---- Response ----

std::string Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return v;
  }
  return "";
}

bool Response::HasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return true;
  }
  return false;
}

// The false argument turns off parse exceptions.
nlohmann::json Response::Json() const { return nlohmann::json::parse(body, nullptr, false); }

// ---- HttpClient ----

void HttpClient::SetDefaultHeader(std::string name, std::string value) {
  for (auto& [k, v] : default_headers_) {
    // Replacing the value in place keeps a default header from being sent twice.
    if (EqualFold(k, name)) {
      v = std::move(value);
      return;
    }
  }
  default_headers_.emplace_back(std::move(name), std::move(value));
}

void HttpClient::SetCookie(const std::string& name, const std::string& value) {
  if (value.empty()) {
    cookies_.erase(name);
  } else {
    cookies_[name] = value;
  }
}

Response HttpClient::PostJSON(std::string_view target, const nlohmann::json& body,
                              const std::vector<std::pair<std::string, std::string>>& headers) {
  auto h = headers;
  h.emplace_back("Content-Type", "application/json");
  return Request("POST", target, body.dump(), h);
}

Response HttpClient::PutJSON(std::string_view target, const nlohmann::json& body,
                             const std::vector<std::pair<std::string, std::string>>& headers) {
  auto h = headers;
  h.emplace_back("Content-Type", "application/json");
  return Request("PUT", target, body.dump(), h);
}

Response HttpClient::Request(std::string_view method, std::string_view target, std::string_view body,
                             const std::vector<std::pair<std::string, std::string>>& headers) {
  // status stays 0 until a status line is parsed. A body that arrives cut short sets error but
  // keeps the real status and headers.
  Response res;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    res.error = "socket failed";
    return res;
  }
  timeval tv{};
  // Splits milliseconds: 1500 becomes 1 s and 500000 µs. The limit applies to each socket call, so
  // a slow reply can take longer in total.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  ::inet_pton(AF_INET, host_.c_str(), &addr.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    res.error = std::string("connect: ") + std::strerror(errno);
    ::close(fd);
    return res;
  }

  std::string req;
  req.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  req += "Host: " + host_ + ":" + std::to_string(port_) + "\r\n";
  // Makes the server close the connection after its reply, which is what ends the receive loop
  // below.
  req += "Connection: close\r\n";
  auto has = [&](std::string_view name) {
    for (const auto& [k, v] : headers) {
      if (EqualFold(k, name)) return true;
    }
    return false;
  };
  for (const auto& [k, v] : default_headers_) {
    // A header passed for this request replaces the default of the same name.
    if (!has(k)) req += k + ": " + v + "\r\n";
  }
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  // An explicit Cookie header replaces the stored cookies. Otherwise a=1 and b=2 are sent as "a=1;
  // b=2".
  if (!cookies_.empty() && !has("Cookie")) {
    std::string c;
    for (const auto& [k, v] : cookies_) c += (c.empty() ? "" : "; ") + k + "=" + v;
    req += "Cookie: " + c + "\r\n";
  }
  // An empty POST still sends "Content-Length: 0", while an empty GET sends no length at all.
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  req += "\r\n";
  req.append(body);
  if (!SendAll(fd, req)) {
    res.error = "send failed";
    ::close(fd);
    return res;
  }

  std::string raw;
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // This includes the receive time-out. What arrived before it is still parsed below.
    if (n < 0) {
      res.error = std::string("recv: ") + std::strerror(errno);
      break;
    }
    if (n == 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);

  auto head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) {
    if (res.error.empty()) res.error = "incomplete reply head";
    return res;
  }
  std::string_view head(raw.data(), head_end);
  auto line_end = head.find("\r\n");
  std::string_view status_line = head.substr(0, line_end);
  auto sp = status_line.find(' ');
  // Three characters must follow the space: in "HTTP/1.1 200" the space is at 8 and the length is
  // 12, just enough.
  if (sp == std::string_view::npos || status_line.size() < sp + 4) {
    res.error = "bad status line";
    return res;
  }
  res.status = std::atoi(std::string(status_line.substr(sp + 1, 3)).c_str());
  size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    auto e = head.find("\r\n", pos);
    if (e == std::string_view::npos) e = head.size();
    std::string_view line = head.substr(pos, e - pos);
    // After the last line `e` is head.size(), so this moves past the end and stops the loop.
    pos = e + 2;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(line.substr(0, colon));
    std::string value(line.substr(colon + 1));
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    res.headers.emplace_back(name, value);
    if (EqualFold(name, "Set-Cookie")) {
      std::string pair = value.substr(0, value.find(';'));
      auto eq = pair.find('=');
      if (eq != std::string::npos) {
        std::string cname = pair.substr(0, eq), cval = pair.substr(eq + 1);
        bool expired = value.find("Max-Age=0") != std::string::npos || value.find("Max-Age=-") != std::string::npos;
        // An empty value makes SetCookie drop the cookie, so a logout reply with Max-Age=0 clears
        // the session here too.
        SetCookie(cname, expired ? "" : cval);
      }
    }
  }
  std::string_view rest(raw.data() + head_end + 4, raw.size() - head_end - 4);
  // Chunked coding takes precedence over Content-Length. With neither, the body is everything up
  // to the close.
  if (EqualFold(res.Header("Transfer-Encoding"), "chunked")) {
    if (!Dechunk(rest, res.body)) res.error = "incomplete chunked body";
  } else if (std::string cl = res.Header("Content-Length"); !cl.empty()) {
    size_t n = std::stoul(cl);
    res.body.assign(rest.substr(0, n));
    if (rest.size() < n) res.error = "incomplete body";
  } else {
    res.body.assign(rest);
  }
  return res;
}

// Both calls use the same client, so the cookies they set stay in `http`. The init reply is
// ignored; wrong credentials show up in the login reply.
Response LoginAsAdmin(HttpClient& http, const std::string& username, const std::string& password) {
  const nlohmann::json creds = {{"username", username}, {"password", password}};
  // A second init is refused; that is fine when the account is this one.
  (void)http.PostJSON("/api/v1/auth/init", creds);
  return http.PostJSON("/api/v1/auth/login", creds);
}

}  // namespace korvane::e2e
