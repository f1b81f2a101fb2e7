// The connections API against the real server: saved connections and their
// checks, secrets at rest, deletes with dependents, and test / connect /
// disconnect against the MariaDB, sshd, SQLite, Redis and MongoDB peers.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/fixture.hpp"
#include "support/harness.hpp"
#include "support/server_suite.hpp"
#include "support/store.hpp"

namespace korvane {
namespace {

using nlohmann::json;

using e2e::Env;
using e2e::HostPort;
using e2e::StoreCount;
using e2e::StoreExec;
using e2e::StoreText;
using e2e::WriteFile;

// One server for the suite. Its HOME holds the sshd peer's known_hosts (the
// tunnels check host keys) and its PATH starts with a fake gcloud, so the
// real one is never run.
class ConnectionsE2E : public e2e::ServerSuite<ConnectionsE2E> {
 protected:
  static void SetUpTestSuite() {
    scratch_ = std::make_unique<e2e::ScratchEnv>("korvane-conn-e2e");
    scratch_->AddProgram("gcloud",
                         "#!/bin/sh\n"
                         "d=$(dirname \"$0\")\n"
                         "echo \"$@\" > \"$d/gcloud.args\"\n"
                         "if [ -f \"$d/gcloud.fail\" ]; then echo 'ERROR: (gcloud.auth) no credentialed accounts' >&2; "
                         "exit 1; fi\n"
                         "printf 'ya29.fake-token more words\\n'\n");
    StartServer(scratch_->Options());
  }
  static void TearDownTestSuite() {
    StopServer();
    scratch_.reset();
  }

  std::string StorePath() const { return srv_->DataDir() + "/korvane.db"; }
  std::string Scratch() const { return scratch_->Dir(); }

  // Creates a saved connection; its id (0 on failure, with the failure reported).
  int64_t Create(const json& body) {
    auto r = http_->PostJSON("/api/v1/connections", body);
    EXPECT_EQ(r.status, 200) << r.body;
    auto j = r.Json();
    return j.contains("data") && j["data"].contains("id") ? j["data"]["id"].get<int64_t>() : 0;
  }
  // The list element of one id (null, and a failure unless `may_miss`, when missing).
  json Listed(int64_t id, bool may_miss = false) {
    auto r = http_->Get("/api/v1/connections");
    EXPECT_EQ(r.status, 200) << r.body;
    const json j = r.Json();
    for (const auto& c : j["data"]) {
      if (c["id"] == id) return c;
    }
    if (!may_miss) ADD_FAILURE() << "id " << id << " not listed: " << r.body.substr(0, 2000);
    return nullptr;
  }
  e2e::Response Post(const std::string& path, const json& body = json::object(),
                     const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return http_->PostJSON(path, body, headers);
  }
  static std::string Conn(int64_t id, std::string_view action) {
    return "/api/v1/connections/" + std::to_string(id) + std::string(action);
  }

  json MySQLBody(std::string name) {
    auto [host, port] = HostPort(Env("KORVANE_TEST_MYSQL"));
    return {{"name", std::move(name)},
            {"type", "mysql"},
            {"host", host},
            {"port", port},
            {"username", Env("KORVANE_TEST_MYSQL_USER")},
            {"password", Env("KORVANE_TEST_MYSQL_PASSWORD")},
            {"database", Env("KORVANE_TEST_MYSQL_DB")}};
  }

