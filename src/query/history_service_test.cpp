/*
 * Sends requests through a real router to the history and completion handlers and checks the
 * status and JSON that come back. Each test gets a fresh fixture with two databases: the metadata
 * store, which holds the history rows, and a separate SQLite file that the pool lookup hands out
 * as connection 3. History rows are seeded by calling SaveHistory directly and then read or
 * deleted over HTTP, so both sides must agree on the mode, "online" or "offline". The final test
 * needs no fixture and pins down the number parsing rules.
 */
#include "query/history_service.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/strings.hpp"
#include "i18n/request.hpp"
#include "query/history.hpp"
#include "sqldb/sqlite.hpp"

namespace korvane::query {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Reply {
  int status = 0;
  // Stays JSON null when nothing follows the reply's header block.
  json body;
};

// Routes through the real router: history on the API group behind a guard,
// completion on the /connections/:id group, as the console registers them.
class HistoryServiceTest : public ::testing::Test {
 protected:
  // As at start-up: replies name catalogue keys, the translator gives their (English) text.
  static void SetUpTestSuite() { i18n::InstallTranslator(); }
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so it needs this mutable string, and dir_ is
    // taken from it only after the call.
    std::string t = (fs::temp_directory_path() / "korvane-histsvc-XXXXXX").string();
    ASSERT_NE(::mkdtemp(t.data()), nullptr);
    dir_ = t;
    auto db = store::DB::Open(dir_);
    ASSERT_TRUE(db) << db.error().message();
    db_ = *db;

    // The target database lies in the same directory as the store, so TearDown removes both with
    // one call.
    sqldb::SQLiteOptions o;
    o.path = dir_ + "/target.db";
    auto pool = sqldb::OpenSQLite(o);
    ASSERT_TRUE(pool) << pool.error().message();
    target_ = *pool;
    // One table and one view, because table completion is expected to list both.
    for (const char* sql : {"CREATE TABLE users (id INTEGER PRIMARY KEY, email TEXT)", "CREATE VIEW v AS SELECT 1"}) {
      ASSERT_TRUE(target_->Exec(Context::Background(), sql));
    }

    // Only id 3 has an open pool; the error cases use id 4 to reach the failure branch. The lambda
    // reads target_ through this on each lookup.
    service_ = std::make_unique<HistoryService>(*db_, [this](int64_t id) -> Result<sqldb::PoolPtr> {
      if (id == 3) return target_;
      return Fail("connection not active");
    });
    auto api = router_.NewGroup("/api/v1");
    const http::Handler guard = [this](http::Ctx& c) {
      ++guard_calls_;
      c.Next();
    };
    service_->RegisterHistoryRoutes(api, guard);
    service_->RegisterCompletionRoutes(api.NewGroup("/connections/:id", {guard}));
  }
  void TearDown() override {
    target_->Close();
    db_->Close();
    // With an error_code, a failed removal is ignored instead of throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Splits the target at the first '?': "/a?limit=2" gives the path "/a" and the raw query
  // "limit=2". Without a '?', substr takes the whole target. Nothing is decoded here, so callers
  // write escapes such as %20 themselves. An empty network sends no mode header, which the tests
  // rely on to mean online.
  Reply Do(const std::string& method, const std::string& target, const std::string& network = "") {
    http::Request req;
    req.method = method;
    req.target = target;
    const auto q = target.find('?');
    req.path = req.raw_path = target.substr(0, q);
    if (q != std::string::npos) req.raw_query = target.substr(q + 1);
    if (!network.empty()) req.headers.push_back({"X-Korvane-Network", network});
    // The language is fixed because the tests compare message texts literally.
    req.headers.push_back({"X-Korvane-Lang", "en-US"});
    http::MemoryTransport transport;
    {
      // The context refers to the transport and ends with this block, before the written bytes are
      // read.
      http::Ctx c(std::move(req), transport);
      router_.Serve(c);
      c.CompleteReply();
    }
    Reply r;
    const std::string& raw = transport.written;
    // Takes the three characters after the first space, so a status line "HTTP/1.1 404 Not Found"
    // gives 404.
    r.status = std::stoi(raw.substr(raw.find(' ') + 1, 3));
    const auto body = raw.find("\r\n\r\n");
    // The 4 skips the blank line's "\r\n\r\n". A body that is not valid JSON makes parse throw,
    // which fails the test.
    if (body != std::string::npos && body + 4 < raw.size()) r.body = json::parse(raw.substr(body + 4));
    return r;
  }

  std::string dir_;
  store::DBPtr db_;
  sqldb::PoolPtr target_;
  http::Router router_;
  // Holds a reference to the store behind db_. Members are destroyed in reverse order, so being
  // declared later lets it go first.
  std::unique_ptr<HistoryService> service_;
  int guard_calls_ = 0;
};

TEST_F(HistoryServiceTest, ListsPagesWithSearchAndModes) {
  // Four online rows and then one offline row, which is the newest of all. With limit=2 the online
  // pages are "SELECT broken", "SELECT 3" and then "SELECT 2", "SELECT 1"; the offline row must
  // appear in neither.
  for (int i = 1; i <= 3; ++i) SaveHistory(*db_, 3, "main", "SELECT " + std::to_string(i), 5, true, "", "online");
  SaveHistory(*db_, 3, "", "SELECT broken", 1, false, "no such column", "online");
  SaveHistory(*db_, 3, "", "SELECT offline", 1, true, "", "offline");

  Reply r = Do("GET", "/api/v1/query/history?limit=2");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body["code"], 0);
  EXPECT_EQ(r.body["message"], "success");
  const json& data = r.body["data"];
  ASSERT_EQ(data["items"].size(), 2u);
  EXPECT_EQ(data["hasMore"], true);
  const json& first = data["items"][0];
  EXPECT_EQ(first["sql"], "SELECT broken");
  EXPECT_EQ(first["success"], false);
  EXPECT_EQ(first["error"], "no such column");
  EXPECT_EQ(first["connectionId"], 3);
  EXPECT_EQ(first["network"], "online");
  EXPECT_FALSE(data["items"][1].contains("error"));  // success: no error key
  EXPECT_EQ(data["nextCursor"], data["items"][1]["id"]);

