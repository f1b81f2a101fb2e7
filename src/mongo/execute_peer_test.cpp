// Statement runs against the MongoDB peer through a relay that can stop
// passing the server's replies: a deadline must end a call that waits for one.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/peer_env.hpp"
#include "mongo/execute.hpp"

namespace korvane::mongo {
namespace {

// Relays loopback connections to the peer; while stalled it reads nothing
// from the server, so the client waits for replies that never come.
class StallingRelay {
 public:
  StallingRelay(std::string host, int port) : host_(std::move(host)), port_(port) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_fd_, 16);
    // The bind above leaves the port at zero, so the kernel picks a free one. Reading the address
    // back is how port() learns which.
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    local_port_ = ntohs(a.sin_port);
    // Started last, because AcceptLoop uses listen_fd_ at once and needs the other members to be
    // built already.
    accept_thread_ = std::thread([this] { AcceptLoop(); });
  }
  ~StallingRelay() {
    // Set before the shutdown, which wakes the blocked accept so that AcceptLoop returns. That
    // thread has to be joined before pipes_ is walked, since it is the one that adds to it.
    stop_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    accept_thread_.join();
    // A pipe sees stop_ after one poll wait at the latest, about 50 ms, so these joins end soon
    // even on idle connections.
    for (auto& t : pipes_) t.join();
  }
  int port() const { return local_port_; }
  void Stall(bool on) { stalled_ = on; }

 private:
  void AcceptLoop() {
    while (!stop_) {
      const int c = ::accept(listen_fd_, nullptr, nullptr);
      if (c < 0) return;
      const int s = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port_));
      ::inet_pton(AF_INET, host_.c_str(), &a.sin_addr);
      // When the peer can't be reached, the client's connection is closed as well, so it sees an
      // end instead of silence, and the loop goes on accepting.
      if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(c);
        ::close(s);
        continue;
      }
      std::lock_guard lock(mu_);
      pipes_.emplace_back([this, c, s] { Pipe(c, s); });
    }
  }
  // Owns both sockets and closes them on the way out, whichever side ended first.
  void Pipe(int c, int s) {
    char buf[16384];
    while (!stop_) {
      // With an empty event mask poll still reports a hang-up or error on the server side but no
      // readable data, so replies stay queued in the socket. Client requests keep flowing. The
      // mask is rebuilt on each pass, so a call to Stall takes effect within one wait.
      pollfd fds[2] = {{c, POLLIN, 0}, {s, static_cast<short>(stalled_ ? 0 : POLLIN), 0}};
      if (::poll(fds, 2, 50) < 0) break;
      bool done = false;
      for (int i = 0; i < 2 && !done; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        // The other end is fds[1 - i]. A closed socket, a read error or a short write ends the
        // whole pipe.
        if (n <= 0 || ::write(fds[1 - i].fd, buf, static_cast<size_t>(n)) != n) done = true;
      }
      if (done) break;
    }
    ::close(c);
    ::close(s);
  }

  std::string host_;
  int port_;
  int listen_fd_ = -1;
  int local_port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> stalled_{false};
  std::thread accept_thread_;
  std::mutex mu_;
  std::vector<std::thread> pipes_;
};

TEST(ExecutePeerTest, DeadlineEndsACallWaitingForTheServer) {
  const char* addr = peer_env::Env("KORVANE_TEST_MONGO");
  if (!addr) {
    // A missing peer normally skips the test; the second variable turns that into a failure, for
    // runs where a peer has to be there.
    if (peer_env::Env("KORVANE_TEST_REQUIRE_PEERS")) FAIL() << "KORVANE_TEST_MONGO is not set";
    GTEST_SKIP() << "KORVANE_TEST_MONGO is not set";
  }
  const std::string a(addr);
  StallingRelay relay(a.substr(0, a.rfind(':')), std::stoi(a.substr(a.rfind(':') + 1)));
  mongoutil::Config cfg;
  cfg.host = "127.0.0.1";
  cfg.port = relay.port();
  cfg.username = peer_env::Env("KORVANE_TEST_MONGO_USER");
  cfg.password = peer_env::Env("KORVANE_TEST_MONGO_PASSWORD");
  auto opened = mongoutil::Open(cfg);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  mongoutil::Client& client = *opened->client;

  auto st = ParseStatement("db.deadline.insertOne({a: 1})");
  ASSERT_TRUE(st.has_value());
  // Proves that the path through the relay works before the stall, so the later failure can be put
  // down to the missing reply.
  auto ok = ExecuteStatement(client, Context::WithTimeout(Context::Background(), std::chrono::seconds(10)), "kv_dl",
                             *st, i18n::Lang::kEnUS);
  ASSERT_TRUE(ok.has_value()) << ok.error().message();

  relay.Stall(true);
  auto find = ParseStatement("db.deadline.find()");
  const auto t0 = std::chrono::steady_clock::now();
  auto stalled = ExecuteStatement(client, Context::WithTimeout(Context::Background(), std::chrono::milliseconds(300)),
                                  "kv_dl", *find, i18n::Lang::kEnUS);
  const auto waited = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(stalled.error().message(), "context deadline exceeded");
  // Ended by the deadline, not by the driver's own socket time-out (minutes).
  EXPECT_LT(waited, std::chrono::seconds(5));

  // The client serves the next request once the server answers again.
  relay.Stall(false);
  // Also cleans up, by dropping the collection that the insert filled.
  auto again = ExecuteStatement(client, Context::WithTimeout(Context::Background(), std::chrono::seconds(10)), "kv_dl",
                                *ParseStatement("db.deadline.drop()"), i18n::Lang::kEnUS);
  EXPECT_TRUE(again.has_value()) << again.error().message();
  opened->close();
}

// A server that goes away mid-session: the next call fails, it never hangs.
TEST(ExecutePeerTest, ServerGoneFailsInTime) {
  const char* addr = peer_env::Env("KORVANE_TEST_MONGO");
  if (!addr) {
    if (peer_env::Env("KORVANE_TEST_REQUIRE_PEERS")) FAIL() << "KORVANE_TEST_MONGO is not set";
    GTEST_SKIP() << "KORVANE_TEST_MONGO is not set";
  }
  const std::string a(addr);
  // Held by pointer so the test can destroy the relay while the client is still open.
  auto relay = std::make_unique<StallingRelay>(a.substr(0, a.rfind(':')), std::stoi(a.substr(a.rfind(':') + 1)));
  mongoutil::Config cfg;
  cfg.host = "127.0.0.1";
  cfg.port = relay->port();
  cfg.username = peer_env::Env("KORVANE_TEST_MONGO_USER");
  cfg.password = peer_env::Env("KORVANE_TEST_MONGO_PASSWORD");
  auto opened = mongoutil::Open(cfg);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  auto st = *ParseStatement("db.gone.find()");
  auto ok = ExecuteStatement(*opened->client, Context::WithTimeout(Context::Background(), std::chrono::seconds(10)),
                             "kv_gone", st, i18n::Lang::kEnUS);
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  // Closes the listener and the open connections, so both the old socket and a reconnect to that
  // port fail.
  relay.reset();
  const auto t0 = std::chrono::steady_clock::now();
  auto gone = ExecuteStatement(*opened->client, Context::WithTimeout(Context::Background(), std::chrono::seconds(3)),
                               "kv_gone", st, i18n::Lang::kEnUS);
  EXPECT_FALSE(gone.has_value());
  // Well above the 3 second deadline, to leave room for slow machines while still catching a hang.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
  opened->close();
}

}  // namespace
}  // namespace korvane::mongo