  static inline std::unique_ptr<e2e::ScratchEnv> scratch_;
};

TEST_F(ConnectionsE2E, ListShowsDefaultsAndFlagsButNoSecrets) {
  const int64_t id = Create({{"name", "defaults"},
                             {"host", "db.example"},
                             {"username", "u"},
                             {"password", "pw"},
                             {"color", "  red "},
                             {"groupName", " g1 "}});
  ASSERT_GT(id, 0);
  json c = Listed(id);
  ASSERT_TRUE(c.is_object());
  EXPECT_EQ(c["type"], "mysql");
  EXPECT_EQ(c["port"], 3306);
  EXPECT_EQ(c["charset"], "utf8mb4");
  EXPECT_EQ(c["environment"], "Development");
  EXPECT_EQ(c["network"], "online");
  EXPECT_EQ(c["color"], "red");
  EXPECT_EQ(c["groupName"], "g1");
  EXPECT_EQ(c["sshPort"], 22);
  EXPECT_EQ(c["sshAuthMethod"], "password");
  EXPECT_EQ(c["hasPassword"], true);
  EXPECT_EQ(c["hasSshPassword"], false);
  EXPECT_TRUE(c["redisAddrs"].is_null());
  EXPECT_TRUE(c["mongoHosts"].is_null());
  EXPECT_EQ(c["status"], "Disconnected");
  for (const char* k : {"password", "passwordEnc", "sshPassword"}) EXPECT_FALSE(c.contains(k)) << k;

  // Rows written by older versions: empty type, SSH port 0, empty method and network.
  ASSERT_TRUE(StoreExec(StorePath(),
                        "UPDATE connections SET type='', ssh_port=0, ssh_auth_method='', network='' "
                        "WHERE id=" +
                            std::to_string(id)));
  c = Listed(id);
  EXPECT_EQ(c["type"], "mysql");
  EXPECT_EQ(c["sshPort"], 22);
  EXPECT_EQ(c["sshAuthMethod"], "password");
  EXPECT_EQ(c["network"], "online");
}

TEST_F(ConnectionsE2E, UpdateKeepsEmptySecretsAndDuplicateNamesCopies) {
  const int64_t id = Create({{"name", "upd-src"},
                             {"host", "h"},
                             {"username", "u"},
                             {"password", "first"},
                             {"sshEnabled", true},
                             {"sshHost", "jump"},
                             {"sshUsername", "j"},
                             {"sshPassword", "sp"}});
  ASSERT_GT(id, 0);
  const std::string where = " FROM connections WHERE id=" + std::to_string(id);
  const std::string pass1 = StoreText(StorePath(), "SELECT password_enc" + where);
  const std::string ssh1 = StoreText(StorePath(), "SELECT ssh_password_enc" + where);

  // Empty secrets keep the stored ones.
  auto r = http_->PutJSON(Conn(id, ""), {{"name", "upd-src"},
                                         {"host", "h2"},
                                         {"username", "u"},
                                         {"sshEnabled", true},
                                         {"sshHost", "jump"},
                                         {"sshUsername", "j"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(StoreText(StorePath(), "SELECT password_enc" + where), pass1);
  EXPECT_EQ(StoreText(StorePath(), "SELECT ssh_password_enc" + where), ssh1);
  EXPECT_EQ(StoreText(StorePath(), "SELECT host" + where), "h2");

  // "******" is a password like any other.
  r = http_->PutJSON(Conn(id, ""), {{"name", "upd-src"}, {"host", "h2"}, {"username", "u"}, {"password", "******"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(StoreText(StorePath(), "SELECT password_enc" + where), pass1);
  // SSH switched off drops every SSH secret but keeps host and user.
  EXPECT_EQ(StoreText(StorePath(), "SELECT ssh_password_enc" + where), "<null>");
  EXPECT_EQ(Listed(id)["sshHost"], "");

  // A missing row is 404 after the body checks, a bad body for it 400.
  r = http_->PutJSON("/api/v1/connections/999999", {{"name", "x"}, {"host", "h"}, {"username", "u"}});
  EXPECT_EQ(r.status, 404) << r.body;
  EXPECT_EQ(r.Json()["message"], "connection not found");
  r = http_->PutJSON("/api/v1/connections/999999", {{"name", "x"}, {"host", "h"}});
  EXPECT_EQ(r.status, 400) << r.body;

  // Copies: "(copy)", then "(copy 2)"; Chinese suffixes in Chinese.
  r = Post(Conn(id, "/duplicate"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"]["name"], "upd-src (copy)");
  const int64_t copy_id = r.Json()["data"]["id"];
  EXPECT_EQ(StoreText(StorePath(), "SELECT password_enc FROM connections WHERE id=" + std::to_string(copy_id)),
            StoreText(StorePath(), "SELECT password_enc" + where));
  r = Post(Conn(id, "/duplicate"));
  EXPECT_EQ(r.Json()["data"]["name"], "upd-src (copy 2)");
  r = Post(Conn(id, "/duplicate"), json::object(), {{"X-Korvane-Lang", "zh-CN"}});
  EXPECT_EQ(r.Json()["data"]["name"], "upd-src (副本)");
  r = Post("/api/v1/connections/999999/duplicate");
  EXPECT_EQ(r.status, 404);
}

TEST_F(ConnectionsE2E, RequestChecksRefuseBadSettings) {
  const std::string dir = Scratch() + "/sqlite-dir";
  ::mkdir(dir.c_str(), 0700);
  struct Case {
    std::string name;
    json body;
    int code;
    std::string message;  // prefix
  };
  const json mysql = {{"name", "n"}, {"host", "h"}, {"username", "u"}};
  auto with = [&](json base, const json& extra) {
    for (auto it = extra.begin(); it != extra.end(); ++it) base[it.key()] = it.value();
    return base;
  };
  const std::vector<Case> cases = {
      {"no name", {{"host", "h"}, {"username", "u"}}, 10100, "invalid request"},
      {"number as text", with(mysql, {{"port", "3306"}}), 10100, "invalid request"},
      {"type case", with(mysql, {{"type", "MySQL"}}), 10100, "unsupported connection type"},
      {"port high", with(mysql, {{"port", 70000}}), 10100, "invalid port (must be 1-65535)"},
      {"port negative", with(mysql, {{"port", -1}}), 10100, "invalid port (must be 1-65535)"},
      {"no user", {{"name", "n"}, {"host", "h"}}, 10100, "username is required for mysql"},
      {"network case", with(mysql, {{"network", "Online"}}), 10105, "invalid network, must be online or offline"},
      {"ssh no host", with(mysql, {{"sshEnabled", true}, {"sshUsername", "j"}}), 10104,
       "SSH host and username are required"},
      {"ssh port", with(mysql, {{"sshEnabled", true}, {"sshHost", "j"}, {"sshUsername", "j"}, {"sshPort", 65536}}),
       10104, "invalid SSH port (must be 1-65535)"},
      {"ssh method",
       with(mysql, {{"sshEnabled", true}, {"sshHost", "j"}, {"sshUsername", "j"}, {"sshAuthMethod", "Password"}}),
       10104, "invalid SSH auth method"},
      {"ssh no password", with(mysql, {{"sshEnabled", true}, {"sshHost", "j"}, {"sshUsername", "j"}}), 10101,
       "SSH password is required"},
      {"ssh no key",
       with(mysql, {{"sshEnabled", true}, {"sshHost", "j"}, {"sshUsername", "j"}, {"sshAuthMethod", "private_key"}}),
       10101, "SSH private key or key file path is required"},
      {"sqlite store file",
       {{"name", "n"}, {"type", "sqlite"}, {"host", StorePath()}},
       10100,
       "cannot open Korvane's internal metadata database"},
      {"sqlite store file other spelling",
       {{"name", "n"}, {"type", "sqlite"}, {"host", srv_->DataDir() + "/./KORVANE.db"}},
       10100,
       "cannot open Korvane's internal metadata database"},
      {"sqlite dir",
       {{"name", "n"}, {"type", "sqlite"}, {"host", dir}},
       10100,
       "path is a directory, not a database file"},
      {"sqlite missing dir",
       {{"name", "n"}, {"type", "sqlite"}, {"host", dir + "/no/such.db"}},
       10100,
       "database file not accessible: stat " + dir + "/no/such.db: no such file or directory"},
      {"sqlite blank", {{"name", "n"}, {"type", "sqlite"}, {"host", "   "}}, 10100, "database file path is required"},
      {"redis sentinel",
       {{"name", "n"}, {"type", "redis"}, {"host", "h"}, {"redisMode", "sentinel"}},
       10100,
       "sentinel master name is required"},
      {"mongo replica set",
       {{"name", "n"}, {"type", "mongodb"}, {"host", "h"}, {"mongoMode", "replicaSet"}},
       10100,
       "at least one seed address is required"},
      {"mongo bare v6",
       {{"name", "n"}, {"type", "mongodb"}, {"host", "h"}, {"mongoHosts", {"::1"}}},
       10100,
       "invalid address ::1, use host:port"},
      {"mongo mode case",
       {{"name", "n"}, {"type", "mongodb"}, {"host", "h"}, {"mongoMode", "ReplicaSet"}},
       10100,
       "unsupported mongodb deployment mode"},
  };
  const int64_t before = StoreCount(StorePath(), "SELECT COUNT(*) FROM connections");
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto r = Post("/api/v1/connections", tc.body);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.Json()["code"], tc.code) << r.body;
    EXPECT_EQ(r.Json()["message"].get<std::string>().rfind(tc.message, 0), 0u) << r.body;
  }
  EXPECT_EQ(StoreCount(StorePath(), "SELECT COUNT(*) FROM connections"), before);

  // The same checks guard the test of unsaved settings; a test needs a name too.
  auto r = Post("/api/v1/connections/test", {{"host", "h"}, {"username", "u"}});
  EXPECT_EQ(r.Json()["code"], 10100);
  EXPECT_EQ(r.Json()["message"], "invalid request");
  r = Post("/api/v1/connections/test", {{"name", "n"}, {"type", "sqlite"}, {"host", StorePath()}});
  EXPECT_EQ(r.Json()["code"], 10100);
  EXPECT_EQ(r.Json()["message"], "cannot open Korvane's internal metadata database");
  // The catalogue's texts follow the request's language.
  r = Post("/api/v1/connections", with(mysql, {{"type", "oracle"}}), {{"X-Korvane-Lang", "zh-CN"}});
  EXPECT_EQ(r.Json()["message"], "不支持的连接类型");
}

TEST_F(ConnectionsE2E, PathIdsArePositiveDecimals) {
  for (const char* bad : {"0", "-3", "abc", "12abc", "1.0"}) {
    SCOPED_TRACE(bad);
    for (const char* action : {"/test", "/connect", "/disconnect", "/duplicate"}) {
      auto r = Post(std::string("/api/v1/connections/") + bad + action);
      EXPECT_EQ(r.status, 400) << action;
      EXPECT_EQ(r.Json()["code"], 10020) << action;
      EXPECT_EQ(r.Json()["message"], "invalid id");
    }
    EXPECT_EQ(http_->Delete(std::string("/api/v1/connections/") + bad).Json()["code"], 10020);
  }
  const int64_t id = Create({{"name", "ids"}, {"host", "h"}, {"username", "u"}});
  ASSERT_GT(id, 0);
  // Leading zeros and a plus sign name the same id.
  auto r = Post("/api/v1/connections/+00" + std::to_string(id) + "/duplicate");
  EXPECT_EQ(r.status, 200) << r.body;
  // Test and connect of a missing id: 404; disconnect of it succeeds.
  EXPECT_EQ(Post("/api/v1/connections/987654/test").status, 404);
  EXPECT_EQ(Post("/api/v1/connections/987654/connect").status, 404);
  r = Post("/api/v1/connections/987654/disconnect");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Json()["data"]["status"], "Disconnected");
}

TEST_F(ConnectionsE2E, SecretsAreSealedAtRestAndNeverReturned) {
  const std::string key_text =
      "-----BEGIN OPENSSH PRIVATE KEY-----\nclear-key-body-7f3a\n-----END OPENSSH PRIVATE KEY-----\n";
  const int64_t id = Create({{"name", "sealed"},
                             {"host", "h"},
                             {"username", "u"},
                             {"password", "clear-pass-91c2"},
                             {"sshEnabled", true},
                             {"sshHost", "jump"},
                             {"sshUsername", "j"},
                             {"sshPassword", "clear-sshpass-5d1e"},
                             {"sshPassphrase", "clear-phrase-0b8c"},
                             {"sshAuthMethod", "private_key"},
                             {"sshPrivateKey", key_text}});
  ASSERT_GT(id, 0);
  const int64_t rid =
      Create({{"name", "sealed-redis"}, {"type", "redis"}, {"host", "127.0.0.1"}, {"password", "clear-redis-44aa"}});
  ASSERT_GT(rid, 0);
  const int64_t mid = Create({{"name", "sealed-mongo"},
                              {"type", "mongodb"},
                              {"host", "mongodb://app:clear-uri-pass-77@127.0.0.1:27017/?authSource=admin"}});
  ASSERT_GT(mid, 0);
  const std::vector<std::string> secrets = {"clear-pass-91c2",     "clear-sshpass-5d1e", "clear-phrase-0b8c",
                                            "clear-key-body-7f3a", "clear-redis-44aa",   "clear-uri-pass-77"};
  // No reply shows them.
  const std::string list = http_->Get("/api/v1/connections").body;
  for (const auto& s : secrets) EXPECT_EQ(list.find(s), std::string::npos) << s;
  json m = Listed(mid);
  EXPECT_EQ(m["hasPassword"], true);
  EXPECT_EQ(m["host"], "mongodb://app@127.0.0.1:27017/?authSource=admin");
  json c = Listed(id);
  EXPECT_EQ(c["hasSshPassphrase"], true);
  EXPECT_EQ(c["hasSshPrivateKey"], true);

  // Nor the store's files (main file and journal), read byte for byte.
  const std::string raw = e2e::ReadFile(StorePath()) + e2e::ReadFile(StorePath() + "-wal");
  ASSERT_FALSE(raw.empty());
  for (const auto& s : secrets) EXPECT_EQ(raw.find(s), std::string::npos) << s;
  EXPECT_NE(StoreText(StorePath(), "SELECT password_enc FROM connections WHERE id=" + std::to_string(id)), "<null>");
  // Nor the process log.
  const std::string out = srv_->Stdout() + srv_->Stderr();
  for (const auto& s : secrets) EXPECT_EQ(out.find(s), std::string::npos) << s;
}

TEST_F(ConnectionsE2E, DeleteRemovesDependentsOfBothModesAndKeepsTransfers) {
  const int64_t id = Create({{"name", "doomed"}, {"host", "h"}, {"username", "u"}});
  const int64_t keep = Create({{"name", "kept"}, {"host", "h"}, {"username", "u"}});
  ASSERT_GT(id, 0);
  ASSERT_GT(keep, 0);
  const std::string store = StorePath();
  for (int64_t cid : {id, keep}) {
    const std::string s = std::to_string(cid);
    ASSERT_TRUE(StoreExec(
        store, "INSERT INTO table_favorites (connection_id, database_name, table_name) VALUES (" + s + ", 'd', 't')"));
    for (const char* mode : {"online", "offline"}) {
      const std::string m = std::string("'") + mode + "'";
      ASSERT_TRUE(
          StoreExec(store, "INSERT INTO charts (connection_id, database_name, name, sql_text, network) VALUES (" + s +
                               ", 'd', 'c', 'SELECT 1', " + m + ")"));
      ASSERT_TRUE(StoreExec(store, "INSERT INTO activity_log (network, category, action, connection_id) VALUES (" + m +
                                       ", 'query', 'run', " + s + ")"));
    }
    ASSERT_TRUE(StoreExec(
        store, "INSERT INTO query_favorites (name, connection_id, sql_text) VALUES ('f', " + s + ", 'SELECT 1')"));
    ASSERT_TRUE(StoreExec(store, "INSERT INTO query_history (connection_id, sql_text) VALUES (" + s + ", 'SELECT 1')"));
    ASSERT_TRUE(StoreExec(store,
                          "INSERT INTO transfer_tasks (source_conn_id, source_db, source_table, target_conn_id, "
                          "target_db, target_table) VALUES (" +
                              s + ", 'a', 'b', " + s + ", 'c', 'd')"));
  }
  auto r = http_->Delete(Conn(id, ""));
  ASSERT_EQ(r.status, 200) << r.body;
  for (const char* t : {"table_favorites", "charts", "query_favorites", "query_history", "activity_log"}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(
        StoreCount(store, std::string("SELECT COUNT(*) FROM ") + t + " WHERE connection_id=" + std::to_string(id)), 0);
    EXPECT_GT(
        StoreCount(store, std::string("SELECT COUNT(*) FROM ") + t + " WHERE connection_id=" + std::to_string(keep)),
        0);
  }
  EXPECT_EQ(StoreCount(store, "SELECT COUNT(*) FROM connections WHERE id=" + std::to_string(id)), 0);
  EXPECT_EQ(StoreCount(store, "SELECT COUNT(*) FROM transfer_tasks WHERE source_conn_id=" + std::to_string(id)), 1);
  EXPECT_TRUE(Listed(id, true).is_null());
  // Deleting again (no such row) succeeds.
  EXPECT_EQ(http_->Delete(Conn(id, "")).status, 200);
}

TEST_F(ConnectionsE2E, MySQLTestConnectAndDisconnect) {
  NEED_PEER("KORVANE_TEST_MYSQL");
  auto [host, port] = HostPort(Env("KORVANE_TEST_MYSQL"));
  const std::string user = Env("KORVANE_TEST_MYSQL_USER");

  // Unsaved settings.
  json body = MySQLBody("mysql-peer");
  auto r = Post("/api/v1/connections/test", body);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"]["sql"], "SELECT 1; -- " + user + "@" + host + ":" + std::to_string(port));
  EXPECT_TRUE(r.Json()["data"]["duration"].is_number_integer());
  json wrong = body;
  wrong["password"] = "not-the-password";
  r = Post("/api/v1/connections/test", wrong);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Json()["code"], 10103);
  EXPECT_EQ(r.Json()["message"], "MySQL connection failed");
  EXPECT_NE(r.Json()["data"]["detail"].get<std::string>().find("1045"), std::string::npos) << r.body;
  EXPECT_TRUE(r.Json()["data"].contains("sql"));

  const int64_t id = Create(body);
  ASSERT_GT(id, 0);
  // A test naming the saved connection takes its password when none is sent.
  json blank = body;
  blank["password"] = "";
  blank["id"] = id;
  r = Post("/api/v1/connections/test", blank);
  EXPECT_EQ(r.status, 200) << r.body;
  blank.erase("id");
  EXPECT_EQ(Post("/api/v1/connections/test", blank).status, 400);

  r = Post(Conn(id, "/test"));
  EXPECT_EQ(r.status, 200) << r.body;
  r = Post(Conn(id, "/connect"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"], json({{"status", "Connected"}}));
  EXPECT_EQ(Listed(id)["status"], "Connected");

  r = Post(Conn(id, "/disconnect"));
  EXPECT_EQ(r.Json()["data"]["status"], "Disconnected");
  EXPECT_EQ(Listed(id)["status"], "Disconnected");

  // A failed connect answers only the detail and leaves the id in "Error";
  // an update closes the pool of a connected id.
  ASSERT_EQ(Post(Conn(id, "/connect")).status, 200);
  ASSERT_EQ(http_->PutJSON(Conn(id, ""), wrong).status, 200);
  EXPECT_EQ(Listed(id)["status"], "Disconnected");
  r = Post(Conn(id, "/connect"));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Json()["code"], 10103);
  EXPECT_EQ(r.Json()["data"].size(), 1u) << r.body;
  EXPECT_EQ(Listed(id)["status"], "Error");

  // Activity of test, connect and disconnect, in the request's panel mode.
  const json activity = http_->Get("/api/v1/activity?limit=100").Json();
  int tests = 0, connects = 0, disconnects = 0;
  for (const auto& e : activity["data"]["items"]) {
    if (e.value("connectionId", int64_t{0}) != id) continue;
    EXPECT_EQ(e["category"], "connection");
    EXPECT_EQ(e["scope"], "mysql");
    if (e["action"] == "test") ++tests;
    if (e["action"] == "connect") {
      ++connects;
      EXPECT_EQ(e["detail"], user + "@" + host + ":" + std::to_string(port));
    }
    if (e["action"] == "disconnect") ++disconnects;
  }
  EXPECT_EQ(tests, 1);  // the saved test only: unsaved tests write nothing
  EXPECT_EQ(connects, 3);
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(http_->Get("/api/v1/activity?limit=100", {{"X-Korvane-Network", "offline"}})
                .body.find("\"connectionId\":" + std::to_string(id) + ","),
            std::string::npos);
}

TEST_F(ConnectionsE2E, MySQLThroughTheSSHTunnel) {
  NEED_PEER("KORVANE_TEST_MYSQL");
  NEED_PEER("KORVANE_TEST_SSH");
  auto [ssh_host, ssh_port] = HostPort(Env("KORVANE_TEST_SSH"));
  json body = MySQLBody("mysql-tunnel");
  body["sshEnabled"] = true;
  body["sshHost"] = ssh_host;
  body["sshPort"] = ssh_port;
  body["sshUsername"] = Env("KORVANE_TEST_SSH_USER");
  body["sshPassword"] = Env("KORVANE_TEST_SSH_PASSWORD");
  auto r = Post("/api/v1/connections/test", body);
  ASSERT_EQ(r.status, 200) << r.body;

  const int64_t id = Create(body);
  ASSERT_GT(id, 0);
  r = Post(Conn(id, "/connect"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Listed(id)["status"], "Connected");

  // Key-file authentication with a passphrase; the key file is read at each connect.
  json key = body;
  key.erase("sshPassword");
  key["sshAuthMethod"] = "private_key";
  key["sshPrivateKeyPath"] = std::string("  ") + Env("KORVANE_TEST_SSH_KEY_ENCRYPTED") + " ";
  key["sshPassphrase"] = Env("KORVANE_TEST_SSH_KEY_PASSPHRASE");
  ASSERT_EQ(http_->PutJSON(Conn(id, ""), key).status, 200);
  EXPECT_EQ(Listed(id)["sshPrivateKeyPath"], Env("KORVANE_TEST_SSH_KEY_ENCRYPTED"));
  r = Post(Conn(id, "/connect"));
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Post(Conn(id, "/test")).status, 200);

  // A key path whose file is gone fails to load.
  const std::string gone = Scratch() + "/gone_key";
  WriteFile(gone, e2e::ReadFile(Env("KORVANE_TEST_SSH_KEY")), 0600);
  key["sshPrivateKeyPath"] = gone;
  key.erase("sshPassphrase");
  ASSERT_EQ(http_->PutJSON(Conn(id, ""), key).status, 200);
  EXPECT_EQ(Post(Conn(id, "/connect")).status, 200);
  ::unlink(gone.c_str());
  r = Post(Conn(id, "/connect"));
  EXPECT_EQ(r.Json()["code"], 10102) << r.body;
  EXPECT_EQ(r.Json()["message"].get<std::string>().rfind("read SSH private key file: ", 0), 0u) << r.body;

  // A wrong SSH password fails as a connect failure naming the tunnel.
  json bad = body;
  bad["sshPassword"] = "wrong-ssh-password";
  r = Post("/api/v1/connections/test", bad);
  EXPECT_EQ(r.Json()["code"], 10103) << r.body;
  EXPECT_NE(r.Json()["data"]["detail"].get<std::string>().find("ssh"), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("wrong-ssh-password"), std::string::npos);
}

TEST_F(ConnectionsE2E, SQLiteFilesTestConnectAndPanelModes) {
  const std::string file = Scratch() + "/target.db";
  ASSERT_TRUE(StoreExec(file, "CREATE TABLE IF NOT EXISTS t (x INTEGER)"));
  const std::vector<std::pair<std::string, std::string>> offline = {{"X-Korvane-Network", "offline"}};
  auto r = Post("/api/v1/connections",
                {{"name", "lite"},
                 {"type", "sqlite"},
                 {"host", "  " + file + " "},
                 {"network", "offline"},
                 {"port", 5},
                 {"charset", "x"}},
                offline);
  ASSERT_EQ(r.status, 200) << r.body;
  const int64_t id = r.Json()["data"]["id"];
  json c = Listed(id);  // the list holds both panel modes
  EXPECT_EQ(c["host"], file);
  EXPECT_EQ(c["port"], 0);
  EXPECT_EQ(c["username"], "-");
  EXPECT_EQ(c["charset"], "");
  EXPECT_EQ(c["network"], "offline");

  r = Post(Conn(id, "/test"), json::object(), offline);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"]["sql"], "sqlite3 \"" + file + "\"");
  r = Post(Conn(id, "/connect"), json::object(), offline);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"]["sql"], "sqlite3 \"" + file + "\"");
  EXPECT_EQ(Listed(id)["status"], "Connected");
  // A new file in an existing directory may be named; :memory: in any case.
  EXPECT_EQ(
      Post("/api/v1/connections/test", {{"name", "n"}, {"type", "sqlite"}, {"host", Scratch() + "/new.db"}}).status,
      200);
  EXPECT_EQ(Post("/api/v1/connections/test", {{"name", "n"}, {"type", "sqlite"}, {"host", ":MEMORY:"}}).status, 200);

  // The store's file behind a symbolic link is refused too, also when it was
  // saved before the link pointed there.
  const std::string link = Scratch() + "/link.db";
  ASSERT_EQ(::symlink(StorePath().c_str(), link.c_str()), 0);
  r = Post("/api/v1/connections/test", {{"name", "n"}, {"type", "sqlite"}, {"host", link}});
  EXPECT_EQ(r.Json()["message"], "cannot open Korvane's internal metadata database");
  ASSERT_TRUE(StoreExec(StorePath(), "UPDATE connections SET host='" + link + "' WHERE id=" + std::to_string(id)));
  r = Post(Conn(id, "/connect"), json::object(), offline);
  EXPECT_EQ(r.Json()["code"], 10103) << r.body;

  // Activity went to the request's panel mode only.
  auto count_for = [&](const std::vector<std::pair<std::string, std::string>>& h) {
    int n = 0;
    const json page = http_->Get("/api/v1/activity?limit=100", h).Json();
    for (const auto& e : page["data"]["items"]) {
      if (e.value("connectionId", int64_t{0}) == id) ++n;
    }
    return n;
  };
  EXPECT_EQ(count_for(offline), 3);
  EXPECT_EQ(count_for({}), 0);
}

TEST_F(ConnectionsE2E, RedisSaveTestAndConnect) {
  NEED_PEER("KORVANE_TEST_REDIS");
  auto [host, port] = HostPort(Env("KORVANE_TEST_REDIS"));
  json body = {{"name", "redis"},
               {"type", "redis"},
               {"host", host},
               {"port", port},
               {"password", Env("KORVANE_TEST_REDIS_PASSWORD")},
               {"redisDb", 2}};
  auto r = Post("/api/v1/connections/test", body);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"]["masterAddr"], "");
  const std::string cmd = r.Json()["data"]["command"];
  EXPECT_NE(cmd.find("******"), std::string::npos) << cmd;
  EXPECT_EQ(cmd.find(Env("KORVANE_TEST_REDIS_PASSWORD")), std::string::npos) << cmd;

  const int64_t id = Create(body);
  ASSERT_GT(id, 0);
  json c = Listed(id);
  EXPECT_EQ(c["redisMode"], "standalone");
  EXPECT_EQ(c["redisDb"], 2);
  EXPECT_EQ(Post(Conn(id, "/test")).status, 200);
  r = Post(Conn(id, "/connect"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"]["status"], "Connected");
  EXPECT_TRUE(r.Json()["data"].contains("command"));
  EXPECT_EQ(Listed(id)["status"], "Connected");
  EXPECT_EQ(Post(Conn(id, "/disconnect")).status, 200);

  json wrong = body;
  wrong["password"] = "nope-not-it";
  r = Post("/api/v1/connections/test", wrong);
  EXPECT_EQ(r.Json()["code"], 10103);
  EXPECT_EQ(r.Json()["message"], "Redis connection failed");
  EXPECT_EQ(r.body.find("nope-not-it"), std::string::npos);
  // A saved MySQL connection's secrets never fill a Redis test.
  const int64_t mysql_id = Create({{"name", "m"}, {"host", "h"}, {"username", "u"}, {"password", "pw"}});
  wrong["password"] = "";
  wrong["id"] = mysql_id;
  r = Post("/api/v1/connections/test", wrong);
  EXPECT_EQ(r.Json()["code"], 10102);
  EXPECT_EQ(r.Json()["message"], "stored connection type mismatch");

  if (Env("KORVANE_TEST_SSH")) {
    // Through the SSH tunnel, with the key pasted into the request.
    json t = body;
    e2e::AddSSHPeer(t, true);
    r = Post("/api/v1/connections/test", t);
    EXPECT_EQ(r.status, 200) << r.body;
    const int64_t tid = Create(t);
    r = Post(Conn(tid, "/connect"));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Listed(tid)["hasSshPrivateKey"], true);
    EXPECT_EQ(Post(Conn(tid, "/disconnect")).status, 200);
  }

  if (Env("KORVANE_TEST_REDIS_TLS")) {
    // A server whose certificate no system CA signed: only without verification.
    auto [thost, tport] = HostPort(Env("KORVANE_TEST_REDIS_TLS"));
    json t = {{"name", "redis-tls"}, {"type", "redis"}, {"host", thost},
              {"port", tport},       {"useTls", true},  {"tlsSkipVerify", true}};
    r = Post("/api/v1/connections/test", t);
    EXPECT_EQ(r.status, 200) << r.body;
    t["tlsSkipVerify"] = false;
    r = Post("/api/v1/connections/test", t);
    EXPECT_EQ(r.Json()["code"], 10103) << r.body;
  }

  if (Env("KORVANE_TEST_REDIS_SENTINEL")) {
    auto [shost, sport] = HostPort(Env("KORVANE_TEST_REDIS_SENTINEL"));
    json s = {{"name", "sentinel"},
              {"type", "redis"},
              {"host", shost},
              {"port", sport},
              {"redisMode", "sentinel"},
              {"sentinelMaster", Env("KORVANE_TEST_REDIS_SENTINEL_MASTER")},
              {"password", Env("KORVANE_TEST_REDIS_SENTINEL_PASSWORD")}};
    r = Post("/api/v1/connections/test", s);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Json()["data"]["masterAddr"], Env("KORVANE_TEST_REDIS_SENTINEL_MASTER_ADDR")) << r.body;
  }
}

TEST_F(ConnectionsE2E, MongoSaveTestAndConnect) {
  NEED_PEER("KORVANE_TEST_MONGO");
  auto [host, port] = HostPort(Env("KORVANE_TEST_MONGO"));
  const std::string pw = Env("KORVANE_TEST_MONGO_PASSWORD");
  json body = {{"name", "mongo"},
               {"type", "mongodb"},
               {"host", host},
               {"port", port},
               {"username", Env("KORVANE_TEST_MONGO_USER")},
               {"password", pw}};
  auto r = Post("/api/v1/connections/test", body);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body.find(pw), std::string::npos);
  EXPECT_EQ(r.Json()["data"]["command"].get<std::string>().rfind("mongosh", 0), 0u) << r.body;

  const int64_t id = Create(body);
  ASSERT_GT(id, 0);
  json c = Listed(id);
  EXPECT_EQ(c["mongoMode"], "standalone");
  EXPECT_EQ(c["database"], "admin");
  EXPECT_EQ(c["redisMode"], "standalone");
  r = Post(Conn(id, "/connect"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Listed(id)["status"], "Connected");
  EXPECT_EQ(Post(Conn(id, "/test")).status, 200);

  // Wrong password: a failure whose texts never carry the password.
  json wrong = body;
  wrong["password"] = "wrong-mongo-secret";
  r = Post("/api/v1/connections/test", wrong);
  EXPECT_EQ(r.Json()["code"], 10103) << r.body;
  EXPECT_EQ(r.Json()["message"], "MongoDB connection failed");
  EXPECT_EQ(r.body.find("wrong-mongo-secret"), std::string::npos) << r.body;

  // A whole URI with its password: the password is sealed, the host keeps
  // only the user, and the saved connection still connects.
  const std::string uri = "mongodb://" + std::string(Env("KORVANE_TEST_MONGO_USER")) + ":p%40ss%20word@" + host + ":" +
                          std::to_string(port) + "/?authSource=admin";
  const int64_t uid = Create({{"name", "mongo-uri"}, {"type", "mongodb"}, {"host", uri}});
  ASSERT_GT(uid, 0);
  EXPECT_EQ(Listed(uid)["host"].get<std::string>().find("p%40ss"), std::string::npos);
  r = Post(Conn(uid, "/connect"));
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body.find("p%40ss"), std::string::npos) << r.body;
  EXPECT_EQ(Post(Conn(uid, "/test")).status, 200);
  // The activity of these tests and connects names the targets, never a password.
  const std::string activity = http_->Get("/api/v1/activity?limit=100").body;
  EXPECT_NE(activity.find("\"scope\":\"mongodb\""), std::string::npos) << activity;
  for (const std::string& secret : {pw, std::string("p%40ss"), std::string("p@ss")}) {
    EXPECT_EQ(activity.find(secret), std::string::npos) << secret << " in " << activity;
  }

  EXPECT_EQ(Post(Conn(id, "/disconnect")).status, 200);

  if (Env("KORVANE_TEST_MONGO_TLS")) {
    auto [thost, tport] = HostPort(Env("KORVANE_TEST_MONGO_TLS"));
    json t = body;
    t["port"] = tport;
    t["host"] = thost;
    t["useTls"] = true;
    t["tlsSkipVerify"] = true;
    const int64_t tid = Create(t);
    r = Post(Conn(tid, "/connect"));
    EXPECT_EQ(r.status, 200) << r.body;
    t["tlsSkipVerify"] = false;
    r = Post("/api/v1/connections/test", t);
    EXPECT_EQ(r.Json()["code"], 10103) << r.body;
    EXPECT_EQ(r.body.find(pw), std::string::npos) << r.body;
  }

  if (Env("KORVANE_TEST_SSH")) {
    // Through the SSH tunnel with password authentication.
    json t = body;
    e2e::AddSSHPeer(t, false);
    r = Post("/api/v1/connections/test", t);
    EXPECT_EQ(r.status, 200) << r.body;
    const int64_t tid = Create(t);
    r = Post(Conn(tid, "/connect"));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Post(Conn(tid, "/disconnect")).status, 200);
  }
  auto store_log = srv_->Stdout();
  EXPECT_EQ(store_log.find("wrong-mongo-secret"), std::string::npos);
}

// Firestore rows are only saved here: a test or connect would leave the machine.
TEST_F(ConnectionsE2E, FirestoreSettingsAreFoldedIntoTheRow) {
  const int64_t id = Create({{"name", "fs"},
                             {"type", "mongodb"},
                             {"mongoMode", "firestore"},
                             {"host", "mongodb://uid7.nam5.firestore.goog:443/orders"},
                             {"mongoAuthMethod", "accessToken"},
                             {"password", "ya29.secret-token"},
                             {"mongoKeyPath", "/ignored"}});
  ASSERT_GT(id, 0);
  json c = Listed(id);
  EXPECT_EQ(c["host"], "uid7");
  EXPECT_EQ(c["sentinelMaster"], "nam5");
  EXPECT_EQ(c["mongoReplicaSet"], "nam5");
  EXPECT_EQ(c["database"], "orders");
  EXPECT_EQ(c["port"], 443);
  EXPECT_EQ(c["useTls"], true);
  EXPECT_EQ(c["username"], "access_token");
  EXPECT_EQ(c["mongoAuthMethod"], "accessToken");
  EXPECT_EQ(c["mongoKeyPath"], "");
  EXPECT_EQ(c["hasPassword"], true);
  EXPECT_EQ(c["hasMongoKey"], false);

  // A pasted service-account key counts as a key; a key path that is a directory is refused.
  json sa = {{"name", "fs-sa"},
             {"type", "mongodb"},
             {"mongoMode", "firestore"},
             {"host", "uid8"},
             {"sentinelMaster", "ignored"},
             {"mongoReplicaSet", "eur3"},
             {"database", "db"},
             {"mongoAuthMethod", "serviceAccount"},
             {"password", "{\"type\":\"service_account\"}"}};
  const int64_t sid = Create(sa);
  EXPECT_EQ(Listed(sid)["hasMongoKey"], true);
  EXPECT_EQ(Listed(sid)["sentinelMaster"], "eur3");
  sa["mongoKeyPath"] = Scratch();
  auto r = Post("/api/v1/connections", sa);
  EXPECT_EQ(r.Json()["code"], 10100);
  EXPECT_EQ(r.Json()["message"], "service account key file is not accessible");
  // An update naming a key file drops the pasted key from the password column.
  const std::string key_file = Scratch() + "/sa.json";
  WriteFile(key_file, "{}");
  sa["mongoKeyPath"] = key_file;
  sa["password"] = "";
  ASSERT_EQ(http_->PutJSON(Conn(sid, ""), sa).status, 200);
  EXPECT_EQ(StoreText(StorePath(), "SELECT password_enc FROM connections WHERE id=" + std::to_string(sid)), "<null>");
  EXPECT_EQ(Listed(sid)["hasMongoKey"], true);
}

TEST_F(ConnectionsE2E, FirestoreAccessTokenComesFromTheHostTool) {
  const std::string bin = Scratch() + "/bin";
  ::unlink((bin + "/gcloud.fail").c_str());
  auto r = Post("/api/v1/connections/firestore/access-token");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"], json({{"token", "ya29.fake-token"}}));
  EXPECT_EQ(e2e::ReadFile(bin + "/gcloud.args"), "auth print-access-token\n");

  WriteFile(bin + "/gcloud.fail", "");
  r = Post("/api/v1/connections/firestore/access-token");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Json()["code"], 10620);
  EXPECT_EQ(r.Json()["message"], "failed to fetch gcloud access token");
  EXPECT_EQ(r.Json()["data"]["detail"],
            "gcloud auth print-access-token failed: ERROR: (gcloud.auth) no credentialed accounts");
  ::unlink((bin + "/gcloud.fail").c_str());

  // The route is behind the session guard.
  e2e::HttpClient anon(srv_->Port());
  EXPECT_EQ(anon.PostJSON("/api/v1/connections/firestore/access-token", json::object()).status, 401);
}

}  // namespace
}  // namespace korvane