  // The cursor is a JSON number, and dump() gives its digits for the URL.
  r = Do("GET", "/api/v1/query/history?limit=2&cursor=" + data["nextCursor"].dump());
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["data"]["items"].size(), 2u);
  EXPECT_EQ(r.body["data"]["hasMore"], false);
  EXPECT_FALSE(r.body["data"].contains("nextCursor"));

  // Decodes to " select 2 " with a space at each end, which would match no row if it were kept.
  r = Do("GET", "/api/v1/query/history?search=%20select%202%20");  // trimmed, any case
  ASSERT_EQ(r.body["data"]["items"].size(), 1u);
  EXPECT_EQ(r.body["data"]["items"][0]["sql"], "SELECT 2");

  r = Do("GET", "/api/v1/query/history", "offline");
  ASSERT_EQ(r.body["data"]["items"].size(), 1u);
  EXPECT_EQ(r.body["data"]["items"][0]["network"], "offline");

  ASSERT_TRUE(ClearHistory(*db_, "online"));
  r = Do("GET", "/api/v1/query/history");
  // An empty history must still be an array, not null.
  EXPECT_EQ(r.body["data"]["items"], json::array());
  EXPECT_EQ(r.body["data"]["hasMore"], false);
  EXPECT_GT(guard_calls_, 0);
}

TEST_F(HistoryServiceTest, DeleteChecksIdAndMode) {
  SaveHistory(*db_, 1, "", "SELECT off", 1, true, "", "offline");
  // SaveHistory returns no id, so it is read from the table's single row.
  auto row = db_->QueryRow(Context::Background(), "SELECT id FROM query_history");
  ASSERT_TRUE(row);
  const std::string id = (*row)[0].Text();

  // "abc" and "1x" are not numbers, while "0" and "-3" are, but ids must be positive.
  for (const char* bad : {"abc", "0", "-3", "1x"}) {
    Reply r = Do("DELETE", std::string("/api/v1/query/history/") + bad);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(r.body["code"], 10420);
    EXPECT_EQ(r.body["message"], "invalid history id");
  }
  // A row of the other mode is answered like a missing one and must survive, since the next delete
  // still has to find it.
  Reply r = Do("DELETE", "/api/v1/query/history/" + id);  // online header: other mode
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body["code"], 10004);
  r = Do("DELETE", "/api/v1/query/history/" + id, "offline");
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(r.body.contains("data"));
  // The only row is already gone, so this also shows that clearing an empty history succeeds.
  r = Do("DELETE", "/api/v1/query/history", "offline");
  EXPECT_EQ(r.status, 200);
}

