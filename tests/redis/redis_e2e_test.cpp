// The Redis browser routes through the real server: key pages followed to
// the end (standalone and across every cluster master), reads of each type,
// rewrites, expiry, rename, delete and the console, each checked in the
// server afterwards; the failures, and the activity entries.

#include <unistd.h>

#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/strings.hpp"
#include "redisutil/redisutil.hpp"
#include "support/fixture.hpp"
#include "support/harness.hpp"
#include "support/server_suite.hpp"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using e2e::Env;
using nlohmann::json;

std::vector<std::string> SplitList(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  std::string a;
  while (std::getline(ss, a, ',')) out.push_back(a);
  return out;
}

ContextPtr Ctx() { return Context::WithTimeout(Context::Background(), 60s); }

std::string Q(std::string_view s) { return PercentEscape(s); }

// A direct client of one peer, for setting up and checking keys.
class Direct {
 public:
  explicit Direct(const redisutil::Config& cfg) {
    auto r = redisutil::Open(Ctx(), cfg);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    if (r) o_ = std::move(*r);
  }
  ~Direct() {
    if (o_.close) o_.close();
  }
  redisutil::Reply Do(const redisutil::Args& a, int db = 0) {
    auto c = o_.client;
    if (db > 0) {
      auto res = c->Reserve(Ctx());
      EXPECT_TRUE(res);
      (void)(*res)->Do(Ctx(), {"SELECT", std::to_string(db)});
      auto r = (*res)->DoRaw(Ctx(), a);
      EXPECT_TRUE(r) << a[0];
      return r ? *r : redisutil::Reply();
    }
    auto r = c->DoRaw(Ctx(), a);
    EXPECT_TRUE(r) << a[0] << ": " << (r ? "" : r.error().message());
    return r ? *r : redisutil::Reply();
  }
  void Pipeline(const std::vector<redisutil::Args>& cmds) {
    for (size_t i = 0; i < cmds.size(); i += 5000) {
      std::vector<redisutil::Args> part(cmds.begin() + i, cmds.begin() + std::min(cmds.size(), i + 5000));
      auto r = o_.client->Pipeline(Ctx(), part);
      ASSERT_TRUE(r) << r.error().message();
    }
  }

 private:
  redisutil::Opened o_;
};

redisutil::Config StandaloneCfg(const std::string& user = "", const std::string& pass = "") {
  redisutil::Config c;
  auto [h, p] = e2e::HostPort(Env("KORVANE_TEST_REDIS"));
  c.host = h;
  c.port = p;
  c.username = user;
  c.password = user.empty() ? Env("KORVANE_TEST_REDIS_PASSWORD") : pass;
  return c;
}

redisutil::Config ClusterCfg() {
  redisutil::Config c;
  c.mode = "cluster";
  c.addrs = SplitList(Env("KORVANE_TEST_REDIS_CLUSTER"));
  return c;
}

class RedisE2E : public e2e::SharedClientSuite<RedisE2E> {
 protected:
  static std::string P(const std::string& what) { return "e2e:" + std::to_string(::getpid()) + ":" + what + ":"; }
  static std::string R(int64_t id, const std::string& tail) {
    return "/api/v1/connections/" + std::to_string(id) + "/redis" + tail;
  }
  // Saves a connection without connecting it; its id.
  static int64_t Save(const json& body) {
    auto r = http_->PostJSON("/api/v1/connections", body);
    EXPECT_EQ(r.Json()["code"], 0) << r.body;
    return r.Json()["data"].value("id", int64_t{0});
  }
  static json StandaloneBody(const std::string& name, const std::string& user = "", const std::string& pass = "") {
    auto [h, p] = e2e::HostPort(Env("KORVANE_TEST_REDIS"));
    json b = {{"name", name}, {"type", "redis"}, {"host", h}, {"port", p}};
    if (user.empty()) {
      b["password"] = Env("KORVANE_TEST_REDIS_PASSWORD");
    } else {
      b["username"] = user;
      b["password"] = pass;
    }
    return b;
  }
  static int64_t Standalone() {
    static int64_t id = Save(StandaloneBody("redis-standalone"));
    return id;
  }
  static json ClusterBody() {
    const auto addrs = SplitList(Env("KORVANE_TEST_REDIS_CLUSTER"));
    auto [h, p] = e2e::HostPort(addrs[0]);
    return {{"name", "redis-cluster"}, {"type", "redis"},    {"host", h}, {"port", p},
            {"redisMode", "cluster"},  {"redisAddrs", addrs}};
  }
  // Follows the key pages to the end; the keys seen, in order, repeats kept.
  static std::vector<std::string> AllKeys(int64_t id, const std::string& query, size_t* pages = nullptr) {
    std::vector<std::string> out;
    std::string cursor = "0";
    size_t n = 0;
    do {
      auto r = http_->Get(R(id, "/keys?count=500&cursor=" + cursor + query));
      const json j = r.Json();
      EXPECT_EQ(j["code"], 0) << r.body.substr(0, 500);
      if (j["code"] != 0) break;
      for (const auto& k : j["data"]["keys"]) out.push_back(k["key"]);
      EXPECT_TRUE(j["data"]["cursor"].is_number_unsigned() || j["data"]["cursor"] == 0);
      const uint64_t c = j["data"]["cursor"];
      EXPECT_LT(c, 1ULL << 53);
      cursor = std::to_string(c);
      ++n;
    } while (cursor != "0" && n < 100000);
    if (pages) *pages = n;
    return out;
  }
  static json Activity() { return http_->Get("/api/v1/activity?limit=100").Json()["data"]["items"]; }
};

