/*
 * Feeds hand-written wire text to RespReader and checks the replies, or the protocol error, that
 * come out. ReadAll cuts the text into pieces and drains the reader after each one, while Show
 * flattens a reply tree into one string so that trees compare as text. The table test runs the
 * same wire at three piece sizes, because the result must not depend on where the input is split.
 * The other tests cover the nesting limit, a huge declared count and a large array.
 */
#include "redisutil/resp_reader.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::redisutil {
namespace {

// A compact text form of a reply tree, for comparing shapes.
std::string Show(const Reply& r) {
  using K = Reply::Kind;
  // Recurses through Show for nested replies. A map's elements alternate key and value in one flat
  // list, so two pairs print as "{+a,1,+b,~[2]}".
  auto list = [&](const char* open, const char* close) {
    std::string s = open;
    for (size_t i = 0; i < r.elements.size(); ++i) {
      if (i) s += ",";
      s += Show(r.elements[i]);
    }
    return s + close;
  };
  switch (r.kind) {
    case K::kNil: return "nil";
    case K::kString: return "'" + r.str + "'";
    case K::kStatus: return "+" + r.str;
    case K::kError: return "-" + r.str;
    case K::kInteger: return std::to_string(r.integer);
    // Doubles and big numbers are shown from their text, so number formatting cannot alter "3.25"
    // or "inf"; a boolean is read from the integer field.
    case K::kDouble: return "d:" + r.str;
    case K::kBool: return r.integer ? "true" : "false";
    case K::kBigNumber: return "big:" + r.str;
    case K::kArray: return list("[", "]");
    case K::kSet: return list("~[", "]");
    case K::kPush: return list(">[", "]");
    case K::kMap: return list("{", "}");
  }
  return "?";
}

// Every reply of `wire`, fed in pieces of `step` bytes.
std::vector<std::string> ReadAll(const std::string& wire, size_t step) {
  RespReader r;
  std::vector<std::string> out;
  for (size_t i = 0; i < wire.size(); i += step) {
    // The last piece may be short: 5 bytes at step 3 go in as 3 and 2.
    r.Feed(wire.data() + i, std::min(step, wire.size() - i));
    // One piece can complete several replies, so the reader is drained before more bytes go in.
    for (;;) {
      // Two layers: a failed result is a protocol error, a successful but empty one means more
      // bytes are needed.
      auto n = r.Next();
      if (!n) {
        out.push_back("ERROR " + n.error().message());
        // Replies read before the error stay in the list, ahead of its "ERROR" entry.
        return out;
      }
      if (!*n) break;
      out.push_back(Show(**n));
    }
  }
  return out;
}

struct Case {
  const char* name;
  std::string wire;
  std::vector<std::string> want;
};

TEST(RespReader, EveryKindWholeAndSplitAtEveryByte) {
  // The wire with a NUL needs an explicit size, or the string would end at it: 4 bytes of header,
  // 5 of payload and 2 of CRLF make 11. In "bulk without terminator" the length 2 takes "ab" and
  // finds "cd" where CRLF must stand.
  const std::vector<Case> cases = {
      {"status", "+OK\r\n", {"+OK"}},
      {"error", "-ERR unknown command 'FOO'\r\n", {"-ERR unknown command 'FOO'"}},
      {"integer", ":-42\r\n", {"-42"}},
      {"bulk with CRLF and NUL inside", std::string("$5\r\na\r\n\0b\r\n", 11), {std::string("'a\r\n\0b'", 7)}},
      {"empty bulk", "$0\r\n\r\n", {"''"}},
      {"nil bulk and nil array", "$-1\r\n*-1\r\n", {"nil", "nil"}},
      {"nested arrays", "*2\r\n*1\r\n:1\r\n*0\r\n", {"[[1],[]]"}},
      {"resp3 scalars",
       "_\r\n,3.25\r\n,inf\r\n#t\r\n#f\r\n(12345678901234567890\r\n",
       {"nil", "d:3.25", "d:inf", "true", "false", "big:12345678901234567890"}},
      {"blob error and verbatim", "!5\r\nERR x\r\n=8\r\ntxt:some\r\n", {"-ERR x", "'some'"}},
      {"map set push",
       "%2\r\n+a\r\n:1\r\n+b\r\n~1\r\n:2\r\n>2\r\n+message\r\n$1\r\nx\r\n",
       {"{+a,1,+b,~[2]}", ">[+message,'x']"}},
      {"attribute dropped at top and inside", "|1\r\n+ttl\r\n:3\r\n*2\r\n|1\r\n+k\r\n+v\r\n:7\r\n:8\r\n", {"[7,8]"}},
      {"pipelined replies", "+OK\r\n:1\r\n$1\r\nz\r\n", {"+OK", "1", "'z'"}},
      {"bad type byte", "?x\r\n", {"ERROR redis: protocol error: unexpected byte '?'"}},
      {"bad integer", ":12a\r\n", {"ERROR redis: protocol error: bad integer"}},
      {"bulk without terminator", "$2\r\nabcd\r\n", {"ERROR redis: protocol error: bulk string not terminated"}},
      {"negative aggregate", "%-1\r\n", {"ERROR redis: protocol error: bad aggregate length"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadAll(c.wire, c.wire.size()), c.want);
    // One byte at a time also splits each CRLF and each length; three bytes shift the cuts across
    // the tokens.
    EXPECT_EQ(ReadAll(c.wire, 1), c.want);
    EXPECT_EQ(ReadAll(c.wire, 3), c.want);
  }
}

// hiredis 0.14 gave up past 7 levels and dropped the connection.
TEST(RespReader, DeepNestingReadsUpToTheLimit) {
  // Builds `depth` one-element arrays around the integer 5: nested(2) is "*1\r\n*1\r\n:5\r\n".
  auto nested = [](size_t depth) {
    std::string w;
    for (size_t i = 0; i < depth; ++i) w += "*1\r\n";
    return w + ":5\r\n";
  };
  RespReader r;
  const std::string deep = nested(RespReader::kMaxDepth);
  r.Feed(deep.data(), deep.size());
  auto got = r.Next();
  ASSERT_TRUE(got && *got) << (got ? "incomplete" : got.error().message());
  // Points into the tree owned by `got`, which must outlive the walk.
  const Reply* p = &**got;
  size_t levels = 0;
  while (p->IsArray()) {
    ASSERT_EQ(p->elements.size(), 1u);
    p = &p->elements[0];
    ++levels;
  }
  EXPECT_EQ(levels, RespReader::kMaxDepth);
  EXPECT_EQ(p->integer, 5);

  // One array more than the limit must fail, which pins the limit from both sides.
  RespReader too;
  const std::string deeper = nested(RespReader::kMaxDepth + 1);
  too.Feed(deeper.data(), deeper.size());
  auto bad = too.Next();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "redis: protocol error: reply nested too deeply");
}

// A declared length is not trusted for memory: a huge count with few bytes
// behind it waits for more instead of allocating.
TEST(RespReader, HugeDeclaredCountWaitsForElements) {
  RespReader r;
  const std::string w = "*4000000000\r\n:1\r\n";
  r.Feed(w.data(), w.size());
  auto got = r.Next();
  // No error and no reply: the reader is still waiting for the remaining elements.
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
}

TEST(RespReader, LargeArrayFedInChunks) {
  std::string w = "*100000\r\n";
  // Adding 100000 and cutting the first digit pads to five digits: i = 7 gives "100007", then
  // "v00007", the 6 bytes that "$6" declares.
  for (int i = 0; i < 100000; ++i) w += "$6\r\nv" + std::to_string(100000 + i).substr(1) + "\r\n";
  RespReader r;
  std::optional<Reply> out;
  // Elements take 12 bytes, which does not divide 4096, so chunks end inside elements and the
  // reader must resume a partial array across some 293 feeds.
  for (size_t i = 0; i < w.size() && !out; i += 4096) {
    r.Feed(w.data() + i, std::min<size_t>(4096, w.size() - i));
    auto n = r.Next();
    ASSERT_TRUE(n);
    out = std::move(*n);
  }
  ASSERT_TRUE(out);
  ASSERT_EQ(out->elements.size(), 100000u);
  EXPECT_EQ(out->elements[0].str, "v00000");
  EXPECT_EQ(out->elements[99999].str, "v99999");
}

}  // namespace
}  // namespace korvane::redisutil
