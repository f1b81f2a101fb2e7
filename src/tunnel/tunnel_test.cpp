/*
 * Checks SSH dialling, host-key verification, forwarding and shutdown against a real sshd whose
 * address, credentials and key files come from environment variables. The settings test needs no
 * server; the fixture's tests skip when the sshd address is not set, or fail if peers are declared
 * mandatory. The fixture turns the environment into Config values and moves HOME to a scratch
 * directory, because Dial() falls back to $HOME/.ssh/known_hosts. Forwarding is judged by the
 * greeting a MariaDB server sends first, so a test only has to read. Relay stands between client
 * and sshd in the last test, so that the link can be cut from outside.
 */
#include "tunnel/tunnel.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "base/strings.hpp"
#include "base/testing/peer_env.hpp"

namespace korvane::tunnel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using peer_env::Env;
using peer_env::ReadFile;

// Replaces any earlier content, which lets one test rewrite known_hosts step by step. The
// temporary stream is closed at the end of its statement, so the text is in the file before the
// next Dial() reads it.
void WriteFile(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << s;
}

// Reads until `n` bytes or EOF/time-out.
std::string ReadSome(int fd, size_t n, std::chrono::milliseconds limit = 5s) {
  std::string out;
  auto end = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  // Waiting in slices of 100 ms lets the deadline be rechecked on a silent socket; the call can
  // overrun its limit by about one slice.
  while (out.size() < n && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    // Never asks for more than is still missing, so bytes beyond n stay in the socket for a later
    // read.
    ssize_t r = ::read(fd, buf, std::min(sizeof buf, n - out.size()));
    // End of stream and a read error both end the loop; the caller gets whatever arrived before.
    if (r <= 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

// The key parser and the settings checks need no server.
TEST(TunnelSettings, RefusedBeforeAnyNetworkTraffic) {
  struct Case {
    Config cfg;
    std::string error;
  } cases[] = {
      {{.enabled = true, .host = "192.0.2.1", .username = "u"}, "SSH password is required"},
      {{.enabled = true, .host = "192.0.2.1", .username = "u", .auth_method = "password"}, "SSH password is required"},
      {{.enabled = true, .host = "192.0.2.1", .username = "u", .password = "p", .auth_method = "private_key"},
       "SSH private key is required"},
      {{.enabled = true, .host = "192.0.2.1", .username = "u", .password = "p", .auth_method = "agent"},
       "unsupported SSH auth method: agent"},
      {{.enabled = true, .host = "192.0.2.1", .username = "u", .private_key = "garbage", .auth_method = "private_key"},
       "ssh: no key found"},
  };
  for (const auto& c : cases) {
    auto start = std::chrono::steady_clock::now();
    auto r = Dial(c.cfg);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  }
  // An IPv6 literal has colons of its own, so it is bracketed to keep the port separable; names
  // are joined as they are.
  EXPECT_EQ(JoinHostPort("::1", 22), "[::1]:22");
  EXPECT_EQ(JoinHostPort("db.local", 3306), "db.local:3306");
  EXPECT_TRUE((Config{.enabled = true, .host = "h", .username = "u"}).EnabledAndValid());
  EXPECT_FALSE((Config{.enabled = true, .host = "h"}).EnabledAndValid());
  EXPECT_FALSE((Config{.enabled = false, .host = "h", .username = "u"}).EnabledAndValid());
}

// Holds the sshd's address and a private HOME for each test, and builds the Config values that the
// tests then alter one field at a time.
class TunnelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* addr = Env("KORVANE_TEST_SSH");
    if (!addr) {
      // With peers declared mandatory, a missing sshd is a failure, so a run meant to cover the
      // tunnel cannot pass by skipping everything.
      if (Env("KORVANE_TEST_REQUIRE_PEERS")) FAIL() << "sshd peer missing";
      GTEST_SKIP() << "KORVANE_TEST_SSH not set";
    }
    std::string a = addr;
    host_ = a.substr(0, a.rfind(':'));
    port_ = std::stoi(a.substr(a.rfind(':') + 1));
    scratch_home_.Enter("tunnel-home");
    home_ = scratch_home_.path();
  }
  // GoogleTest calls this even after SetUp() skipped or failed, so Restore() also runs when
  // Enter() was never reached.
  void TearDown() override { scratch_home_.Restore(); }
  // Leaves auth_method empty, which counts as "password", and known_hosts_path empty, which
  // selects the file under the scratch HOME.
  Config Password() const {
    return Config{.enabled = true,
                  .host = host_,
                  .port = port_,
                  .username = Env("KORVANE_TEST_SSH_USER"),
                  .password = Env("KORVANE_TEST_SSH_PASSWORD")};
  }
  // The argument names an environment variable holding a path. The file is read here because
  // Config::private_key takes the key's text, not its location.
  Config Key(const char* var) const {
    return Config{.enabled = true,
                  .host = host_,
                  .port = port_,
                  .username = Env("KORVANE_TEST_SSH_USER"),
                  .private_key = ReadFile(Env(var)),
                  .auth_method = "private_key"};
  }
  // ssh-keygen -l prints the key length, the fingerprint, the comment and the type, as in "256
  // SHA256:... name (ED25519)"; the second word is the form that Dial() puts in its errors.
  std::string HostFingerprint() const {
    std::string cmd = std::string("ssh-keygen -lf ") + Env("KORVANE_TEST_SSH_HOST_KEY");
    FILE* p = popen(cmd.c_str(), "r");
    char buf[512] = {0};
    (void)!fgets(buf, sizeof buf, p);
    pclose(p);
    std::istringstream ss(buf);
    std::string bits, fp;
    ss >> bits >> fp;
    return fp;
  }
  std::string host_;
  int port_ = 0;
  peer_env::ScratchHome scratch_home_;
  fs::path home_;
};

TEST_F(TunnelTest, AuthenticatesByPasswordAndKeys) {
  struct Case {
    const char* name;
    Config cfg;
  } cases[] = {
      {"password", Password()},
      {"ed25519 key", Key("KORVANE_TEST_SSH_KEY")},
      {"rsa pem key", Key("KORVANE_TEST_SSH_RSA_KEY")},
  };
  Config enc = Key("KORVANE_TEST_SSH_KEY_ENCRYPTED");
  enc.passphrase = Env("KORVANE_TEST_SSH_KEY_PASSPHRASE");
  // The passphrase stays empty here, so success shows that the password is tried on an encrypted
  // key.
  Config enc_pw = Key("KORVANE_TEST_SSH_KEY_ENCRYPTED");
  enc_pw.password = Env("KORVANE_TEST_SSH_KEY_PASSPHRASE");  // the password opens the key
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Dial(c.cfg);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_FALSE((*r)->closed());
    EXPECT_EQ((*r)->address(), host_ + ":" + std::to_string(port_));
  }
  for (Config* c : {&enc, &enc_pw}) {
    auto r = Dial(*c);
    ASSERT_TRUE(r) << r.error().message();
  }
}

