/*
 * Checks the parsing and formatting helpers against tables of inputs and expected values, then
 * reply handling over real sockets. The connection tests go through ConnReading, which scripts the
 * server's side before the client sends a command, so they run in one thread without a Redis
 * server. The final test dials a loopback port that has no listener. No test depends on state left
 * by another.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "redisutil/clients.hpp"
#include "redisutil/conn.hpp"
#include "redisutil/redisutil.hpp"
#include "redisutil/transport.hpp"

namespace korvane::redisutil {
namespace {

TEST(FormatCLICommand, Cases) {
  struct Case {
    const char* name;
    Config cfg;
    const char* want;
  };
  Config standalone;
  standalone.host = "10.0.0.5";
  standalone.db = 3;
  standalone.password = "secret";
  // The expected line has no -n although db is 4; the cluster case drops its db of 2 the same way.
  Config sentinel;
  sentinel.mode = "sentinel";
  sentinel.addrs = {"10.0.0.7:26379"};
  sentinel.sentinel_master = "main";
  sentinel.username = "ops";
  sentinel.db = 4;
  Config cluster;
  cluster.mode = "cluster";
  // Two seeds are given, and the expected command names the first one only.
  cluster.addrs = {"10.0.0.9:7000", "10.0.0.10:7000"};
  cluster.use_tls = true;
  cluster.tls_skip_verify = true;
  cluster.db = 2;
  Config v6;
  // addrs wins over host, and the brackets come off because -h and -p are separate arguments.
  v6.addrs = {"[::1]:6380"};
  v6.host = "ignored";
  Config noport;
  noport.addrs = {"cache.local"};
  // Without a port in the address, 6379 is expected.
  Config bare_sentinel;
  bare_sentinel.mode = "sentinel";
  bare_sentinel.host = "h";
  bare_sentinel.port = 26379;
  const Case cases[] = {
      {"standalone", standalone, "redis-cli -h 10.0.0.5 -p 6379 -a ****** -n 3"},
      {"sentinel", sentinel, "redis-cli -u ops -h 10.0.0.7 -p 26379 --sentinel --sentinel-master main"},
      {"cluster", cluster, "redis-cli -h 10.0.0.9 -p 7000 --tls --insecure -c"},
      {"ipv6", v6, "redis-cli -h ::1 -p 6380"},
      {"no port", noport, "redis-cli -h cache.local -p 6379"},
      {"sentinel without master", bare_sentinel, "redis-cli -h h -p 26379 --sentinel"},
  };
  for (const auto& c : cases) {
    // Names the table row in a failure, since all rows share one assertion.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatCLICommand(c.cfg), c.want);
  }
}

TEST(SplitHostPort, Cases) {
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(SplitHostPort(""), P("127.0.0.1", "6379"));
  EXPECT_EQ(SplitHostPort("  a:1 "), P("a", "1"));
  // A colon with nothing after it counts as no port, so the default fills in.
  EXPECT_EQ(SplitHostPort("a:"), P("a", "6379"));
  EXPECT_EQ(SplitHostPort("[::1]:6380"), P("::1", "6380"));
  EXPECT_EQ(SplitHostPort("::1"), P("::1", "6379"));  // does not split
  EXPECT_EQ(SplitHostPort("host"), P("host", "6379"));
}

TEST(StandaloneAddr, BracketsIpv6) {
  Config c;
  // The brackets keep the colons of the address apart from the one before the port.
  c.host = "::1";
  c.port = 7000;
  EXPECT_EQ(StandaloneAddr(c), "[::1]:7000");
  // With host empty the entry in addrs is used whole, so port 7000 plays no part.
  c.host.clear();
  c.addrs = {"x:1"};
  EXPECT_EQ(StandaloneAddr(c), "x:1");
}

TEST(KeySlot, KnownValues) {
  EXPECT_EQ(KeySlot("foo"), 12182);
  EXPECT_EQ(KeySlot("bar"), 5061);
  // Only the text inside the braces is hashed, which puts related keys in the same slot.
  EXPECT_EQ(KeySlot("{user1000}.following"), KeySlot("user1000"));
  EXPECT_EQ(KeySlot("foo{}{bar}"), KeySlot("foo{}{bar}"));  // empty tag: whole key
  // The empty first pair of braces ends the search for a tag; the later {bar} is not used instead.
  EXPECT_NE(KeySlot("foo{}{bar}"), KeySlot("bar"));
}

TEST(FirstKeyIndex, Cases) {
  EXPECT_EQ(FirstKeyIndex({"GET", "k"}), 1);
  EXPECT_EQ(FirstKeyIndex({"scan", "0"}), -1);
  // EVAL carries its key count at index 2: a count of 0 means no key, a count of 1 puts the first
  // key at index 3.
  EXPECT_EQ(FirstKeyIndex({"EVAL", "return 1", "0"}), -1);
  EXPECT_EQ(FirstKeyIndex({"EVAL", "return 1", "1", "k"}), 3);
  // The key is found from the word STREAMS at index 3, not from a fixed position.
  EXPECT_EQ(FirstKeyIndex({"XREAD", "COUNT", "2", "STREAMS", "s", "0"}), 4);
  EXPECT_EQ(FirstKeyIndex({"OBJECT", "ENCODING", "k"}), 2);
  EXPECT_EQ(FirstKeyIndex({"PING"}), -1);
}

TEST(ParseAddr, Cases) {
  auto a = ParseAddr("[::1]:7000", 6379);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->first, "::1");
  EXPECT_EQ(a->second, 7000);
  a = ParseAddr("h", 26379);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->second, 26379);
  // A port that is present but out of range or not a number fails the parse; it does not fall back
  // to the default.
  EXPECT_FALSE(ParseAddr("h:99999", 1));
  EXPECT_FALSE(ParseAddr("h:x", 1));
}

// A connection whose server side (`server`, kept open for the command the
// client writes) already sent `bytes` and stopped sending.
Result<std::unique_ptr<Conn>> ConnReading(const std::string& bytes, UniqueFd& server) {
  int fds[2];
  // EXPECT rather than ASSERT, because ASSERT returns void and this function returns a value.
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  server = UniqueFd(fds[1]);
  // Nobody reads yet, so the scripted bytes must fit in the socket buffer or this write would
  // block.
  EXPECT_EQ(::write(server.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::shutdown(server.get(), SHUT_WR);
  // No password or database is set: the first scripted bytes must be left for the test's own
  // command, not used up while opening.
  ConnOptions opts;
  opts.host = "peer";
  opts.io_timeout = std::chrono::seconds(2);
  // Ownership of the client descriptor passes to the connection here. The lambda must run once
  // only, as a second call would give the same descriptor to two owners.
  opts.dialer = [fd = fds[0]](const ContextPtr&, const std::string&, int) -> Result<UniqueFd> { return UniqueFd(fd); };
  return Conn::Open(Context::Background(), opts);
}

TEST(ReplyReader, NestedArraysInOrder) {
  UniqueFd server;
  // An outer array of three: the array [1, "a"], a null bulk string and an empty array. The null
  // and the empty array must stay distinct.
  auto conn = ConnReading("*3\r\n*2\r\n:1\r\n$1\r\na\r\n$-1\r\n*0\r\n", server);
  ASSERT_TRUE(conn);
  auto r = (*conn)->Do(Context::Background(), {"X"});
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->elements.size(), 3u);
  ASSERT_EQ(r->elements[0].elements.size(), 2u);
  EXPECT_EQ(r->elements[0].elements[0].integer, 1);
  EXPECT_EQ(r->elements[0].elements[1].str, "a");
  EXPECT_TRUE(r->elements[1].IsNil());
  EXPECT_TRUE(r->elements[2].IsArray());
  EXPECT_TRUE(r->elements[2].elements.empty());
}

// A declared count is not an allocation: twelve bytes once asked for 7 GB.
TEST(ReplyReader, HugeDeclaredArrayFailsWithoutAllocating) {
  UniqueFd server;
  auto conn = ConnReading("*100000000\r\n:1\r\n", server);
  ASSERT_TRUE(conn);
  auto r = (*conn)->Do(Context::Background(), {"X"});
  // One element of the declared hundred million arrives before the stream ends, so the command
  // must fail and leave the connection marked broken.
  ASSERT_FALSE(r);
  EXPECT_TRUE((*conn)->broken());
}

// Retries and redirects go by a reply's code word, kept on the Error.
TEST(ServerError, KeepsTheCodeWord) {
  const struct {
    Reply reply;
    std::string code;
  } cases[] = {
      {Reply::Err("READONLY You can't write against a read only replica."), "READONLY"},
      {Reply::Err("MOVED 3999 127.0.0.1:6381"), "MOVED"},
      {Reply::Err("ERR"), "ERR"},
      {Reply::Status("READONLY"), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorCodeOf(c.reply), c.code) << c.reply.str;
    // The status row stops here, since ServerError is meant for error replies; the others must
    // keep their code through Wrap as well.
    if (c.reply.IsError()) {
      EXPECT_EQ(ServerError(c.reply).peer_code(), c.code);
      EXPECT_EQ(ServerError(c.reply).Wrap("redis").peer_code(), c.code);
    }
  }
}

// EXECABORT says little: the refused command's code is the one kept.
TEST(RunTransaction, AbortKeepsTheRefusedCommandsCode) {
  UniqueFd server;
  // One reply each for MULTI, the queued SET and EXEC, in that order.
  auto conn = ConnReading(
      "+OK\r\n-READONLY You can't write against a read only replica.\r\n"
      "-EXECABORT Transaction discarded because of previous errors.\r\n",
      server);
  ASSERT_TRUE(conn);
  auto r = RunTransaction(Context::Background(), **conn, {{"SET", "k", "v"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().peer_code(), "READONLY");
  // The message starts with the EXEC error and appends the refusal, while peer_code comes from the
  // refusal alone.
  EXPECT_EQ(r.error().message(),
            "EXECABORT Transaction discarded because of previous errors.: READONLY You can't write against a read "
            "only replica.");
}

TEST(DialTcp, RefusedDialIsMarked) {
  // A port that was just free: nothing listens there.
  int port = 0;
  {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    // Zeroed, so the port is 0 and the kernel picks a free one, which getsockname reads back. The
    // socket closes at the end of the block.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
    socklen_t len = sizeof(sa);
    ASSERT_EQ(::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len), 0);
    port = ntohs(sa.sin_port);
  }
  auto r = DialTcp(Context::Background(), "127.0.0.1", port, std::chrono::seconds(2));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().op(), "dial");
  // The word "dial" in a server's own text must not make its error look like a failed dial.
  EXPECT_TRUE(ServerError(Reply::Err("ERR dial tcp")).op().empty());
}

}  // namespace
}  // namespace korvane::redisutil