TEST_F(RedisE2E, IdsTypesAndFirstUseConnect) {
  NEED_PEER("KORVANE_TEST_REDIS");
  for (const char* bad : {"0", "-4", "abc"}) {
    auto r = http_->Get(std::string("/api/v1/connections/") + bad + "/redis/info");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.Json()["code"], 10020) << bad;
    EXPECT_EQ(r.Json()["message"], "invalid id");
  }
  auto r = http_->Get(R(987654, "/info"));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.Json()["code"], 10004);
  const int64_t my =
      Save({{"name", "not-redis"}, {"type", "mysql"}, {"host", "127.0.0.1"}, {"port", 1}, {"username", "u"}});
  r = http_->Get(R(my, "/keys"));
  EXPECT_EQ(r.Json()["code"], 10500) << r.body;
  EXPECT_EQ(r.Json()["message"], "not a redis connection");

  // Saved, never connected: the first request connects it.
  r = http_->Get(R(Standalone(), "/info"));
  ASSERT_EQ(r.Json()["code"], 0) << r.body;
  EXPECT_FALSE(r.Json()["data"]["version"].get<std::string>().empty());
  EXPECT_NE(r.Json()["data"]["info"].get<std::string>().find("# Keyspace"), std::string::npos);
  EXPECT_EQ(r.Json()["data"]["command"], "INFO server");

  json wrong = StandaloneBody("wrong-pass");
  wrong["password"] = "not-the-password";
  r = http_->Get(R(Save(wrong), "/keys"));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Json()["code"], 10501);
  EXPECT_NE(r.Json()["data"]["detail"].get<std::string>().find("WRONGPASS"), std::string::npos) << r.body;
}

TEST_F(RedisE2E, DatabasesWithKeyCounts) {
  NEED_PEER("KORVANE_TEST_REDIS");
  Direct d(StandaloneCfg());
  d.Do({"FLUSHDB"}, 9);
  for (int i = 0; i < 12; ++i) d.Do({"SET", P("db") + std::to_string(i), "v"}, 9);
  auto r = http_->Get(R(Standalone(), "/databases"));
  ASSERT_EQ(r.Json()["code"], 0) << r.body;
  const json dbs = r.Json()["data"];
  ASSERT_GE(dbs.size(), 2u);
  EXPECT_EQ(dbs[0]["index"], 0);
  EXPECT_EQ(dbs[0]["name"], "db0");
  bool found = false;
  for (const auto& e : dbs) {
    if (e["index"] == 9) {
      found = true;
      EXPECT_EQ(e, json({{"index", 9}, {"keys", 12}, {"name", "db9"}}));
    }
    EXPECT_LE(e["index"].get<int>(), 15);
  }
  EXPECT_TRUE(found) << r.body;
  d.Do({"FLUSHDB"}, 9);
}

