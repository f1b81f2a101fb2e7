// Tests against the redis-server peers of tests/peers/redis.sh.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "base/testing/peer_env.hpp"
#include "redisutil/clients.hpp"
#include "redisutil/redisutil.hpp"
#include "tunnel/tunnel.hpp"

namespace korvane::redisutil {
namespace {

// A macro and not a function, because FAIL and GTEST_SKIP return from the function they stand in,
// here the test body. A missing variable skips the test on a plain machine but fails it where
// peers are required. The argument must be a string literal, since it is joined to " not set" at
// compile time.
#define REQUIRE_PEER(var)                                      \
  do {                                                         \
    if (peer_env::EnvText(var).empty()) {                      \
      if (peer_env::PeersRequired()) FAIL() << var " not set"; \
      GTEST_SKIP() << var " not set";                          \
    }                                                          \
  } while (0)

// Empty input gives an empty list, and a trailing separator adds no item: "a,b," gives "a" and
// "b". An empty item in the middle is kept.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, sep)) out.push_back(item);
  return out;
}

// The clock starts at this call, so a context stored in a variable is one budget shared by all the
// commands that use it.
ContextPtr Timeout(Clock::duration d) { return Context::WithTimeout(Context::Background(), d); }

// SplitHostPort fills in "6379" when the variable carries no port, so stoi gets a number in that
// case too. Tests check the variable with REQUIRE_PEER before they rely on this.
Config Standalone() {
  Config c;
  auto hp = SplitHostPort(peer_env::EnvText("KORVANE_TEST_REDIS"));
  c.host = hp.first;
  c.port = std::stoi(hp.second);
  c.password = peer_env::EnvText("KORVANE_TEST_REDIS_PASSWORD");
  return c;
}

// Uses EXPECT because ASSERT only compiles in functions returning void. After a failure the caller
// gets an Opened with a null client and an empty close function.
Opened MustOpen(const Config& c, const OpenOptions& o = {}) {
  auto r = Open(Timeout(5s), c, o);
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  return r ? std::move(*r) : Opened{};
}

// Closes on scope exit.
struct Closing {
  // Must not be copied, as each copy would call close again. The destructor checks for the empty
  // function that MustOpen returns on failure.
  Opened o;
  ~Closing() {
    if (o.close) o.close();
  }
  Client* operator->() { return o.client.get(); }
};

// A listener that accepts nothing and answers nothing.
class SilentServer {
 public:
  // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname then reads
  // back. The kernel completes incoming TCP connections from the backlog without an accept, so a
  // client connects normally and then waits for a reply that never comes.
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(fd_, 16);
    socklen_t len = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_;
};

// Checks that password and database are applied on connect, and how nil replies and server errors
// reach the caller.
TEST(RedisStandalone, AuthSelectAndCommands) {
  REQUIRE_PEER("KORVANE_TEST_REDIS");
  Config c = Standalone();
  c.db = 3;
  Closing cl{MustOpen(c)};
  auto ctx = Timeout(5s);
  ASSERT_TRUE(Ping(ctx, *cl.o.client));
  ASSERT_TRUE(cl->Do(ctx, {"SET", "korvane:db3", "three"}));
  auto got = cl->Do(ctx, {"GET", "korvane:db3"});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->str, "three");
  auto missing = cl->Do(ctx, {"GET", "korvane:missing"});
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->IsNil());
  // A server error is an Error with the server's text, not a transport failure.
  auto bad = cl->Do(ctx, {"LPUSH", "korvane:db3", "x"});
  ASSERT_FALSE(bad);
  // rfind with position 0 can only match at the start, so comparing with 0 is a prefix test. The
  // same idiom is used for the other error prefixes.
  EXPECT_EQ(bad.error().message().rfind("WRONGTYPE", 0), 0u) << bad.error().message();
  // DoRaw hands the error reply back as a value, where Do turned the same reply into a failed
  // result.
  auto raw = cl->DoRaw(ctx, {"LPUSH", "korvane:db3", "x"});
  ASSERT_TRUE(raw);
  EXPECT_TRUE(raw->IsError());

  // Database 0 does not see the key: SELECT happened on connect.
  Closing db0{MustOpen(Standalone())};
  auto other = db0->Do(ctx, {"EXISTS", "korvane:db3"});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->integer, 0);
}

TEST(RedisStandalone, AuthFailures) {
  REQUIRE_PEER("KORVANE_TEST_REDIS");
  struct Case {
    const char* name;
    std::string user, password, want_prefix;
  };
  // An empty want_prefix means the login must succeed; otherwise the error text has to begin with
  // it.
  const Case cases[] = {
      {"wrong password", "", "nope", "WRONGPASS"},
      {"no password", "", "", "NOAUTH"},
      {"acl user", peer_env::EnvText("KORVANE_TEST_REDIS_USER"), peer_env::EnvText("KORVANE_TEST_REDIS_USER_PASSWORD"),
       ""},
      {"acl user wrong password", peer_env::EnvText("KORVANE_TEST_REDIS_USER"), "nope", "WRONGPASS"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Config c = Standalone();
    c.username = k.user;
    c.password = k.password;
    // The namespace is needed: inside a TEST body the plain name Test finds the googletest base
    // class instead of the function.
    auto r = redisutil::Test(Context::Background(), c);
    if (k.want_prefix.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // called on a successful result.
      EXPECT_TRUE(r) << r.error().message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message().rfind(k.want_prefix, 0), 0u) << r.error().message();
    }
  }
}

