// Safety checks of saved connections through the real server: which SQLite
// files a connection may name, LOCAL INFILE through saved MySQL connections,
// secrets kept by updates and absent from every reply, activity entry and
// log line, and the Firestore access-token route with a fake gcloud.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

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
using e2e::StoreText;
using e2e::WriteFile;

// Every byte of the store's main file and its journal.
std::string StoreBytes(const std::string& data_dir) {
  return e2e::ReadFile(data_dir + "/korvane.db") + e2e::ReadFile(data_dir + "/korvane.db-wal");
}

// A fake gcloud script: prints a token, or fails with long error output when
// the file "fail" sits beside it.
constexpr std::string_view kFakeGcloud =
    "#!/bin/sh\n"
    "d=$(dirname \"$0\")\n"
    "if [ -f \"$d/fail\" ]; then\n"
    "  printf 'ERR:' >&2; head -c 700 /dev/zero | tr '\\0' 'x' >&2; exit 3\n"
    "fi\n"
    "printf '  ya29.safety-secret-token\\tsecond-word\\n'\n";

class ConnectionSafetyE2E : public e2e::ServerSuite<ConnectionSafetyE2E> {
 protected:
  static void SetUpTestSuite() {
    scratch_ = std::make_unique<e2e::ScratchEnv>("korvane-safety");
    scratch_->AddProgram("gcloud", kFakeGcloud);
    StartServer(scratch_->Options());
  }
  static void TearDownTestSuite() {
    StopServer();
    scratch_.reset();
  }
  static std::string Bin() { return scratch_->Bin(); }

  std::string StorePath() const { return srv_->DataDir() + "/korvane.db"; }
  std::string Scratch() const { return scratch_->Dir(); }
  static std::string Conn(int64_t id, std::string_view action) {
    return "/api/v1/connections/" + std::to_string(id) + std::string(action);
  }
  e2e::Response Post(const std::string& path, const json& body = json::object()) { return http_->PostJSON(path, body); }
  int64_t Create(const json& body) {
    auto r = Post("/api/v1/connections", body);
    EXPECT_EQ(r.status, 200) << r.body;
    auto j = r.Json();
    return j.contains("data") && j["data"].contains("id") ? j["data"]["id"].get<int64_t>() : 0;
  }
  std::string Query(int64_t id, const std::string& sql, const std::string& database = "") {
    json body = {{"sql", sql}};
    if (!database.empty()) body["database"] = database;
    return Post(Conn(id, "/query"), body).body;
  }

  json MySQLBody(std::string name) {
    auto [host, port] = HostPort(Env("KORVANE_TEST_MYSQL"));
    return {{"name", std::move(name)},
            {"host", host},
            {"port", port},
            {"username", Env("KORVANE_TEST_MYSQL_USER")},
            {"password", Env("KORVANE_TEST_MYSQL_PASSWORD")}};
  }
  static inline std::unique_ptr<e2e::ScratchEnv> scratch_;
};

// The store's own file under any other name, and "file:" names, never open
// as a target; a "file:" name is a plain file name, not an SQLite URI.
TEST_F(ConnectionSafetyE2E, SQLiteTargetsNeverReachTheStore) {
  const std::string hard = Scratch() + "/hard.db";
  ASSERT_EQ(::link(StorePath().c_str(), hard.c_str()), 0);
  const std::string dir_link = Scratch() + "/datadir";
  ASSERT_EQ(::symlink(srv_->DataDir().c_str(), dir_link.c_str()), 0);
  struct Case {
    std::string path;
    std::string message;
  };
  const std::vector<Case> refused = {
      {hard, "cannot open Korvane's internal metadata database"},
      {dir_link + "/korvane.db", "cannot open Korvane's internal metadata database"},
      {srv_->DataDir() + "/./KORVANE.db", "cannot open Korvane's internal metadata database"},
      {"file:" + StorePath(), "database file not accessible: stat file:" + StorePath() + ": no such file or directory"},
      {"file:" + StorePath() + "?mode=ro",
       "database file not accessible: stat file:" + StorePath() + "?mode=ro: no such file or directory"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path);
    const json body = {{"name", "lite"}, {"type", "sqlite"}, {"host", c.path}};
    auto r = Post("/api/v1/connections/test", body);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.Json()["code"], 10100) << r.body;
    EXPECT_EQ(r.Json()["message"], c.message) << r.body;
    r = Post("/api/v1/connections", body);
    EXPECT_EQ(r.Json()["code"], 10100) << r.body;
    EXPECT_EQ(r.Json()["message"], c.message) << r.body;
  }

  // Saved under a harmless name that later becomes a hard link to the store:
  // test and connect refuse it and the store is untouched.
  const std::string later = Scratch() + "/later.db";
  const int64_t id = Create({{"name", "later"}, {"type", "sqlite"}, {"host", later}});
  ASSERT_GT(id, 0);
  ASSERT_EQ(::link(StorePath().c_str(), later.c_str()), 0);
  for (const char* action : {"/test", "/connect"}) {
    auto r = Post(Conn(id, action));
    EXPECT_EQ(r.Json()["code"], 10103) << action << ": " << r.body;
    EXPECT_EQ(r.Json()["message"], "SQLite connection failed") << r.body;
    EXPECT_EQ(r.Json()["data"]["detail"], "cannot open Korvane's internal metadata database") << r.body;
  }
  EXPECT_EQ(StoreText(StorePath(), "PRAGMA integrity_check"), "ok");

  // A URI-looking name is an ordinary file: what is written through it
  // outlives the connection (an in-memory database would not).
  const std::string uri_name = "file::memory:?cache=shared";
  const int64_t mem = Create({{"name", "uri"}, {"type", "sqlite"}, {"host", uri_name}});
  ASSERT_GT(mem, 0);
  ASSERT_EQ(Post(Conn(mem, "/connect")).status, 200);
  std::string out = Query(mem, "CREATE TABLE kept (x INTEGER); INSERT INTO kept VALUES (7)");
  ASSERT_NE(out.find("\"code\":0"), std::string::npos) << out;
  ASSERT_EQ(Post(Conn(mem, "/disconnect")).status, 200);
  ASSERT_EQ(Post(Conn(mem, "/connect")).status, 200);
  out = Query(mem, "SELECT x FROM kept");
  EXPECT_NE(out.find("\"rows\":[[7]]"), std::string::npos) << out;
  EXPECT_EQ(Post(Conn(mem, "/disconnect")).status, 200);
}