TEST_F(RedisE2E, HundredThousandKeysEachReachedOnceWithAPattern) {
  NEED_PEER("KORVANE_TEST_REDIS");
  Direct d(StandaloneCfg());
  const std::string p = P("many");
  std::vector<redisutil::Args> cmds;
  for (int i = 0; i < 100000; ++i) cmds.push_back({"SET", p + std::to_string(i), "v"});
  // Database 2 through a reserved connection.
  {
    auto cfg = StandaloneCfg();
    cfg.db = 2;
    Direct d2(cfg);
    d2.Pipeline(cmds);
    d2.Do({"SET", P("other") + "x", "v"});
  }
  size_t pages = 0;
  const auto keys = AllKeys(Standalone(), "&db=2&pattern=" + Q(p + "*"), &pages);
  EXPECT_EQ(keys.size(), 100000u);
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 100000u);
  EXPECT_GT(pages, 100u);

  auto r = http_->Get(R(Standalone(), "/keys?db=2&count=abc&pattern=" + Q(p + "1")));
  ASSERT_EQ(r.Json()["code"], 0) << r.body;
  EXPECT_EQ(r.Json()["data"]["command"], "SELECT 2\nSCAN 0 MATCH " + p + "1 COUNT 100");
  r = http_->Get(R(Standalone(), "/keys?count=501&pattern="));
  EXPECT_EQ(r.Json()["data"]["command"], "SCAN 0 MATCH \"\" COUNT 100");
  // The key summaries: type and ttl per key.
  {
    auto cfg = StandaloneCfg();
    cfg.db = 11;
    Direct d11(cfg);
    d11.Do({"SET", P("ttl") + "k", "v", "EX", "900"});
    r = http_->Get(R(Standalone(), "/keys?db=11&count=500&pattern=" + Q(P("ttl") + "*")));
    ASSERT_EQ(r.Json()["data"]["keys"].size(), 1u) << r.body;
    EXPECT_EQ(r.Json()["data"]["keys"][0]["type"], "string");
    EXPECT_GT(r.Json()["data"]["keys"][0]["ttl"].get<int64_t>(), 800);
    d11.Do({"DEL", P("ttl") + "k"});
  }

  bool logged = false;
  for (const auto& e : Activity()) {
    if (e["action"] == "list_keys" && e["scope"] == "db2" && e["target"] == p + "*") logged = e["success"] == true;
  }
  EXPECT_TRUE(logged);
  {
    auto cfg = StandaloneCfg();
    cfg.db = 2;
    Direct d2(cfg);
    std::vector<redisutil::Args> dels;
    for (const auto& k : keys) dels.push_back({"DEL", k});
    d2.Pipeline(dels);
  }
}

TEST_F(RedisE2E, ClusterPagesCoverEveryMaster) {
  NEED_PEER("KORVANE_TEST_REDIS_CLUSTER");
  Direct d(ClusterCfg());
  const std::string p = P("cl");
  std::vector<redisutil::Args> cmds;
  for (int i = 0; i < 100000; ++i) cmds.push_back({"SET", p + std::to_string(i), "v"});
  d.Pipeline(cmds);
  const int64_t id = Save(ClusterBody());
  const auto keys = AllKeys(id, "&pattern=" + Q(p + "*"));
  EXPECT_EQ(keys.size(), 100000u);
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 100000u);

  auto r = http_->Get(R(id, "/databases"));
  ASSERT_EQ(r.Json()["code"], 0) << r.body;
  EXPECT_GE(r.Json()["data"][0]["keys"].get<int64_t>(), 100000) << r.body;  // all masters counted
  r = http_->Get(R(id, "/key?key=" + Q(p + "7")));
  EXPECT_EQ(r.Json()["data"]["value"], "v") << r.body;
  r = http_->Get(R(id, "/keys?db=1"));
  EXPECT_EQ(r.Json()["code"], 10504) << r.body;
  EXPECT_EQ(r.Json()["data"]["command"], "SELECT 1\nSCAN 0 MATCH * COUNT 100");
  r = http_->PostJSON(R(id, "/command"), {{"command", "SET " + p + "console \"a b\""}});
  EXPECT_EQ(r.Json()["data"]["result"], "OK") << r.body;
  EXPECT_EQ(d.Do({"GET", p + "console"}).str, "a b");
  // A transaction left open on a cluster connection never reaches the next request.
  r = http_->PostJSON(R(id, "/command"), {{"command", "MULTI"}});
  EXPECT_EQ(r.Json()["data"]["result"], "OK") << r.body;
  for (int i = 0; i < 6; ++i) {
    r = http_->PostJSON(R(id, "/command"), {{"command", "GET " + p + "console"}});
    EXPECT_EQ(r.Json()["data"]["result"], "a b") << r.body;
  }
  d.Do({"DEL", p + "console"});
  std::vector<redisutil::Args> dels;
  for (const auto& k : keys) dels.push_back({"DEL", k});
  d.Pipeline(dels);
}

