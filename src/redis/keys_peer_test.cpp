// Key reads, rewrites and pages against the redis-server peers of
// tests/peers/redis.sh (standalone with ACL users, the cluster) and a
// server of this test's own that does not know SCAN.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testing/peer_env.hpp"
#include "redis/keys.hpp"
#include "redisutil/redisutil.hpp"

namespace korvane::redis {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using peer_env::Env;

// Both FAIL and GTEST_SKIP return from the function they stand in, so this must be used directly
// in a test body or SetUp, not in a helper. Without the variable a test is skipped, unless
// KORVANE_TEST_REQUIRE_PEERS is "1", which makes it fail.
#define REQUIRE_PEER(var)                                                                             \
  do {                                                                                                \
    if (!Env(var)) {                                                                                  \
      if (Env("KORVANE_TEST_REQUIRE_PEERS") && std::string(Env("KORVANE_TEST_REQUIRE_PEERS")) == "1") \
        FAIL() << var " not set";                                                                     \
      GTEST_SKIP() << var " not set";                                                                 \
    }                                                                                                 \
  } while (0)

// Each call starts a new 30 second limit, so a long test does not use up one shared deadline.
ContextPtr Ctx() { return Context::WithTimeout(Context::Background(), 30s); }

// The process id keeps runs that share a server apart. TearDown deletes by the same "kt:<pid>:"
// start, so keys named otherwise are not cleaned up.
std::string Prefix(const std::string& what) { return "kt:" + std::to_string(::getpid()) + ":" + what + ":"; }

redisutil::Config StandaloneConfig(const std::string& user = "", const std::string& pass = "") {
  redisutil::Config c;
  auto [h, p] = redisutil::SplitHostPort(Env("KORVANE_TEST_REDIS"));
  c.host = h;
  c.port = std::stoi(p);
  c.username = user;
  // The password from the environment belongs to the default user and is taken only when neither a
  // user nor a password is given.
  c.password = pass.empty() && user.empty() ? Env("KORVANE_TEST_REDIS_PASSWORD") : pass;
  return c;
}

redisutil::Config ClusterConfig() {
  redisutil::Config c;
  c.mode = "cluster";
  std::stringstream ss(Env("KORVANE_TEST_REDIS_CLUSTER"));
  std::string a;
  while (std::getline(ss, a, ',')) c.addrs.push_back(a);
  return c;
}

// An open client, closed at the end of the scope.
struct Open {
  explicit Open(const redisutil::Config& c) {
    auto r = redisutil::Open(Ctx(), c);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    // After a failed open the client stays null. The expectation above does not stop the test, so
    // callers check `o.client` themselves.
    if (r) o = std::move(*r);
  }
  ~Open() {
    if (o.close) o.close();
  }
  redisutil::Opened o;
  // The session shares this client, so it must not send commands after the Open has closed it.
  Session session() const { return Session(o.client); }
  redisutil::Client& operator*() const { return *o.client; }
};

void Must(redisutil::Client& c, const redisutil::Args& a) {
  auto r = c.Do(Ctx(), a);
  // A failed ASSERT leaves this helper only; the calling test records the failure and runs on.
  ASSERT_TRUE(r) << a[0] << ": " << r.error().message();
}

// Parsing also proves that the value is valid JSON, since json::parse throws on anything else.
json ValueOf(const KeyDetail& d) { return json::parse(d.value_json); }

class StandaloneKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PEER("KORVANE_TEST_REDIS");
    client_ = std::make_unique<Open>(StandaloneConfig());
    ASSERT_TRUE(client_->o.client);
  }
  void TearDown() override {
    // TearDown also runs when SetUp skipped or failed, and then there is no client to clean up
    // with.
    if (!client_ || !client_->o.client) return;
    Session s = client_->session();
    // Deleting between pages is fine for SCAN: keys that stay throughout the walk are still
    // returned, and the loop ends when the cursor is 0 again.
    for (uint64_t cur = 0;;) {
      auto p = ScanKeys(Ctx(), s, cur, "kt:" + std::to_string(::getpid()) + ":*", 1000);
      if (!p) break;
      for (const auto& k : p->keys) (void)(**client_).Do(Ctx(), {"DEL", k});
      cur = p->cursor;
      if (cur == 0) break;
    }
  }
  redisutil::Client& c() { return **client_; }
  std::unique_ptr<Open> client_;
};