TEST_F(TunnelTest, AnswersKeyboardInteractiveWithThePassword) {
  const char* kbd = Env("KORVANE_TEST_SSH_KBDINT");
  if (!kbd) GTEST_SKIP() << "no keyboard-interactive sshd";
  std::string k = kbd;
  Config c = Password();
  // Only the port is taken from the variable; the host remains the fixture's, so both daemons must
  // be reachable under the same address.
  c.port = std::stoi(k.substr(k.rfind(':') + 1));
  auto r = Dial(c);
  ASSERT_TRUE(r) << r.error().message();
  c.password = "wrong";
  auto bad = Dial(c);
  ASSERT_FALSE(bad);
  // The list of attempted methods proves that the password went through keyboard-interactive and
  // not through the plain password method.
  EXPECT_NE(bad.error().message().find("attempted methods [none keyboard-interactive]"), std::string::npos)
      << bad.error().message();
}

TEST_F(TunnelTest, DialsAnIPv6LiteralInBrackets) {
  // Without a known_hosts entry for the IPv6 loopback the host-key check would refuse the
  // connection, and the test would say nothing about address handling.
  if (ReadFile(Env("KORVANE_TEST_SSH_KNOWN_HOSTS")).find("[::1]:") == std::string::npos) GTEST_SKIP();
  Config c = Password();
  c.host = "::1";
  auto r = Dial(c);
  // The first letter is left out so that both "Connection refused" and "connection refused" match.
  if (!r && r.error().message().find("onnection refused") != std::string::npos)
    GTEST_SKIP() << "sshd has no IPv6 loopback here";
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)->address(), "[::1]:" + std::to_string(port_));
}

