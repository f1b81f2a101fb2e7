/*
 * Checks envelope bodies, statuses and failure logging by running reply writers against an
 * in-memory transport, and also covers the panelmode header and cursorpage parsing and paging. The
 * envelope tests share a fixture that installs a tiny translator before each test and clears it
 * afterwards, because the translator is global to the process. Expected bodies are compared as
 * exact JSON text in most cases, so key order and escaping count too.
 */
#include "response/response.hpp"

#include <gtest/gtest.h>

#include "cursorpage/cursorpage.hpp"
#include "log/log.hpp"
#include "panelmode/panelmode.hpp"

namespace korvane::response {
namespace {

struct Reply {
  int status = 0;
  std::string body;
};

http::Request Req(std::vector<http::HeaderField> headers = {}, std::string query = {}) {
  http::Request r;
  r.method = "GET";
  r.path = r.raw_path = "/api/v1/x";
  r.headers = std::move(headers);
  r.raw_query = std::move(query);
  return r;
}

// Runs `write` on a fresh Ctx and returns the status it set together with the body bytes that
// reached the transport.
template <class F>
Reply Reply1(F write, std::vector<http::HeaderField> headers = {}) {
  http::MemoryTransport t;
  http::Ctx c(Req(std::move(headers)), t);
  write(c);
  Reply r{c.StatusCode(), ""};
  (void)c.CompleteReply();
  // The headers end at the first blank line; adding 4 steps over its "\r\n\r\n" so that only the
  // JSON remains.
  r.body = t.written.substr(t.written.find("\r\n\r\n") + 4);
  return r;
}

class EnvelopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A stand-in catalogue: one entry, Chinese unless the header asks for English.
    Translator t;
    // rfind with position 0 matches only at the start, so "en-US" counts as English; "zh" or a
    // request without the header gets Chinese.
    auto zh = [](const http::Ctx& c) { return c.Header("X-Korvane-Lang").rfind("en", 0) != 0; };
    t.literal = [zh](const http::Ctx& c, std::string_view en) {
      return zh(c) && en == "connection not found" ? std::string("连接不存在") : std::string(en);
    };
    t.key = [zh](const http::Ctx& c, std::string_view key, const std::vector<FmtArg>& args) {
      // The first argument has to hold an int64_t, or std::get throws; callers therefore write
      // int64_t{3} and not a bare 3.
      std::string n = args.empty() ? "" : std::to_string(std::get<int64_t>(args[0]));
      return key == "x.count" ? (zh(c) ? "共 " + n + " 条" : n + " rows") : std::string(key);
    };
    // `error` stays unset, so replies built from an error value take the fallback through its
    // message text.
    SetTranslator(t);
  }
  // Puts back empty functions, so tests outside this fixture see untranslated messages.
  void TearDown() override { SetTranslator({}); }
};

TEST_F(EnvelopeTest, SuccessShapes) {
  EXPECT_EQ(Reply1([](http::Ctx& c) { OK(c); }).body, R"({"code":0,"message":"success"})");
  std::vector<int> empty;
  EXPECT_EQ(Reply1([&](http::Ctx& c) { OK(c, empty); }).body, R"({"code":0,"message":"success","data":[]})");
  // An empty optional still counts as given data: the key is present with null, whereas OK(c) has
  // no key at all.
  std::optional<std::vector<int>> never;
  EXPECT_EQ(Reply1([&](http::Ctx& c) { OK(c, never); }).body, R"({"code":0,"message":"success","data":null})");
  // "success" is never translated.
  auto r = Reply1([](http::Ctx& c) { OK(c, std::string("<b>")); }, {{"X-Korvane-Lang", "zh"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"code":0,"message":"success","data":"\u003cb\u003e"})");
}

TEST_F(EnvelopeTest, ErrorsAreTranslatedByExactText) {
  auto zh = Reply1([](http::Ctx& c) { NotFound(c, "connection not found"); });
  EXPECT_EQ(zh.status, 404);
  EXPECT_EQ(zh.body, R"({"code":10004,"message":"连接不存在"})");
  auto en = Reply1([](http::Ctx& c) { NotFound(c, "connection not found"); }, {{"X-Korvane-Lang", "en-US"}});
  EXPECT_EQ(en.body, R"({"code":10004,"message":"connection not found"})");
  // The added ": x" breaks the exact match, so the text stays English even though this request
  // defaults to Chinese.
  auto other = Reply1([](http::Ctx& c) { InternalError(c, "connection not found: x"); });
  EXPECT_EQ(other.status, 500);
  EXPECT_EQ(other.body, R"({"code":10005,"message":"connection not found: x"})");
  auto detail =
      Reply1([](http::Ctx& c) { Error(c, 400, 10400, "query failed", Detail("Error 1064 (42000): near 'x'")); });
  EXPECT_EQ(detail.body, R"({"code":10400,"message":"query failed","data":{"detail":"Error 1064 (42000): near 'x'"}})");
}

TEST_F(EnvelopeTest, KeyedMessagesAndShorthands) {
  auto r = Reply1([](http::Ctx& c) { BadRequestKey(c, 10101, "x.count", {int64_t{3}}); });
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"code":10101,"message":"共 3 条"})");
  // Each case pairs a writer with the status and code it must produce; the message is not checked.
  const std::pair<std::function<void(http::Ctx&)>, std::pair<int, int>> cases[] = {
      {[](http::Ctx& c) { Unauthorized(c, "not authenticated"); }, {401, 10001}},
      {[](http::Ctx& c) { Forbidden(c, "no"); }, {403, 10003}},
      {[](http::Ctx& c) { BadRequest(c, 10020, "invalid connection id"); }, {400, 10020}},
      {[](http::Ctx& c) { ErrorKey(c, 429, 10015, "x.count", {int64_t{1}}); }, {429, 10015}},
  };
  for (const auto& [fn, want] : cases) {
    auto got = Reply1(fn);
    EXPECT_EQ(got.status, want.first);
    EXPECT_NE(got.body.find("\"code\":" + std::to_string(want.second)), std::string::npos) << got.body;
  }
}

