#include "mongoutil/client.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <mongoc/mongoc.h>

#include "base/testing/peer_env.hpp"
#include "gcloud/fake_token_endpoint.hpp"
#include "tunnel/tunnel.hpp"

#include <nlohmann/json.hpp>

namespace korvane::mongoutil {
namespace {

// Address "host:port" of the test peer, or skips (fails in CI).
bool PeerAddr(const char* var, std::string& host, int& port) {
  const char* v = peer_env::Env(var);
  if (!v) return false;
  std::string s(v);
  host = s.substr(0, s.rfind(':'));
  port = std::stoi(s.substr(s.rfind(':') + 1));
  return true;
}

#define NEED_PEER(var, host, port)                                 \
  if (!PeerAddr(var, host, port)) {                                \
    if (peer_env::PeersRequired()) FAIL() << var << " is not set"; \
    GTEST_SKIP() << var << " is not set";                          \
  }

Config PeerConfig(const std::string& host, int port) {
  Config c;
  c.host = host;
  c.port = port;
  c.username = peer_env::EnvText("KORVANE_TEST_MONGO_USER");
  c.password = peer_env::EnvText("KORVANE_TEST_MONGO_PASSWORD");
  return c;
}

TEST(MongoClientTest, ConnectsWithCredentials) {
  std::string host;
  int port = 0;
  NEED_PEER("KORVANE_TEST_MONGO", host, port);
  EXPECT_TRUE(mongoutil::Test(PeerConfig(host, port)).has_value());

  // A whole URI with the credential in its user information.
  Config uri;
  uri.host = "mongodb://app:p%40ss%20word@" + host + ":" + std::to_string(port) + "/?authSource=admin";
  auto st = mongoutil::Test(uri);
  EXPECT_TRUE(st.has_value()) << st.error().message();
}

// A URI naming a user but no password used to crash the driver's SCRAM step.
TEST(MongoClientTest, UriUserWithoutPasswordFailsCleanly) {
  std::string host;
  int port = 0;
  NEED_PEER("KORVANE_TEST_MONGO", host, port);
  Config uri;
  uri.host = "mongodb://app@" + host + ":" + std::to_string(port) + "/?authSource=admin";
  auto st = mongoutil::Test(uri);
  EXPECT_FALSE(st.has_value());
}

TEST(MongoClientTest, WrongPasswordKeepsSecretOutOfError) {
  std::string host;
  int port = 0;
  NEED_PEER("KORVANE_TEST_MONGO", host, port);
  Config c = PeerConfig(host, port);
  c.password = "Wr0ng-Secret!";
  auto st = mongoutil::Test(c);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message().find("Wr0ng-Secret"), std::string::npos) << st.error().message();

  Config uri;
  uri.host = "mongodb://app:Wr0ng-Secret@" + host + ":" + std::to_string(port) + "/";
  st = mongoutil::Test(uri);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message().find("Wr0ng-Secret"), std::string::npos) << st.error().message();
}

TEST(MongoClientTest, TlsVerifiesAgainstTrustedCa) {
  std::string host;
  int port = 0;
  NEED_PEER("KORVANE_TEST_MONGO_TLS", host, port);
  Config c = PeerConfig(host, port);
  c.use_tls = true;
  // Not trusted yet: refused unless verification is skipped.
  c.tls_skip_verify = true;
  auto st = mongoutil::Test(c);
  EXPECT_TRUE(st.has_value()) << st.error().message();
  c.tls_skip_verify = false;
  EXPECT_FALSE(mongoutil::Test(c).has_value());
}

TEST(MongoClientTest, CloseWhileLeasedDoesNotCrash) {
  std::string host;
  int port = 0;
  NEED_PEER("KORVANE_TEST_MONGO", host, port);
  auto opened = Open(PeerConfig(host, port));
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  auto lease = opened->client->Acquire();
  ASSERT_TRUE(lease.has_value());
  opened->close();
  EXPECT_TRUE(opened->client->closed());
  EXPECT_FALSE(opened->client->Acquire().has_value());
  // The borrowed client still works until it is returned.
  bson_t cmd = BSON_INITIALIZER;
  BSON_APPEND_INT32(&cmd, "ping", 1);
  bson_error_t err;
  EXPECT_TRUE(mongoc_client_command_simple(lease->get(), "admin", &cmd, nullptr, nullptr, &err)) << err.message;
  bson_destroy(&cmd);
}

