// Query history and the editor's completion lists through the real server:
// console runs on a saved SQLite connection (and on the MariaDB peer when it
// is there) fill the history, which is listed, searched, paged, deleted and
// cleared per panel mode; the completion routes answer table and column
// names for both engines, with their refusals.

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixture.hpp"
#include "support/harness.hpp"
#include "support/server_suite.hpp"

namespace korvane {
namespace {

using nlohmann::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

using e2e::Env;

// Sent along with a request, this header puts it in the offline panel mode. Requests without it
// count as online, as the network field checked below shows.
const Headers kOffline = {{"X-Korvane-Network", "offline"}};

// The server, client and connection ids live for the whole suite, so history rows written by one
// test are still there for the next. A test that counts the whole history has to call ClearBoth
// first.
class HistoryCompletionE2E : public e2e::SharedClientSuite<HistoryCompletionE2E> {
 protected:
  // Without a login nothing is created and sqlite_id_ stays 0, which the assertion in SetUp then
  // reports.
  static void SetUpTestSuite() {
    StartServer();
    if (!logged_in_) return;
    scratch_ = e2e::MakeTempDir("korvane-verify");
    sqlite_id_ = Connect({{"name", "lite"}, {"type", "sqlite"}, {"host", scratch_ + "/work.db"}});
    // Saved but never connected, so the completion routes have a valid id that they must refuse
    // with 10403.
    idle_id_ = Create({{"name", "idle"}, {"type", "sqlite"}, {"host", scratch_ + "/idle.db"}});
  }
  static void TearDownTestSuite() {
    // The server goes first, so it no longer has the database files open when their folder is
    // removed. The folder name is empty if the login failed, and then there is nothing to remove.
    StopServer();
    if (!scratch_.empty()) e2e::RemoveTree(scratch_);
  }
  void SetUp() override {
    SharedClientSuite::SetUp();
    ASSERT_GT(sqlite_id_, 0);
  }

  // Returns the new id, or 0 when the server does not answer 200, so callers test for a value
  // above 0.
  static int64_t Create(const json& body) {
    auto r = http_->PostJSON("/api/v1/connections", body);
    if (r.status != 200) return 0;
    return r.Json()["data"]["id"].get<int64_t>();
  }
  // Saves the connection and then opens it. A result of 0 covers a failure in either step; if only
  // the second fails, the saved connection stays behind.
  static int64_t Connect(const json& body) {
    const int64_t id = Create(body);
    if (id <= 0) return 0;
    auto r = http_->PostJSON("/api/v1/connections/" + std::to_string(id) + "/connect", json::object());
    return r.status == 200 ? id : 0;
  }
  static std::string Base(int64_t id) { return "/api/v1/connections/" + std::to_string(id); }

  // One console run; its reply (the history records failures too).
  static e2e::Response Run(int64_t id, const std::string& sql, const std::string& db = "main", const Headers& h = {}) {
    // The database name is sent as given, even when empty; the MySQL test uses that to create its
    // database before selecting it.
    return http_->PostJSON(Base(id) + "/query", {{"sql", sql}, {"database", db}}, h);
  }
  // The query text must bring its own question mark. A wrong status is only recorded as a failure,
  // so the caller still gets whatever data the reply held.
  static json History(const std::string& query = "", const Headers& h = {}) {
    auto r = http_->Get("/api/v1/query/history" + query, h);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.Json()["data"];
  }
  // Every item of the panel mode's history, walking the pages.
  static std::vector<json> WalkHistory(const std::string& extra, const Headers& h = {}) {
    std::vector<json> all;
    std::string cursor;
    // The bound of 100 pages keeps a server that never stops answering hasMore from hanging the
    // test. A full history of 500 needs 5 rounds.
    for (int guard = 0; guard < 100; ++guard) {
      // Both extra and cursor start with an ampersand, because the limit parameter already opened
      // the query string.
      json page = History("?limit=100" + extra + cursor, h);
      for (const auto& it : page["items"]) all.push_back(it);
      if (!page["hasMore"].get<bool>()) {
        EXPECT_FALSE(page.contains("nextCursor")) << page.dump();
        break;
      }
      cursor = "&cursor=" + std::to_string(page["nextCursor"].get<int64_t>());
    }
    return all;
  }
  // One delete empties one panel mode, so two are needed. A failed assertion here leaves only this
  // helper; the calling test goes on.
  static void ClearBoth() {
    ASSERT_EQ(http_->Delete("/api/v1/query/history").status, 200);
    ASSERT_EQ(http_->Delete("/api/v1/query/history", kOffline).status, 200);
  }

