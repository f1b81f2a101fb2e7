/*
 * Checks the adapter at two levels: settings and pool limits without a server, then real pools
 * against a MariaDB peer and, where configured, an SSH server. SetUp fills cfg_ and ssh_ from
 * environment variables, and tests copy them before changing a field. A missing peer skips the
 * test, or fails it when KORVANE_TEST_REQUIRE_PEERS is set. Tunnel tests call NeedSSH first and
 * then decide for themselves whether to go on.
 */
#include "mysqlutil/mysqlutil.hpp"

#include <gtest/gtest.h>
#include <mysql.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/testing/peer_env.hpp"

namespace korvane::mysqlutil {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using peer_env::Env;
using peer_env::ReadFile;
ContextPtr Ctx(std::chrono::milliseconds t = 20s) { return Context::WithTimeout(Context::Background(), t); }

TEST(MySQLSettings, AddressesCharsetPreviewAndLimits) {
  EXPECT_EQ(Address({.host = "::1", .port = 3306}), "[::1]:3306");
  EXPECT_EQ(Address({.host = "db.local", .port = 3306}), "db.local:3306");
  EXPECT_EQ(MySQLConfig({.host = "h"}).charset, "utf8mb4");
  EXPECT_EQ(MySQLConfig({.host = "h", .charset = "latin1"}).charset, "latin1");
  EXPECT_EQ(MySQLConfig({.host = "h"}).connect_timeout, 10s);
  EXPECT_FALSE(MySQLConfig({.host = "h", .tls_skip_verify = true}).tls_skip_verify);
  EXPECT_EQ(FormatTestSQL({.host = "db"}), "SELECT 1; -- root@db:3306");
  EXPECT_EQ(FormatTestSQL({.host = "db", .port = 3307, .username = "app"}), "SELECT 1; -- app@db:3307");

  // Pool limits: idle follows min(max open, 5) unless given.
  auto two = OpenWithOptions({.host = "127.0.0.1", .port = 1}, {.max_open_conns = 2});
  // Nothing has to listen on port 1: opening a pool makes no connection, so this succeeds without
  // a server.
  ASSERT_TRUE(two);
  EXPECT_EQ(two->network, "");
  EXPECT_FALSE(two->cleanup);
  // Enabled tunnel settings without host or user connect directly.
  auto t = std::make_shared<tunnel::Config>(tunnel::Config{.enabled = true, .host = "", .username = "u"});
  auto direct = OpenWithOptions({.host = "127.0.0.1", .port = 1, .ssh = t}, {});
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->network, "");
  auto ka1 = OpenWithOptions({.host = "127.0.0.1", .port = 1}, {.keep_alive = 30s});
  auto ka2 = OpenWithOptions({.host = "127.0.0.1", .port = 1}, {.keep_alive = 30s});
  ASSERT_TRUE(ka1 && ka2);
  ASSERT_EQ(ka1->network.rfind("korvanetcp", 0), 0u);
  // "korvanetcp" is 10 characters long, so substr(10) leaves the number. The two are compared with
  // each other, not with fixed values, because the counter is shared by the whole process.
  EXPECT_EQ(std::stoi(ka2->network.substr(10)), std::stoi(ka1->network.substr(10)) + 1);
}

class MySQLAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* m = Env("KORVANE_TEST_MYSQL");
    if (!m) {
      if (Env("KORVANE_TEST_REQUIRE_PEERS")) FAIL() << "MariaDB peer missing";
      GTEST_SKIP() << "KORVANE_TEST_MYSQL not set";
    }
    std::string a = m;
    cfg_.host = a.substr(0, a.rfind(':'));
    cfg_.port = std::stoi(a.substr(a.rfind(':') + 1));
    cfg_.username = Env("KORVANE_TEST_MYSQL_LIMITED_USER");
    cfg_.password = Env("KORVANE_TEST_MYSQL_LIMITED_PASSWORD");
    if (const char* s = Env("KORVANE_TEST_SSH")) {
      std::string sa = s;
      ssh_.enabled = true;
      ssh_.host = sa.substr(0, sa.rfind(':'));
      ssh_.port = std::stoi(sa.substr(sa.rfind(':') + 1));
      ssh_.username = Env("KORVANE_TEST_SSH_USER");
      ssh_.password = Env("KORVANE_TEST_SSH_PASSWORD");
      // TunnelRefusalsAreWrapped rewrites .ssh/known_hosts under this path. TearDown calls Restore
      // even when this branch was not taken.
      scratch_home_.Enter("mysqlutil-home");
      home_ = scratch_home_.path();
    }
  }
  void TearDown() override { scratch_home_.Restore(); }
  // FAIL and GTEST_SKIP return from this helper only. Each caller must therefore check IsSkipped()
  // || HasFatalFailure() and return, or its body would run with ssh_ not set up.
  void NeedSSH() {
    if (!ssh_.enabled) {
      if (Env("KORVANE_TEST_REQUIRE_PEERS")) FAIL() << "sshd peer missing";
      GTEST_SKIP() << "KORVANE_TEST_SSH not set";
    }
  }
  // Host and port stay those of the database; only the route to it changes.
  ConnConfig Tunnelled(const tunnel::Config& t) const {
    ConnConfig c = cfg_;
    c.ssh = std::make_shared<tunnel::Config>(t);
    return c;
  }
  ConnConfig cfg_;
  tunnel::Config ssh_;
  peer_env::ScratchHome scratch_home_;
  fs::path home_;
};