TEST_F(StandaloneKeys, EachTypeReadsWithItsShape) {
  const std::string p = Prefix("read");
  // Control bytes and bytes that are not UTF-8 come out JSON-safe.
  Must(c(), {"SET", p + "str", std::string("a\x01\tb\xff\"c", 7)});
  Must(c(), {"EXPIRE", p + "str", "500"});
  // Added out of order, with a two-byte UTF-8 name whose first byte 0xC3 sorts after the ASCII
  // letters when bytes compare as unsigned.
  Must(c(), {"HSET", p + "hash", "b", "2", "a", "1", "\xc3\xa9", "e"});
  redisutil::Args rpush{"RPUSH", p + "list"};
  // The list, the set and the sorted set are all larger than kItemCap, so the cut at 200 shows in
  // each.
  for (int i = 0; i < 1000; ++i) rpush.push_back("v" + std::to_string(i));
  Must(c(), rpush);
  redisutil::Args sadd{"SADD", p + "set"};
  for (int i = 0; i < 250; ++i) sadd.push_back("m" + std::to_string(i));
  Must(c(), sadd);
  redisutil::Args zadd{"ZADD", p + "zset"};
  for (int i = 0; i < 1000; ++i) {
    zadd.push_back(std::to_string(i) + ".5");
    zadd.push_back("z" + std::to_string(i));
  }
  Must(c(), zadd);
  Must(c(), {"ZADD", p + "zinf", "inf", "top", "0.1", "tenth"});
  // f2 comes before f1 here, so the expected text below shows that the fields are sorted.
  Must(c(), {"XADD", p + "stream", "1-1", "f2", "b", "f1", "a"});
  Must(c(), {"XADD", p + "stream", "2-0", "x", "y"});

  Session s = client_->session();
  auto str = ReadKey(Ctx(), s, p + "str");
  ASSERT_TRUE(str) << str.error().message();
  EXPECT_EQ(str->type, "string");
  // Set to 500 above; the margin of 100 seconds allows for a slow run.
  EXPECT_GT(str->ttl, 400);
  // Byte 0x01 becomes an escape, and the lone 0xFF becomes U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(str->value_json, "\"a\\u0001\\tb\xef\xbf\xbd\\\"c\"");
  EXPECT_EQ(str->size, 0);

  auto hash = ReadKey(Ctx(), s, p + "hash");
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash->value_json, "{\"a\":\"1\",\"b\":\"2\",\"\xc3\xa9\":\"e\"}");  // byte order
  EXPECT_EQ(hash->size, 3);
  EXPECT_EQ(hash->ttl, 0);

  auto list = ReadKey(Ctx(), s, p + "list");
  ASSERT_TRUE(list);
  EXPECT_EQ(ValueOf(*list).size(), 200u);
  EXPECT_EQ(ValueOf(*list)[199], "v199");
  // The size comes from LLEN and counts the whole list, though 200 items were read.
  EXPECT_EQ(list->size, 1000);

  auto set = ReadKey(Ctx(), s, p + "set");
  ASSERT_TRUE(set);
  EXPECT_EQ(ValueOf(*set).size(), 200u);
  // 200 rather than 250, because a set's size is capped together with its items.
  EXPECT_EQ(set->size, 200);

  auto zset = ReadKey(Ctx(), s, p + "zset");
  ASSERT_TRUE(zset);
  ASSERT_EQ(ValueOf(*zset).size(), 200u);
  EXPECT_EQ(ValueOf(*zset)[0], json({{"member", "z0"}, {"score", 0.5}}));
  EXPECT_EQ(zset->size, 1000);
  auto zinf = ReadKey(Ctx(), s, p + "zinf");
  ASSERT_TRUE(zinf);
  // 0.1 is a JSON number, while infinity has no number form and comes out as text.
  EXPECT_EQ(zinf->value_json, "[{\"member\":\"tenth\",\"score\":0.1},{\"member\":\"top\",\"score\":\"inf\"}]");

  auto stream = ReadKey(Ctx(), s, p + "stream");
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->value_json,
            "[{\"ID\":\"1-1\",\"Values\":{\"f1\":\"a\",\"f2\":\"b\"},\"MillisElapsedFromDelivery\":0,"
            "\"DeliveredCount\":0},{\"ID\":\"2-0\",\"Values\":{\"x\":\"y\"},\"MillisElapsedFromDelivery\":0,"
            "\"DeliveredCount\":0}]");

  auto missing = ReadKey(Ctx(), s, p + "missing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->type, "none");
  EXPECT_EQ(missing->ttl, 0);
  EXPECT_EQ(missing->value_json, "null");
  // With size 0 and an empty command, both members are left out of the object.
  EXPECT_EQ(jsonout::Encode(*missing), "{\"key\":\"" + p + "missing\",\"type\":\"none\",\"ttl\":0,\"value\":null}");
}