// LOAD DATA LOCAL INFILE never reads a file of the server's host, directly
// or through the SSH tunnel.
TEST_F(ConnectionSafetyE2E, MySQLLocalInfileIsOff) {
  NEED_PEER("KORVANE_TEST_MYSQL");
  const std::string db = Env("KORVANE_TEST_MYSQL_DB") ? Env("KORVANE_TEST_MYSQL_DB") : "korvane_test";
  const std::string file = Scratch() + "/infile.txt";
  WriteFile(file, "host-secret-line\n");
  std::vector<json> bodies = {MySQLBody("infile-direct")};
  if (Env("KORVANE_TEST_SSH")) {
    bodies.push_back(MySQLBody("infile-ssh"));
    e2e::AddSSHPeer(bodies.back());
  }
  const std::string table = db + ".safety_infile_" + std::to_string(::getpid());
  for (const auto& body : bodies) {
    SCOPED_TRACE(body["name"].get<std::string>());
    const int64_t id = Create(body);
    ASSERT_GT(id, 0);
    auto r = Post(Conn(id, "/connect"));
    ASSERT_EQ(r.status, 200) << r.body;
    std::string out = Query(id, "CREATE TABLE IF NOT EXISTS " + table + " (a TEXT)", db);
    ASSERT_NE(out.find("\"code\":0"), std::string::npos) << out;
    out = Query(id, "LOAD DATA LOCAL INFILE '" + file + "' INTO TABLE " + table, db);
    EXPECT_EQ(out.find("\"code\":0"), std::string::npos) << out;
    out = Query(id, "SELECT COUNT(*) AS n FROM " + table, db);
    EXPECT_NE(out.find("\"rows\":[[0]]"), std::string::npos) << out;
    Query(id, "DROP TABLE " + table, db);
    EXPECT_EQ(Post(Conn(id, "/disconnect")).status, 200);
  }
}