TEST_F(TunnelTest, ClosedClientsLeaveNoDescriptorsBehind) {
  // The directory iterator holds a descriptor of its own while counting. It is included in both
  // counts and so cancels out.
  auto count = [] {
    int n = 0;
    for (auto& e : fs::directory_iterator("/proc/self/fd")) (void)e, ++n;
    return n;
  };
  { auto warm = Dial(Password()); }
  // Taken after one complete dial, so descriptors that are opened once and kept for the life of
  // the process belong to the baseline.
  int before = count();
  for (int i = 0; i < 5; ++i) {
    auto c = Dial(Password());
    ASSERT_TRUE(c) << c.error().message();
    // Nothing connects to this socket; it only adds a listener to be released. The client is
    // dropped at the end of each pass without Close(), so the destructor has to do the cleaning
    // up.
    auto path = (*c)->ServeUnix("127.0.0.1", 1);
    ASSERT_TRUE(path);
  }
  EXPECT_EQ(count(), before);
}

TEST_F(TunnelTest, RefusesBadCredentialsAndKeys) {
  Config wrong = Password();
  wrong.password = "nope";
  auto r = Dial(wrong);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("unable to authenticate"), std::string::npos) << r.error().message();

  auto other = Dial(Key("KORVANE_TEST_SSH_KEY_UNAUTHORIZED"));
  ASSERT_FALSE(other);
  EXPECT_NE(other.error().message().find("attempted methods [none publickey]"), std::string::npos)
      << other.error().message();

  // Neither passphrase nor password is set, so nothing can open the key. This must be reported
  // differently from a wrong passphrase, which is tried next.
  Config locked = Key("KORVANE_TEST_SSH_KEY_ENCRYPTED");
  auto no_phrase = Dial(locked);
  ASSERT_FALSE(no_phrase);
  EXPECT_EQ(no_phrase.error().message(), "ssh: this private key is passphrase protected");
  locked.passphrase = "wrong phrase";
  auto bad_phrase = Dial(locked);
  ASSERT_FALSE(bad_phrase);
  EXPECT_EQ(bad_phrase.error().message(), "x509: decryption password incorrect");
}