TEST_F(RedisE2E, ReadsOfEveryTypeWithTheirShape) {
  NEED_PEER("KORVANE_TEST_REDIS");
  Direct d(StandaloneCfg());
  const std::string p = P("types");
  d.Do({"SET", p + "s t", std::string("x\x02y\xfe", 4)});
  d.Do({"HSET", p + "h", "n", "1", "m", "2"});
  redisutil::Args rpush{"RPUSH", p + "l"};
  for (int i = 0; i < 1000; ++i) rpush.push_back(std::to_string(i));
  d.Do(rpush);
  d.Do({"SADD", p + "set", "a", "b"});
  d.Do({"ZADD", p + "z", "2.5", "b", "1", "a"});
  d.Do({"XADD", p + "x", "5-1", "f", "v"});
  struct Want {
    std::string key, type, command;
    json value;
    int64_t size;
  };
  const std::vector<Want> wants = {
      {p + "s t", "string", "GET \"" + p + "s t\"", "x\u0002y\ufffd", 0},
      {p + "h", "hash", "HGETALL " + p + "h", {{"m", "2"}, {"n", "1"}}, 2},
      {p + "set", "set", "SMEMBERS " + p + "set", nullptr, 2},
      {p + "z", "zset", "ZRANGE " + p + "z 0 -1 WITHSCORES",
       json::array({{{"member", "a"}, {"score", 1}}, {{"member", "b"}, {"score", 2.5}}}), 2},
      {p + "x", "stream", "XRANGE " + p + "x - +",
       json::array(
           {{{"ID", "5-1"}, {"Values", {{"f", "v"}}}, {"MillisElapsedFromDelivery", 0}, {"DeliveredCount", 0}}}),
       0},
      {p + "none", "none", "TYPE " + p + "none", nullptr, 0},
  };
  for (const auto& w : wants) {
    auto r = http_->Get(R(Standalone(), "/key?key=" + Q(w.key)));
    const json j = r.Json();
    ASSERT_EQ(j["code"], 0) << r.body;
    EXPECT_EQ(j["data"]["type"], w.type) << w.key;
    EXPECT_EQ(j["data"]["command"], w.command);
    if (!w.value.is_null() || w.type == "none") {
      EXPECT_EQ(j["data"]["value"], w.value) << r.body;
    }
    EXPECT_EQ(j["data"].value("size", int64_t{0}), w.size) << r.body;
    EXPECT_EQ(j["data"]["ttl"], 0);
  }
  auto r = http_->Get(R(Standalone(), "/key?key=" + Q(p + "l")));
  EXPECT_EQ(r.Json()["data"]["value"].size(), 200u);
  EXPECT_EQ(r.Json()["data"]["size"], 1000);
  r = http_->Get(R(Standalone(), "/key"));
  EXPECT_EQ(r.Json()["code"], 10506);
  // A wrong-type answer is the route's own failure with the server's text.
  d.Do({"SET", p + "db5only", "v"}, 5);
  r = http_->Get(R(Standalone(), "/key?db=5&key=" + Q(p + "db5only")));
  EXPECT_EQ(r.Json()["data"]["value"], "v");
  EXPECT_EQ(r.Json()["data"]["command"], "SELECT 5\nGET " + p + "db5only");
  // The next request on database 0 does not inherit database 5.
  r = http_->Get(R(Standalone(), "/key?key=" + Q(p + "db5only")));
  EXPECT_EQ(r.Json()["data"]["type"], "none") << r.body;
  d.Do({"DEL", p + "db5only"}, 5);
}