// Needs no Redis peer, so it runs on any machine: one case uses a refused port, the other two a
// listener that stays silent.
TEST(RedisStandalone, UnreachableAndSilentServers) {
  SilentServer silent;
  Config refused;
  refused.host = "127.0.0.1";
  refused.port = 1;
  auto r = redisutil::Test(Context::Background(), refused);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("connection refused"), std::string::npos) << r.error().message();

  // A server that accepts and never answers: the deadline ends the call.
  Config c;
  c.host = "127.0.0.1";
  c.port = silent.port();
  // Opening succeeds although nobody answers, because Open sends no command. The wait starts with
  // the first Do.
  Closing cl{MustOpen(c)};
  const auto start = Clock::now();
  // The 300 ms of the context are far below the default I/O timeout of 30 s, so ending within 2 s
  // shows that the context's deadline is obeyed.
  auto p = cl->Do(Timeout(300ms), {"PING"});
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().code(), ErrorCode::kDeadlineExceeded);
  EXPECT_LT(Clock::now() - start, 2s);

  // The same for a TLS handshake.
  c.use_tls = true;
  Closing tls{MustOpen(c)};
  auto t = tls->Do(Timeout(300ms), {"PING"});
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().code(), ErrorCode::kDeadlineExceeded);
  // The start time is not reset, so the 3 s cover both the plain and the TLS call.
  EXPECT_LT(Clock::now() - start, 3s);
}

// A call given up halfway leaves a reply that may still arrive. The test ends one blocked call by
// deadline and one by cancellation, and checks that the following commands get their own replies.
TEST(RedisStandalone, DeadlineAndCancelCloseTheConnection) {
  REQUIRE_PEER("KORVANE_TEST_REDIS");
  Config c = Standalone();
  OpenOptions o;
  o.pool_size = 1;  // the next command must get a fresh connection
  Closing cl{MustOpen(c, o)};
  auto start = Clock::now();
  // A BLPOP timeout of 0 blocks on the server without limit, so only the 200 ms context can end
  // this call.
  auto r = cl->Do(Timeout(200ms), {"BLPOP", "korvane:never", "0"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "context deadline exceeded");
  EXPECT_LT(Clock::now() - start, 2s);
  // The blocked connection was closed, not reused: PING answers PONG, not
  // a late BLPOP reply.
  ASSERT_TRUE(cl->Do(Timeout(2s), {"RPUSH", "korvane:never", "x"}));
  auto p = cl->Do(Timeout(2s), {"PING"});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->str, "PONG");
  ASSERT_TRUE(cl->Do(Timeout(2s), {"DEL", "korvane:never"}));

  auto ctx = Context::WithCancel(Context::Background());
  // The lambda copies the shared pointer, so the context exists for the thread whatever the test
  // body does. The 100 ms pause gives the BLPOP time to start blocking.
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(100ms);
    ctx->Cancel();
  });
  start = Clock::now();
  auto cr = cl->Do(ctx, {"BLPOP", "korvane:never2", "0"});
  // Joined before the assertion: a failing ASSERT returns at once, and destroying a joinable
  // thread terminates the process.
  canceller.join();
  ASSERT_FALSE(cr);
  EXPECT_EQ(cr.error().message(), "context canceled");
  EXPECT_LT(Clock::now() - start, 2s);
}

