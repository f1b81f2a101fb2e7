/*
 * Drives a request context over an in-memory transport and checks both directions: what a handler
 * can read from the request, and the exact bytes a reply puts on the wire. The Ctx tests build a
 * Request by hand, pair it with a MemoryTransport and, where a reply matters, call CompleteReply
 * before searching `t.written`. Plain replies, streamed replies and leftover request bodies are
 * covered, and the last test pins the URL escaping rules.
 */
#include "http/ctx.hpp"

#include <gtest/gtest.h>

#include "http/url.hpp"

namespace korvane::http {
namespace {

// Does not touch `has_body`, so a test that needs a body sets that flag and the method on the
// returned Request.
Request Get(std::string query = {}, std::vector<HeaderField> headers = {}) {
  Request r;
  r.method = "GET";
  r.raw_path = r.path = "/x";
  r.raw_query = std::move(query);
  r.headers = std::move(headers);
  return r;
}

TEST(Ctx, QueryHeadersCookies) {
  MemoryTransport t;
  Ctx c(Get("a=1&b=x+y&a=2&bad=%zz&c=%E4%B8%AD&semi;x=1&e=", {{"X-Korvane-Lang", "en"},
                                                              {"Cookie", "a=1; korvane_session=\"abc\"; z"},
                                                              {"cookie", "other=2"},
                                                              {"X-Multi", "one"},
                                                              {"x-multi", "two"}}),
        t);
  EXPECT_EQ(c.Query("a"), "1");
  EXPECT_EQ(c.QueryValues("a").size(), 2u);
  EXPECT_EQ(c.Query("b"), "x y");
  EXPECT_EQ(c.Query("c"), "中");
  EXPECT_FALSE(c.QueryValue("bad"));  // malformed escape: dropped, as Go does
  // The pair `semi;x=1` holds a raw semicolon, so no value is stored under `semi`.
  EXPECT_FALSE(c.QueryValue("semi"));
  // QueryValue tells an empty value from an absent key, which Query can't, as it answers "" for a
  // missing one.
  EXPECT_TRUE(c.QueryValue("e"));
  EXPECT_EQ(c.Query("missing"), "");
  EXPECT_EQ(c.Header("x-korvane-lang"), "en");
  EXPECT_EQ(c.HeaderValues("X-Multi").size(), 2u);
  EXPECT_EQ(c.Cookie("korvane_session"), std::optional<std::string>("abc"));
  // Found in the second Cookie header, whose name is in lower case: lookups span all cookie
  // headers, not just the first.
  EXPECT_EQ(c.Cookie("other"), std::optional<std::string>("2"));
  EXPECT_EQ(c.Cookie("z"), std::optional<std::string>(""));  // a bare name is an empty cookie, as Go reads it
  EXPECT_FALSE(c.Cookie("nope"));
}

TEST(Ctx, ValuesAndReplyHeaders) {
  MemoryTransport t;
  Ctx c(Get(), t);
  c.Set("user", std::string("admin"));
  c.Set("user", std::string("root"));
  ASSERT_NE(c.GetAs<std::string>("user"), nullptr);
  EXPECT_EQ(*c.GetAs<std::string>("user"), "root");
  // Asking for another type than the stored std::string gives null, not a conversion.
  EXPECT_EQ(c.GetAs<int>("user"), nullptr);
  EXPECT_EQ(c.Get("none"), nullptr);

  c.SetHeader("X-A", "1");
  // Names match without regard to case, so this replaces the first value, and the later spelling
  // is the one sent.
  c.SetHeader("x-a", "2");
  c.JSON(201, "{}");
  ASSERT_TRUE(c.CompleteReply());
  // `rfind(text, 0) == 0` is a prefix test: the status line must be the very first thing written.
  EXPECT_EQ(t.written.rfind("HTTP/1.1 201 Created\r\n", 0), 0u);
  EXPECT_NE(t.written.find("x-a: 2\r\n"), std::string::npos);
  EXPECT_EQ(t.written.find("X-A: 1"), std::string::npos);
  EXPECT_NE(t.written.find("Content-Length: 2\r\n\r\n{}"), std::string::npos);
}

TEST(Ctx, HeaderValuesCannotSplitTheHead) {
  MemoryTransport t;
  Ctx c(Get(), t);
  c.SetHeader("Content-Disposition", "attachment; filename=\"a\r\nSet-Cookie: x=1.sql\"");
  ASSERT_TRUE(c.CompleteReply());
  EXPECT_EQ(t.written.find("\r\nSet-Cookie"), std::string::npos) << t.written;
  // CR and LF each turn into one space, hence two spaces after `a`; the text stays inside a single
  // header line.
  EXPECT_NE(t.written.find("filename=\"a  Set-Cookie: x=1.sql\""), std::string::npos);
}

TEST(Ctx, DataRefAndHead) {
  // Static storage outlives the Ctx, so the bytes stay valid until the reply has been written.
  static const std::string kAsset(100000, 'a');
  MemoryTransport t;
  Ctx c(Get(), t);
  c.DataRef(200, "text/javascript", kAsset);
  EXPECT_EQ(c.ReplyBytes(), kAsset.size());
  ASSERT_TRUE(c.CompleteReply());
  EXPECT_NE(t.written.find("Content-Length: 100000\r\n"), std::string::npos);
  // The 4 is the length of the blank-line marker `\r\n\r\n`; what follows it is the body.
  EXPECT_EQ(t.written.size() - t.written.find("\r\n\r\n") - 4, kAsset.size());

  Request head = Get();
  head.method = "HEAD";
  MemoryTransport t2;
  Ctx h(std::move(head), t2);
  h.Data(200, "text/plain", "hello");
  ASSERT_TRUE(h.CompleteReply());
  // A HEAD reply announces the length a GET would have, 5 here, but sends no body.
  EXPECT_NE(t2.written.find("Content-Length: 5\r\n\r\n"), std::string::npos);
  EXPECT_EQ(t2.written.find("hello"), std::string::npos);
}

TEST(Ctx, EmptyReplyIs200WithNoBody) {
  MemoryTransport t;
  Ctx c(Get(), t);
  ASSERT_TRUE(c.CompleteReply());
  EXPECT_EQ(t.written.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_NE(t.written.find("Content-Length: 0\r\n"), std::string::npos);
}

TEST(Ctx, ResetReplyKeepsHeaders) {
  MemoryTransport t;
  Ctx c(Get(), t);
  c.SetHeader("X-Frame-Options", "DENY");
  c.JSON(200, R"({"partial":)");
  c.ResetReply();
  // The partial JSON is gone by now, so the length sent is 0, while the header set before the
  // reset survives.
  c.AbortWithStatus(500);
  (void)c.CompleteReply();
  EXPECT_EQ(t.written.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u);
  EXPECT_NE(t.written.find("X-Frame-Options: DENY"), std::string::npos);
  EXPECT_NE(t.written.find("Content-Length: 0\r\n"), std::string::npos);
}

TEST(Ctx, StreamFinishedHasFinalChunk) {
  MemoryTransport t;
  Ctx c(Get(), t);
  c.SetHeader("Content-Type", "text/csv");
  auto& s = c.Stream(200);
  ASSERT_TRUE(s.Write("a,b\n"));
  ASSERT_TRUE(s.Flush());
  ASSERT_TRUE(s.Write("1,2\n"));
  ASSERT_TRUE(s.Finish());
  EXPECT_TRUE(c.CompleteReply());
  EXPECT_NE(t.written.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
  // Each write is 4 bytes and is framed as its own chunk, with a Flush between them; the `0` chunk
  // then marks a complete body.
  EXPECT_NE(t.written.find("\r\n\r\n4\r\na,b\n\r\n4\r\n1,2\n\r\n0\r\n\r\n"), std::string::npos) << t.written;
}

TEST(Ctx, StreamNotFinishedClosesWithoutFinalChunk) {
  MemoryTransport t;
  Ctx c(Get(), t);
  auto& s = c.Stream(200);
  ASSERT_TRUE(s.Write(std::string(40000, 'x')));  // past one chunk
  // The handler gives up (error midway): no Finish.
  EXPECT_FALSE(c.CompleteReply());
  EXPECT_EQ(t.written.find("0\r\n\r\n"), std::string::npos);
  // With no final chunk the client can't find the end of the body, so the connection can't carry
  // another request.
  EXPECT_TRUE(c.WillClose());
}

TEST(Ctx, StreamWriteFailureCancelsTheRequest) {
  MemoryTransport t;
  t.fail_after = 300;
  Ctx c(Get(), t);
  auto& s = c.Stream(200);
  EXPECT_FALSE(s.Write(std::string(40000, 'x')));
  EXPECT_TRUE(s.Failed());
  // The failed write also marks the request's context done, so work that watches it can stop
  // early.
  EXPECT_TRUE(c.Context()->Done());
  EXPECT_FALSE(c.CompleteReply());
}

TEST(Ctx, UnreadBodyIsDrainedOrClosed) {
  {
    Request r = Get();
    r.method = "POST";
    r.has_body = true;
    MemoryTransport t(std::string(1000, 'x'));
    Ctx c(std::move(r), t);
    c.JSON(200, "{}");
    EXPECT_TRUE(c.CompleteReply());  // a small rest is read and dropped
  }
  {
    Request r = Get();
    r.method = "POST";
    r.has_body = true;
    MemoryTransport t(std::string(400 << 10, 'x'));
    Ctx c(std::move(r), t);
    c.JSON(200, "{}");
    EXPECT_FALSE(c.CompleteReply());  // too much to drain: the connection closes
    // The head already says close, so the choice not to drain 409600 bytes has to be made before
    // the head is written.
    EXPECT_NE(t.written.find("Connection: close\r\n"), std::string::npos);
  }
}

TEST(Url, EscapesRoundTrip) {
  EXPECT_EQ(EscapeQuery("a b&c=d/é"), "a+b%26c%3Dd%2F%C3%A9");
  EXPECT_EQ(UnescapeQuery("a+b%26c%3Dd%2F%C3%A9"), std::optional<std::string>("a b&c=d/é"));
  // In a path `+` is a literal character; only in a query does it stand for a space.
  EXPECT_EQ(UnescapePath("a+b%20c"), std::optional<std::string>("a+b c"));
  EXPECT_FALSE(UnescapePath("%4"));
  EXPECT_EQ(EscapePathSegment("a b/c:d"), "a%20b%2Fc:d");
  // Go's PathEscape escapes the separators between segments and keeps the rest.
  EXPECT_EQ(EscapePathSegment("a,b;c?d"), "a%2Cb%3Bc%3Fd");
  EXPECT_EQ(EscapePathSegment("$&+:=@~"), "$&+:=@~");
}

}  // namespace
}  // namespace korvane::http
