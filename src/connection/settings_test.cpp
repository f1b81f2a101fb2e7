// Settings of saved connections: request checks, SSH storage rules, and the
// loaders that turn stored rows (or test requests) into adapter settings.

#include "connection/settings.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "activity/activity_service.hpp"
#include "config/config.hpp"
#include "connection/connection_manager.hpp"
#include "connection/connection_service.hpp"
#include "connection/repository.hpp"
#include "sqldb/sqldb.hpp"
#include "store/store.hpp"

namespace korvane::connection {
namespace {

namespace fs = std::filesystem;

// A fresh store in a temporary directory, removed afterwards.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/korvane-conn-settings-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    auto db = store::DB::Open(dir_ + "/data");
    ASSERT_TRUE(db) << db.error().message();
    db_ = *db;
  }
  void TearDown() override {
    if (db_) db_->Close();
    fs::remove_all(dir_);
  }

  std::optional<std::string> Seal(std::string_view s) { return *secrets_.Seal(s); }

  // A saved row from the given values (secrets already sealed).
  int64_t Insert(RowValues v) {
    if (v.name.empty()) v.name = "c";
    auto id = InsertRow(*db_, v);
    EXPECT_TRUE(id) << id.error().message();
    return id ? *id : 0;
  }
  std::string WriteKey(const std::string& name, const std::string& text) {
    const std::string p = dir_ + "/" + name;
    std::ofstream(p) << text;
    return p;
  }

  std::string dir_;
  store::DBPtr db_;
  Secrets secrets_{"test-secret-key"};
};

TEST_F(SettingsTest, MySQLRowLoadsWithDefaultsAndWithoutItsDatabase) {
  RowValues v;
  v.type = "mysql";
  v.host = "db";
  v.port = 0;
  v.username = "u";
  v.password_enc = Seal("pw");
  v.database = "shop";
  const int64_t id = Insert(v);
  auto cfg = LoadConnConfig(*db_, id, secrets_);
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->port, 3306);
  EXPECT_EQ(cfg->charset, "utf8mb4");
  EXPECT_EQ(cfg->database, "");
  EXPECT_EQ(cfg->password, "pw");
  EXPECT_EQ(cfg->ssh, nullptr);

  // Another type, an unknown id, and a password sealed under another key.
  v.type = "redis";
  EXPECT_EQ(LoadConnConfig(*db_, Insert(v), secrets_).error().message(), "not a mysql connection");
  EXPECT_EQ(LoadConnConfig(*db_, 424242, secrets_).error().message(), "connection not found");
  v.type = "mysql";
  v.password_enc = *Secrets{"other-key"}.Seal("pw");
  EXPECT_FALSE(LoadConnConfig(*db_, Insert(v), secrets_));

  // A row that keeps '' for "no password" loads, and a test request over it too.
  v.password_enc = std::string();
  const int64_t blank = Insert(v);
  cfg = LoadConnConfig(*db_, blank, secrets_);
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->password, "");
  ConnRequest req;
  req.type = "mysql";
  req.host = "db";
  req.username = "u";
  auto tested = BuildConnConfigFromPayload(*db_, req, blank, secrets_);
  ASSERT_TRUE(tested) << tested.error().message();
  EXPECT_EQ(tested->password, "");
}