TEST(RedisStandalone, ReservedConnectionKeepsItsStateToItself) {
  REQUIRE_PEER("KORVANE_TEST_REDIS");
  OpenOptions o;
  o.pool_size = 1;  // one connection: a leaked SELECT would show at once
  Closing cl{MustOpen(Standalone(), o)};
  auto ctx = Timeout(5s);
  {
    // The reservation lives in its own block because it holds the pool's only connection. Without
    // its release at the closing brace, the EXISTS below would wait until the context ended.
    auto res = cl->Reserve(ctx);
    ASSERT_TRUE(res);
    ASSERT_TRUE((*res)->Do(ctx, {"SELECT", "7"}));
    ASSERT_TRUE((*res)->Do(ctx, {"SET", "korvane:reserved", "in7"}));
  }
  // The key was written to database 7, so 0 here means that this command ran in database 0, on a
  // connection without the earlier SELECT.
  auto r = cl->Do(ctx, {"EXISTS", "korvane:reserved"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->integer, 0) << "SELECT leaked into the shared pool";
  // The same for a SELECT sent through the shared client itself.
  ASSERT_TRUE(cl->Do(ctx, {"SELECT", "7"}));
  r = cl->Do(ctx, {"EXISTS", "korvane:reserved"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->integer, 0);

  // MULTI/EXEC on one reserved connection.
  auto res = cl->Reserve(ctx);
  ASSERT_TRUE(res);
  // Four commands give four replies: one for MULTI, one for each queued command, and at index 3
  // the EXEC array with the real results.
  auto rs = (*res)->Pipeline(ctx, {{"MULTI"}, {"DEL", "korvane:h"}, {"HSET", "korvane:h", "a", "1"}, {"EXEC"}});
  ASSERT_TRUE(rs);
  ASSERT_EQ(rs->size(), 4u);
  EXPECT_TRUE((*rs)[3].IsArray());
}

// One pipeline mixes good commands with a failing one. An error reply must stay in its own place
// and must not fail the whole call or shift the replies after it.
TEST(RedisStandalone, PipelineKeepsOrderAndErrors) {
  REQUIRE_PEER("KORVANE_TEST_REDIS");
  Closing cl{MustOpen(Standalone())};
  std::vector<Args> cmds;
  for (int i = 0; i < 500; ++i) cmds.push_back({"SET", "korvane:p:" + std::to_string(i), std::to_string(i)});
  cmds.push_back({"INCR", "korvane:p:notanumber-holder"});
  cmds.push_back({"HGET", "korvane:p:1", "f"});  // wrong type in the middle
  for (int i = 0; i < 500; ++i) cmds.push_back({"GET", "korvane:p:" + std::to_string(i)});
  // Indexes of the replies: 0 to 499 are the SETs, 500 is the INCR, 501 is the failing HGET, and
  // 502 to 1001 are the GETs. GET number i is therefore at 502 + i.
  auto rs = cl->Pipeline(Timeout(5s), cmds);
  ASSERT_TRUE(rs);
  ASSERT_EQ(rs->size(), cmds.size());
  EXPECT_TRUE((*rs)[501].IsError());
  for (int i = 0; i < 500; ++i) EXPECT_EQ((*rs)[502 + i].str, std::to_string(i));
  // A large value crosses many reads.
  std::string big(3 << 20, 'x');
  ASSERT_TRUE(cl->Do(Timeout(5s), {"SET", "korvane:big", big}));
  auto g = cl->Do(Timeout(5s), {"GET", "korvane:big"});
  ASSERT_TRUE(g);
  EXPECT_EQ(g->str.size(), big.size());
}

TEST(RedisStandalone, ClosedClientFailsWithoutCrashing) {
  REQUIRE_PEER("KORVANE_TEST_REDIS");
  Opened o = MustOpen(Standalone());
  ClientPtr keep = o.client;
  // Reserved before the close on purpose, to see what happens to a connection that is in use while
  // its client shuts down.
  auto res = keep->Reserve(Timeout(2s));
  ASSERT_TRUE(res);
  o.close();
  // The copy in keep holds the client object alive, so this call reaches a closed client and not a
  // destroyed one.
  auto r = keep->Do(Timeout(2s), {"PING"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "redis: client is closed");
  // The reserved connection still works and is dropped on release.
  EXPECT_TRUE((*res)->Do(Timeout(2s), {"PING"}));
}

// Eight threads compete for three connections while some calls are cancelled. The final counter
// shows whether each successful call ran exactly once and no cancelled one reached the server.
TEST(RedisStandalone, ManyThreadsShareOneClient) {
  REQUIRE_PEER("KORVANE_TEST_REDIS");
  OpenOptions o;
  o.pool_size = 3;  // fewer connections than threads: callers wait their turn
  Closing cl{MustOpen(Standalone(), o)};
  // The process id keeps test processes that run at the same time on one server from sharing the
  // counter.
  const std::string key = "korvane:counter:" + std::to_string(::getpid());
  ASSERT_TRUE(cl->Do(Timeout(2s), {"DEL", key}));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Every fourth call of some threads is cancelled at once: the others
        // must not see its connection's late reply.
        if (t % 2 == 0 && i % 4 == 0) {
          auto c = Context::WithCancel(Context::Background());
          c->Cancel();
          // The context is already cancelled, so success is the failure here: the INCR must be
          // neither sent nor counted.
          if (cl->Do(c, {"INCR", key})) failures++;
          continue;
        }
        auto r = cl->Do(Timeout(5s), {"INCR", key});
        if (!r || r->kind != Reply::Kind::kInteger) failures++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  auto r = cl->Do(Timeout(2s), {"GET", key});
  ASSERT_TRUE(r);
  // 8 threads of 200 rounds make 1600 calls. Threads 0, 2, 4 and 6 each cancel the 50 rounds
  // divisible by 4, which takes away 200 and leaves 1400.
  EXPECT_EQ(r->str, std::to_string(8 * 200 - 4 * 50));
  ASSERT_TRUE(cl->Do(Timeout(2s), {"DEL", key}));
}

// Close must not hang or crash while other threads are waiting for replies. What their calls
// return is ignored; the test checks that all four threads finish and that the client then refuses
// work.
TEST(RedisStandalone, CloseWhileCallsAreBlocked) {
  REQUIRE_PEER("KORVANE_TEST_REDIS");
  Opened o = MustOpen(Standalone());
  ClientPtr client = o.client;
  std::vector<std::thread> threads;
  std::atomic<int> done{0};
  for (int t = 0; t < 4; ++t) {
    // Each thread copies the client pointer, so the object stays alive until the last of them has
    // ended.
    threads.emplace_back([client, &done] {
      for (int i = 0; i < 20; ++i) (void)client->Do(Timeout(100ms), {"BLPOP", "korvane:never:close", "0"});
      done++;
    });
  }
  // Each call blocks for up to 100 ms, so after 150 ms the threads are typically inside a later
  // round when the close happens.
  std::this_thread::sleep_for(150ms);
  o.close();
  for (auto& t : threads) t.join();
  EXPECT_EQ(done, 4);
  EXPECT_FALSE(client->Do(Timeout(1s), {"PING"}));
}

TEST(RedisStandalone, TransactionIsAllOrNothing) {
  REQUIRE_PEER("KORVANE_TEST_REDIS");
  Closing cl{MustOpen(Standalone())};
  auto ctx = Timeout(5s);
  const std::string key = "korvane:tx:" + std::to_string(::getpid());
  // Gives the hash a field that the first transaction has to remove, so a DEL that didn't run
  // would be noticed in the count below.
  ASSERT_TRUE(cl->Do(ctx, {"HSET", key, "old", "1"}));
  auto ok = cl->Transaction(ctx, {{"DEL", key}, {"HSET", key, "a", "1", "b", "2"}});
  ASSERT_TRUE(ok) << ok.error().message();
  ASSERT_TRUE(ok->IsArray());
  ASSERT_EQ(ok->elements.size(), 2u);
  // Element 0 answers the DEL and element 1 the HSET, which added the two fields a and b.
  EXPECT_EQ(ok->elements[1].integer, 2);
  // HSET with an odd field list is refused while queueing: the DEL never runs.
  auto bad = cl->Transaction(ctx, {{"DEL", key}, {"HSET", key, "lonely"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message().rfind("EXECABORT", 0), 0u) << bad.error().message();
  EXPECT_NE(bad.error().message().find("wrong number of arguments"), std::string::npos) << bad.error().message();
  // The peer code comes from the error that refused the queued HSET, not from the EXECABORT that
  // the message begins with.
  EXPECT_EQ(bad.error().peer_code(), "ERR");
  auto n = cl->Do(ctx, {"HLEN", key});
  ASSERT_TRUE(n);
  // Still the two fields of the first transaction. Had the refused transaction run its DEL, the
  // count would be 0.
  EXPECT_EQ(n->integer, 2);
  // The pool's connection is usable afterwards (no transaction left open).
  auto p = cl->Do(ctx, {"PING"});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->str, "PONG");
  ASSERT_TRUE(cl->Do(ctx, {"DEL", key}));
}

// The password is meant for the master: BuildClient asks the sentinels without credentials.
Config Sentinel() {
  Config c;
  c.mode = "sentinel";
  c.addrs = {peer_env::EnvText("KORVANE_TEST_REDIS_SENTINEL")};
  c.sentinel_master = peer_env::EnvText("KORVANE_TEST_REDIS_SENTINEL_MASTER");
  c.password = peer_env::EnvText("KORVANE_TEST_REDIS_SENTINEL_PASSWORD");
  return c;
}

TEST(RedisSentinel, TestReportsMasterAndClientWrites) {
  REQUIRE_PEER("KORVANE_TEST_REDIS_SENTINEL");
  Config c = Sentinel();
  // An unreachable sentinel first: the next one answers.
  c.addrs.insert(c.addrs.begin(), "127.0.0.1:1");
  c.db = 2;
  // Covers two separate lookups: the client finds the master for its PING, and Test then asks the
  // sentinels one by one for the address it reports. Both have to get past the dead first entry.
  auto t = redisutil::Test(Context::Background(), c);
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(t->master_addr, peer_env::EnvText("KORVANE_TEST_REDIS_SENTINEL_MASTER_ADDR"));

  Closing cl{MustOpen(c)};
  auto ctx = Timeout(5s);
  ASSERT_TRUE(cl->Do(ctx, {"SET", "korvane:s", "v"}));
  auto m = cl->Masters(ctx);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, std::vector<std::string>{peer_env::EnvText("KORVANE_TEST_REDIS_SENTINEL_MASTER_ADDR")});
  // A reserved connection must lead to the same master and the same database 2, or the key would
  // be missing.
  auto res = cl->Reserve(ctx);
  ASSERT_TRUE(res);
  auto g = (*res)->Do(ctx, {"GET", "korvane:s"});
  ASSERT_TRUE(g);
  EXPECT_EQ(g->str, "v");
}

// The first two cases need the network and fail at the PING; the last two are refused while the
// client is being built.
TEST(RedisSentinel, Failures) {
  REQUIRE_PEER("KORVANE_TEST_REDIS_SENTINEL");
  Config wrong = Sentinel();
  wrong.sentinel_master = "no-such-master";
  auto r = redisutil::Test(Context::Background(), wrong);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("could not resolve sentinel master"), std::string::npos) << r.error().message();

  Config pw = Sentinel();
  // The sentinels are asked without a password and still name the master, so the WRONGPASS comes
  // from the master itself.
  pw.password = "nope";
  r = redisutil::Test(Context::Background(), pw);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("WRONGPASS", 0), 0u) << r.error().message();

  Config none = Sentinel();
  none.addrs.clear();
  r = redisutil::Test(Context::Background(), none);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "sentinel mode requires at least one sentinel address");
  Config blank = Sentinel();
  // Spaces only count as no name, because BuildClient trims before it checks.
  blank.sentinel_master = "  ";
  r = redisutil::Test(Context::Background(), blank);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "sentinel master name is required");
}

