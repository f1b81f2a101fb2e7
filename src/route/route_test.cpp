/*
 * Checks both id syntaxes directly, then posts requests through a router whose single route runs
 * ConnectionID, BindOrReject and OpenPool in that order. The fixture's pool look-up fails for
 * every id, so a request that passes the first two steps ends with the third's reply.
 */
#include "route/route.hpp"

#include <gtest/gtest.h>

#include "http/router.hpp"
#include "http/testing/route_call.hpp"
#include "i18n/request.hpp"
#include "response/response.hpp"

namespace korvane::route {
namespace {

using korvane::testing::Call;
using korvane::testing::Serve;

TEST(ParseID, DecimalIsStrict) {
  EXPECT_EQ(ParseID("7"), 7);
  EXPECT_EQ(ParseID("007"), 7);
  EXPECT_EQ(ParseID("+7"), 7);
  EXPECT_EQ(ParseID("9223372036854775807"), INT64_MAX);
  // The long number is INT64_MAX + 1 and must be refused, not wrapped or clamped; "0" and "-3" are
  // well-formed numbers that fail the above-zero rule.
  for (const char* bad : {"", "0", "-3", "abc", "12abc", " 1", "1 ", "+", "9223372036854775808", "0x10"}) {
    EXPECT_FALSE(ParseID(bad)) << bad;
  }
}

TEST(ParseID, ScanReadsLikeAFormattedScan) {
  // A prefix picks the base: "017" is octal, 1*8 + 7 = 15, and "0x1F" is 16 + 15 = 31. Trailing
  // text ends the number, but "08" gives no id because 8 is not an octal digit. An underscore may
  // stand singly between digits or after a prefix, not first, last or doubled.
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"42", 42},
      {"0x1F", 31},
      {"0X1f", 31},
      {"017", 15},
      {"0o17", 15},
      {"0b101", 5},
      {"12abc", 12},
      {"  7", 7},
      {"+9", 9},
      {"1_000", 1000},
      {"0x_1F", 31},
      {"0_17", 15},
      {"9223372036854775807", INT64_MAX},
      {"-5", std::nullopt},
      {"abc", std::nullopt},
      {"08", std::nullopt},
      {"0", std::nullopt},
      {"", std::nullopt},
      {"0x", std::nullopt},
      {"_1", std::nullopt},
      {"1__0", std::nullopt},
      {"12_", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"-0", std::nullopt},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(ParseID(in, IDSyntax::kScan), want) << '"' << in << '"';
  }
}

struct Body {
  std::string name;
};
const http::Schema<Body>& BodySchema() {
  // Static, so the returned reference stays valid for later requests.
  static const auto s = http::Schema<Body>("Body").Field("name", &Body::name, http::Required());
  return s;
}

class RouteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { i18n::InstallTranslator(); }
  void SetUp() override {
    auto g = router_.NewGroup("/c/:id");
    // Reads pools_ through the fixture when a request arrives, not when the route is registered.
    g.POST("", [this](http::Ctx& c) {
      const auto id = ConnectionID(c, response::codes::kInvalidConnID);
      if (!id) return;
      Body body;
      if (!BindOrReject(c, body, BodySchema(), response::codes::kQueryInvalidRequest)) return;
      const auto pool = OpenPool(c, pools_, *id, response::codes::kQueryConnNotActive);
      if (!pool) return;
      response::OK(c);
    });
  }
  http::Router router_;
  PoolLookup pools_ = [](int64_t) -> Result<sqldb::PoolPtr> { return Fail("connection not active"); };
};

TEST_F(RouteTest, EachStepAnswersItsOwnReply) {
  const std::string en = "en-US";
  const std::vector<http::HeaderField> english = {{"X-Korvane-Lang", en}};
  struct Case {
    std::string target, body;
    int status, code;
    std::string message;
  };
  // The ids "x" and "0" stop the chain before the body is bound. An empty required name and broken
  // JSON share code 10400; the last case passes both steps and fails at the pool.
  const Case cases[] = {
      {"/c/x", R"({"name":"a"})", 400, 10020, "invalid connection id"},
      {"/c/0", R"({"name":"a"})", 400, 10020, "invalid connection id"},
      {"/c/3", R"({"name":""})", 400, 10400, "invalid request"},
      {"/c/3", "{", 400, 10400, "invalid request"},
      {"/c/3", R"({"name":"a"})", 400, 10403, "connection not active"},
  };
  for (const auto& k : cases) {
    Call call;
    call.method = "POST";
    call.target = k.target;
    call.body = k.body;
    call.headers = english;
    auto r = Serve(router_, call);
    EXPECT_EQ(r.status, k.status) << k.target << " " << k.body;
    EXPECT_EQ(r.Code(), k.code) << k.target << " " << k.body;
    EXPECT_EQ(r.Message(), k.message) << k.target << " " << k.body;
  }
  // Chinese (the default) goes through the catalogue.
  Call zh;
  // No X-Korvane-Lang header is sent here, unlike the cases above.
  zh.method = "POST";
  zh.target = "/c/3";
  zh.body = R"({"name":"a"})";
  auto r = Serve(router_, zh);
  EXPECT_EQ(r.Message(), "连接未激活");
}

}  // namespace
}  // namespace korvane::route