TEST_F(StandaloneKeys, RewritesOfStringsAndHashes) {
  const std::string p = Prefix("write");
  Session s = client_->session();
  // Dereferences the parse result unchecked, so it is for JSON known to be valid.
  auto parse = [](const std::string& t) { return *http::ParseJson(t); };

  Must(c(), {"SET", p + "s", "old", "EX", "600"});
  ASSERT_TRUE(WriteKey(Ctx(), s, p + "s", "string", parse("\"new\"")));
  auto v = c().Do(Ctx(), {"GET", p + "s"});
  EXPECT_EQ(v->str, "new");
  // A plain SET would drop the expiry and make TTL answer -1.
  EXPECT_GT(c().Do(Ctx(), {"TTL", p + "s"})->integer, 500);  // KEEPTTL

  Must(c(), {"HSET", p + "h", "old", "1"});
  Must(c(), {"EXPIRE", p + "h", "600"});
  // "big" is beyond int64 and would lose digits as a double, 1e-7 could be reformatted by a round
  // trip through a number, and "s" appears twice so that its last value has to win.
  ASSERT_TRUE(WriteKey(Ctx(), s, p + "h", "hash",
                       parse(R"({"big":12345678901234567890,"tiny":1e-7,"plain":0.1,"t":true,"n":null,"s":"x",)"
                             R"("arr":[1,"a"],"s":"last"})")));
  auto all = c().Do(Ctx(), {"HGETALL", p + "h"});
  ASSERT_TRUE(all);
  std::map<std::string, std::string> got;
  for (size_t i = 0; i + 1 < all->elements.size(); i += 2) got[all->elements[i].str] = all->elements[i + 1].str;
  const std::map<std::string, std::string> want = {{"big", "12345678901234567890"},
                                                   {"tiny", "1e-7"},
                                                   {"plain", "0.1"},
                                                   {"t", "true"},
                                                   {"n", ""},
                                                   {"s", "last"},
                                                   {"arr", "[1,\"a\"]"}};
  EXPECT_EQ(got, want);  // numbers stored as sent; the old field is gone
  // The DEL in the rewrite took the 600 second expiry with it; -1 means the key exists without
  // one.
  EXPECT_EQ(c().Do(Ctx(), {"TTL", p + "h"})->integer, -1);

  ASSERT_TRUE(WriteKey(Ctx(), s, p + "h", "hash", parse("{}")));
  // No fields means no HSET, so nothing recreates the key after DEL.
  EXPECT_EQ(c().Do(Ctx(), {"EXISTS", p + "h"})->integer, 0);

  // This and the following calls are refused on their type or value before any command is sent.
  auto bad = WriteKey(Ctx(), s, p + "s", "list", parse("[]"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "unsupported key type for update: list");
  bad = WriteKey(Ctx(), s, p + "s", "string", parse("5"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "string value required");
  bad = WriteKey(Ctx(), s, p + "s", "hash", parse("\"x\""));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "hash value required");
  bad = WriteKey(Ctx(), s, p + "s", "", parse("\"x\""));
  EXPECT_EQ(bad.error().message(), "unsupported key type for update: ");
}

// A user who may DEL but not HSET: the rewrite is refused as a whole.
TEST_F(StandaloneKeys, RefusedHashRewriteLeavesTheOldHashWhole) {
  const std::string p = Prefix("refused");
  const std::string user = "kt-nohset-" + std::to_string(::getpid());
  // ACL rules apply from left to right: "reset" clears what an earlier run may have left, "+@all"
  // grants everything, and "-hset" then takes away that one command.
  Must(c(), {"ACL", "SETUSER", user, "reset", "on", ">pw-nohset", "~*", "&*", "+@all", "-hset"});
  Must(c(), {"HSET", p + "h", "keep", "me", "and", "this"});
  {
    // The inner scope closes the limited user's connection before the user is deleted below.
    Open limited(StandaloneConfig(user, "pw-nohset"));
    Session s = limited.session();
    auto st = WriteKey(Ctx(), s, p + "h", "hash", *http::ParseJson(R"({"new":"v"})"));
    ASSERT_FALSE(st);
    // The server refuses HSET while it is being queued, so EXEC aborts the block and the DEL
    // queued before it never runs.
    EXPECT_NE(st.error().message().find("EXECABORT"), std::string::npos) << st.error().message();
    EXPECT_NE(st.error().message().find("hset"), std::string::npos) << st.error().message();
  }
  auto all = c().Do(Ctx(), {"HGETALL", p + "h"});
  ASSERT_TRUE(all);
  // Two fields with their values, as HGETALL lists them flat.
  EXPECT_EQ(all->elements.size(), 4u);
  Must(c(), {"ACL", "DELUSER", user});
}

TEST_F(StandaloneKeys, FollowingTheCursorReachesEveryKeyOnce) {
  const std::string p = Prefix("scan");
  for (int batch = 0; batch < 10; ++batch) {
    redisutil::Args mset{"MSET"};
    for (int i = 0; i < 1000; ++i) {
      mset.push_back(p + std::to_string(batch * 1000 + i));
      mset.push_back("x");
    }
    Must(c(), mset);
  }
  // One key beyond the ten batches of 1000, which makes 10001 and gives Summaries a known name to
  // look up.
  Must(c(), {"SET", p + "odd", "1"});
  Session s = client_->session();
  // A multiset keeps repeats, so its size matches the number of distinct names only if no key came
  // twice.
  std::multiset<std::string> seen;
  uint64_t cursor = 0;
  do {
    auto page = ScanKeys(Ctx(), s, cursor, p + "*", 500);
    ASSERT_TRUE(page) << page.error().message();
    seen.insert(page->keys.begin(), page->keys.end());
    cursor = page->cursor;
  } while (cursor != 0);
  EXPECT_EQ(seen.size(), 10001u);
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 10001u);

  // A page built by hand with a null node, so the pipeline goes through the session. "gone" was
  // never written, and TYPE answers "none" for it.
  auto summaries = Summaries(Ctx(), s, ScanPage{{p + "odd", p + "gone"}, 0, nullptr});
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(jsonout::Encode(summaries[0]), "{\"key\":\"" + p + "odd\",\"type\":\"string\",\"ttl\":0}");
  EXPECT_EQ(summaries[1].type, "none");
}