TEST_F(SettingsTest, MySQLTunnelReadsTheKeyOnlyForKeyAuthentication) {
  const std::string key = WriteKey("id_test", "KEY-FROM-FILE");
  RowValues v;
  v.type = "mysql";
  v.host = "db";
  v.username = "u";
  v.ssh_enabled = true;
  v.ssh_host = "jump";
  v.ssh_port = 2222;
  v.ssh_username = "j";
  v.ssh_auth_method = "password";
  v.ssh_password_enc = Seal("sp");
  v.ssh_private_key_enc = Seal("PASTED");
  auto cfg = LoadConnConfig(*db_, Insert(v), secrets_);
  ASSERT_TRUE(cfg && cfg->ssh);
  EXPECT_EQ(cfg->ssh->password, "sp");
  EXPECT_EQ(cfg->ssh->private_key, "");
  EXPECT_EQ(cfg->ssh->port, 2222);

  v.ssh_auth_method = "private_key";
  v.ssh_private_key_path = "  " + key + " ";
  cfg = LoadConnConfig(*db_, Insert(v), secrets_);
  ASSERT_TRUE(cfg && cfg->ssh);
  EXPECT_EQ(cfg->ssh->private_key, "KEY-FROM-FILE");

  v.ssh_private_key_path = dir_ + "/missing_key";
  auto bad = LoadConnConfig(*db_, Insert(v), secrets_);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "read SSH private key file: open " + dir_ + "/missing_key: no such file or directory");

  v.ssh_private_key_path = dir_;
  bad = LoadConnConfig(*db_, Insert(v), secrets_);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "read SSH private key file: read " + dir_ + ": is a directory");

  // SSH switched off: no tunnel although its fields are stored.
  v.ssh_enabled = false;
  cfg = LoadConnConfig(*db_, Insert(v), secrets_);
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->ssh, nullptr);
}

TEST_F(SettingsTest, TestRequestsTakeBlankSecretsFromTheSavedConnection) {
  RowValues v;
  v.type = "mysql";
  v.host = "db";
  v.username = "u";
  v.password_enc = Seal("stored-pw");
  v.ssh_enabled = true;
  v.ssh_host = "jump";
  v.ssh_username = "j";
  v.ssh_auth_method = "private_key";
  v.ssh_password_enc = Seal("stored-sp");
  v.ssh_passphrase_enc = Seal("stored-phrase");
  v.ssh_private_key_enc = Seal("STORED-KEY");
  const int64_t id = Insert(v);

  ConnRequest req;
  req.type = "mysql";
  req.host = "other";
  req.port = 3307;
  req.username = "u2";
  req.ssh_enabled = true;
  req.ssh_host = "jump";
  req.ssh_username = "j";
  req.ssh_auth_method = "private_key";
  auto cfg = BuildConnConfigFromPayload(*db_, req, id, secrets_);
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->host, "other");
  EXPECT_EQ(cfg->password, "stored-pw");
  ASSERT_TRUE(cfg->ssh);
  EXPECT_EQ(cfg->ssh->password, "stored-sp");
  EXPECT_EQ(cfg->ssh->passphrase, "stored-phrase");
  EXPECT_EQ(cfg->ssh->private_key, "STORED-KEY");

  // What the request gives wins; the SSH switch is the request's.
  req.password = "new-pw";
  req.ssh_private_key = "NEW-KEY";
  cfg = BuildConnConfigFromPayload(*db_, req, id, secrets_);
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->password, "new-pw");
  EXPECT_EQ(cfg->ssh->private_key, "NEW-KEY");
  req.ssh_enabled = false;
  cfg = BuildConnConfigFromPayload(*db_, req, id, secrets_);
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->ssh, nullptr);

  v.type = "sqlite";
  EXPECT_EQ(BuildConnConfigFromPayload(*db_, req, Insert(v), secrets_).error().message(),
            "stored connection type mismatch");
  EXPECT_EQ(BuildConnConfigFromPayload(*db_, req, 999, secrets_).error().message(), "connection not found");
}

