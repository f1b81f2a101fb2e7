// The Redis settings of saved connections: the row the repository reads,
// turned into client settings (and, with the peers, tested).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/testing/peer_env.hpp"
#include "connection/repository.hpp"
#include "crypto/seal.hpp"
#include "redisutil/redisutil.hpp"
#include "redisutil/settings.hpp"
#include "store/store.hpp"
#include "tunnel/tunnel.hpp"

namespace korvane::redisutil {
namespace {

// A metadata store in a temporary directory and a sealing key.
class SettingsStore : public ::testing::Test {
 protected:
  // The directory name joins the process id and the test's name, so tests running at the same time
  // in separate processes do not share a store. Files left by an earlier run under the same name
  // are removed before the store opens.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("korvane-redis-settings-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    auto db = store::DB::Open(dir_.string());
    ASSERT_TRUE(db) << db.error().message();
    db_ = *db;
    // The settings functions get this callback instead of the key. It opens what Seal produced
    // because both use kSecret; a value sealed under any other key comes back as an error.
    unseal_ = [](std::string_view sealed) { return crypto::Decrypt(sealed, kSecret); };
  }
  void TearDown() override {
    // TearDown also runs when an ASSERT in SetUp failed, and db_ may then still be null. The store
    // is closed before its directory is removed.
    if (db_) db_->Close();
    std::filesystem::remove_all(dir_);
  }

  std::string Seal(std::string_view plain) { return *crypto::Encrypt(plain, kSecret); }

  // The saved row as the connection repository reads it, then its settings.
  Result<Config> Load(int64_t id, std::string_view override_pass) {
    // A failed read goes back unchanged, so a test can check the repository's own message and key.
    auto row = connection::ReadStoredConnection(*db_, id);
    if (!row) return std::unexpected(row.error());
    return RedisConfigOf(*row, override_pass, unseal_);
  }
  // With a saved_id this follows the path of a request for an existing connection: the row is held
  // in a local and passed by pointer, valid for the length of the call. Without one the pointer is
  // null and the request stands alone.
  Result<Config> Build(const RedisPayload& req, std::optional<int64_t> saved_id) {
    std::optional<StoredConnection> saved;
    if (saved_id) {
      auto row = connection::ReadStoredConnection(*db_, *saved_id);
      if (!row) return std::unexpected(row.error());
      saved = std::move(*row);
    }
    return RedisConfigOfRequest(req, saved ? &*saved : nullptr, unseal_);
  }

  // Inserts a connection row; `extra` sets more columns by name.
  int64_t Insert(const std::string& type, const std::string& host, int port,
                 const std::vector<std::pair<std::string, sqldb::Arg>>& extra = {}) {
    // These five columns are written for each row, which fixes the first five places in args;
    // username is at index 4.
    std::string cols = "name, type, host, port, username";
    std::string marks = "?, ?, ?, ?, ?";
    sqldb::Args args{"c", type, host, port, ""};
    for (const auto& [col, v] : extra) {
      // username is already in the column list, so a given value replaces args[4]; adding the name
      // again would list the column twice in the INSERT.
      if (col == "username") {
        args[4] = v;
        continue;
      }
      // Names, markers and values grow together. One extra such as redis_mode gives six columns,
      // six markers and six arguments. The name goes into the SQL text because a column name
      // cannot be bound; the value is bound.
      cols += ", " + col;
      marks += ", ?";
      args.push_back(v);
    }
    // EXPECT is used since a fatal ASSERT cannot return from a function with a result. On failure
    // the test goes on with id 0.
    auto r = db_->Exec(ctx_, "INSERT INTO connections (" + cols + ") VALUES (" + marks + ")", args);
    EXPECT_TRUE(r) << r.error().message();
    return r ? r->last_insert_id : 0;
  }

  static constexpr std::string_view kSecret = "test-secret-key";
  std::filesystem::path dir_;
  store::DBPtr db_;
  Unseal unseal_;
  // The ten seconds start when the fixture is built, which happens anew for each test, and cover
  // the statements the tests run themselves. The repository's reads use a context of their own.
  ContextPtr ctx_ = Context::WithTimeout(Context::Background(), std::chrono::seconds(10));
};

TEST_F(SettingsStore, LoadsSavedConnections) {
  const int64_t cluster = Insert("redis", "10.0.0.9", 7000, {{"redis_mode", "cluster"}});
  auto c = Load(cluster, "");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->mode, "cluster");
  EXPECT_EQ(c->addrs, std::vector<std::string>{"10.0.0.9:7000"});
  EXPECT_FALSE(c->ssh);