// The variable holds a comma-separated list. With more than one entry BuildClient doesn't force
// all traffic through a single seed, so real routing is tested.
Config Cluster() {
  Config c;
  c.mode = "cluster";
  c.addrs = Split(peer_env::EnvText("KORVANE_TEST_REDIS_CLUSTER"), ',');
  return c;
}

TEST(RedisCluster, RoutesKeysAcrossMasters) {
  REQUIRE_PEER("KORVANE_TEST_REDIS_CLUSTER");
  auto t = redisutil::Test(Context::Background(), Cluster());
  ASSERT_TRUE(t) << t.error().message();
  // Only the sentinel branch of Test fills in this address.
  EXPECT_EQ(t->master_addr, "");

  Closing cl{MustOpen(Cluster())};
  auto ctx = Timeout(10s);
  // The keys carry no hash tag, so they spread over the slots and one pipeline has to reach
  // several masters.
  std::vector<Args> sets;
  for (int i = 0; i < 300; ++i) sets.push_back({"SET", "korvane:c:" + std::to_string(i), std::to_string(i)});
  auto rs = cl->Pipeline(ctx, sets);
  ASSERT_TRUE(rs) << rs.error().message();
  for (const auto& r : *rs) EXPECT_EQ(r.str, "OK") << r.str;
  // Steps of 37 sample nine keys, from 0 to 296, instead of reading back all 300.
  for (int i = 0; i < 300; i += 37) {
    auto g = cl->Do(ctx, {"GET", "korvane:c:" + std::to_string(i)});
    ASSERT_TRUE(g) << g.error().message();
    EXPECT_EQ(g->str, std::to_string(i));
  }
  auto masters = cl->Masters(ctx);
  ASSERT_TRUE(masters);
  ASSERT_EQ(masters->size(), 3u);
  int64_t total = 0;
  for (const auto& m : *masters) {
    auto node = cl->Node(ctx, m);
    ASSERT_TRUE(node);
    // Count this test's keys on the node (other tests run in parallel).
    int64_t here = 0;
    std::string cursor = "0";
    do {
      // SCAN works in pages: each reply carries the next cursor and some keys, possibly none, and
      // COUNT is only a hint. The walk is complete when the cursor is "0" again, so an empty page
      // must not end the loop.
      auto n = (*node)->Do(ctx, {"SCAN", cursor, "MATCH", "korvane:c:*", "COUNT", "1000"});
      ASSERT_TRUE(n && n->IsArray() && n->elements.size() == 2);
      cursor = n->elements[0].str;
      here += static_cast<int64_t>(n->elements[1].elements.size());
    } while (cursor != "0");
    // At least one key on each master shows that the writes were really spread and not sent to one
    // node.
    EXPECT_GT(here, 0) << m;
    total += here;
  }
  // Each key belongs to exactly one master, so the counts of the nodes add up to the 300 keys
  // written.
  EXPECT_EQ(total, 300);
  // Reserving one connection is refused in cluster mode, as no single node serves all keys.
  EXPECT_FALSE(cl->Reserve(ctx));
}

