#pragma once

// Header-only helpers shared by the unit tests that talk to real peers:
// peer variables, a scratch $HOME holding the sshd peer's known_hosts, and a
// listener that accepts TCP but never speaks.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace korvane::peer_env {

/// The variable's value, or nullptr when unset or empty.
inline const char* Env(const char* n) {
  const char* v = std::getenv(n);
  return v && *v ? v : nullptr;
}

/// The variable's value, "" when unset.
inline std::string EnvText(const char* n) {
  const char* v = Env(n);
  return v ? v : "";
}

/// True when a missing peer fails its tests instead of skipping them (CI:
/// scripts/test.sh sets KORVANE_TEST_REQUIRE_PEERS).
inline bool PeersRequired() { return Env("KORVANE_TEST_REQUIRE_PEERS") != nullptr; }

/// Whole content of a file ("" when it cannot be read).
inline std::string ReadFile(const std::string& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

/// A fresh temp_dir/<prefix>-<pid> whose .ssh/known_hosts is the sshd peer's,
/// made $HOME until Restore (the tunnel checks host keys there).
class ScratchHome {
 public:
  void Enter(const std::string& prefix) {
    path_ = std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_ / ".ssh");
    const char* kh = Env("KORVANE_TEST_SSH_KNOWN_HOSTS");
    std::ofstream(path_ / ".ssh" / "known_hosts") << ReadFile(kh ? kh : "");
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    ::setenv("HOME", path_.c_str(), 1);
  }
  void Restore() {
    if (!old_home_.empty()) ::setenv("HOME", old_home_.c_str(), 1);
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::string old_home_;
};

/// A loopback listener that accepts TCP connections but never sends a byte.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 8) == 0;
    socklen_t len = sizeof a;
    if (ok_ && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) port_ = ntohs(a.sin_port);
  }
  ~SilentListener() { Close(); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  bool ok() const { return ok_; }
  unsigned short port() const { return port_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
  unsigned short port_ = 0;
};

}  // namespace korvane::peer_env