TEST_F(SettingsTest, SSHStorageRules) {
  const SSHStorage stored{"P", "Q", "K", ""};
  auto base = [] {
    ConnRequest r;
    r.ssh_enabled = true;
    r.ssh_auth_method = "private_key";
    return r;
  };
  // Nothing new: everything stored is kept.
  auto s = ResolveSSHStorage(base(), stored, secrets_);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->pass_enc, "P");
  EXPECT_EQ(s->key_enc, "K");
  // A key path replaces a pasted key, and the other way round.
  auto r = base();
  r.ssh_private_key_path = " /keys/id ";
  s = ResolveSSHStorage(r, stored, secrets_);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->key_path, "/keys/id");
  EXPECT_EQ(s->key_enc, "");
  r = base();
  r.ssh_private_key = "NEW";
  s = ResolveSSHStorage(r, SSHStorage{"", "", "", "/keys/id"}, secrets_);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->key_path, "");
  EXPECT_EQ(*secrets_.Open(s->key_enc), "NEW");
  // SSH off drops all four.
  r = base();
  r.ssh_enabled = false;
  s = ResolveSSHStorage(r, stored, secrets_);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->pass_enc + s->passphrase_enc + s->key_enc + s->key_path, "");
  // A method without its secret, new or stored.
  r = base();
  EXPECT_EQ(ResolveSSHStorage(r, SSHStorage{}, secrets_).error().message(),
            "SSH private key or key file path is required");
  r.ssh_auth_method = "password";
  EXPECT_EQ(ResolveSSHStorage(r, SSHStorage{"", "", "K", ""}, secrets_).error().message(), "SSH password is required");
  // Sealing without the installation's key fails as it says.
  r.ssh_password = "x";
  EXPECT_EQ(ResolveSSHStorage(r, SSHStorage{}, Secrets{""}).error().message(),
            "secret key is required for encrypting sensitive data");
}

TEST_F(SettingsTest, SQLiteFileChecks) {
  const std::string store_file = db_->Path();
  const std::string link = dir_ + "/alias.db";
  ASSERT_EQ(::symlink(store_file.c_str(), link.c_str()), 0);
  const std::string hard = dir_ + "/hard.db";
  ASSERT_EQ(::link(store_file.c_str(), hard.c_str()), 0);
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  const std::string relative = fs::relative(store_file, cwd).string();
  for (const std::string& p : {store_file, link, hard, relative, " " + store_file + " "}) {
    SCOPED_TRACE(p);
    auto st = ValidateSQLiteFile(p, store_file);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "cannot open Korvane's internal metadata database");
  }
  EXPECT_TRUE(ValidateSQLiteFile(":Memory:", store_file));
  EXPECT_TRUE(ValidateSQLiteFile(dir_ + "/new.db", store_file));
  EXPECT_EQ(ValidateSQLiteFile(dir_, store_file).error().message(), "path is a directory, not a database file");
  EXPECT_EQ(ValidateSQLiteFile("", store_file).error().message(), "database file path is required");

  ConnRequest r;
  r.type = "sqlite";
  r.host = "  rel/x.db ";
  r.port = 9;
  r.database = "d";
  r.charset = "c";
  r.ssh_enabled = true;
  r.ssh_port = 22;
  ASSERT_TRUE(NormalizeSQLiteRequest(r));
  EXPECT_EQ(r.host, "rel/x.db");
  EXPECT_EQ(r.port, 0);
  EXPECT_EQ(r.username, "-");
  EXPECT_EQ(r.database + r.charset, "");
  EXPECT_FALSE(r.ssh_enabled);
  EXPECT_EQ(r.ssh_port, 0);
}

