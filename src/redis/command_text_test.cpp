/*
 * Compares the command texts, the splitter, the block list and the masking with literal expected
 * results, without a server. The block-list and masking tests pass each line through SplitCommand
 * first, because the functions under test take arguments. The last test turns to the parsers of an
 * INFO reply.
 */
#include "redis/command_text.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "redis/info.hpp"

namespace korvane::redis {
namespace {

TEST(CommandText, QuotingOfKeyNames) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"", "\"\""},
      {"plain:key", "plain:key"},
      {"with space", "\"with space\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\slash\""},  // backslash kept as it is
      {"it's", "\"it's\""},
      {"new\nline", "new\nline"},  // only blanks, quotes and backslashes ask for quotes
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteArg(c.in), c.want) << c.in;
}

TEST(CommandText, EveryTextWithAndWithoutDatabaseLine) {
  EXPECT_EQ(CmdGetKey(0, "k"), "GET k");
  EXPECT_EQ(CmdGetKey(-3, "k"), "GET k");
  EXPECT_EQ(CmdGetKey(5, "a b"), "SELECT 5\nGET \"a b\"");
  EXPECT_EQ(CmdScan(2, "user:*", 0, 100), "SELECT 2\nSCAN 0 MATCH user:* COUNT 100");
  // The largest 64-bit cursor must print unsigned, not as -1, and an empty pattern must stay
  // visible as "" after MATCH.
  EXPECT_EQ(CmdScan(0, "", 18446744073709551615ULL, 500), "SCAN 18446744073709551615 MATCH \"\" COUNT 500");
  EXPECT_EQ(CmdDelKey(0, ""), "DEL \"\"");
  EXPECT_EQ(CmdSetKey(1, "k"), "SELECT 1\nSET k ...");
  EXPECT_EQ(CmdExpireKey(0, "k", 60), "EXPIRE k 60");
  EXPECT_EQ(CmdExpireKey(0, "k", 0), "PERSIST k");
  // Zero and negative lifetimes both mean no expiry, so the text names PERSIST instead of EXPIRE.
  EXPECT_EQ(CmdExpireKey(0, "k", -1), "PERSIST k");
  EXPECT_EQ(CmdRenameKey(0, "a", " b "), "RENAME a \" b \"");
  EXPECT_EQ(CmdCustom(3, "  SET k \"x y\"\t"), "SELECT 3\nSET k \"x y\"");
  EXPECT_EQ(CmdInfo("server"), "INFO server");
  // TYPE answers "none" for a missing key, and ReJSON-RL is a module's type; both take the
  // fallback, which shows a TYPE command.
  const std::vector<std::pair<std::string, std::string>> reads = {{"string", "GET k"},
                                                                  {"hash", "HGETALL k"},
                                                                  {"list", "LRANGE k 0 -1"},
                                                                  {"set", "SMEMBERS k"},
                                                                  {"zset", "ZRANGE k 0 -1 WITHSCORES"},
                                                                  {"stream", "XRANGE k - +"},
                                                                  {"none", "TYPE k"},
                                                                  {"ReJSON-RL", "TYPE k"}};
  for (const auto& [type, want] : reads) EXPECT_EQ(CmdReadKey(0, "k", type), want) << type;
}

