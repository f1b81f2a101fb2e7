/*
 * Tests the activity log through its routes on a temporary store, going through the router as a
 * client would. Entries are written directly with the service, then read or deleted by request,
 * and row counts are checked with plain SQL. The cases cover the JSON shape, trimming, search and
 * paging, separation of modes, joining a caller's transaction and a closed store.
 */
#include <gtest/gtest.h>

#include "activity/activity_service.hpp"
#include "http/testing/route_call.hpp"
#include "http/testing/temp_store.hpp"
#include "i18n/request.hpp"

namespace korvane::activity {
namespace {

using korvane::testing::Call;
using korvane::testing::Serve;
using korvane::testing::TempStore;

class ActivityTest : public ::testing::Test {
 protected:
  // Replies carry translated messages, so the translator has to be in place before any test
  // compares one.
  static void SetUpTestSuite() { i18n::InstallTranslator(); }
  void SetUp() override {
    auto api = router_.NewGroup("/api/v1");
    // The guard simply passes each request on, so these tests need no login.
    svc_.RegisterRoutes(api, [](http::Ctx& c) { c.Next(); });
  }
  korvane::testing::Reply Send(std::string method, std::string target, std::string mode, std::string lang) {
    Call call;
    call.method = std::move(method);
    call.target = std::move(target);
    call.headers.push_back({"X-Korvane-Network", mode});
    // Without a language header the reply uses the default language, which is why the tests that
    // compare English text pass "en".
    if (!lang.empty()) call.headers.push_back({"X-Korvane-Lang", lang});
    return Serve(router_, call);
  }
  korvane::testing::Reply Get(std::string target, std::string mode = "online", std::string lang = "") {
    return Send("GET", std::move(target), std::move(mode), std::move(lang));
  }
  korvane::testing::Reply Del(std::string target, std::string mode = "online", std::string lang = "") {
    return Send("DELETE", std::move(target), std::move(mode), std::move(lang));
  }