TEST_F(SettingsTest, TypeRulesPerType) {
  struct Case {
    std::string name;
    ConnRequest req;
    bool full;
    std::optional<RuleFailure> fails;
    std::string text;
  };
  auto mysql = [] {
    ConnRequest r;
    r.name = "n";
    r.host = "h";
    r.username = "u";
    return r;
  };
  std::vector<Case> cases;
  cases.push_back({"mysql defaults", mysql(), true, std::nullopt, ""});
  {
    auto r = mysql();
    r.network = "offline";
    cases.push_back({"offline", r, true, std::nullopt, ""});
    r.network = "OFFLINE";
    cases.push_back({"network case", r, true, RuleFailure::kNetwork, "invalid network, must be online or offline"});
    cases.push_back({"network unchecked in tests", r, false, std::nullopt, ""});
  }
  {
    auto r = mysql();
    r.ssh_enabled = true;
    r.ssh_host = "j";
    r.ssh_username = "u";
    r.ssh_auth_method = "Private_key";
    cases.push_back({"ssh method case", r, false, RuleFailure::kSSH, "invalid SSH auth method"});
  }
  {
    ConnRequest r;
    r.type = "redis";
    r.host = "h";
    r.redis_mode = "sentinel";
    r.sentinel_master = "  ";
    cases.push_back({"sentinel blank master", r, true, RuleFailure::kBadRequest, "sentinel master name is required"});
  }
  {
    ConnRequest r;
    r.type = "mongodb";
    r.host = "h";
    r.mongo_mode = "firestore";
    cases.push_back({"firestore without location", r, true, RuleFailure::kBadRequest, "location is required"});
  }
  for (auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto res = ApplyTypeRules(tc.req, db_->Path(), tc.full);
    if (!tc.fails) {
      EXPECT_TRUE(res) << res.error().error.message();
      continue;
    }
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind, *tc.fails);
    EXPECT_EQ(res.error().error.message(), tc.text);
  }

  auto r = mysql();
  ASSERT_TRUE(ApplyTypeRules(r, db_->Path(), true));
  EXPECT_EQ(r.type, "mysql");
  EXPECT_EQ(r.port, 3306);
  EXPECT_EQ(r.charset, "utf8mb4");
  EXPECT_EQ(r.environment, "Development");
  EXPECT_EQ(r.network, "online");

  // MongoDB folds its mode, hosts and replica set into the Redis fields.
  ConnRequest m;
  m.type = "mongodb";
  m.host = "ignored";
  m.mongo_mode = " replicaSet ";
  m.mongo_replica_set = "rs0";
  m.mongo_hosts = {" 10.0.0.1 ", "10.0.0.1:27017", "10.0.0.2:27018"};
  ASSERT_TRUE(ApplyTypeRules(m, db_->Path(), true));
  EXPECT_EQ(m.redis_mode, "replicaSet");
  EXPECT_EQ(m.redis_addrs, (std::vector<std::string>{"10.0.0.1:27017", "10.0.0.2:27018"}));
  EXPECT_EQ(m.sentinel_master, "rs0");
  EXPECT_EQ(m.host, "10.0.0.1");
  EXPECT_EQ(m.port, 27017);
  EXPECT_EQ(m.database, "admin");
}

TEST_F(SettingsTest, MongoRowsLoadPerMode) {
  RowValues v;
  v.type = "mongodb";
  v.redis_mode = "firestore";
  v.host = "uid1";
  v.port = 1234;
  v.sentinel_master = "nam5";
  v.database = "mydb";
  v.username = "access_token";
  v.password_enc = Seal("tok");
  auto cfg = LoadMongoConfig(*db_, Insert(v), "", secrets_);
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->auth_method, "accessToken");
  EXPECT_EQ(cfg->port, 443);
  EXPECT_TRUE(cfg->use_tls);
  EXPECT_EQ(cfg->replica_set, "nam5");
  EXPECT_EQ(cfg->auth_source, "mydb");
  EXPECT_EQ(cfg->password, "tok");

  v.username = "someone";
  EXPECT_EQ(LoadMongoConfig(*db_, Insert(v), "", secrets_)->auth_method, "scram");

  // A pasted service-account key travels as inline bytes; a key path as the path.
  v.mongo_auth_method = "serviceAccount";
  v.password_enc = Seal("{\"type\":\"service_account\"}");
  cfg = LoadMongoConfig(*db_, Insert(v), "", secrets_);
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->service_account_json, "{\"type\":\"service_account\"}");
  EXPECT_EQ(cfg->password, "");
  v.mongo_key_path = "/keys/sa.json";
  cfg = LoadMongoConfig(*db_, Insert(v), "", secrets_);
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->service_account_json, "");
  EXPECT_EQ(cfg->service_account_path, "/keys/sa.json");

  // A standalone URI gets its sealed password back; the override wins.
  RowValues u;
  u.type = "mongodb";
  u.redis_mode = "standalone";
  u.host = "mongodb://app@db:27017/?authSource=admin";
  u.password_enc = Seal("p@ss word");
  const int64_t uid = Insert(u);
  cfg = LoadMongoConfig(*db_, uid, "", secrets_);
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->host, "mongodb://app:p%40ss%20word@db:27017/?authSource=admin");
  EXPECT_EQ(cfg->auth_method, "");
  cfg = LoadMongoConfig(*db_, uid, "other", secrets_);
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->host, "mongodb://app:other@db:27017/?authSource=admin");

  RowValues redis;
  redis.type = "redis";
  redis.host = "r";
  EXPECT_EQ(LoadMongoConfig(*db_, Insert(redis), "", secrets_).error().message(), "not a mongodb connection");
}