TEST(CommandText, SplitCommand) {
  struct Case {
    std::string line;
    std::vector<std::string> want;
  };
  // Only double quotes group. Single quotes and backslashes are ordinary characters, so 'a b'
  // splits in two, and a line feed does not separate arguments.
  const std::vector<Case> cases = {
      {"GET k", {"GET", "k"}},
      {"  SET   k \t v ", {"SET", "k", "v"}},
      {"SET k \"a b\"", {"SET", "k", "a b"}},
      {"SET k \"\"", {"SET", "k"}},  // an empty argument is never produced
      {"\"\"", {}},
      {"FLUSH\"ALL\"", {"FLUSHALL"}},
      {"SET k 'a b'", {"SET", "k", "'a", "b'"}},
      {"SET k a\\ b", {"SET", "k", "a\\", "b"}},
      {"SET k \"open to the end", {"SET", "k", "open to the end"}},
      {"SET k line\nfeed", {"SET", "k", "line\nfeed"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommand(c.line), c.want) << c.line;
}

TEST(CommandText, BlockList) {
  // The quoted spellings matter because the splitter removes quotes before the name is compared:
  // FLUSH"ALL" arrives as FLUSHALL and must be refused like the plain form.
  for (const char* line : {"FLUSHALL", "flushall", "FlUsHaLl ASYNC", "\"FLUSHALL\"", "FLUSH\"ALL\"", "CONFIG GET *",
                           "config set maxmemory 1", "DEBUG SLEEP 1", "FLUSHDB", "SHUTDOWN NOSAVE", "SLAVEOF NO ONE",
                           "replicaof 127.0.0.1 1"}) {
    EXPECT_TRUE(IsBlockedCommand(SplitCommand(line))) << line;
  }
  // Blocked words past the first argument do not count, FLUSH alone is not a listed name, and an
  // empty line has no arguments to refuse.
  for (const char* line : {"SCRIPT FLUSH", "GET CONFIG", "FLUSH", "", "INFO"}) {
    EXPECT_FALSE(IsBlockedCommand(SplitCommand(line))) << line;
  }
}

TEST(CommandText, SecretsMaskedInTheConsoleText) {
  struct Case {
    std::string line, want;
  };
  // Each masked row shows which argument is hidden: the last one for AUTH, the one after the user
  // name for HELLO and AUTH2, and for ACL rules everything behind the leading character, so
  // >s3cret becomes >******.
  const std::vector<Case> cases = {
      {"AUTH s3cret", "AUTH ******"},
      {"auth ops \"pass word\"", "auth ops ******"},
      {"HELLO 3 AUTH ops s3cret SETNAME x", "HELLO 3 AUTH ops ****** SETNAME x"},
      {"ACL SETUSER bob on >s3cret ~* +get #abcd <old", "ACL SETUSER bob on >****** ~* +get #****** <******"},
      {"MIGRATE h 6379 k 0 5000 COPY AUTH s3cret", "MIGRATE h 6379 k 0 5000 COPY AUTH ******"},
      {"MIGRATE h 6379 \"\" 0 5000 AUTH2 u s3cret KEYS a b",
       "MIGRATE h 6379 0 5000 AUTH2 u ****** KEYS a b"},  // "" is no argument: the text shows what is sent
      {"GET AUTH", "GET AUTH"},                           // no password: the line as typed
      {"HELLO 3", "HELLO 3"},
  };
  for (const auto& c : cases) {
    // Line and arguments must come from the same text, since the result is built from one or the
    // other depending on whether a secret is found.
    const std::string masked = CmdCustomMasked(0, c.line, SplitCommand(c.line));
    EXPECT_EQ(masked, c.want) << c.line;
    // Checks the password's absence separately from the expected text, so a mistake in a `want`
    // string cannot hide a leak; rows without this word pass trivially.
    EXPECT_EQ(masked.find("s3cret"), std::string::npos);
  }
  // Masking keeps the database line in front, as the unmasked texts do.
  EXPECT_EQ(CmdCustomMasked(4, "AUTH x", SplitCommand("AUTH x")), "SELECT 4\nAUTH ******");
}

TEST(InfoText, FieldAndKeyspace) {
  // Lines end in CRLF, as in a real INFO reply, so the parsed values must come back without the
  // carriage return.
  const std::string info =
      "# Server\r\nredis_version:7.0.15\r\nredis_mode:standalone\r\n# Keyspace\r\n"
      "db0:keys=0,expires=0\r\ndb3:keys=12,expires=1,avg_ttl=0\r\ndb16:keys=4\r\n"
      "dbx:keys=5\r\ndb5:keys=oops\r\ndb7:keys=1,keys=9\r\n";
  EXPECT_EQ(ParseInfoField(info, "redis_version"), "7.0.15");
  // "redis" is only the beginning of redis_version and redis_mode; a field has to match by its
  // full name.
  EXPECT_EQ(ParseInfoField(info, "redis"), "");
  EXPECT_EQ(ParseInfoField(info, "missing"), "");
  const auto ks = ParseKeyspace(info);
  // dbx has no number and db5 no numeric count, so both are left out, while db0 stays with its
  // zero keys. For db7 the later of the two `keys` entries wins, giving 9.
  const std::map<int64_t, int64_t> want = {{0, 0}, {3, 12}, {7, 9}, {16, 4}};
  EXPECT_EQ(ks, want);
}

}  // namespace
}  // namespace korvane::redis