TEST(RedisCluster, FollowsMovedFromAStaleSlotMap) {
  REQUIRE_PEER("KORVANE_TEST_REDIS_CLUSTER");
  auto seeds = Split(peer_env::EnvText("KORVANE_TEST_REDIS_CLUSTER"), ',');
  ClusterOptions co;
  co.seeds = seeds;
  // Every slot "owned" by the first node: most keys answer MOVED.
  co.load_slots = [first = seeds[0]](const ContextPtr&) -> Result<std::vector<SlotRange>> {
    return std::vector<SlotRange>{SlotRange{0, 16383, first, ""}};
  };
  // Built directly, because Open chooses the slot loader itself and its options offer no way to
  // replace it.
  auto client = MakeClusterClient(co, PoolOptions{});
  auto ctx = Timeout(10s);
  for (int i = 0; i < 50; ++i) {
    const std::string k = "korvane:moved:" + std::to_string(i);
    ASSERT_TRUE(client->Do(ctx, {"SET", k, "v"})) << k;
    auto g = client->Do(ctx, {"GET", k});
    ASSERT_TRUE(g);
    EXPECT_EQ(g->str, "v");
  }
  // A transaction follows the key's slot to its real owner too.
  const std::string hk = "korvane:moved:tx{h}";
  auto tx = client->Transaction(ctx, {{"DEL", hk}, {"HSET", hk, "f", "v"}});
  ASSERT_TRUE(tx) << tx.error().message();
  auto hv = client->Do(ctx, {"HGET", hk, "f"});
  ASSERT_TRUE(hv);
  EXPECT_EQ(hv->str, "v");
  client->Close();
}