// The registry's token saver writes a refreshed token, sealed, only into a
// row that still uses token authentication, and leaves updated_at alone.
TEST_F(SettingsTest, RefreshedTokensAreSavedSealedForTokenRowsOnly) {
  config::Config cfg;
  cfg.secret_key = secrets_.key;
  Manager manager;
  activity::Service activity(*db_);
  Service svc(*db_, cfg, manager, activity);
  auto saver = manager.FirestoreTokenStore();
  ASSERT_TRUE(saver);

  RowValues v;
  v.type = "mongodb";
  v.redis_mode = "firestore";
  v.host = "uid";
  v.mongo_auth_method = "accessToken";
  v.password_enc = Seal("old");
  const int64_t token_row = Insert(v);
  v.mongo_auth_method = "serviceAccount";
  const int64_t sa_row = Insert(v);
  auto ctx = Context::Background();
  ASSERT_TRUE(db_->Exec(ctx, "UPDATE connections SET updated_at = '2020-01-01 00:00:00'"));

  ASSERT_TRUE(saver(token_row, "fresh-token"));
  ASSERT_TRUE(saver(sa_row, "fresh-token"));
  ASSERT_TRUE(saver(987654, "fresh-token"));  // a deleted connection is no error
  auto read = [&](int64_t id) {
    auto row = db_->QueryRow(ctx, "SELECT password_enc, updated_at FROM connections WHERE id = ?", {id});
    EXPECT_TRUE(row);
    return std::make_pair(*secrets_.Open((*row)[0].Text()), (*row)[1].Text());
  };
  EXPECT_EQ(read(token_row).first, "fresh-token");
  EXPECT_EQ(read(token_row).second, "2020-01-01T00:00:00Z");
  EXPECT_EQ(read(sa_row).first, "old");
  auto cfg_loaded = svc.LoadMongoConfig(token_row);
  ASSERT_TRUE(cfg_loaded);
  EXPECT_EQ(cfg_loaded->password, "fresh-token");
}

TEST_F(SettingsTest, BriefAndTypeOfARow) {
  RowValues v;
  v.name = "brief";
  v.host = "h";
  const int64_t id = Insert(v);
  auto ctx = Context::Background();
  ASSERT_TRUE(db_->Exec(ctx, "UPDATE connections SET type = '', environment = NULL, network = '' WHERE id = ?", {id}));
  auto b = GetConnectionBrief(*db_, id);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->id, id);
  EXPECT_EQ(b->name, "brief");
  EXPECT_EQ(b->type, "mysql");
  EXPECT_EQ(b->environment, "Development");
  EXPECT_EQ(b->network, "online");
  EXPECT_EQ(*GetConnectionType(*db_, id), "mysql");
  EXPECT_EQ(GetConnectionBrief(*db_, id + 100).error().message(), "connection not found");
  EXPECT_EQ(GetConnectionType(*db_, id + 100).error().key(), "conn.not_found");
}

// Only a missing row is "connection not found"; a failing store keeps its error.
TEST(LookupError, NotFoundOnlyForAMissingRow) {
  EXPECT_EQ(LookupError(sqldb::NoRowsError()).key(), "conn.not_found");
  const auto locked = LookupError(Error(ErrorCode::kUnavailable, "database is locked").WithNative(5));
  EXPECT_FALSE(locked.Is(ErrorCode::kNotFound));
  EXPECT_EQ(locked.message(), "read connection: database is locked");
  EXPECT_EQ(locked.native(), 5);
  // A text that reads like no rows is not one.
  EXPECT_FALSE(store::IsNoRows(Error(ErrorCode::kUnknown, "sql: no rows in result set")));
}

}  // namespace
}  // namespace korvane::connection