TEST_F(TunnelTest, HostKeysAreCheckedAgainstKnownHosts) {
  std::string addr = host_ + ":" + std::to_string(port_);
  std::string fp = HostFingerprint();
  ASSERT_EQ(fp.rfind("SHA256:", 0), 0u);
  std::string other_key = ReadFile(std::string(Env("KORVANE_TEST_SSH_KEY_UNAUTHORIZED")) + ".pub");
  // Cuts the trailing comment: "ssh-ed25519 AAAA... user@host" becomes "ssh-ed25519 AAAA...". The
  // .pub file must have a comment, or the cut would remove the key itself.
  other_key = other_key.substr(0, other_key.rfind(' '));
  std::string host_key = ReadFile(Env("KORVANE_TEST_SSH_HOST_KEY"));
  host_key = host_key.substr(0, host_key.rfind(' '));
  // known_hosts writes a host on a port other than 22 as "[host]:port".
  std::string bracket = "[" + host_ + "]:" + std::to_string(port_);
  fs::path kh = home_ / ".ssh" / "known_hosts";

  // The right host with another key is a mismatch, a different error from the unknown host below.
  WriteFile(kh, bracket + " " + other_key + "\n");
  auto mismatch = Dial(Password());
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message(),
            "SSH host key mismatch for " + addr + " (fingerprint " + fp + "): knownhosts: key mismatch");

  // Here the key is right but is listed under another name, so the host must still count as
  // unknown. The error has to carry address and fingerprint for the user to compare.
  WriteFile(kh, "[other.example]:22 " + host_key + "\n");
  auto unknown = Dial(Password());
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().message().find(addr), std::string::npos);
  EXPECT_NE(unknown.error().message().find(fp), std::string::npos);

  // The first line alone would accept the host; the @revoked line matches every host and must win
  // over it.
  WriteFile(kh, bracket + " " + host_key + "\n@revoked * " + host_key + "\n");
  auto revoked = Dial(Password());
  ASSERT_FALSE(revoked);
  EXPECT_NE(revoked.error().message().find("revoked"), std::string::npos) << revoked.error().message();

  fs::remove(kh);
  auto missing = Dial(Password());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find(fp), std::string::npos) << missing.error().message();

  // Hashed names are matched; an explicit file overrides $HOME's.
  fs::path hashed = home_ / "hashed_known_hosts";
  // ssh-keygen -H replaces the host names in this file by hashes. The default known_hosts was
  // removed above, so only the explicit path can make the dial succeed.
  WriteFile(hashed, bracket + " " + host_key + "\n");
  ASSERT_EQ(std::system(("ssh-keygen -q -H -f " + hashed.string() + " >/dev/null 2>&1").c_str()), 0);
  // Makes sure that the names really were hashed; with plain names the dial would succeed without
  // testing hashed matching.
  ASSERT_EQ(ReadFile(hashed.string()).rfind("|1|", 0), 0u);
  Config c = Password();
  c.known_hosts_path = hashed.string();
  auto ok = Dial(c);
  ASSERT_TRUE(ok) << ok.error().message();
}

TEST_F(TunnelTest, ConnectIsBounded) {
  // A listener that accepts TCP but never sends an SSH banner.
  peer_env::SilentListener silent;
  ASSERT_TRUE(silent.ok());
  Config c = Password();
  c.port = silent.port();
  auto start = std::chrono::steady_clock::now();
  auto r = Dial(c, Context::Background(), DialOptions{.connect_timeout = 1s});
  ASSERT_FALSE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << r.error().message();
  start = std::chrono::steady_clock::now();
  // connect_timeout keeps its default of 15 s here, so only the context's 300 ms can end the call
  // this early.
  auto cancelled = Dial(c, Context::WithTimeout(Context::Background(), 300ms));
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message(), "context deadline exceeded");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  silent.Close();

  c.port = 1;  // nothing listens
  auto refused = Dial(c);
  ASSERT_FALSE(refused);
  // Only the prefix is compared, since the rest is the system's own wording of the failure.
  EXPECT_EQ(refused.error().message().rfind("ssh: dial tcp " + host_ + ":1: ", 0), 0u) << refused.error().message();
}