// Puts one slot into the middle of a migration and checks that the client follows the one-time ASK
// redirect. The cleanup sends ASKING and DEL in one pipeline, because ASKING applies only to the
// next command on the same connection. SETSLOT STABLE then ends the migration state on both nodes.
TEST(RedisCluster, FollowsAskDuringSlotMigration) {
  REQUIRE_PEER("KORVANE_TEST_REDIS_CLUSTER");
  Closing cl{MustOpen(Cluster())};
  auto ctx = Timeout(10s);
  const std::string key = "korvane:ask{mig}";
  const std::string slot = std::to_string(KeySlot(key));
  // The key must be absent: a migrating node still serves the keys it holds and answers ASK only
  // for those it lacks.
  ASSERT_TRUE(cl->Do(ctx, {"DEL", key}));
  auto masters = cl->Masters(ctx);
  ASSERT_TRUE(masters);
  // Find the owner and pick another master as the target.
  std::string owner;
  for (const auto& m : *masters) {
    auto n = cl->Node(ctx, m);
    auto r = (*n)->Do(ctx, {"CLUSTER", "COUNTKEYSINSLOT", slot});
    // Only the slot's owner answers a GET without an error, here with nil; the other masters reply
    // MOVED. DoRaw sends the question to this one node and keeps the error reply as a value.
    auto k = (*n)->DoRaw(ctx, {"GET", key});
    if (k && !k->IsError()) owner = m;
    (void)r;
  }
  ASSERT_FALSE(owner.empty());
  std::string target = (*masters)[0] == owner ? (*masters)[1] : (*masters)[0];
  auto src = *cl->Node(ctx, owner);
  auto dst = *cl->Node(ctx, target);
  // SETSLOT names nodes by their cluster id, not by address, so both ids are fetched first.
  const std::string src_id = src->Do(ctx, {"CLUSTER", "MYID"})->str;
  const std::string dst_id = dst->Do(ctx, {"CLUSTER", "MYID"})->str;
  // The target is prepared before the source. In the other order a client sent over by ASK could
  // reach a node that isn't importing yet and would send it back.
  ASSERT_TRUE(dst->Do(ctx, {"CLUSTER", "SETSLOT", slot, "IMPORTING", src_id}));
  ASSERT_TRUE(src->Do(ctx, {"CLUSTER", "SETSLOT", slot, "MIGRATING", dst_id}));
  // The key is not on the source: it answers ASK, the target takes it.
  auto set = cl->Do(ctx, {"SET", key, "moved-in"});
  auto get = cl->Do(ctx, {"GET", key});
  // Clean up before asserting so a failure leaves the cluster usable.
  (void)dst->Pipeline(ctx, {{"ASKING"}, {"DEL", key}});
  (void)dst->Do(ctx, {"CLUSTER", "SETSLOT", slot, "STABLE"});
  (void)src->Do(ctx, {"CLUSTER", "SETSLOT", slot, "STABLE"});
  ASSERT_TRUE(set) << set.error().message();
  ASSERT_TRUE(get) << get.error().message();
  EXPECT_EQ(get->str, "moved-in");
}

// The server isn't in cluster mode and refuses CLUSTER SLOTS, so the loader in BuildClient falls
// back to one range from 0 to 16383 at the seed. Both keys then go to that address whatever their
// slots are.
TEST(RedisCluster, SingleSeedThatRefusesClusterSlotsServesEverything) {
  REQUIRE_PEER("KORVANE_TEST_REDIS");
  Config c;
  c.mode = "cluster";
  c.addrs = {peer_env::EnvText("KORVANE_TEST_REDIS")};  // not a cluster node at all
  c.password = peer_env::EnvText("KORVANE_TEST_REDIS_PASSWORD");
  Closing cl{MustOpen(c)};
  auto ctx = Timeout(5s);
  ASSERT_TRUE(cl->Do(ctx, {"SET", "korvane:seed:a", "1"}));
  ASSERT_TRUE(cl->Do(ctx, {"SET", "korvane:seed:b", "2"}));
  auto m = cl->Masters(ctx);
  ASSERT_TRUE(m);
  // The master is listed exactly as the seed was written in the settings.
  EXPECT_EQ(*m, std::vector<std::string>{peer_env::EnvText("KORVANE_TEST_REDIS")});
  Config none;
  none.mode = "cluster";
  auto r = Open(ctx, none);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "cluster mode requires at least one seed address");
}

// A stand-in for the SSH tunnel: dials 127.0.0.1 for any host name (as an
// SSH server resolving a private name would) and counts links.
struct FakeTunnels {
  // Atomic because dialling may happen on other threads than the test's. The opened count grows
  // only on success, so comparing it with closed shows whether a link was left open.
  std::atomic<int> opened{0}, closed{0}, dials{0};
  bool fail = false;