TEST_F(RedisE2E, RewritesExpiryRenameAndDeleteCheckedInTheServer) {
  NEED_PEER("KORVANE_TEST_REDIS");
  Direct d(StandaloneCfg());
  const std::string p = P("edit");
  const int64_t id = Standalone();
  d.Do({"SET", p + "s", "old", "EX", "900"});
  auto r = http_->PutJSON(R(id, "/key?key=" + Q(p + "s")), {{"type", "string"}, {"value", "new"}});
  ASSERT_EQ(r.Json()["code"], 0) << r.body;
  EXPECT_EQ(r.Json()["data"], json({{"key", p + "s"}, {"command", "SET " + p + "s ..."}}));
  EXPECT_EQ(d.Do({"GET", p + "s"}).str, "new");
  EXPECT_GT(d.Do({"TTL", p + "s"}).integer, 800);

  d.Do({"HSET", p + "h", "gone", "1"});
  r = http_->Request("PUT", R(id, "/key?key=" + Q(p + "h")),
                     R"({"type":"hash","value":{"n":12345678901234567890123,"f":0.10,"e":1E+2}})",
                     {{"Content-Type", "application/json"}});
  ASSERT_EQ(r.Json()["code"], 0) << r.body;
  EXPECT_EQ(d.Do({"HGET", p + "h", "n"}).str, "12345678901234567890123");
  EXPECT_EQ(d.Do({"HGET", p + "h", "f"}).str, "0.10");
  EXPECT_EQ(d.Do({"HGET", p + "h", "e"}).str, "1E+2");
  EXPECT_EQ(d.Do({"HEXISTS", p + "h", "gone"}).integer, 0);

  r = http_->PutJSON(R(id, "/key?key=" + Q(p + "s")), {{"type", "list"}, {"value", json::array()}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Json()["code"], 10509);
  EXPECT_EQ(r.Json()["data"]["detail"], "unsupported key type for update: list");
  r = http_->Request("PUT", R(id, "/key?key=k"), "{not json", {{"Content-Type", "application/json"}});
  EXPECT_EQ(r.Json()["code"], 10508);

  r = http_->PostJSON(R(id, "/key/expire?key=" + Q(p + "h")), {{"ttl", 60}});
  EXPECT_EQ(r.Json()["data"]["command"], "EXPIRE " + p + "h 60");
  const int64_t ttl = d.Do({"TTL", p + "h"}).integer;
  EXPECT_GT(ttl, 55);
  EXPECT_LE(ttl, 60);
  for (int t : {0, -1}) {
    d.Do({"EXPIRE", p + "h", "60"});
    r = http_->PostJSON(R(id, "/key/expire?key=" + Q(p + "h")), {{"ttl", t}});
    EXPECT_EQ(r.Json()["data"]["command"], "PERSIST " + p + "h");
    EXPECT_EQ(d.Do({"TTL", p + "h"}).integer, -1);
  }

  // Rename onto an existing name replaces it; the new name is used as sent.
  d.Do({"SET", p + "a", "A"});
  d.Do({"SET", p + "b", "B"});
  r = http_->PostJSON(R(id, "/key/rename?key=" + Q(p + "a")), {{"newKey", p + "b"}});
  ASSERT_EQ(r.Json()["code"], 0) << r.body;
  EXPECT_EQ(r.Json()["data"]["key"], p + "b");
  EXPECT_EQ(d.Do({"GET", p + "b"}).str, "A");
  EXPECT_EQ(d.Do({"EXISTS", p + "a"}).integer, 0);
  r = http_->PostJSON(R(id, "/key/rename?key=" + Q(p + "b")), {{"newKey", " " + p + "c "}});
  EXPECT_EQ(r.Json()["data"]["command"], "RENAME " + p + "b \" " + p + "c \"");
  EXPECT_EQ(d.Do({"GET", " " + p + "c "}).str, "A");
  r = http_->PostJSON(R(id, "/key/rename?key=" + Q(p + "b")), {{"newKey", "   "}});
  EXPECT_EQ(r.Json()["code"], 10508);
  r = http_->PostJSON(R(id, "/key/rename?key=" + Q(p + "missing")), {{"newKey", p + "z"}});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.Json()["code"], 10512);
  EXPECT_EQ(r.Json()["data"]["detail"], "ERR no such key");

  r = http_->Delete(R(id, "/key?key=" + Q(" " + p + "c ")));
  EXPECT_EQ(r.Json()["data"]["command"], "DEL \" " + p + "c \"");
  EXPECT_EQ(d.Do({"EXISTS", " " + p + "c "}).integer, 0);
  r = http_->Delete(R(id, "/key?key=" + Q(p + "never")));
  EXPECT_EQ(r.Json()["code"], 0);

  bool renamed = false;
  for (const auto& e : Activity()) {
    if (e["action"] == "rename_key" && e["success"] == true && e["target"] == p + "b") renamed = true;
  }
  EXPECT_TRUE(renamed);
  d.Do({"DEL", p + "s", p + "h"});
}

