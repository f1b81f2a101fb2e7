// Redis connections of every mode through the real server against the Redis
// peers: each is saved, tested by id, connected and disconnected, with the
// stored defaults, the redis-cli preview and the failures of each mode, and
// no password ever in a reply.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixture.hpp"
#include "support/harness.hpp"
#include "support/server_suite.hpp"

namespace korvane {
namespace {

using nlohmann::json;

using e2e::Env;
using e2e::HostPort;

std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t comma = s.find(',', start);
    if (comma == std::string::npos) comma = s.size();
    if (comma > start) out.push_back(s.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

class RedisModesE2E : public e2e::SharedClientSuite<RedisModesE2E> {
 protected:
  static std::string Conn(int64_t id, const std::string& tail) {
    return "/api/v1/connections/" + std::to_string(id) + tail;
  }
  static json Listed(int64_t id) {
    const json all = http_->Get("/api/v1/connections").Json();
    for (const auto& c : all["data"]) {
      if (c["id"] == id) return c;
    }
    return json();
  }
  // Saves, tests by id, connects, disconnects; returns the id-test reply's data.
  static json SaveAndCycle(const json& body, const std::vector<std::string>& secrets) {
    auto r = http_->PostJSON("/api/v1/connections", body);
    EXPECT_EQ(r.status, 200) << r.body;
    const int64_t id = r.Json()["data"].value("id", int64_t{0});
    if (id <= 0) return json();
    auto test = http_->PostJSON(Conn(id, "/test"), json::object());
    EXPECT_EQ(test.status, 200) << test.body;
    r = http_->PostJSON(Conn(id, "/connect"), json::object());
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Json()["data"]["status"], "Connected") << r.body;
    EXPECT_EQ(Listed(id)["status"], "Connected");
    r = http_->PostJSON(Conn(id, "/disconnect"), json::object());
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Listed(id)["status"], "Disconnected");
    const std::string listing = http_->Get("/api/v1/connections").body;
    for (const auto& s : secrets) {
      EXPECT_EQ(test.body.find(s), std::string::npos) << "secret in the test reply";
      EXPECT_EQ(listing.find(s), std::string::npos) << "secret in the list";
    }
    json out = test.Json()["data"];
    out["id"] = id;
    return out;
  }
};

TEST_F(RedisModesE2E, SentinelSavedTestedConnectedAndRefused) {
  NEED_PEER("KORVANE_TEST_REDIS_SENTINEL");
  const std::string sentinel = Env("KORVANE_TEST_REDIS_SENTINEL");
  const std::string master = Env("KORVANE_TEST_REDIS_SENTINEL_MASTER");
  const std::string pw = Env("KORVANE_TEST_REDIS_SENTINEL_PASSWORD");
  auto [host, port] = HostPort(sentinel);
  // Port 0 with the sentinel list: stored as 26379, the list is what is dialed.
  json body = {{"name", "sentinel"},
               {"type", "redis"},
               {"host", host},
               {"port", 0},
               {"redisMode", "sentinel"},
               {"redisAddrs", {sentinel}},
               {"sentinelMaster", master},
               {"password", pw},
               {"redisDb", 1}};
  json data = SaveAndCycle(body, {pw});
  ASSERT_TRUE(data.is_object());
  EXPECT_EQ(data["masterAddr"], Env("KORVANE_TEST_REDIS_SENTINEL_MASTER_ADDR"));
  EXPECT_EQ(data["command"], "redis-cli -h " + host + " -p " + std::to_string(port) +
                                 " -a ****** --sentinel --sentinel-master " + master);
  json c = Listed(data["id"]);
  EXPECT_EQ(c["port"], 26379);
  EXPECT_EQ(c["redisMode"], "sentinel");
  EXPECT_EQ(c["redisDb"], 1);

  // A master name the sentinels do not know, and a blank one.
  json wrong = body;
  wrong["sentinelMaster"] = "no-such-master";
  auto r = http_->PostJSON("/api/v1/connections/test", wrong);
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(r.Json()["code"], 10103) << r.body;
  EXPECT_EQ(r.Json()["message"], "Redis connection failed");
  EXPECT_EQ(r.body.find(pw), std::string::npos);
  wrong["sentinelMaster"] = "   ";
  r = http_->PostJSON("/api/v1/connections/test", wrong);
  EXPECT_EQ(r.Json()["code"], 10100) << r.body;
  EXPECT_EQ(r.Json()["message"], "sentinel master name is required");
  r = http_->PostJSON("/api/v1/connections", wrong);
  EXPECT_EQ(r.Json()["code"], 10100) << r.body;
}

TEST_F(RedisModesE2E, ClusterWithSeedListAndWithOneSeed) {
  NEED_PEER("KORVANE_TEST_REDIS_CLUSTER");
  const std::vector<std::string> seeds = Split(Env("KORVANE_TEST_REDIS_CLUSTER"));
  ASSERT_EQ(seeds.size(), 3u);
  auto [h0, p0] = HostPort(seeds[0]);
  json listed = {{"name", "cluster"}, {"type", "redis"},        {"host", h0},
                 {"port", 0},         {"redisMode", "cluster"}, {"redisAddrs", seeds}};
  json data = SaveAndCycle(listed, {});
  ASSERT_TRUE(data.is_object());
  EXPECT_EQ(data["command"], "redis-cli -h " + h0 + " -p " + std::to_string(p0) + " -c");
  EXPECT_EQ(data["masterAddr"], "");
  json c = Listed(data["id"]);
  EXPECT_EQ(c["port"], 6379);
  EXPECT_EQ(c["redisAddrs"], json(seeds));

  // No list: the host and port are the one seed.
  auto [h1, p1] = HostPort(seeds[1]);
  data =
      SaveAndCycle({{"name", "one-seed"}, {"type", "redis"}, {"host", h1}, {"port", p1}, {"redisMode", "cluster"}}, {});
  ASSERT_TRUE(data.is_object());
  EXPECT_EQ(data["command"], "redis-cli -h " + h1 + " -p " + std::to_string(p1) + " -c");

  // A seed nobody listens on.
  auto r = http_->PostJSON(
      "/api/v1/connections/test",
      {{"name", "dead"}, {"type", "redis"}, {"host", "127.0.0.1"}, {"port", 1}, {"redisMode", "cluster"}});
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(r.Json()["code"], 10103) << r.body;
  EXPECT_NE(r.Json()["data"].value("detail", ""), "") << r.body;
}

TEST_F(RedisModesE2E, StandaloneAclUserAndUnknownModes) {
  NEED_PEER("KORVANE_TEST_REDIS");
  auto [host, port] = HostPort(Env("KORVANE_TEST_REDIS"));
  const std::string user = Env("KORVANE_TEST_REDIS_USER");
  const std::string upw = Env("KORVANE_TEST_REDIS_USER_PASSWORD");
  json data = SaveAndCycle({{"name", "acl"},
                            {"type", "redis"},
                            {"host", host},
                            {"port", port},
                            {"username", user},
                            {"password", upw},
                            {"redisDb", 3}},
                           {upw});
  ASSERT_TRUE(data.is_object());
  EXPECT_EQ(data["command"],
            "redis-cli -u " + user + " -h " + host + " -p " + std::to_string(port) + " -a ****** -n 3");
  // An empty mode is stored as standalone; any other text is kept and opened as standalone.
  const std::string pw = Env("KORVANE_TEST_REDIS_PASSWORD");
  data = SaveAndCycle(
      {{"name", "odd"}, {"type", "redis"}, {"host", host}, {"port", port}, {"password", pw}, {"redisMode", "Cluster"}},
      {pw});
  ASSERT_TRUE(data.is_object());
  EXPECT_EQ(Listed(data["id"])["redisMode"], "Cluster");
  data = SaveAndCycle({{"name", "plain"}, {"type", "redis"}, {"host", host}, {"port", port}, {"password", pw}}, {pw});
  ASSERT_TRUE(data.is_object());
  EXPECT_EQ(Listed(data["id"])["redisMode"], "standalone");

  // The user's password with another user name fails.
  auto r = http_->PostJSON(
      "/api/v1/connections/test",
      {{"name", "bad"}, {"type", "redis"}, {"host", host}, {"port", port}, {"username", "nobody"}, {"password", upw}});
  EXPECT_EQ(r.Json()["code"], 10103) << r.body;
  EXPECT_EQ(r.body.find(upw), std::string::npos);
}

}  // namespace
}  // namespace korvane