// Updates that leave secrets empty keep every stored one (passphrase and
// pasted key included), a test naming the saved connection uses them, and no
// secret shows in replies, activity, the log or the store file.
TEST_F(ConnectionSafetyE2E, SecretsSurviveUpdatesAndNeverShow) {
  const std::string pw = "safety-db-pw", ssh_pw = "safety-ssh-pw", phrase = "safety-phrase";
  const std::string key = "-----BEGIN OPENSSH PRIVATE KEY-----\nsafety-pasted-key\n-----END OPENSSH PRIVATE KEY-----\n";
  json body = {{"name", "keep"},
               {"host", "db.invalid"},
               {"username", "u"},
               {"password", pw},
               {"sshEnabled", true},
               {"sshHost", "jump.invalid"},
               {"sshUsername", "j"},
               {"sshPassword", ssh_pw},
               {"sshPassphrase", phrase},
               {"sshPrivateKey", key},
               {"sshAuthMethod", "private_key"}};
  const int64_t id = Create(body);
  ASSERT_GT(id, 0);
  const std::string where = " FROM connections WHERE id=" + std::to_string(id);
  const std::vector<std::string> cols = {"password_enc", "ssh_password_enc", "ssh_passphrase_enc",
                                         "ssh_private_key_enc"};
  std::vector<std::string> sealed;
  for (const auto& c : cols) sealed.push_back(StoreText(StorePath(), "SELECT " + c + where));

  json update = body;
  for (const char* k : {"password", "sshPassword", "sshPassphrase", "sshPrivateKey"}) update[k] = "";
  update["name"] = "keep-2";
  auto r = http_->PutJSON(Conn(id, ""), update);
  ASSERT_EQ(r.status, 200) << r.body;
  for (size_t i = 0; i < cols.size(); ++i) {
    EXPECT_EQ(StoreText(StorePath(), "SELECT " + cols[i] + where), sealed[i]) << cols[i];
  }
  EXPECT_EQ(StoreText(StorePath(), "SELECT ssh_private_key_path" + where), "");

  // Listed only as flags.
  r = http_->Get("/api/v1/connections");
  const auto listed = r.Json();  // Json() parses anew each call: iterate a kept copy
  for (const auto& c : listed["data"]) {
    if (c["id"] != id) continue;
    EXPECT_EQ(c["hasPassword"], true);
    EXPECT_EQ(c["hasSshPassword"], true);
    EXPECT_EQ(c["hasSshPassphrase"], true);
    EXPECT_EQ(c["hasSshPrivateKey"], true);
  }
  std::string seen = r.body;

  // Failing tests and connects, saved and unsaved, with and without the id.
  seen += Post(Conn(id, "/test")).body;
  seen += Post(Conn(id, "/connect")).body;
  json payload = update;
  payload["id"] = id;
  seen += Post("/api/v1/connections/test", payload).body;
  seen += Post("/api/v1/connections/test", body).body;
  seen += http_->Get("/api/v1/activity?limit=100").body;
  seen += srv_->Stdout() + srv_->Stderr();
  seen += StoreBytes(srv_->DataDir());
  for (const std::string& s : {pw, ssh_pw, phrase, std::string("safety-pasted-key")}) {
    EXPECT_EQ(seen.find(s), std::string::npos) << s;
  }
}

// A test naming a saved MySQL connection through SSH takes the stored
// password and SSH password when the request leaves them empty.
TEST_F(ConnectionSafetyE2E, TestWithIdUsesStoredTunnelSecrets) {
  NEED_PEER("KORVANE_TEST_MYSQL");
  NEED_PEER("KORVANE_TEST_SSH");
  json body = MySQLBody("tunnel-fill");
  e2e::AddSSHPeer(body);
  const int64_t id = Create(body);
  ASSERT_GT(id, 0);
  json blank = body;
  blank["password"] = "";
  blank["sshPassword"] = "";
  blank["id"] = id;
  auto r = Post("/api/v1/connections/test", blank);
  EXPECT_EQ(r.status, 200) << r.body;
  // Without the id there is no SSH password to use.
  blank.erase("id");
  r = Post("/api/v1/connections/test", blank);
  EXPECT_EQ(r.Json()["code"], 10103) << r.body;
  EXPECT_EQ(r.Json()["message"], "MySQL connection failed") << r.body;
}