// A user without HSET: the refused rewrite leaves the hash as it was.
TEST_F(RedisE2E, RefusedHashRewriteKeepsTheHash) {
  NEED_PEER("KORVANE_TEST_REDIS");
  Direct d(StandaloneCfg());
  const std::string p = P("acl");
  const std::string user = "e2e-nohset-" + std::to_string(::getpid());
  d.Do({"ACL", "SETUSER", user, "reset", "on", ">pw-nohset", "~*", "&*", "+@all", "-hset"});
  d.Do({"HSET", p + "h", "a", "1", "b", "2"});
  const int64_t id = Save(StandaloneBody("limited", user, "pw-nohset"));
  auto r = http_->PutJSON(R(id, "/key?key=" + Q(p + "h")), {{"type", "hash"}, {"value", {{"c", "3"}}}});
  EXPECT_EQ(r.Json()["code"], 10509) << r.body;
  EXPECT_NE(r.Json()["data"]["detail"].get<std::string>().find("EXECABORT"), std::string::npos) << r.body;
  EXPECT_EQ(d.Do({"HLEN", p + "h"}).integer, 2);
  // The same user on a read-only rule set lists and reads but cannot delete.
  d.Do({"ACL", "SETUSER", user, "reset", "on", ">pw-nohset", "~*", "&*", "+@read", "+@connection"});
  r = http_->Get(R(id, "/keys?pattern=" + Q(p + "*")));
  EXPECT_EQ(r.Json()["code"], 0) << r.body;
  r = http_->Delete(R(id, "/key?key=" + Q(p + "h")));
  EXPECT_EQ(r.Json()["code"], 10510) << r.body;
  EXPECT_NE(r.Json()["data"]["detail"].get<std::string>().find("NOPERM"), std::string::npos);
  d.Do({"ACL", "DELUSER", user});
  d.Do({"DEL", p + "h"});
}

TEST_F(RedisE2E, ConsoleCommandsAndTheirIsolation) {
  NEED_PEER("KORVANE_TEST_REDIS");
  Direct d(StandaloneCfg());
  const std::string p = P("console");
  const int64_t id = Standalone();
  auto cmd = [&](const std::string& line, int db = 0) {
    return http_->PostJSON(R(id, "/command"), {{"command", line}, {"db", db}});
  };
  auto r = cmd("SET " + p + "k \"a b\"");
  ASSERT_EQ(r.Json()["code"], 0) << r.body;
  EXPECT_EQ(d.Do({"GET", p + "k"}).str, "a b");
  r = cmd("GET " + p + "missing");
  EXPECT_EQ(r.Json()["code"], 0);
  EXPECT_TRUE(r.Json()["data"]["result"].is_null());
  r = cmd("SET " + p + "k3 v", 3);
  EXPECT_EQ(r.Json()["data"]["command"], "SELECT 3\nSET " + p + "k3 v");
  EXPECT_EQ(d.Do({"GET", p + "k3"}, 3).str, "v");
  EXPECT_TRUE(d.Do({"GET", p + "k3"}).IsNil());

  for (const char* blocked : {"FLUSHALL", "flushAll async", "\"FLUSHALL\"", "FLUSH\"ALL\"", "CONFIG GET *"}) {
    r = cmd(blocked);
    EXPECT_EQ(r.Json()["code"], 10513) << blocked;
    EXPECT_EQ(r.Json()["message"], "command is blocked");
  }
  // Refusals that sent nothing write no activity entry.
  const json flushes = http_->Get("/api/v1/activity?limit=100&search=FLUSH").Json()["data"]["items"];
  EXPECT_TRUE(flushes.empty()) << flushes.dump();
  r = cmd("SCRIPT FLUSH");
  EXPECT_EQ(r.Json()["code"], 0) << r.body;
  r = cmd("   ");
  EXPECT_EQ(r.Json()["message"], "command is required");
  r = cmd("");
  EXPECT_EQ(r.Json()["message"], "invalid request");
  r = cmd("\"\"");
  EXPECT_EQ(r.Json()["message"], "invalid command");
  r = cmd("NOSUCHCOMMAND x");
  EXPECT_EQ(r.Json()["code"], 10514);
  EXPECT_NE(r.Json()["data"]["detail"].get<std::string>().find("unknown command"), std::string::npos);

  // State-changing commands leave nothing behind for later requests.
  for (const char* line :
       {"SELECT 5", "MULTI", "CLIENT SETNAME console-e2e", "HELLO 3", "SUBSCRIBE e2e-chan", "WATCH x"}) {
    r = cmd(line);
    EXPECT_EQ(r.Json()["code"], 0) << line << ": " << r.body;
    for (int i = 0; i < 4; ++i) {
      auto g = cmd("GET " + p + "k");
      EXPECT_EQ(g.Json()["data"]["result"], "a b") << "after " << line << ": " << g.body;
      auto n = cmd("CLIENT GETNAME");
      EXPECT_TRUE(n.Json()["data"]["result"].is_null()) << "after " << line << ": " << n.body;
      auto k = http_->Get(R(id, "/key?key=" + Q(p + "k")));
      EXPECT_EQ(k.Json()["data"]["value"], "a b") << "after " << line;
    }
  }
  // A RESP3 reply is a map; nested replies deeper than 7 levels are read.
  r = cmd("HELLO 3");
  EXPECT_TRUE(r.Json()["data"]["result"].is_object()) << r.body;
  EXPECT_EQ(r.Json()["data"]["result"]["proto"], 3);
  r = cmd("COMMAND DOCS");
  EXPECT_EQ(r.Json()["code"], 0) << r.body.substr(0, 300);
  EXPECT_TRUE(r.Json()["data"]["result"].is_array());

  // Passwords never reach the activity log or the reply.
  r = cmd(std::string("AUTH ") + Env("KORVANE_TEST_REDIS_USER") + " " + Env("KORVANE_TEST_REDIS_USER_PASSWORD"));
  EXPECT_EQ(r.Json()["code"], 0) << r.body;
  EXPECT_EQ(r.Json()["data"]["command"], std::string("AUTH ") + Env("KORVANE_TEST_REDIS_USER") + " ******");
  r = cmd("ACL SETUSER e2e-masked >hidden-pw-1 on");
  EXPECT_EQ(r.Json()["data"]["command"], "ACL SETUSER e2e-masked >****** on");
  d.Do({"ACL", "DELUSER", "e2e-masked"});
  const std::string log = http_->Get("/api/v1/activity?limit=100").body;
  EXPECT_EQ(log.find(Env("KORVANE_TEST_REDIS_USER_PASSWORD")), std::string::npos);
  EXPECT_EQ(log.find("hidden-pw-1"), std::string::npos);
  EXPECT_NE(log.find("AUTH ops ******"), std::string::npos);
  d.Do({"DEL", p + "k"});
  d.Do({"DEL", p + "k3"}, 3);
}