TEST(ClusterKeys, CursorWalksEveryMasterAndStaysExactInJson) {
  REQUIRE_PEER("KORVANE_TEST_REDIS_CLUSTER");
  Open cl(ClusterConfig());
  ASSERT_TRUE(cl.o.client);
  const std::string p = Prefix("cscan");
  std::set<std::string> want;
  std::vector<redisutil::Args> sets;
  for (int i = 0; i < 3000; ++i) {
    want.insert(p + std::to_string(i));
    sets.push_back({"SET", p + std::to_string(i), "v"});
  }
  auto w = (*cl).Pipeline(Ctx(), sets);
  ASSERT_TRUE(w) << w.error().message();
  Session s = cl.session();
  std::multiset<std::string> seen;
  std::set<uint64_t> positions;
  uint64_t cursor = 0;
  do {
    auto page = ScanKeys(Ctx(), s, cursor, p + "*", 200);
    ASSERT_TRUE(page) << page.error().message();
    seen.insert(page->keys.begin(), page->keys.end());
    cursor = page->cursor;
    EXPECT_LE(cursor, kMaxJsonCursor);
    // The remainder is the master's position. The final cursor 0 adds position 0 again, which the
    // set absorbs.
    positions.insert(cursor % kCursorNodes);
  } while (cursor != 0);
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), want);
  EXPECT_EQ(seen.size(), want.size());
  EXPECT_EQ(positions.size(), 3u);  // all three masters were paged through
  // This test has no fixture to clean up after it, so it deletes its own keys.
  std::vector<redisutil::Args> dels;
  for (const auto& k : want) dels.push_back({"DEL", k});
  (void)(*cl).Pipeline(Ctx(), dels);
}