// 5xx replies say little; the log gets why, with the error's number, SQLSTATE
// and detail. 4xx replies are not logged.
TEST_F(EnvelopeTest, ServerFailuresLogTheirCause) {
  std::vector<std::string> lines;
  log::SetSinkForTest([&lines](std::string_view l) { lines.emplace_back(l); });
  const auto cause = korvane::Error(ErrorCode::kUnavailable, "database is locked").WithNative(5).WithDetail("insert");
  auto r = Reply1([&](http::Ctx& c) { Fail(c, codes::kConnCreateFailed, cause); });
  EXPECT_EQ(r.status, 500);
  // The stub catalogue lacks this key, so it comes back as its own text. The cause "database is
  // locked" must not show up in the body.
  EXPECT_EQ(r.body, R"({"code":10005,"message":"conn.create_failed"})");
  (void)Reply1([&](http::Ctx& c) { FailFrom(c, codes::kConnLoadFailed, cause); });
  (void)Reply1([&](http::Ctx& c) { FailWith(c, codes::kInternal, "failed to list charts"); });
  // Removed before the assertions because ASSERT_EQ returns early on failure, which would leave
  // the sink holding a reference to the destroyed `lines`.
  log::SetSinkForTest(nullptr);
  // Three replies but two lines: the FailFrom reply must leave none, which LogFailure does only
  // for a status below 500. That makes lines[1] the FailWith reply, logged without a cause.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("status=500 code=10005 message=conn.create_failed error=\"database is locked\" native=5"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("detail=insert"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("message=\"failed to list charts\""), std::string::npos) << lines[1];
}

TEST(PanelMode, OnlyExactOfflineIsOffline) {
  EXPECT_EQ(panelmode::FromHeader("offline"), "offline");
  // The match is case-sensitive and does not trim; anything else, the empty value included, means
  // online.
  for (const char* v : {"", "Offline", " offline", "online", "OFFLINE"})
    EXPECT_EQ(panelmode::FromHeader(v), "online") << v;
  http::MemoryTransport t;
  // The two names differ only in case and so count as the same header, given twice.
  http::Ctx c(Req({{"x-korvane-network", "offline"}, {"X-Korvane-Network", "online"}}), t);
  EXPECT_EQ(panelmode::FromRequest(c), "offline");  // first value
}

TEST(CursorPage, ParseParameters) {
  struct Case {
    const char* limit;
    const char* cursor;
    int want_limit;
    int64_t want_cursor;
  };
  // Limit and cursor are judged separately: "abc" with "12" gives 40 and 12. A limit that is
  // empty, malformed, zero or negative becomes 40, and one above 100 is cut to 100. A cursor that
  // is empty, negative, malformed or too big for int64_t becomes 0. A leading "+" is accepted, a
  // leading space is not.
  const Case cases[] = {
      {"", "", 40, 0},
      {"0", "-1", 40, 0},
      {"-5", "abc", 40, 0},
      {"abc", "12", 40, 12},
      {"101", "0", 100, 0},
      {"100", "9", 100, 9},
      {"7", "9223372036854775807", 7, INT64_MAX},
      {" 7", "1x", 40, 0},
      {"+7", "99999999999999999999", 7, 0},
  };
  for (const auto& tc : cases) {
    auto p = cursorpage::ParseValues(tc.limit, tc.cursor);
    EXPECT_EQ(p.limit, tc.want_limit) << tc.limit;
    EXPECT_EQ(p.cursor, tc.want_cursor) << tc.cursor;
  }
  http::MemoryTransport t;
  http::Ctx c(Req({}, "limit=5&cursor=30"), t);
  auto p = cursorpage::Parse(c);
  EXPECT_EQ(p.limit, 5);
  EXPECT_EQ(p.cursor, 30);
}

TEST(CursorPage, FromRows) {
  auto id = [](int64_t v) { return v; };
  // Exactly as many rows as the limit means there is no further page, so nextCursor is left out.
  auto exact = cursorpage::From<int64_t>({9, 8, 7}, 3, id);
  EXPECT_EQ(jsonout::Encode(exact), R"({"items":[9,8,7],"hasMore":false})");
  // One row beyond the limit of 3 signals another page. Row 6 is dropped, and the cursor is 7, the
  // id of the last row kept.
  auto more = cursorpage::From<int64_t>({9, 8, 7, 6}, 3, id);
  EXPECT_EQ(jsonout::Encode(more), R"({"items":[9,8,7],"nextCursor":7,"hasMore":true})");
  auto none = cursorpage::From<int64_t>({}, 3, id);
  EXPECT_EQ(jsonout::Encode(none), R"({"items":[],"hasMore":false})");
}

}  // namespace
}  // namespace korvane::response