  // An address list that does not parse counts as no list and is no error. Port 0 becomes 6379 in
  // the address built from the host, while the port field keeps the stored 0.
  const int64_t bad_json = Insert("redis", "h", 0, {{"redis_addrs", "{oops"}, {"redis_db", 4}});
  c = Load(bad_json, "");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->addrs, std::vector<std::string>{"h:6379"});
  EXPECT_EQ(c->port, 0);  // as stored
  EXPECT_EQ(c->db, 4);

  // With a readable list, the addresses come from it alone: host "h" does not appear among them.
  const int64_t sentinel = Insert("redis", "h", 26379,
                                  {{"redis_mode", "sentinel"},
                                   {"redis_addrs", EncodeRedisAddrs({"s1:26379", "s2:26379"})},
                                   {"sentinel_master", "main"},
                                   {"username", "ops"},
                                   {"password_enc", Seal("pw")},
                                   {"use_tls", 1},
                                   {"tls_skip_verify", 1}});
  c = Load(sentinel, "");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->addrs, (std::vector<std::string>{"s1:26379", "s2:26379"}));
  EXPECT_EQ(c->sentinel_master, "main");
  EXPECT_EQ(c->username, "ops");
  EXPECT_EQ(c->password, "pw");
  EXPECT_TRUE(c->use_tls);
  EXPECT_TRUE(c->tls_skip_verify);
  // A non-empty override replaces the saved password; the empty one in the load before it meant
  // that the saved password is used.
  c = Load(sentinel, "override");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->password, "override");

  auto missing = Load(9999, "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "connection not found");
  EXPECT_EQ(missing.error().key(), "conn.not_found");

  // A secret sealed under another key fails with the unsealing error.
  const int64_t foreign = Insert("redis", "h", 1, {{"password_enc", *crypto::Encrypt("pw", "other-key")}});
  auto f = Load(foreign, "");
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message(), crypto::kAuthFailed);
}

TEST_F(SettingsStore, SshSettingsOfSavedConnections) {
  const auto key_path = dir_ / "id_test";
  { std::ofstream(key_path) << "KEY FILE TEXT"; }
  // ssh_enabled decides alone: with 0, the filled host, user and sealed password still give
  // settings without SSH.
  const int64_t off =
      Insert("redis", "h", 1,
             {{"ssh_enabled", 0}, {"ssh_host", "jump"}, {"ssh_username", "u"}, {"ssh_password_enc", Seal("sshpw")}});
  auto c = Load(off, "");
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->ssh);

  // This row has every SSH secret and both forms of the key, to show which form is taken when they
  // compete.
  const int64_t with_file = Insert("redis", "h", 1,
                                   {{"ssh_enabled", 1},
                                    {"ssh_host", "jump"},
                                    {"ssh_port", 2222},
                                    {"ssh_username", "u"},
                                    {"ssh_auth_method", "password"},
                                    {"ssh_password_enc", Seal("sshpw")},
                                    {"ssh_passphrase_enc", Seal("phrase")},
                                    {"ssh_private_key_enc", Seal("PASTED")},
                                    {"ssh_private_key_path", key_path.string()}});
  c = Load(with_file, "");
  ASSERT_TRUE(c) << c.error().message();
  ASSERT_TRUE(c->ssh);
  EXPECT_EQ(c->ssh->host, "jump");
  EXPECT_EQ(c->ssh->port, 2222);
  EXPECT_EQ(c->ssh->password, "sshpw");
  EXPECT_EQ(c->ssh->passphrase, "phrase");
  EXPECT_EQ(c->ssh->private_key, "KEY FILE TEXT");  // the file wins over the pasted key, any method
  EXPECT_EQ(c->ssh->auth_method, "password");
  EXPECT_EQ(c->ssh->known_hosts_path, "");

  // The key file is read at each load, not when the row is saved. Once it is gone the same row
  // fails to load, even though a pasted key is stored beside the path.
  std::filesystem::remove(key_path);
  auto gone = Load(with_file, "");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(),
            "read SSH private key file: open " + key_path.string() + ": no such file or directory");

  // With no path in the row, the sealed key is the one used.
  const int64_t pasted = Insert("redis", "h", 1,
                                {{"ssh_enabled", 1},
                                 {"ssh_host", "jump"},
                                 {"ssh_username", "u"},
                                 {"ssh_auth_method", "private_key"},
                                 {"ssh_private_key_enc", Seal("PASTED")}});
  c = Load(pasted, "");
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->ssh);
  EXPECT_EQ(c->ssh->private_key, "PASTED");
}

