/*
 * Drives the favourites routes end to end, from a call built by Req through the router and the
 * service to a temporary store. The tests check status, code and message, and use direct SQL to
 * set times and count the rows left behind. Each test gets its own fixture, and the row counts
 * rely on starting from an empty table.
 */
#include <gtest/gtest.h>

#include "http/testing/route_call.hpp"
#include "http/testing/temp_store.hpp"
#include "i18n/request.hpp"
#include "tablefavorite/table_favorite_service.hpp"

namespace korvane::tablefavorite {
namespace {

using korvane::testing::Call;
using korvane::testing::Reply;
using korvane::testing::Serve;
using korvane::testing::TempStore;

class TableFavoriteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { i18n::InstallTranslator(); }
  void SetUp() override {
    // The guard only passes the call on, so refusals seen here do not come from it.
    svc_.RegisterRoutes(router_.NewGroup("/api/v1"), [](http::Ctx& c) { c.Next(); });
  }

  Reply Req(std::string method, std::string target, std::string body = "", std::string lang = "en-US") {
    Call call;
    call.method = std::move(method);
    call.target = std::move(target);
    call.body = std::move(body);
    call.headers.push_back({"X-Korvane-Lang", lang});
    return Serve(router_, call);
  }

  // Declaration order matters: svc_ is built from store_.db(), and the routes in router_ capture a
  // pointer to svc_, so the router must be destroyed first and the store last.
  TempStore store_;
  Service svc_{store_.db()};
  http::Router router_;
};

TEST_F(TableFavoriteTest, MarkTwiceKeepsOneRowAndMovesItUp) {
  const std::string base = "/api/v1/connections/3/databases/shop/table-favorites";
  auto a = Req("POST", base, R"({"table":"orders"})");
  ASSERT_EQ(a.status, 200) << a.body;
  auto b = Req("POST", base, R"({"table":"users"})");
  int64_t orders_id = a.Json()["data"]["id"];
  // Age both rows so the refresh below is visibly newer.
  store_.Exec("UPDATE table_favorites SET created_at = '2020-01-01 00:00:00' WHERE table_name = 'orders'");
  store_.Exec("UPDATE table_favorites SET created_at = '2021-01-01 00:00:00' WHERE table_name = 'users'");
  // With orders at 2020 and users at 2021, users would be listed first; marking orders again gives
  // it the current time and puts it on top under its old id.
  auto again = Req("POST", base, R"({"table":"orders"})");
  EXPECT_EQ(again.Json()["data"]["id"], orders_id);
  EXPECT_EQ(store_.One("SELECT COUNT(*) FROM table_favorites"), "2");

  auto list = Req("GET", base).Json()["data"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["table"], "orders");
  EXPECT_EQ(list[0]["connectionId"], 3);
  EXPECT_EQ(list[0]["database"], "shop");
  EXPECT_EQ(list[1]["table"], "users");
  EXPECT_EQ(list[1]["createdAt"], "2021-01-01T00:00:00Z");

  // Another database of the same connection sees none of them.
  auto other = Req("GET", "/api/v1/connections/3/databases/other/table-favorites").Json()["data"];
  EXPECT_TRUE(other.is_array());
  EXPECT_EQ(other.size(), 0u);
  // The connection id is read like a scan: 0x3 is 3.
  EXPECT_EQ(Req("GET", "/api/v1/connections/0x3/databases/shop/table-favorites").Json()["data"].size(), 2u);
}

TEST_F(TableFavoriteTest, RefusalsInPathOrder) {
  // The body {} lacks the table as well, so code 10612 instead of 10610 shows that the path is
  // checked before the body.
  auto bad_conn = Req("POST", "/api/v1/connections/abc/databases/shop/table-favorites", "{}");
  EXPECT_EQ(bad_conn.status, 400);
  EXPECT_EQ(bad_conn.Code(), 10612);
  EXPECT_EQ(bad_conn.Message(), "invalid connection id");
  EXPECT_EQ(Req("GET", "/api/v1/connections/-1/databases/shop/table-favorites").Code(), 10612);
  // An empty table name is refused like a missing one.
  auto bad_body = Req("POST", "/api/v1/connections/1/databases/shop/table-favorites", R"({"table":""})", "zh-CN");
  EXPECT_EQ(bad_body.Code(), 10610);
  EXPECT_EQ(bad_body.Message(), "请求参数无效");
  EXPECT_EQ(Req("POST", "/api/v1/connections/1/databases/shop/table-favorites", "").Code(), 10610);
}

TEST_F(TableFavoriteTest, DeleteMatchesNamesExactly) {
  ASSERT_EQ(Req("POST", "/api/v1/connections/1/databases/my db/table-favorites", R"({"table":"T 1"})").status, 200);
  // Only the case of the first letter differs, so the 404 shows that the match is case-sensitive.
  auto missing = Req("DELETE", "/api/v1/connections/1/databases/my db/table-favorites/t 1");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.Message(), "table favorite not found");
  EXPECT_EQ(Req("DELETE", "/api/v1/connections/1/databases/my db/table-favorites/T 1").status, 200);
  EXPECT_EQ(store_.One("SELECT COUNT(*) FROM table_favorites"), "0");
}

}  // namespace
}  // namespace korvane::tablefavorite