  // Filled in by SetUpTestSuite; an empty string or 0 means the setup did not get that far.
  static inline std::string scratch_;
  static inline int64_t sqlite_id_ = 0;
  static inline int64_t idle_id_ = 0;
};

TEST_F(HistoryCompletionE2E, HistorySearchPagingAndPanelModes) {
  ClearBoth();
  const std::vector<std::string> online = {
      "SELECT 1 AS a -- 50%_off",     // the only text holding the exact string 50%_off
      "SELECT '50x_off' AS b",        // would match if % and _ were wildcards
      "SELECT 'back\\slash' AS c",    // a backslash
      "SELECT * FROM no_such_table",  // fails, still recorded
  };
  // The statuses are not checked because the fourth statement fails on purpose; the item count
  // below shows that all four were recorded.
  for (const auto& sql : online) Run(sqlite_id_, sql);
  // This uses the same connection, so only the header separates it from the four runs above. Being
  // the newest, it would come first in the list if the modes were mixed.
  ASSERT_EQ(Run(sqlite_id_, "SELECT 'offline' AS d", "main", kOffline).status, 200);

  // Newest first, with the shape of a history item.
  json page = History();
  ASSERT_EQ(page["items"].size(), online.size()) << page.dump();
  EXPECT_FALSE(page["hasMore"].get<bool>());
  EXPECT_FALSE(page.contains("nextCursor"));
  // The list runs backwards through the vector: item 0 is online[3], the failing statement, and
  // item 1 is online[2].
  const json& failed = page["items"][0];
  EXPECT_EQ(failed["sql"], online[3]);
  EXPECT_EQ(failed["success"], false);
  // The default makes a missing error text fail the same way as an empty one.
  EXPECT_NE(failed.value("error", ""), "");
  EXPECT_EQ(failed["connectionId"], sqlite_id_);
  EXPECT_EQ(failed["database"], "main");
  EXPECT_EQ(failed["network"], "online");
  EXPECT_TRUE(failed.contains("duration"));
  EXPECT_TRUE(failed.contains("executedAt"));
  const json& ok = page["items"][1];
  EXPECT_EQ(ok["success"], true);
  EXPECT_FALSE(ok.contains("error")) << ok.dump();

  // Search is a plain substring test: % _ and \ are literal, ASCII case ignored.
  auto texts = [&](const std::string& search) {
    std::vector<std::string> out;
    // Without escaping, the percent sign in 50%_off would be taken as the start of a URL escape
    // and the server would search for something else.
    const json found = History("?search=" + e2e::PathEscape(search));
    for (const auto& it : found["items"]) out.push_back(it["sql"]);
    return out;
  };
  EXPECT_EQ(texts("50%_off"), std::vector<std::string>{online[0]});
  // The C++ literal is a single backslash, which only the third statement contains.
  EXPECT_EQ(texts("\\"), std::vector<std::string>{online[2]});
  EXPECT_EQ(texts("select").size(), online.size());
  // With its spaces kept, the search text would match nothing; trimmed to 50x_ it finds the second
  // statement.
  EXPECT_EQ(texts("  50x_  "), std::vector<std::string>{online[1]});  // trimmed

  // Pages of 1 walk the whole list; the cursor continues below the last item.
  json p1 = History("?limit=1");
  ASSERT_EQ(p1["items"].size(), 1u);
  EXPECT_TRUE(p1["hasMore"].get<bool>());
  // The cursor is the id of the last item delivered, and the next page starts strictly below it.
  // If it included its own row, the second page would repeat the first.
  EXPECT_EQ(p1["nextCursor"], p1["items"][0]["id"]);
  json p2 = History("?limit=1&cursor=" + std::to_string(p1["nextCursor"].get<int64_t>()));
  ASSERT_EQ(p2["items"].size(), 1u);
  EXPECT_LT(p2["items"][0]["id"].get<int64_t>(), p1["items"][0]["id"].get<int64_t>());
  // Exactly `limit` rows left: no more pages.
  json exact = History("?limit=" + std::to_string(online.size()));
  // Four rows are asked for and four exist. A server that took a full page as proof of more rows
  // would answer true here.
  EXPECT_FALSE(exact["hasMore"].get<bool>());
  EXPECT_FALSE(exact.contains("nextCursor"));
  // Bad paging parameters fall back to the first page of 40.
  EXPECT_EQ(History("?limit=0&cursor=-1")["items"].size(), online.size());
  EXPECT_EQ(History("?limit=abc&cursor=abc")["items"].size(), online.size());

  // The other panel mode sees only its own run and cannot delete ours.
  json off = History("", kOffline);
  ASSERT_EQ(off["items"].size(), 1u);
  EXPECT_EQ(off["items"][0]["network"], "offline");
  // The id of the newest online row is tried first from the wrong mode, then from the right one,
  // then once more after it is gone.
  const std::string ours = std::to_string(page["items"][0]["id"].get<int64_t>());
  auto r = http_->Delete("/api/v1/query/history/" + ours, kOffline);
  // A row of the other mode is answered exactly like one that does not exist.
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.Json()["code"], 10004);
  EXPECT_EQ(r.Json()["message"], "history item not found");
  // An id must be a positive number and fill the whole path segment: 1x is refused rather than
  // read as 1.
  for (const char* bad : {"abc", "0", "-2", "1x"}) {
    r = http_->Delete(std::string("/api/v1/query/history/") + bad);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(r.Json()["code"], 10420) << bad;
    EXPECT_EQ(r.Json()["message"], "invalid history id") << bad;
  }
  r = http_->Delete("/api/v1/query/history/" + ours);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_FALSE(r.Json().contains("data"));
  // Three of the four rows are left, so one delete takes one row. Repeating it below gives 404,
  // not a second success.
  EXPECT_EQ(History()["items"].size(), online.size() - 1);
  EXPECT_EQ(http_->Delete("/api/v1/query/history/" + ours).status, 404);