  // The order of these members matters: the service is built on the store's database, and the
  // router's handlers point at the service. Destruction runs the other way round, so nothing
  // outlives what it refers to.
  TempStore store_;
  Service svc_{store_.db()};
  http::Router router_;
};

TEST_F(ActivityTest, EntryShapeLeavesOutEmptyParts) {
  svc_.Log("online", "mysql", "query", 0, "", "", "SELECT 1", true, "");
  svc_.Log("online", "redis", "delete_key", 7, "db0", "user:1", "DEL user:1", false, "boom");
  auto r = Get("/api/v1/activity");
  ASSERT_EQ(r.status, 200) << r.body;
  auto items = r.Json()["data"]["items"];
  ASSERT_EQ(items.size(), 2u);
  // The list is newest first, so the entry logged second comes at index 0.
  const auto& failed = items[0];
  EXPECT_EQ(failed["connectionId"], 7);
  EXPECT_EQ(failed["scope"], "db0");
  EXPECT_EQ(failed["target"], "user:1");
  EXPECT_EQ(failed["error"], "boom");
  EXPECT_EQ(failed["success"], false);
  const auto& ok = items[1];
  // This entry was logged with connection id 0, which is stored as NULL and so produces no key at
  // all rather than a zero.
  EXPECT_FALSE(ok.contains("connectionId"));
  EXPECT_FALSE(ok.contains("scope"));
  EXPECT_FALSE(ok.contains("target"));
  EXPECT_FALSE(ok.contains("error"));
  EXPECT_EQ(ok["detail"], "SELECT 1");
  EXPECT_EQ(ok["network"], "online");
  // createdAt is RFC 3339 in UTC.
  std::string at = ok["createdAt"];
  // Ten characters of date, the T at index 10, eight of time and the final Z make 20, which also
  // rules out fractional seconds.
  ASSERT_EQ(at.size(), 20u) << at;
  EXPECT_EQ(at[10], 'T');
  EXPECT_EQ(at.back(), 'Z');
  EXPECT_EQ(r.Json()["data"]["hasMore"], false);
  EXPECT_FALSE(r.Json()["data"].contains("nextCursor"));
}

// The offline entry is written first and has the lowest id, so it would be the first to go if
// trimming ignored the mode.
TEST_F(ActivityTest, KeepsNewestThousandPerMode) {
  svc_.Log("offline", "mysql", "query", 1, "", "", "offline entry", true, "");
  // Writes 1,001 entries, numbered 0 to 1000. The last write pushes out entry 0 and leaves entries
  // 1 to 1000.
  for (int i = 0; i < kKeepPerMode + 1; ++i) {
    svc_.Log("online", "mysql", "query", 1, "", "", "entry " + std::to_string(i), true, "");
  }
  EXPECT_EQ(store_.One("SELECT COUNT(*) FROM activity_log WHERE network = 'online'"), "1000");
  // MIN over no rows is NULL, which the helper returns as the text "NULL", so this proves entry 0
  // is gone.
  EXPECT_EQ(store_.One("SELECT MIN(detail) FROM activity_log WHERE detail = 'entry 0'"), "NULL");
  EXPECT_EQ(store_.One("SELECT COUNT(*) FROM activity_log WHERE detail = 'entry 1'"), "1");
  EXPECT_EQ(store_.One("SELECT COUNT(*) FROM activity_log WHERE network = 'offline'"), "1");
}

TEST_F(ActivityTest, SearchAndPaging) {
  svc_.Log("online", "mysql", "create_table", 1, "shop", "Orders", "CREATE TABLE orders", true, "");
  svc_.Log("online", "redis", "set_key", 2, "db0", "k", "SET k v", true, "");
  svc_.Log("online", "mongodb", "find", 3, "app", "users", "{}", true, "");
  struct Case {
    std::string search;
    size_t want;
  };
  // Matching ignores ASCII case, and "REDIS" is found through the category alone. "%" matches all
  // three entries, "s_t" matches SET because _ stands for one character, and three spaces are
  // trimmed to no search.
  for (const Case& c : {Case{"orders", 1}, Case{"ORDERS", 1}, Case{"REDIS", 1}, Case{"%", 3}, Case{"s_t", 1},
                        Case{"   ", 3}, Case{"app", 1}, Case{"nothing", 0}}) {
    auto r = Get("/api/v1/activity?search=" + c.search);
    EXPECT_EQ(r.Json()["data"]["items"].size(), c.want) << c.search;
  }
  // With the three entries above this makes 43, so the default page holds 40 and leaves 3 for the
  // second.
  for (int i = 0; i < 40; ++i) svc_.Log("online", "mysql", "query", 1, "", "", "q", true, "");
  auto first = Get("/api/v1/activity");
  auto data = first.Json()["data"];
  ASSERT_EQ(data["items"].size(), 40u);
  EXPECT_EQ(data["hasMore"], true);
  int64_t cursor = data["nextCursor"];
  // The cursor is the id of the last item shown, and the next page starts strictly below it, so no
  // entry is repeated or skipped.
  EXPECT_EQ(cursor, data["items"][39]["id"].get<int64_t>());
  auto second = Get("/api/v1/activity?cursor=" + std::to_string(cursor)).Json()["data"];
  EXPECT_EQ(second["items"].size(), 3u);
  EXPECT_EQ(second["hasMore"], false);
  EXPECT_EQ(Get("/api/v1/activity?limit=2").Json()["data"]["items"].size(), 2u);
  // A limit of zero falls back to the default of 40 instead of giving an empty page.
  EXPECT_EQ(Get("/api/v1/activity?limit=0").Json()["data"]["items"].size(), 40u);
}

TEST_F(ActivityTest, DeleteAndClearStayInTheirMode) {
  svc_.Log("offline", "mysql", "query", 1, "", "", "off", true, "");
  svc_.Log("online", "mysql", "query", 1, "", "", "on", true, "");
  std::string off_id = store_.One("SELECT id FROM activity_log WHERE network = 'offline'");

  // The id exists but in the other mode, so the answer is the same 404 as for an unknown id, and
  // the row survives for the delete further down.
  auto wrong_mode = Del("/api/v1/activity/" + off_id, "online");
  EXPECT_EQ(wrong_mode.status, 404);
  EXPECT_EQ(wrong_mode.Code(), 10004);
  EXPECT_EQ(wrong_mode.Message(), "操作记录不存在");
  EXPECT_EQ(Del("/api/v1/activity/" + off_id, "online", "en").Message(), "activity not found");

  // Only a whole positive decimal number is accepted: "12abc" is not read as 12, nor "0x10" as 16.
  for (std::string bad : {"0", "-3", "abc", "12abc", "0x10"}) {
    auto r = Del("/api/v1/activity/" + bad);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(r.Code(), 10600) << bad;
  }
  EXPECT_EQ(Del("/api/v1/activity/" + off_id, "offline").status, 200);
  EXPECT_EQ(store_.One("SELECT COUNT(*) FROM activity_log"), "1");

  // Puts an offline row back, so that clearing online can be shown to leave it alone.
  svc_.Log("offline", "mysql", "query", 1, "", "", "off again", true, "");
  EXPECT_EQ(Del("/api/v1/activity", "online").status, 200);
  EXPECT_EQ(store_.One("SELECT COUNT(*) FROM activity_log WHERE network = 'online'"), "0");
  EXPECT_EQ(store_.One("SELECT COUNT(*) FROM activity_log WHERE network = 'offline'"), "1");
}

// A handler that logs while it holds a store transaction: the entry joins it.
TEST_F(ActivityTest, WriterInsideCallersTransaction) {
  {
    // While this transaction is open on the thread, Write cannot begin its own and runs its
    // statements directly, inside this one.
    auto tx = store_.db().Begin(Context::Background());
    ASSERT_TRUE(tx);
    svc_.Log("online", "connection", "delete", 4, "", "", "inside", true, "");
    ASSERT_TRUE(tx->Commit());
  }
  EXPECT_EQ(store_.One("SELECT COUNT(*) FROM activity_log WHERE detail = 'inside'"), "1");
  {
    // This transaction leaves its scope without a commit, so the entry that joined it is undone
    // too.
    auto tx = store_.db().Begin(Context::Background());
    ASSERT_TRUE(tx);
    svc_.Log("online", "connection", "delete", 4, "", "", "rolled back", true, "");
  }
  EXPECT_EQ(store_.One("SELECT COUNT(*) FROM activity_log WHERE detail = 'rolled back'"), "0");
}

TEST_F(ActivityTest, StoreFailureNeverReachesTheWriter) {
  // With the store closed both ways of writing fail inside Write, and nothing reaches the caller.
  // Listing does report the failure, as a 500.
  store_.db().Close();
  svc_.Log("online", "mysql", "query", 1, "", "", "lost", true, "");  // must not throw or crash
  auto r = Get("/api/v1/activity", "online", "en");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.Code(), 10005);
  EXPECT_EQ(r.Message(), "failed to list activity");
}

}  // namespace
}  // namespace korvane::activity