TEST_F(RedisE2E, SentinelAndTlsModesBrowse) {
  NEED_PEER("KORVANE_TEST_REDIS_SENTINEL");
  NEED_PEER("KORVANE_TEST_REDIS_TLS");
  auto [sh, sp] = e2e::HostPort(Env("KORVANE_TEST_REDIS_SENTINEL"));
  const int64_t sid = Save({{"name", "sentinel"},
                            {"type", "redis"},
                            {"host", sh},
                            {"port", sp},
                            {"redisMode", "sentinel"},
                            {"sentinelMaster", Env("KORVANE_TEST_REDIS_SENTINEL_MASTER")},
                            {"password", Env("KORVANE_TEST_REDIS_SENTINEL_PASSWORD")}});
  auto [th, tp] = e2e::HostPort(Env("KORVANE_TEST_REDIS_TLS"));
  const int64_t tid =
      Save({{"name", "tls"}, {"type", "redis"}, {"host", th}, {"port", tp}, {"useTls", true}, {"tlsSkipVerify", true}});
  for (int64_t id : {sid, tid}) {
    const std::string key = P("mode") + std::to_string(id);
    auto r = http_->PostJSON(R(id, "/command"), {{"command", "SET " + key + " v"}, {"db", 4}});
    ASSERT_EQ(r.Json()["code"], 0) << r.body;
    r = http_->Get(R(id, "/keys?db=4&pattern=" + Q(key)));
    ASSERT_EQ(r.Json()["code"], 0) << r.body;
    EXPECT_EQ(r.Json()["data"]["keys"].size(), 1u) << r.body;
    r = http_->Get(R(id, "/key?db=4&key=" + Q(key)));
    EXPECT_EQ(r.Json()["data"]["value"], "v") << r.body;
    r = http_->Delete(R(id, "/key?db=4&key=" + Q(key)));
    EXPECT_EQ(r.Json()["code"], 0) << r.body;
  }
}

}  // namespace
}  // namespace korvane