  // Clearing one panel mode leaves the other.
  ASSERT_EQ(http_->Delete("/api/v1/query/history", kOffline).status, 200);
  EXPECT_TRUE(History("", kOffline)["items"].empty());
  EXPECT_EQ(History()["items"].size(), online.size() - 1);
  ASSERT_EQ(http_->Delete("/api/v1/query/history").status, 200);
  json empty = History();
  // The JSON library also calls null empty, so this check is the one that tells an empty list from
  // a null.
  EXPECT_TRUE(empty["items"].is_array());
  EXPECT_TRUE(empty["items"].empty());
  EXPECT_FALSE(empty["hasMore"].get<bool>());

  // Both routes are guarded.
  e2e::HttpClient anon(srv_->Port());
  EXPECT_EQ(anon.Get("/api/v1/query/history").status, 401);
  EXPECT_EQ(anon.Delete("/api/v1/query/history").status, 401);
}

TEST_F(HistoryCompletionE2E, HistoryKeepsTheNewest500AndCutsLongTexts) {
  ClearBoth();
  ASSERT_EQ(Run(sqlite_id_, "SELECT 'offline keeps me'", "main", kOffline).status, 200);
  // The text before the filler is 12 characters long, so this statement has exactly 70000 and is
  // over the stored limit of 65536.
  const std::string cut = "SELECT 1 -- " + std::string(70000 - 12, 'x');
  // Exactly at the limit, to show that a text of 65536 characters is kept whole.
  const std::string whole = "SELECT 2 -- " + std::string(65536 - 12, 'y');
  ASSERT_EQ(cut.size(), 70000u);
  ASSERT_EQ(whole.size(), 65536u);
  // The oldest online row, and so the one that must give way when the limit is passed.
  ASSERT_EQ(Run(sqlite_id_, "SELECT 'first'").status, 200);
  ASSERT_EQ(Run(sqlite_id_, cut).status, 200);
  ASSERT_EQ(Run(sqlite_id_, whole).status, 200);
  // With the three runs above this makes 501. If one run went unrecorded the total would still be
  // 500, but the first statement would then still be listed and the loop below would find it.
  for (int i = 0; i < 498; ++i) Run(sqlite_id_, "SELECT " + std::to_string(i));

  const std::vector<json> all = WalkHistory("");
  ASSERT_EQ(all.size(), 500u);  // 501 runs: the first is gone
  for (const auto& it : all) EXPECT_NE(it["sql"], "SELECT 'first'");
  // The marker is a newline plus 14 characters and is added after the cut, so a shortened text is
  // 65551 long, more than the limit itself.
  EXPECT_EQ(all.back()["sql"].get<std::string>().size(), 65536u + 15) << "oldest kept is the long one";
  const std::string stored = all.back()["sql"];
  EXPECT_EQ(stored.substr(0, 65536), cut.substr(0, 65536));
  EXPECT_EQ(stored.substr(65536), "\n-- [truncated]");
  EXPECT_EQ(all[all.size() - 2]["sql"], whole);
  // The offline row is older than all the online ones, so its survival shows that the limit of 500
  // is counted for each mode.
  EXPECT_EQ(WalkHistory("", kOffline).size(), 1u);  // the other mode is untouched
  ClearBoth();
}

TEST_F(HistoryCompletionE2E, SQLiteCompletionLists) {
  // The tables cover the odd cases: b_tab is created before a_tab, x has no declared type, and the
  // key of a_tab names its columns in the reverse of their table order.
  ASSERT_EQ(Run(sqlite_id_,
                "CREATE TABLE b_tab (id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
                "CREATE TABLE a_tab (x, y DECIMAL(5,2), PRIMARY KEY (y, x));"
                "CREATE VIEW a_view AS SELECT 1 AS one;")
                .status,
            200);
  const std::string b = Base(sqlite_id_);
  auto r = http_->Get(b + "/metadata/tables?database=main");
  ASSERT_EQ(r.status, 200) << r.body;
  // Names are sorted within each kind, not by creation, and a_view comes after b_tab because the
  // kind counts first.
  EXPECT_EQ(r.Json()["data"], json::parse(R"(["a_tab","b_tab","a_view"])")) << "tables, then views";

  r = http_->Get(b + "/metadata/columns?database=main&table=b_tab");
  EXPECT_EQ(r.Json()["data"], json::parse(R"(["id","name"])")) << r.body;
  r = http_->Get(b + "/metadata/columns?database=main&table=b_tab&rich=yes");  // only 1 and true are rich
  EXPECT_EQ(r.Json()["data"], json::parse(R"(["id","name"])")) << r.body;
  r = http_->Get(b + "/metadata/columns?database=main&table=a_tab&rich=1");
  // The list keeps table order, x before y, although the key is declared as y, x. An undeclared
  // type gives empty strings. The raw string needs its own delimiter because DECIMAL(5,2) followed
  // by a quote would end a plain one.
  EXPECT_EQ(r.Json()["data"], json::parse(R"j([
      {"name":"x","type":"","columnType":"","isPrimary":true,"comment":""},
      {"name":"y","type":"DECIMAL(5,2)","columnType":"DECIMAL(5,2)","isPrimary":true,"comment":""}])j"))
      << r.body;
  r = http_->Get(b + "/metadata/columns?database=main&table=b_tab&rich=true");
  ASSERT_EQ(r.Json()["data"].size(), 2u) << r.body;
  EXPECT_EQ(r.Json()["data"][0]["isPrimary"], true);
  EXPECT_EQ(r.Json()["data"][1]["isPrimary"], false);
  EXPECT_EQ(r.Json()["data"][1]["type"], "TEXT");

  // Refusals, in the order the routes check them.
  struct Case {
    std::string target;
    int status, code;
    std::string message;
  };
  // Each target breaks one rule and meets the others, so the reply shows which check refused it.
  // An empty database value counts as a missing one, and the idle connection is given full
  // parameters so that its state is what gets refused.
  const std::vector<Case> cases = {
      {b + "/metadata/columns?database=main&table=missing", 500, 10412, "failed to list columns"},
      {b + "/metadata/tables", 400, 10410, "database required"},
      {b + "/metadata/tables?database=", 400, 10410, "database required"},
      {b + "/metadata/columns?database=main", 400, 10410, "database and table required"},
      {b + "/metadata/columns?table=b_tab", 400, 10410, "database and table required"},
      {"/api/v1/connections/abc/metadata/tables?database=main", 400, 10020, "invalid connection id"},
      {"/api/v1/connections/0/metadata/columns?database=main&table=t", 400, 10020, "invalid connection id"},
      {Base(idle_id_) + "/metadata/tables?database=main", 400, 10403, "connection not active"},
      {Base(idle_id_) + "/metadata/columns?database=main&table=t", 400, 10403, "connection not active"},
  };
  for (const auto& c : cases) {
    r = http_->Get(c.target);
    EXPECT_EQ(r.status, c.status) << c.target << " " << r.body;
    EXPECT_EQ(r.Json()["code"], c.code) << c.target;
    EXPECT_EQ(r.Json()["message"], c.message) << c.target;
  }
  r = http_->Get(b + "/metadata/columns?database=main&table=missing");
  EXPECT_EQ(r.Json()["data"]["detail"], "table not found") << r.body;
  // Translated where the catalogue has the text.
  r = http_->Get(Base(idle_id_) + "/metadata/tables?database=main", {{"X-Korvane-Lang", "zh-CN"}});
  // Compared only with the English text, so the translation can be reworded without breaking the
  // test.
  EXPECT_NE(r.Json()["message"], "connection not active") << r.body;
}

TEST_F(HistoryCompletionE2E, MySQLCompletionLists) {
  const char* addr = Env("KORVANE_TEST_MYSQL");
  if (!addr) {
    // Where the peers are required, a missing address is a failure, so such a run cannot pass by
    // skipping.
    if (Env("KORVANE_TEST_REQUIRE_PEERS")) FAIL() << "KORVANE_TEST_MYSQL is not set";
    GTEST_SKIP() << "KORVANE_TEST_MYSQL not set";
  }
  const std::string a = addr;
  const int64_t id = Connect({{"name", "maria"},
                              {"type", "mysql"},
                              {"host", a.substr(0, a.rfind(':'))},
                              {"port", std::stoi(a.substr(a.rfind(':') + 1))},
                              {"username", Env("KORVANE_TEST_MYSQL_USER")},
                              {"password", Env("KORVANE_TEST_MYSQL_PASSWORD")}});
  ASSERT_GT(id, 0);
  // A database of this process's own, so the list holds only our names.
  const std::string db = "verify_hc_" + std::to_string(::getpid());
  // Process ids are reused, so a database left by an aborted run is dropped first. The run names
  // no database because this one does not exist yet; USE selects it for the statements that
  // follow.
  auto r = Run(id,
               "DROP DATABASE IF EXISTS " + db + "; CREATE DATABASE " + db + "; USE " + db +
                   "; CREATE TABLE k (id INT PRIMARY KEY, u VARCHAR(10) UNIQUE, c BIGINT UNSIGNED COMMENT 'the c');"
                   "CREATE TABLE a (x INT); CREATE VIEW b AS SELECT 1 AS one",
               "");
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string b = Base(id);

  r = http_->Get(b + "/metadata/tables?database=" + db);
  EXPECT_EQ(r.Json()["data"], json::parse(R"(["a","b","k"])")) << "tables and views in name order: " << r.body;
  r = http_->Get(b + "/metadata/columns?database=" + db + "&table=k");
  EXPECT_EQ(r.Json()["data"], json::parse(R"(["id","u","c"])")) << r.body;
  r = http_->Get(b + "/metadata/columns?database=" + db + "&table=k&rich=1");
  ASSERT_EQ(r.Json()["data"].size(), 3u) << r.body;
  const json cols = r.Json()["data"];
  EXPECT_EQ(cols[0]["name"], "id");
  EXPECT_EQ(cols[0]["type"], "int");
  EXPECT_EQ(cols[0]["isPrimary"], true);
  EXPECT_EQ(cols[1]["isPrimary"], false) << "a UNIQUE key is not the primary key";
  EXPECT_EQ(cols[2]["type"], "bigint");
  // The plain type drops the length and the sign, while columnType keeps the full declaration. The
  // display width of 20 is how MariaDB prints it.
  EXPECT_EQ(cols[2]["columnType"], "bigint(20) unsigned");
  EXPECT_EQ(cols[2]["comment"], "the c");
  EXPECT_EQ(cols[1]["comment"], "");

  // Missing objects are empty lists on MySQL, not errors.
  r = http_->Get(b + "/metadata/columns?database=" + db + "&table=missing");
  EXPECT_EQ(r.status, 200);
  // The same question on SQLite is answered with 500 and code 10412.
  EXPECT_EQ(r.Json()["data"], json::array()) << r.body;
  r = http_->Get(b + "/metadata/tables?database=" + db + "_missing");
  EXPECT_EQ(r.Json()["data"], json::array()) << r.body;

  // Runs on this connection are in the history with their connection and database.
  json h = History("?limit=1");
  ASSERT_EQ(h["items"].size(), 1u);
  EXPECT_EQ(h["items"][0]["connectionId"], id);
  // The setup script was sent with an empty database, and its USE does not change what the history
  // records.
  EXPECT_EQ(h["items"][0]["database"], "");
  // This has to follow the history check, because the drop is a console run too and would become
  // the newest item.
  Run(id, "DROP DATABASE IF EXISTS " + db, "");
}

}  // namespace
}  // namespace korvane