TEST_F(HistoryServiceTest, CompletionListsOfASQLiteConnection) {
  Reply r = Do("GET", "/api/v1/connections/3/metadata/tables?database=main");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body["data"], json::array({"users", "v"}));

  r = Do("GET", "/api/v1/connections/3/metadata/columns?database=main&table=users");
  EXPECT_EQ(r.body["data"], json::array({"id", "email"}));
  // An unrecognised value such as "yes" falls back to the plain list of names; "1" below switches
  // to objects.
  r = Do("GET", "/api/v1/connections/3/metadata/columns?database=main&table=users&rich=yes");
  EXPECT_EQ(r.body["data"], json::array({"id", "email"}));
  r = Do("GET", "/api/v1/connections/3/metadata/columns?database=main&table=users&rich=1");
  ASSERT_EQ(r.body["data"].size(), 2u);
  EXPECT_EQ(
      r.body["data"][0],
      json({{"name", "id"}, {"type", "INTEGER"}, {"columnType", "INTEGER"}, {"isPrimary", true}, {"comment", ""}}));
  EXPECT_EQ(r.body["data"][1]["isPrimary"], false);

  // The message stays general, and the cause goes into data.detail.
  r = Do("GET", "/api/v1/connections/3/metadata/columns?database=main&table=nope&rich=true");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body["code"], 10412);
  EXPECT_EQ(r.body["message"], "failed to list columns");
  EXPECT_EQ(r.body["data"]["detail"], "table not found");

  r = Do("GET", "/api/v1/connections/3/metadata/tables?database=nope");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body["code"], 10411);
  EXPECT_TRUE(r.body["data"].contains("detail"));
}

// Each row has a single fault, so the table does not fix the order in which the handlers make
// their checks. Id 0 is a number but is refused like "x", and a column request gets the same
// message whichever of its two parameters is absent.
TEST_F(HistoryServiceTest, CompletionRequestErrors) {
  struct Case {
    std::string target;
    int status;
    int code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"/api/v1/connections/x/metadata/tables?database=main", 400, 10020, "invalid connection id"},
      {"/api/v1/connections/0/metadata/columns?database=main&table=t", 400, 10020, "invalid connection id"},
      {"/api/v1/connections/3/metadata/tables", 400, 10410, "database required"},
      {"/api/v1/connections/3/metadata/columns?database=main", 400, 10410, "database and table required"},
      {"/api/v1/connections/3/metadata/columns?table=t", 400, 10410, "database and table required"},
      {"/api/v1/connections/4/metadata/tables?database=main", 400, 10403, "connection not active"},
      {"/api/v1/connections/4/metadata/columns?database=main&table=t", 400, 10403, "connection not active"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Reply r = Do("GET", c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body["code"], c.code);
    EXPECT_EQ(r.body["message"], c.message);
  }
}

// The largest int64 parses, and one more gives no value rather than a clamped one. One leading
// sign is accepted, but spaces are not skipped, so callers must trim first.
TEST(ParseInt64Test, GoRules) {
  EXPECT_EQ(ParseDecimalInt64("42"), 42);
  EXPECT_EQ(ParseDecimalInt64("+42"), 42);
  EXPECT_EQ(ParseDecimalInt64("-7"), -7);
  EXPECT_EQ(ParseDecimalInt64("9223372036854775807"), INT64_MAX);
  EXPECT_FALSE(ParseDecimalInt64("9223372036854775808"));
  EXPECT_FALSE(ParseDecimalInt64(""));
  EXPECT_FALSE(ParseDecimalInt64(" 1"));
  EXPECT_FALSE(ParseDecimalInt64("0x10"));
  EXPECT_FALSE(ParseDecimalInt64("++1"));
}

}  // namespace
}  // namespace korvane::query