TEST_F(SettingsStore, PayloadTakesMissingSecretsFromTheSavedConnection) {
  // Only the secrets of this row should reach the result; its host "h" and port 1 differ from the
  // request's so that a mix-up would show.
  const int64_t saved = Insert("redis", "h", 1,
                               {{"password_enc", Seal("saved-pw")},
                                {"ssh_password_enc", Seal("saved-ssh")},
                                {"ssh_passphrase_enc", Seal("saved-phrase")},
                                {"ssh_private_key_enc", Seal("SAVED KEY")}});
  const int64_t mysql = Insert("mysql", "h", 3306, {{"password_enc", Seal("x")}});

  // Password, SSH password, passphrase and private key stay empty in the request, which is what
  // makes each of them come from the saved row.
  RedisPayload req;
  req.mode = "standalone";
  req.host = "10.0.0.5";
  req.port = 6379;
  req.db = 2;
  req.ssh.enabled = true;
  req.ssh.host = "jump";
  req.ssh.username = "u";
  req.ssh.auth_method = "private_key";
  auto c = Build(req, saved);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->password, "saved-pw");
  EXPECT_EQ(c->addrs, std::vector<std::string>{"10.0.0.5:6379"});
  EXPECT_EQ(c->db, 2);
  ASSERT_TRUE(c->ssh);
  EXPECT_EQ(c->ssh->password, "saved-ssh");
  EXPECT_EQ(c->ssh->passphrase, "saved-phrase");
  EXPECT_EQ(c->ssh->private_key, "SAVED KEY");
  EXPECT_EQ(c->ssh->host, "jump");  // non-secret SSH fields come from the request

  // Secrets are chosen field by field: a typed one wins over the saved one for that field.
  req.password = "typed";
  req.ssh.private_key = "TYPED KEY";
  c = Build(req, saved);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->password, "typed");
  EXPECT_EQ(c->ssh->private_key, "TYPED KEY");

  // The type of the saved row is checked even though the request now has its own password and key.
  auto mismatch = Build(req, mysql);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message(), "stored connection type mismatch");

  // With no saved connection an empty password stays empty and is not an error, and SSH stays off
  // unless the request enables it.
  RedisPayload fresh;
  fresh.host = "h";
  c = Build(fresh, std::nullopt);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->password, "");
  EXPECT_FALSE(c->ssh);
}

TEST_F(SettingsStore, SavedConnectionsTestAgainstPeers) {
  // Both peers must be set, as the test uses them one after the other. A missing one skips the
  // test, or fails it where peers are required.
  if (peer_env::EnvText("KORVANE_TEST_REDIS").empty() || peer_env::EnvText("KORVANE_TEST_REDIS_SENTINEL").empty()) {
    if (peer_env::PeersRequired()) FAIL() << "redis peers not set";
    GTEST_SKIP() << "redis peers not set";
  }
  auto [host, port] = SplitHostPort(peer_env::EnvText("KORVANE_TEST_REDIS"));
  const int64_t standalone =
      Insert("redis", host, std::stoi(port),
             {{"password_enc", Seal(peer_env::EnvText("KORVANE_TEST_REDIS_PASSWORD"))}, {"redis_db", 1}});
  auto c = Load(standalone, "");
  ASSERT_TRUE(c);
  auto t = RunTest(*c, Context::Clock::now());
  EXPECT_TRUE(t.ok) << t.detail;
  EXPECT_EQ(t.master_addr, "");
  // The command preview masks the password but shows the database number: redis_db 1 gives "-n 1".
  EXPECT_EQ(t.command, "redis-cli -h " + host + " -p " + port + " -a ****** -n 1");
  EXPECT_EQ(ActivityTarget(*c), host + ":" + port);

  // The saved password is right, so this failure shows that the override was the one sent. rfind
  // with position 0 checks that the detail starts with the server's error word.
  c = Load(standalone, "wrong");
  ASSERT_TRUE(c);
  t = RunTest(*c, Context::Clock::now());
  EXPECT_FALSE(t.ok);
  EXPECT_EQ(t.detail.rfind("WRONGPASS", 0), 0u) << t.detail;

  auto [sh, sp] = SplitHostPort(peer_env::EnvText("KORVANE_TEST_REDIS_SENTINEL"));
  // No address list is saved, so the sentinel itself is reached at host and port; master_addr then
  // reports the master found through it.
  const int64_t sentinel = Insert("redis", sh, std::stoi(sp),
                                  {{"redis_mode", "sentinel"},
                                   {"sentinel_master", peer_env::EnvText("KORVANE_TEST_REDIS_SENTINEL_MASTER")},
                                   {"password_enc", Seal(peer_env::EnvText("KORVANE_TEST_REDIS_SENTINEL_PASSWORD"))}});
  c = Load(sentinel, "");
  ASSERT_TRUE(c);
  t = RunTest(*c, Context::Clock::now());
  EXPECT_TRUE(t.ok) << t.detail;
  EXPECT_EQ(t.master_addr, peer_env::EnvText("KORVANE_TEST_REDIS_SENTINEL_MASTER_ADDR"));
}