TEST_F(MySQLAdapterTest, DirectTestAndErrors) {
  EXPECT_TRUE(TestConnection(cfg_));
  ConnConfig bad = cfg_;
  bad.password = "wrong";
  auto st = TestConnection(bad);
  ASSERT_FALSE(st);
  // The whole text is compared, client address included, so the server must see this client as
  // 127.0.0.1.
  EXPECT_EQ(st.error().message(),
            "Error 1045 (28000): Access denied for user '" + cfg_.username + "'@'127.0.0.1' (using password: YES)");
  ConnConfig nodb = cfg_;
  nodb.database = "no_such_db";
  auto db = TestConnection(nodb);
  ASSERT_FALSE(db);
  // rfind(prefix, 0) can match only at position 0, which makes this a starts-with check. The
  // limited account gets 1044, access denied to the database, whether or not that database exists.
  EXPECT_EQ(db.error().message().rfind("Error 1044 (42000): Access denied", 0), 0u) << db.error().message();
  ConnConfig closed = cfg_;
  closed.port = 1;
  auto refused = TestConnection(closed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message().rfind("Error 2002 (HY000): ", 0), 0u) << refused.error().message();

  auto opened = Open(cfg_);
  ASSERT_TRUE(opened);
  ASSERT_TRUE(Ping(*opened->pool));
  auto c = opened->pool->Acquire(Ctx());
  ASSERT_TRUE(c);
  // MariaDB has no such variable: nothing is sent, so no refusal lands in
  // the user's own SHOW WARNINGS, and the session goes on.
  RaiseCTERecursionLimit(Ctx(), *c);
  // This has to be the next statement on the same connection, since a later one would replace the
  // session's diagnostics.
  auto warnings = c->Query(Ctx(), "SHOW WARNINGS");
  ASSERT_TRUE(warnings) << warnings.error().message();
  EXPECT_FALSE(*warnings->Next());
  (void)warnings->Close();
  auto rows = c->Query(Ctx(), "SELECT 7");
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_TRUE(*rows->Next());
  EXPECT_EQ(rows->String(0), "7");
}

TEST_F(MySQLAdapterTest, KeepAlivePoolsSetTcpKeepAlive) {
  auto opened = OpenWithOptions(cfg_, {.keep_alive = 45s, .max_open_conns = 2});
  ASSERT_TRUE(opened);
  auto c = opened->pool->Acquire(Ctx());
  ASSERT_TRUE(c) << c.error().message();
  // The options are read from the leased connection's own socket, so the test sees what the kernel
  // holds and not just what was configured.
  int fd = mysql_get_socket(sqldb::MySQLHandle(*c));
  int on = 0, idle = 0;
  socklen_t len = sizeof on;
  ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &len), 0);
  EXPECT_EQ(on, 1);
  // getsockopt writes the length back through this variable, so it is set again before the second
  // call.
  len = sizeof idle;
  ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &len), 0);
  EXPECT_EQ(idle, 45);
}

TEST_F(MySQLAdapterTest, ThroughSSHByPasswordAndKey) {
  NeedSSH();
  if (IsSkipped() || HasFatalFailure()) return;
  tunnel::Config key = ssh_;
  key.auth_method = "private_key";
  // Without a password, a successful login can only come from the key. `enc` is copied from `key`
  // below and so has none either.
  key.password.clear();
  key.private_key = ReadFile(Env("KORVANE_TEST_SSH_KEY"));
  tunnel::Config enc = key;
  enc.private_key = ReadFile(Env("KORVANE_TEST_SSH_KEY_ENCRYPTED"));
  enc.passphrase = Env("KORVANE_TEST_SSH_KEY_PASSPHRASE");
  for (const auto* t : {&ssh_, &key, &enc}) {
    auto opened = Open(Tunnelled(*t));
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(opened->network.rfind("korvanessh", 0), 0u);
    ASSERT_TRUE(opened->cleanup);
    auto row = sqldb::QueryRow(*opened->pool, Ctx(), "SELECT USER(), @@character_set_connection");
    ASSERT_TRUE(row) << row.error().message();
    // cfg_ leaves charset empty, so this is the default from MySQLConfig as it took effect in the
    // session.
    EXPECT_EQ((*row)[1], "utf8mb4");
    opened->pool->Close();
    opened->cleanup();
  }
  EXPECT_TRUE(TestConnection(Tunnelled(ssh_)));
}