  class Link : public TunnelLink {
   public:
    // The link keeps a plain pointer, so the FakeTunnels object must outlive every client opened
    // with its options.
    explicit Link(FakeTunnels* t) : t_(t) {}
    Result<UniqueFd> Dial(const ContextPtr& ctx, const std::string&, int port) override {
      t_->dials++;
      return DialTcp(ctx, "127.0.0.1", port, 2s);
    }
    // Only counts the call, so closing a link twice shows up as a count that is too high.
    void Close() override { t_->closed++; }

   private:
    FakeTunnels* t_;
  };

  OpenOptions Options() {
    OpenOptions o;
    // The opener captures this and reads fail when it is called, not when the options are made.
    o.tunnel = [this](const ContextPtr&, const tunnel::Config&) -> Result<std::shared_ptr<TunnelLink>> {
      if (fail) return Fail(ErrorCode::kUnavailable, "dial tcp jump:22: connect: connection refused");
      opened++;
      return std::shared_ptr<TunnelLink>(std::make_shared<Link>(this));
    };
    return o;
  }
};

// Settings the fake opener never reads; the real one would fail on them.
std::shared_ptr<const tunnel::Config> SomeTunnelSettings() {
  auto c = std::make_shared<tunnel::Config>();
  // Enabled, with host and user set, so the real opener would try to dial. Port 1 on the loopback
  // is expected to refuse.
  c->enabled = true;
  c->host = "127.0.0.1";
  c->port = 1;
  c->username = "u";
  c->password = "p";
  return c;
}

// Follows the tunnel count through each way an Open can end: normal close, tunnel failure, failed
// PING, refused settings and the sentinel test.
TEST(RedisTunnel, ClientsDialThroughTheTunnelAndCloseIt) {
  REQUIRE_PEER("KORVANE_TEST_REDIS_SENTINEL");
  FakeTunnels tunnels;
  Config c = Standalone();
  c.host = "redis.internal";  // only the tunnel knows this name
  c.ssh = SomeTunnelSettings();
  {
    auto o = Open(Timeout(5s), c, tunnels.Options());
    ASSERT_TRUE(o) << o.error().message();
    auto r = o->client->Do(Timeout(5s), {"PING"});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(tunnels.opened, 1);
    // At least one dial proves that the PING went through the link; the pool may open more.
    EXPECT_GE(tunnels.dials, 1);
    o->close();
    EXPECT_EQ(tunnels.closed, 1);
  }
  // A tunnel that cannot be opened fails the Open with nothing left open.
  tunnels.fail = true;
  auto f = Open(Timeout(5s), c, tunnels.Options());
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message(), "ssh tunnel: dial tcp jump:22: connect: connection refused");
  tunnels.fail = false;
  // A connect whose PING fails closes the client and its tunnel.
  Config wrong = c;
  wrong.password = "nope";
  // The counters run on through the whole test, so each case compares with a value taken just
  // before it.
  const int closed_before = tunnels.closed;
  auto w = OpenAndPing(Timeout(5s), wrong, tunnels.Options());
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message().rfind("WRONGPASS", 0), 0u);
  // Exactly one more: a forgotten close and a double close would both fail here.
  EXPECT_EQ(tunnels.closed, closed_before + 1);
  // A failed Open after the tunnel opened closes the tunnel.
  Config no_seed;
  no_seed.mode = "cluster";
  no_seed.ssh = SomeTunnelSettings();
  const int before = tunnels.closed;
  // With no seed address BuildClient refuses the settings, but only after OpenTunnel has
  // succeeded, so there is a link to clean up.
  EXPECT_FALSE(Open(Timeout(5s), no_seed, tunnels.Options()));
  EXPECT_EQ(tunnels.closed, before + 1);
  EXPECT_EQ(tunnels.opened, tunnels.closed);

  // Sentinel test: one tunnel for the client, one per sentinel asked; all closed.
  Config s = Sentinel();
  s.addrs = {"127.0.0.1:1", peer_env::EnvText("KORVANE_TEST_REDIS_SENTINEL")};
  s.ssh = SomeTunnelSettings();
  const int opened_before = tunnels.opened;
  auto t = redisutil::Test(Context::Background(), s, tunnels.Options());
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(t->master_addr, peer_env::EnvText("KORVANE_TEST_REDIS_SENTINEL_MASTER_ADDR"));
  // One link belongs to the client and two to the sentinel questions: the dead address first, then
  // the one that answers and ends the loop.
  EXPECT_EQ(tunnels.opened - opened_before, 3);
  EXPECT_EQ(tunnels.opened, tunnels.closed);

  // The real opener: an unreachable SSH server fails the Open, wrapped.
  auto none = Open(Timeout(5s), c);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message().rfind("ssh tunnel: ", 0), 0u) << none.error().message();
  // Settings that do not ask for a tunnel (no user) connect directly.
  auto direct = std::make_shared<tunnel::Config>(*SomeTunnelSettings());
  direct->username.clear();
  Config d = Standalone();
  d.ssh = direct;
  auto dt = redisutil::Test(Context::Background(), d);
  EXPECT_TRUE(dt) << dt.error().message();
}