TEST_F(SettingsStore, PassphraseProtectedKeyThroughTheTunnel) {
  if (peer_env::EnvText("KORVANE_TEST_REDIS").empty() || peer_env::EnvText("KORVANE_TEST_SSH").empty()) {
    if (peer_env::PeersRequired()) FAIL() << "redis or ssh peer not set";
    GTEST_SKIP() << "redis or ssh peer not set";
  }
  // The loaders leave the known_hosts path empty: $HOME/.ssh/known_hosts.
  const auto home = dir_ / "home";
  // HOME is pointed at a directory inside the store's, with the peer's known_hosts copied in, so
  // that the default path finds the right host key without touching the user's own file.
  std::filesystem::create_directories(home / ".ssh");
  std::filesystem::copy_file(peer_env::EnvText("KORVANE_TEST_SSH_KNOWN_HOSTS"), home / ".ssh" / "known_hosts");
  const std::string old_home = peer_env::EnvText("HOME");
  ::setenv("HOME", home.c_str(), 1);
  // The destructor puts HOME back on every way out of the test, including a failed ASSERT.
  // Otherwise later tests in the process would keep a HOME that TearDown has removed.
  struct RestoreHome {
    std::string v;
    ~RestoreHome() { ::setenv("HOME", v.c_str(), 1); }
  } restore{old_home};

  auto [sh, sp] = SplitHostPort(peer_env::EnvText("KORVANE_TEST_SSH"));
  auto [rh, rp] = SplitHostPort(peer_env::EnvText("KORVANE_TEST_REDIS"));
  const int64_t id = Insert("redis", rh, std::stoi(rp),
                            {{"password_enc", Seal(peer_env::EnvText("KORVANE_TEST_REDIS_PASSWORD"))},
                             {"ssh_enabled", 1},
                             {"ssh_host", sh},
                             {"ssh_port", std::stoi(sp)},
                             {"ssh_username", peer_env::EnvText("KORVANE_TEST_SSH_USER")},
                             {"ssh_auth_method", "private_key"},
                             {"ssh_private_key_path", peer_env::EnvText("KORVANE_TEST_SSH_KEY_ENCRYPTED")},
                             {"ssh_passphrase_enc", Seal(peer_env::EnvText("KORVANE_TEST_SSH_KEY_PASSPHRASE"))}});
  auto c = Load(id, "");
  ASSERT_TRUE(c) << c.error().message();
  ASSERT_TRUE(c->ssh);
  // A good result needs the whole chain: unsealed passphrase, opened key file, accepted host key,
  // and Redis answering through the tunnel.
  auto t = RunTest(*c, Context::Clock::now());
  EXPECT_TRUE(t.ok) << t.detail;
  EXPECT_EQ(t.command.find("ssh"), std::string::npos);  // the preview leaves SSH out

  // Without the passphrase the key cannot be opened: the test fails, wrapped.
  ASSERT_TRUE(db_->Exec(ctx_, "UPDATE connections SET ssh_passphrase_enc = NULL WHERE id = ?", {id}));
  // The read turns the NULL passphrase into empty text, so loading still succeeds; the locked key
  // is noticed only when RunTest opens the tunnel.
  c = Load(id, "");
  ASSERT_TRUE(c);
  t = RunTest(*c, Context::Clock::now());
  EXPECT_FALSE(t.ok);
  EXPECT_EQ(t.detail.rfind("ssh tunnel: ", 0), 0u) << t.detail;
}

}  // namespace
}  // namespace korvane::redisutil