TEST_F(MySQLAdapterTest, TunnelRefusalsAreWrapped) {
  NeedSSH();
  if (IsSkipped() || HasFatalFailure()) return;
  std::string other = ReadFile(std::string(Env("KORVANE_TEST_SSH_KEY_UNAUTHORIZED")) + ".pub");
  // A public key line reads "type key comment"; cutting at the last space drops the comment and
  // leaves the two fields that known_hosts needs after the host.
  other = other.substr(0, other.rfind(' '));
  // The temporary stream is destroyed at the end of the statement, so the file is written and
  // closed before Open runs.
  std::ofstream(home_ / ".ssh" / "known_hosts") << "[" << ssh_.host << "]:" << ssh_.port << " " << other << "\n";
  auto r = Open(Tunnelled(ssh_));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("ssh tunnel: SSH host key mismatch for " + ssh_.host + ":" +
                                          std::to_string(ssh_.port) + " (fingerprint SHA256:",
                                      0),
            0u)
      << r.error().message();
  // A target the SSH server cannot reach: the tunnel's refusal, not a bare
  // "Lost connection".
  std::ofstream(home_ / ".ssh" / "known_hosts") << ReadFile(Env("KORVANE_TEST_SSH_KNOWN_HOSTS"));
  ConnConfig unreachable = Tunnelled(ssh_);
  // The SSH login itself works here, so the refusal appears only when the ping opens a connection.
  // The message lacks the "ssh tunnel: " prefix because OpenWithOptions adds that only to dial and
  // socket failures.
  unreachable.port = 1;
  auto ur = TestConnection(unreachable);
  ASSERT_FALSE(ur);
  EXPECT_EQ(ur.error().message().rfind("ssh: rejected: connect failed to " + cfg_.host + ":1 (", 0), 0u)
      << ur.error().message();
  tunnel::Config wrong = ssh_;
  wrong.password = "nope";
  auto st = TestConnection(Tunnelled(wrong));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message().rfind("ssh tunnel: ", 0), 0u);
}

TEST_F(MySQLAdapterTest, DeadlineKillsThroughTheTunnelAndClosingItMidQueryIsSafe) {
  NeedSSH();
  if (IsSkipped() || HasFatalFailure()) return;
  auto opened = Open(Tunnelled(ssh_));
  ASSERT_TRUE(opened) << opened.error().message();
  auto start = std::chrono::steady_clock::now();
  auto r = opened->pool->Query(Ctx(500ms), "SELECT SLEEP(10) AS korvane_tunnel_probe");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "context deadline exceeded");
  // The 4 s bound leaves room for the kill after the 500 ms deadline, yet is well short of waiting
  // out SLEEP(10).
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  // Killed on the server (SLEEP(10) would still be there otherwise).
  std::string left;
  // The server may drop the statement a little after the client has returned, so this polls up to
  // 30 times, 100 ms apart. The probe's own text contains the marker too, and ID <>
  // CONNECTION_ID() keeps it out of the count.
  for (int i = 0; i < 30 && left != "0"; ++i) {
    auto running = sqldb::QueryRow(*opened->pool, Ctx(),
                                   "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE "
                                   "'%korvane_tunnel_probe%' AND ID <> CONNECTION_ID()");
    ASSERT_TRUE(running) << running.error().message();
    left = *(*running)[0];
    if (left != "0") std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(left, "0");

  // The tunnel goes away under a running statement: an error, never a crash.
  std::thread closer([&] {
    // The delay lets SLEEP(3) start, so that the pool and then the tunnel close while it is
    // running.
    std::this_thread::sleep_for(300ms);
    opened->pool->Close();
    opened->cleanup();
  });
  auto q = opened->pool->Query(Ctx(), "SELECT SLEEP(3)");
  closer.join();
  // Either outcome passes: the query fails outright, or it yields a result without a normal row.
  // SLEEP returns 0 when it runs its full time, so a "0" would mean the statement was not
  // interrupted.
  if (q) {
    auto n = q->Next();
    EXPECT_FALSE(n && *n && q->String(0) == "0");
  }
  EXPECT_FALSE(opened->pool->Ping(Ctx()));
}

}  // namespace
}  // namespace korvane::mysqlutil