// A server whose SCAN is renamed away: first page from KEYS, later ones refused.
TEST(NoScanServer, KeysFallbackForTheFirstPageOnly) {
  REQUIRE_PEER("KORVANE_TEST_REDIS");
  peer_env::SilentListener probe;  // a free port: closed before the server binds it
  const int port = probe.port();
  probe.Close();
  const std::string dir = "/tmp/kt-noscan-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  const pid_t pid = ::fork();
  // The child does nothing but start the server, and leaves through _exit if that fails, so it
  // never runs the rest of the test or the parent's cleanup.
  if (pid == 0) {
    const std::string ps = std::to_string(port);
    ::execlp("redis-server", "redis-server", "--port", ps.c_str(), "--bind", "127.0.0.1", "--save", "", "--appendonly",
             "no", "--dir", dir.c_str(), "--rename-command", "SCAN", "", nullptr);
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  struct Reap {
    pid_t pid;
    std::string dir;
    // Runs on early returns from failed assertions as well. The wait comes before the removal, so
    // the server has exited by the time its directory is deleted.
    ~Reap() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
      std::filesystem::remove_all(dir);
    }
  } reap{pid, dir};
  redisutil::Config cfg;
  cfg.host = "127.0.0.1";
  cfg.port = port;
  // Declared after `reap` and so destroyed before it: the client closes while the server is still
  // up.
  std::unique_ptr<Open> cl;
  // Waits for the server to accept a ping, with up to 100 pauses of 50 ms, about 5 seconds in all.
  // These trial clients are closed, and the test opens its own below.
  for (int i = 0; i < 100; ++i) {
    auto r = redisutil::Open(Ctx(), cfg);
    if (r && redisutil::Ping(Ctx(), *r->client)) {
      r->close();
      break;
    }
    if (r) r->close();
    std::this_thread::sleep_for(50ms);
  }
  cl = std::make_unique<Open>(cfg);
  for (int i = 0; i < 30; ++i) Must(**cl, {"SET", "k" + std::to_string(i), "v"});
  Session s = cl->session();
  auto first = ScanKeys(Ctx(), s, 0, "k*", 10);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->keys.size(), 10u);
  // All 30 keys match, the page is cut to 10, and cursor 0 says there is no next page, since KEYS
  // cannot resume.
  EXPECT_EQ(first->cursor, 0u);
  auto all = ScanKeys(Ctx(), s, 0, "", 0);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->keys.size(), 30u);  // no pattern lists every key, as SCAN would
  // Any nonzero cursor counts as a later page; 17 is just an example.
  auto later = ScanKeys(Ctx(), s, 17, "k*", 10);
  ASSERT_FALSE(later);
  // rfind with position 0 can match only at the start, so this checks the beginning of the
  // message, with the server's own error after the added words.
  EXPECT_EQ(later.error().message().rfind("scan not supported: ERR unknown command", 0), 0u) << later.error().message();
}

TEST(UnknownCommand, MatchesEitherTextInAnyCase) {
  EXPECT_TRUE(IsUnknownCommandErr(Error(ErrorCode::kUnknown, "ERR unknown command 'SCAN'")));
  EXPECT_TRUE(IsUnknownCommandErr(Error(ErrorCode::kUnknown, "ERR Unknown Command")));
  EXPECT_TRUE(IsUnknownCommandErr(Error(ErrorCode::kUnknown, "COMMAND NOT FOUND")));
  // A permission error must not count as an unknown command, or a user barred from SCAN would be
  // sent on to KEYS.
  EXPECT_FALSE(IsUnknownCommandErr(Error(ErrorCode::kUnknown, "NOPERM this user has no permissions")));
}

TEST(NormalizeResult, Shapes) {
  using redisutil::Reply;
  Reply map;
  map.kind = Reply::Kind::kMap;
  // Keys 10, a and b are given out of order and sort as text. 9007199254740993 is 2^53 + 1, just
  // past the exact range, so it is expected in quotes.
  map.elements = {Reply::Text("b"), Reply::Int(1),
                  Reply::Int(10),   Reply::Nil(),
                  Reply::Text("a"), Reply::Array({Reply::Err("ERR x"), Reply::Int(9007199254740993LL)})};
  EXPECT_EQ(NormalizeResult(map), "{\"10\":null,\"a\":[\"ERR x\",\"9007199254740993\"],\"b\":1}");
  Reply d;
  d.kind = Reply::Kind::kDouble;
  d.str = "-inf";
  EXPECT_EQ(NormalizeResult(d), "\"-inf\"");
  d.str = "3.5";
  EXPECT_EQ(NormalizeResult(d), "3.5");
}

}  // namespace
}  // namespace korvane::redis
