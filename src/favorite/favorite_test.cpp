#include <gtest/gtest.h>

#include "favorite/favorite_service.hpp"
#include "http/testing/route_call.hpp"
#include "http/testing/temp_store.hpp"
#include "i18n/request.hpp"

namespace korvane::favorite {
namespace {

using korvane::testing::Call;
using korvane::testing::Reply;
using korvane::testing::Serve;
using korvane::testing::TempStore;
using nlohmann::json;

class FavoriteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { i18n::InstallTranslator(); }
  void SetUp() override {
    svc_.RegisterRoutes(router_.NewGroup("/api/v1"), [](http::Ctx& c) { c.Next(); });
  }

  Reply Req(std::string method, std::string target, std::string body = "", std::string mode = "online") {
    Call call;
    call.method = std::move(method);
    call.target = std::move(target);
    call.body = std::move(body);
    call.headers.push_back({"X-Korvane-Network", mode});
    call.headers.push_back({"X-Korvane-Lang", "en-US"});
    if (!call.body.empty()) call.headers.push_back({"Content-Type", "application/json"});
    return Serve(router_, call);
  }
  int64_t Create(const json& body, std::string mode = "online") {
    auto r = Req("POST", "/api/v1/query/favorites", body.dump(), mode);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.Json()["data"]["id"].get<int64_t>();
  }
  json List(std::string query = "", std::string mode = "online") {
    auto r = Req("GET", "/api/v1/query/favorites" + query, "", mode);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.Json()["data"];
  }

  TempStore store_;
  Service svc_{store_.db()};
  http::Router router_;
};

TEST_F(FavoriteTest, CreateValidatesAndStoresAsGiven) {
  for (const char* bad : {"{}", R"({"name":"x"})", R"({"sql":"SELECT 1"})", R"({"name":"","sql":"x"})",
                          R"({"name":"x","sql":"y","connectionId":"3"})", "[1]", "not json"}) {
    auto r = Req("POST", "/api/v1/query/favorites", bad);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(r.Code(), 10600) << bad;
    EXPECT_EQ(r.Message(), "invalid request") << bad;
  }
  Create({{"name", " spaced "}, {"sql", "SELECT 1"}, {"connectionId", 0}});
  Create({{"name", "no conn"}, {"sql", "SELECT 2"}, {"remark", "r"}, {"database", "shop"}});
  auto items = List()["items"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["name"], "no conn");
  EXPECT_FALSE(items[0].contains("connectionId"));
  EXPECT_EQ(items[0]["remark"], "r");
  EXPECT_EQ(items[0]["database"], "shop");
  EXPECT_EQ(items[1]["name"], " spaced ");
  EXPECT_EQ(items[1]["connectionId"], 0);
  EXPECT_EQ(items[1]["remark"], "");
}

TEST_F(FavoriteTest, SearchPatternsAndPages) {
  Create({{"name", "fifty 50 percent"}, {"sql", "SELECT 1"}});
  Create({{"name", "abc"}, {"sql", "SELECT 2"}});
  Create({{"name", "other"}, {"sql", "SELECT 3"}, {"database", "db50"}});
  Create({{"name", "plain"}, {"sql", "SELECT 4"}});
  EXPECT_EQ(List("?search=50%25")["items"].size(), 2u);  // "%" matches anything after 50
  EXPECT_EQ(List("?search=a_c")["items"].size(), 1u);
  EXPECT_EQ(List("?search=ABC")["items"].size(), 1u);
  EXPECT_EQ(List("?search=%20%20")["items"].size(), 4u);

  auto empty = List("?search=zzz");
  EXPECT_TRUE(empty["items"].is_array());
  EXPECT_EQ(empty["items"].size(), 0u);
  EXPECT_EQ(empty["hasMore"], false);
  EXPECT_FALSE(empty.contains("nextCursor"));

  for (int i = 0; i < 37; ++i) Create({{"name", "n" + std::to_string(i)}, {"sql", "x"}});
  auto first = List();
  ASSERT_EQ(first["items"].size(), 40u);
  EXPECT_EQ(first["hasMore"], true);
  EXPECT_EQ(first["nextCursor"], first["items"][39]["id"]);
  auto second = List("?cursor=" + std::to_string(first["nextCursor"].get<int64_t>()));
  EXPECT_EQ(second["items"].size(), 1u);
  EXPECT_EQ(second["hasMore"], false);
}

TEST_F(FavoriteTest, UpdateFormsChosenByKeys) {
  int64_t id = Create({{"name", "q"}, {"sql", "SELECT 1"}, {"remark", "old"}, {"database", "a"}, {"connectionId", 5}});
  std::string path = "/api/v1/query/favorites/" + std::to_string(id);
  auto item = [&] { return List()["items"][0]; };

  ASSERT_EQ(Req("PUT", path, R"({"name":"q2","remark":"new"})").status, 200);
  EXPECT_EQ(item()["name"], "q2");
  EXPECT_EQ(item()["remark"], "new");
  EXPECT_EQ(item()["sql"], "SELECT 1");

  ASSERT_EQ(Req("PUT", path, R"({"name":"q3","remark":"ignored","sql":"SELECT 9","connectionId":0})").status, 200);
  EXPECT_EQ(item()["name"], "q3");
  EXPECT_EQ(item()["remark"], "new");
  EXPECT_EQ(item()["sql"], "SELECT 9");
  EXPECT_EQ(item()["database"], "");
  EXPECT_FALSE(item().contains("connectionId"));

  ASSERT_EQ(Req("PUT", path, R"({"name":"q4","sql":null,"remark":null})").status, 200);
  EXPECT_EQ(item()["name"], "q4");
  EXPECT_EQ(item()["sql"], "SELECT 9");

  ASSERT_EQ(Req("PUT", path, R"({"name":"q5","sql":"","database":"d","connectionId":8})").status, 200);
  EXPECT_EQ(item()["sql"], "");
  EXPECT_EQ(item()["database"], "d");
  EXPECT_EQ(item()["connectionId"], 8);

  EXPECT_EQ(Req("PUT", path, R"({"sql":"x"})").Code(), 10600);
  auto bad_id = Req("PUT", "/api/v1/query/favorites/abc", R"({"name":"x"})");
  EXPECT_EQ(bad_id.status, 400);
  EXPECT_EQ(bad_id.Code(), 10601);
  EXPECT_EQ(Req(
                "PUT",
                "/api/v1/query/favorites/0x" +
                    [&] {
                      char b[32];
                      std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(id));
                      return std::string(b);
                    }() +
                    "zz",
                R"({"name":"hex"})")
                .status,
            200);
  EXPECT_EQ(item()["name"], "hex");
}

TEST_F(FavoriteTest, PanelModesAreSeparate) {
  int64_t off = Create({{"name", "offline one"}, {"sql", "x"}}, "offline");
  std::string path = "/api/v1/query/favorites/" + std::to_string(off);
  EXPECT_EQ(List("", "online")["items"].size(), 0u);
  EXPECT_EQ(List("", "offline")["items"].size(), 1u);
  auto upd = Req("PUT", path, R"({"name":"x"})", "online");
  EXPECT_EQ(upd.status, 404);
  EXPECT_EQ(upd.Message(), "favorite not found");
  EXPECT_EQ(Req("DELETE", path, "", "online").status, 404);
  EXPECT_EQ(Req("DELETE", "/api/v1/query/favorites/999", "", "offline").status, 404);
  EXPECT_EQ(Req("DELETE", path, "", "offline").status, 200);
  EXPECT_EQ(List("", "offline")["items"].size(), 0u);
}

}  // namespace
}  // namespace korvane::favorite