// The same path with a real SSH server: login, database selection, a larger pipeline and a
// deadline all run through one tunnel.
TEST(RedisTunnel, ThroughARealSshServer) {
  REQUIRE_PEER("KORVANE_TEST_SSH");
  REQUIRE_PEER("KORVANE_TEST_REDIS");
  auto [sh, sp] = SplitHostPort(peer_env::EnvText("KORVANE_TEST_SSH"));
  auto ssh = std::make_shared<tunnel::Config>();
  ssh->enabled = true;
  ssh->host = sh;
  ssh->port = std::stoi(sp);
  ssh->username = peer_env::EnvText("KORVANE_TEST_SSH_USER");
  ssh->password = peer_env::EnvText("KORVANE_TEST_SSH_PASSWORD");
  ssh->known_hosts_path = peer_env::EnvText("KORVANE_TEST_SSH_KNOWN_HOSTS");
  Config c = Standalone();
  c.host = "localhost";  // resolved by the SSH server
  c.db = 5;
  c.ssh = ssh;
  auto t = redisutil::Test(Context::Background(), c);
  ASSERT_TRUE(t) << t.error().message();
  Closing cl{MustOpen(c)};
  auto ctx = Timeout(10s);
  std::vector<Args> cmds;
  // 200 values of 1000 bytes put about 200 KB through the tunnel in one pipeline.
  for (int i = 0; i < 200; ++i) cmds.push_back({"SET", "korvane:ssh:" + std::to_string(i), std::string(1000, 'v')});
  auto rs = cl->Pipeline(ctx, cmds);
  ASSERT_TRUE(rs) << rs.error().message();
  auto g = cl->Do(ctx, {"GET", "korvane:ssh:199"});
  ASSERT_TRUE(g);
  EXPECT_EQ(g->str.size(), 1000u);
  // A deadline through the tunnel ends a blocked call too.
  auto b = cl->Do(Timeout(300ms), {"BLPOP", "korvane:ssh:never", "0"});
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().code(), ErrorCode::kDeadlineExceeded);
}

Config Tls() {
  Config c;
  auto hp = SplitHostPort(peer_env::EnvText("KORVANE_TEST_REDIS_TLS"));
  c.host = hp.first;
  c.port = std::stoi(hp.second);
  c.use_tls = true;
  return c;
}

// Points SSL_CERT_FILE at a file for the scope of one test.
class CertFile {
 public:
  // Changes the environment of the whole process, so other threads must not read or change it at
  // the same time. An empty path removes the variable for the scope.
  explicit CertFile(const std::string& path) {
    if (const char* v = std::getenv("SSL_CERT_FILE")) old_ = v;
    if (path.empty()) {
      ::unsetenv("SSL_CERT_FILE");
    } else {
      ::setenv("SSL_CERT_FILE", path.c_str(), 1);
    }
  }
  ~CertFile() {
    if (old_) {
      ::setenv("SSL_CERT_FILE", old_->c_str(), 1);
    } else {
      ::unsetenv("SSL_CERT_FILE");
    }
  }

 private:
  // Empty when the variable was not set before, which is different from being set to an empty
  // text; the destructor unsets it in the first case and restores it in the second.
  std::optional<std::string> old_;
};

TEST(RedisTls, VerifiesAgainstTrustStoreAndHostName) {
  REQUIRE_PEER("KORVANE_TEST_REDIS_TLS");
  {
    CertFile ca(peer_env::EnvText("KORVANE_TEST_REDIS_TLS_CA"));
    // The certificate has to cover both the IP address and the host name, since each is verified
    // as it was given in the settings.
    for (const char* host : {"127.0.0.1", "localhost"}) {
      SCOPED_TRACE(host);
      Config c = Tls();
      c.host = host;
      auto r = redisutil::Test(Context::Background(), c);
      EXPECT_TRUE(r) << r.error().message();
    }
    // A name the certificate does not carry, dialled to the right server.
    ConnOptions o;
    o.host = "wrong.example";
    o.port = Tls().port;
    o.tls = *TlsContext::Make(false);
    // Ignores the host and connects to the loopback, so the connection works and only the name
    // check can refuse it.
    o.dialer = [](const ContextPtr& ctx, const std::string&, int port) { return DialTcp(ctx, "127.0.0.1", port, 2s); };
    auto client = MakeStandaloneClient(o, PoolOptions{});
    auto r = client->Do(Timeout(5s), {"PING"});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("failed to verify certificate"), std::string::npos) << r.error().message();
  }
  {
    CertFile system("/nonexistent/ca.pem");  // the test CA is not trusted
    auto r = redisutil::Test(Context::Background(), Tls());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("failed to verify certificate"), std::string::npos) << r.error().message();
    // Same server and same unusable trust store as just above, so success can come only from the
    // skip setting.
    Config skip = Tls();
    skip.tls_skip_verify = true;
    auto s = redisutil::Test(Context::Background(), skip);
    EXPECT_TRUE(s) << s.error().message();
  }
  // Plain text to a TLS port fails instead of hanging.
  Config plain = Tls();
  plain.use_tls = false;
  // Only failure is asserted, not its text. The 3 s context bounds the wait should the server stay
  // silent.
  auto p = redisutil::Test(Timeout(3s), plain);
  EXPECT_FALSE(p);
}

}  // namespace
}  // namespace korvane::redisutil