// A loopback relay to the peer that counts the connections made through it.
class CountingRelay {
 public:
  CountingRelay(const std::string& host, int port) : host_(host), port_(port) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 16) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    local_port_ = ntohs(a.sin_port);
    accepter_ = std::thread([this] { Accept(); });
  }
  ~CountingRelay() {
    stop_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    ::close(listen_);
    accepter_.join();
    {
      std::lock_guard lock(mu_);
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : relays_) t.join();
    for (int fd : fds_) ::close(fd);
  }
  int port() const { return local_port_; }
  int accepted() const { return accepted_; }

 private:
  void Accept() {
    while (!stop_) {
      int in = ::accept(listen_, nullptr, nullptr);
      if (in < 0) return;
      ++accepted_;
      int out = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port_));
      ::inet_pton(AF_INET, host_ == "localhost" ? "127.0.0.1" : host_.c_str(), &a.sin_addr);
      ::connect(out, reinterpret_cast<sockaddr*>(&a), sizeof a);
      std::lock_guard lock(mu_);
      fds_.push_back(in);
      fds_.push_back(out);
      relays_.emplace_back([in, out] { Copy(in, out); });
      relays_.emplace_back([in, out] { Copy(out, in); });
    }
  }
  static void Copy(int from, int to) {
    char buf[16384];
    for (;;) {
      ssize_t n = ::recv(from, buf, sizeof buf, 0);
      if (n <= 0 || ::send(to, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    ::shutdown(to, SHUT_WR);
  }
  std::string host_;
  int port_;
  int listen_ = -1;
  int local_port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::mutex mu_;
  std::vector<int> fds_;
  std::vector<std::thread> relays_;
  std::thread accepter_;
};

// After the bounded ping, the client the first request gets is already
// connected: that request opens no connection of its own.
TEST(MongoClientTest, WarmUpConnectsTheFirstRequestsClient) {
  std::string host;
  int port = 0;
  NEED_PEER("KORVANE_TEST_MONGO", host, port);
  CountingRelay relay(host, port);
  ASSERT_GT(relay.port(), 0);
  auto opened = Open(PeerConfig("127.0.0.1", relay.port()));
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  ASSERT_TRUE(Ping(*opened->client).has_value());
  opened->client->Warm();
  opened->client->WaitWarm();
  const int warmed = relay.accepted();
  {
    auto bound = opened->client->AcquireBound(Context::WithTimeout(Context::Background(), std::chrono::seconds(10)));
    ASSERT_TRUE(bound.has_value());
    bson_t cmd = BSON_INITIALIZER;
    BSON_APPEND_INT32(&cmd, "ping", 1);
    bson_error_t err;
    EXPECT_TRUE(mongoc_client_command_simple((*bound)->get(), "admin", &cmd, nullptr, nullptr, &err)) << err.message;
    bson_destroy(&cmd);
  }
  EXPECT_EQ(relay.accepted(), warmed) << "the first request connected on its own";
  opened->close();

  // A warm-up still running when the client closes is stopped and waited for.
  auto again = Open(PeerConfig("127.0.0.1", relay.port()));
  ASSERT_TRUE(again.has_value());
  again->client->Warm();
  again->close();
  EXPECT_TRUE(again->client->closed());
}

TEST(MongoClientTest, UnreachableServerFailsWithinSelectionTimeout) {
  Config c;
  c.host = "127.0.0.1";
  c.port = 1;  // nothing listens there
  auto st = mongoutil::Test(c);
  EXPECT_FALSE(st.has_value());
}

TEST(MongoClientTest, ThroughSshTunnel) {
  std::string host, ssh_host;
  int port = 0, ssh_port = 0;
  NEED_PEER("KORVANE_TEST_MONGO", host, port);
  NEED_PEER("KORVANE_TEST_SSH", ssh_host, ssh_port);
  auto ssh = std::make_shared<tunnel::Config>();
  ssh->enabled = true;
  ssh->host = ssh_host;
  ssh->port = ssh_port;
  ssh->username = peer_env::EnvText("KORVANE_TEST_SSH_USER");
  ssh->password = peer_env::EnvText("KORVANE_TEST_SSH_PASSWORD");
  ssh->known_hosts_path = peer_env::EnvText("KORVANE_TEST_SSH_KNOWN_HOSTS");
  Config c = PeerConfig("localhost", port);  // resolved by the SSH server
  c.ssh = ssh;
  auto st = mongoutil::Test(c);
  EXPECT_TRUE(st.has_value()) << st.error().message();

  // A whole URI goes through the tunnel too.
  Config uri;
  uri.host = "mongodb://app:p%40ss%20word@127.0.0.1:" + std::to_string(port) + "/?authSource=admin";
  uri.ssh = ssh;
  st = mongoutil::Test(uri);
  EXPECT_TRUE(st.has_value()) << st.error().message();

  // A wrong SSH password is the tunnel's error, and nothing stays open.
  auto bad = std::make_shared<tunnel::Config>(*ssh);
  bad->password = "wrong-ssh-pw";
  c.ssh = bad;
  st = mongoutil::Test(c);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message().find("wrong-ssh-pw"), std::string::npos);
}

TEST(MongoClientTest, FirestoreServiceAccountFetchesTokenBeforeOpening) {
  gcloud::FakeTokenEndpoint ep;
  nlohmann::json key{{"type", "service_account"},
                     {"client_email", "sa@proj.iam.gserviceaccount.com"},
                     {"private_key", gcloud::MakeRsaPemForTest()},
                     {"token_uri", ep.url()}};
  Config c;
  c.mode = "firestore";
  c.host = "uid1";
  c.replica_set = "nam5";
  c.auth_source = "db1";
  c.auth_method = "serviceAccount";
  c.service_account_json = key.dump();
  auto opened = Open(c);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(ep.requests(), 1);
  opened->close();

  // Without a usable key nothing opens.
  c.service_account_json = "{}";
  auto failed = Open(c);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message().rfind("invalid service account key: ", 0), 0u);
}

TEST(ScrubSecretsTest, RemovesPasswordsAndUserInfo) {
  Config c;
  c.password = "s3cr:t";
  EXPECT_EQ(ScrubSecrets("bad auth s3cr:t", c), "bad auth ******");
  EXPECT_EQ(ScrubSecrets("uri mongodb://u:zzz@h:1/ failed", Config{}), "uri mongodb://u:******@h:1/ failed");
  EXPECT_EQ(ScrubSecrets("x?authMechanismProperties=TOKEN:abc&y=1", Config{}), "x?authMechanismProperties=******&y=1");
}

}  // namespace
}  // namespace korvane::mongoutil