TEST_F(TunnelTest, ForwardsConnectionsBySocketPairAndUnixSocket) {
  const char* mysql = Env("KORVANE_TEST_MYSQL");
  if (!mysql) GTEST_SKIP() << "needs the MariaDB peer as a target";
  std::string m = mysql;
  std::string mhost = m.substr(0, m.rfind(':'));
  int mport = std::stoi(m.substr(m.rfind(':') + 1));
  auto c = Dial(Key("KORVANE_TEST_SSH_KEY"));
  ASSERT_TRUE(c) << c.error().message();

  auto fd = (*c)->Dial(Context::Background(), mhost, mport);
  ASSERT_TRUE(fd) << fd.error().message();
  std::string greeting = ReadSome(*fd, 40);
  EXPECT_NE(greeting.find("MariaDB"), std::string::npos);
  ::close(*fd);

  auto path = (*c)->ServeUnix(mhost, mport);
  ASSERT_TRUE(path) << path.error().message();
  struct stat st {};
  // Looks at the directory and not the socket: mode 0700 on the parent is what keeps other users
  // from reaching it.
  ASSERT_EQ(::stat(fs::path(*path).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // All five connections are opened before any is read, so their channels have to live side by
  // side in one session.
  std::vector<int> fds;
  for (int i = 0; i < 5; ++i) {
    int u = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un ua{};
    ua.sun_family = AF_UNIX;
    // The structure is zeroed and the last byte is left alone, so the path stays terminated. A
    // path too long for sun_path would be cut short and the connect would fail.
    std::strncpy(ua.sun_path, path->c_str(), sizeof ua.sun_path - 1);
    ASSERT_EQ(::connect(u, reinterpret_cast<sockaddr*>(&ua), sizeof ua), 0);
    fds.push_back(u);
  }
  for (int u : fds) EXPECT_NE(ReadSome(u, 40).find("MariaDB"), std::string::npos);

  // A refused target ends that one connection only.
  auto bad = (*c)->Dial(Context::Background(), "127.0.0.1", 1);
  ASSERT_FALSE(bad);
  EXPECT_FALSE((*c)->closed());

  (*c)->Close();
  EXPECT_TRUE((*c)->closed());
  EXPECT_FALSE(fs::exists(*path));
  for (int u : fds) {
    // What was still buffered, then the end of the stream.
    ReadSome(u, 1 << 20, 2s);
    char b;
    pollfd p{u, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    // Zero is an orderly end and a negative result a reset; either shows that the connection is
    // gone, while a positive count would mean it still delivers data.
    EXPECT_LE(::read(u, &b, 1), 0);
    ::close(u);
  }
  auto after = (*c)->Dial(Context::Background(), mhost, mport);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message(), "ssh: tunnel is closed");
}

TEST_F(TunnelTest, ASlowTargetDoesNotStallOtherConnections) {
  const char* mysql = Env("KORVANE_TEST_MYSQL");
  if (!mysql) GTEST_SKIP() << "needs the MariaDB peer as a target";
  std::string m = mysql;
  // A listener whose accept queue is full: new connects to it hang.
  int ls = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Linux still queues one connection with a backlog of 0, hence the several fillers started
  // below.
  ASSERT_EQ(::listen(ls, 0), 0);
  socklen_t len = sizeof a;
  ::getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    // Non-blocking, because a connect that finds the queue full would otherwise hang the test
    // itself.
    int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(f);
  }
  std::this_thread::sleep_for(100ms);
  auto c = Dial(Password(), Context::Background(), DialOptions{.connect_timeout = 2s});
  ASSERT_TRUE(c) << c.error().message();
  // Runs on a thread of its own since this dial is expected to hang. If an assertion returns
  // early, the future's destructor waits for the task, and it is destroyed before the client that
  // the lambda refers to.
  auto slow =
      std::async(std::launch::async, [&] { return (*c)->Dial(Context::Background(), "127.0.0.1", ntohs(a.sin_port)); });
  // Gives the slow dial time to be under way, so that the fast one really competes with it.
  std::this_thread::sleep_for(200ms);
  auto start = std::chrono::steady_clock::now();
  auto fast = (*c)->Dial(Context::Background(), m.substr(0, m.rfind(':')), std::stoi(m.substr(m.rfind(':') + 1)));
  ASSERT_TRUE(fast) << fast.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_NE(ReadSome(*fast, 40).find("MariaDB"), std::string::npos);
  ::close(*fast);
  auto s = slow.get();
  if (s) ::close(*s);  // the kernel may have let it through after all
  for (int f : fillers) ::close(f);
  ::close(ls);
}

// A TCP relay to the sshd whose links the test can cut.
class Relay {
 public:
  // Binds to port 0 on loopback and asks the kernel which port it chose. The thread starts last
  // because Run() uses the listening socket at once.
  explicit Relay(int target_port) : target_(target_port) {
    ls_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(ls_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(ls_, 4);
    socklen_t len = sizeof a;
    ::getsockname(ls_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    th_ = std::thread([this] { Run(); });
  }
  ~Relay() {
    // Run() notices the flag after at most one 50 ms poll. The join has to come before the close,
    // as the thread still polls the listener.
    stop_ = true;
    th_.join();
    ::close(ls_);
  }
  int port() const { return port_; }
  // Only sets a flag; the relay thread closes both sockets itself on its next pass, so no
  // descriptor is closed while that thread is using it. The flag is never reset, so a later link
  // would be closed as well.
  void Cut() { cut_ = true; }

 private:
  // Carries one link at a time, between the accepted client and a fresh connection to the target.
  void Run() {
    int in = -1, out = -1;
    while (!stop_) {
      if (cut_ && in >= 0) {
        ::close(in);
        ::close(out);
        in = out = -1;
      }
      // Rebuilt on each pass: index 0 is the listener, and 1 and 2 are the two ends of the link
      // when there is one.
      std::vector<pollfd> p{{ls_, POLLIN, 0}};
      if (in >= 0) p.push_back({in, POLLIN, 0}), p.push_back({out, POLLIN, 0});
      if (::poll(p.data(), p.size(), 50) <= 0) continue;
      if ((p[0].revents & POLLIN) && in < 0) {
        in = ::accept(ls_, nullptr, nullptr);
        out = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(target_));
        ::connect(out, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // The poll results were taken before these sockets existed, so they are first served on
        // the next pass.
        continue;
      }
      char buf[8192];
      for (size_t i = 1; i < p.size(); ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
        int from = p[i].fd, to = from == in ? out : in;
        ssize_t n = ::read(from, buf, sizeof buf);
        // End of stream, a read error or a short write on either side cuts the whole link; the
        // sockets are closed at the top of the next pass.
        if (n <= 0 || ::write(to, buf, static_cast<size_t>(n)) != n) cut_ = true;
      }
    }
    if (in >= 0) ::close(in), ::close(out);
  }
  int target_;
  int ls_ = -1;
  int port_ = 0;
  // Atomic because the test's thread sets them while Run() reads them; Run() also sets cut_
  // itself.
  std::atomic<bool> stop_{false}, cut_{false};
  std::thread th_;
};

TEST_F(TunnelTest, KeepAliveRunsAndTheEndOfTheSessionClosesTheClient) {
  auto c = Dial(Password(), Context::Background(), DialOptions{.keepalive_interval = 200ms});
  ASSERT_TRUE(c) << c.error().message();
  std::this_thread::sleep_for(1s);  // several keep-alives answered (even if refused)
  EXPECT_FALSE((*c)->closed()) << (*c)->close_reason();

  Relay relay(port_);
  std::string host_key = ReadFile(Env("KORVANE_TEST_SSH_HOST_KEY"));
  host_key = host_key.substr(0, host_key.rfind(' '));
  // The relay has its own port, so the sshd's key needs another entry under it. The relay listens
  // on IPv4 loopback while the dial uses the fixture's host, which must therefore lead there.
  std::ofstream(home_ / ".ssh" / "known_hosts", std::ios::app)
      << "[" << host_ << "]:" << relay.port() << " " << host_key << "\n";
  Config via = Password();
  via.port = relay.port();
  auto r = Dial(via, Context::Background(), DialOptions{.keepalive_interval = 300ms});
  ASSERT_TRUE(r) << r.error().message();
  auto path = (*r)->ServeUnix("127.0.0.1", 1);
  ASSERT_TRUE(path);
  relay.Cut();
  // Allows up to 50 waits of 100 ms, 5 s in all, and stops as soon as the loss is noticed.
  for (int i = 0; i < 50 && !(*r)->closed(); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE((*r)->closed());
  // A reason is recorded only when the client closes by itself, which tells this case from a call
  // to Close(). The socket's directory must be gone all the same.
  EXPECT_FALSE((*r)->close_reason().empty());
  EXPECT_FALSE(fs::exists(*path));
  auto after = (*r)->Dial(Context::Background(), "127.0.0.1", 1);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message(), "ssh: tunnel is closed");
}

}  // namespace
}  // namespace korvane::tunnel