// A MongoDB connection keeps its sealed password through updates that leave
// it empty (also when the host is a whole URI), and a test naming it uses it.
TEST_F(ConnectionSafetyE2E, MongoPasswordKeptByUpdatesAndTestsById) {
  NEED_PEER("KORVANE_TEST_MONGO");
  auto [host, port] = HostPort(Env("KORVANE_TEST_MONGO"));
  const std::string user = Env("KORVANE_TEST_MONGO_USER");
  const std::string bare = "mongodb://" + user + "@" + host + ":" + std::to_string(port) + "/?authSource=admin";
  const std::string with_pw =
      "mongodb://" + user + ":p%40ss%20word@" + host + ":" + std::to_string(port) + "/?authSource=admin";
  const int64_t id = Create({{"name", "mongo-keep"}, {"type", "mongodb"}, {"host", with_pw}});
  ASSERT_GT(id, 0);
  const std::string where = " FROM connections WHERE id=" + std::to_string(id);
  const std::string sealed = StoreText(StorePath(), "SELECT password_enc" + where);
  EXPECT_EQ(StoreText(StorePath(), "SELECT host" + where), bare);

  auto r =
      http_->PutJSON(Conn(id, ""), {{"name", "mongo-keep"}, {"type", "mongodb"}, {"host", bare}, {"password", ""}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(StoreText(StorePath(), "SELECT password_enc" + where), sealed);
  r = Post(Conn(id, "/test"));
  EXPECT_EQ(r.status, 200) << r.body;
  r = Post("/api/v1/connections/test", {{"name", "t"}, {"type", "mongodb"}, {"host", bare}, {"id", id}});
  EXPECT_EQ(r.status, 200) << r.body;
  // Host and port fields in place of the URI: the stored password still serves.
  r = http_->PutJSON(Conn(id, ""),
                     {{"name", "mongo-keep"}, {"type", "mongodb"}, {"host", host}, {"port", port}, {"username", user}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Post(Conn(id, "/connect")).status, 200);
  EXPECT_EQ(Post(Conn(id, "/disconnect")).status, 200);

  // A test naming a connection of another type.
  const int64_t other = Create({{"name", "not-mongo"}, {"host", "h"}, {"username", "u"}});
  r = Post("/api/v1/connections/test", {{"name", "t"}, {"type", "mongodb"}, {"host", host}, {"id", other}});
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(r.Json()["code"], 10102);
  EXPECT_EQ(r.Json()["message"], "stored connection type mismatch");
  r = Post(Conn(other, "/test"));
  EXPECT_EQ(r.Json()["code"], 10103) << r.body;  // a MySQL test of host "h", not a MongoDB one
}

// A URI with a user name and no password, tested without a saved
// connection, is an authentication failure, not the end of the server
// (the driver used to be handed no password and crash in its SCRAM step).
TEST_F(ConnectionSafetyE2E, MongoURIUserWithoutPasswordFailsCleanly) {
  NEED_PEER("KORVANE_TEST_MONGO");
  auto [host, port] = HostPort(Env("KORVANE_TEST_MONGO"));
  const std::string bare = "mongodb://" + std::string(Env("KORVANE_TEST_MONGO_USER")) + "@" + host + ":" +
                           std::to_string(port) + "/?authSource=admin";
  auto r = Post("/api/v1/connections/test", {{"name", "t"}, {"type", "mongodb"}, {"host", bare}});
  EXPECT_EQ(r.status, 400) << r.error;
  EXPECT_EQ(r.Json()["code"], 10103) << r.body;
  EXPECT_TRUE(srv_->Running());
}

// The host tool's token: its first word, never stored, logged or written to
// the activity log; its failure output is cut to 500 bytes.
TEST_F(ConnectionSafetyE2E, FirestoreAccessTokenRoute) {
  auto newest_activity = [&] {
    const json items = http_->Get("/api/v1/activity?limit=1").Json()["data"]["items"];
    return items.empty() ? int64_t{0} : items[0]["id"].get<int64_t>();
  };
  const int64_t activity_before = newest_activity();
  auto r = Post("/api/v1/connections/firestore/access-token");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["code"], 0);
  EXPECT_EQ(r.Json()["data"], json({{"token", "ya29.safety-secret-token"}}));

  WriteFile(Bin() + "/fail", "");
  r = Post("/api/v1/connections/firestore/access-token");
  ::unlink((Bin() + "/fail").c_str());
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(r.Json()["code"], 10620);
  EXPECT_EQ(r.Json()["message"], "failed to fetch gcloud access token");
  EXPECT_EQ(r.Json()["data"]["detail"], "gcloud auth print-access-token failed: ERR:" + std::string(496, 'x'));

  EXPECT_EQ(newest_activity(), activity_before);
  EXPECT_EQ(srv_->Stdout().find("safety-secret-token"), std::string::npos);
  EXPECT_EQ(StoreBytes(srv_->DataDir()).find("safety-secret-token"), std::string::npos);

  // Behind the session guard: no tool run without a login.
  e2e::HttpClient anon(srv_->Port());
  r = anon.PostJSON("/api/v1/connections/firestore/access-token", json::object());
  EXPECT_EQ(r.status, 401) << r.body;
}

// Without gcloud on the server's search path the route fails with the
// tool's failure text.
TEST(ConnectionSafetyGcloud, MissingToolFailsTheRoute) {
  const std::string empty_bin = e2e::MakeTempDir("korvane-safety-nobin");
  e2e::StartOptions so;
  so.env["PATH"] = empty_bin;
  auto srv = e2e::Korvane::Start(so);
  ASSERT_TRUE(srv->ok()) << srv->error();
  e2e::HttpClient http(srv->Port());
  ASSERT_EQ(e2e::LoginAsAdmin(http).status, 200);
  auto r = http.PostJSON("/api/v1/connections/firestore/access-token", json::object());
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(r.Json()["code"], 10620);
  EXPECT_EQ(r.Json()["data"]["detail"].get<std::string>().rfind("gcloud auth print-access-token failed: ", 0), 0u)
      << r.body;
  EXPECT_EQ(srv->Stop(), 0);
  e2e::RemoveTree(empty_bin);
}

}  // namespace
}  // namespace korvane
