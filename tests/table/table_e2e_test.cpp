// The table workbench through the real server: a root connection to the
// MariaDB peer and a SQLite file, connected through the connections API.
// Catalogue reads, grid pages (operators, sorts, counts, typed cells, deep
// paging) and awkward names, checked against the databases themselves.

#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sqldb/mysql.hpp"
#include "sqldb/sqlite.hpp"
#include "support/fixture.hpp"
#include "support/harness.hpp"
#include "support/suite.hpp"

namespace korvane {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using e2e::Env;

// Serves path segments and, through Filters, a query value, so names with spaces, quotes,
// backticks or '?' stay inside their own part of the URL.
std::string Esc(const std::string& s) { return e2e::PathEscape(s); }

// SQLite and the two-argument Base declared here hide SqlSuite's members of the same names, so a
// bare call in a test reaches these versions. The suite shares one server, one MariaDB peer and
// one SQLite file; tests stay apart by using their own databases or table names.
class TableE2E : public e2e::SqlSuite<TableE2E> {
 protected:
  // A second pool on the SQLite connection's file, to set up and check rows.
  static void SetUpTestSuite() {
    // Has to come first, because SQLitePath() takes the data directory from srv_. With no
    // arguments the peer is opened as root, which the tests need to create databases.
    StartSuite();
    // With no running server lite_ stays null. SetUp then fails each test with a fatal assertion,
    // so no test body gets as far as using it.
    if (srv_ && srv_->ok()) {
      sqldb::SQLiteOptions so;
      so.path = SQLitePath();
      if (auto pool = sqldb::OpenSQLite(so)) lite_ = *pool;
    }
  }
  static void TearDownTestSuite() {
    // The pool's file lies in the server's data directory, so the pool is closed before StopSuite
    // stops the server.
    if (lite_) {
      lite_->Close();
      lite_.reset();
    }
    StopSuite();
  }

  // The SQLite connection, made after `stmts` ran on its file.
  int64_t SQLite(const std::vector<std::string>& stmts = {}) {
    // The statements run on each call, but the connection is saved once: later calls get the same
    // id and the same file. A table made by one test is therefore still there for the next, and
    // table names must not repeat between tests.
    Lite(stmts);
    // The qualified name picks the base version; a bare SQLite() would call this method again
    // without end.
    return SqlSuite::SQLite();
  }
  static void Lite(const std::vector<std::string>& stmts) {
    // One 60-second deadline covers the whole list, not each statement.
    auto ctx = Context::WithTimeout(Context::Background(), 60s);
    for (const auto& s : stmts) {
      auto r = lite_->Exec(ctx, s);
      // ASSERT_TRUE needs a void function and leaves just this one. After a failed statement the
      // remaining ones are skipped, but the calling test goes on, already marked as failed.
      ASSERT_TRUE(r) << s << ": " << r.error().message();
    }
  }
  // Prefix of the table routes. For the SQLite connection the database is "main".
  static std::string Base(int64_t id, const std::string& db) {
    return "/api/v1/connections/" + std::to_string(id) + "/databases/" + Esc(db);
  }
  // Gives back the whole envelope, code and data, so callers pick ["data"] themselves. `query` is
  // appended as it stands and must already be encoded; a status other than 200 marks the test
  // failed without ending it.
  json Data(int64_t id, const std::string& db, const std::string& table, const std::string& query = "") {
    auto r = http_->Get(Base(id, db) + "/tables/" + Esc(table) + "/data" + (query.empty() ? "" : "?" + query));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.Json();
  }
  // One complete query parameter, to be joined to others with '&'. The JSON is escaped as a whole,
  // since its quotes, braces and any '&' in a value would break the query string.
  static std::string Filters(const json& f) { return "filters=" + Esc(f.dump()); }

  static inline sqldb::PoolPtr lite_;
};

// Two kinds of refusal are told apart by code. Zero, a negative number, "1x" and a 20-digit number
// too large for 64 bits are not ids at all and give 10020. 777 is well formed but has no active
// connection, and the code then depends on the route: 10300 for the table list, 10302 for schema
// and data.
TEST_F(TableE2E, RequestRefusals) {
  const struct {
    std::string path;
    int status;
    int code;
  } cases[] = {
      {"/api/v1/connections/0/databases/d/tables", 400, 10020},
      {"/api/v1/connections/-3/databases/d/tables", 400, 10020},
      {"/api/v1/connections/1x/databases/d/tables", 400, 10020},
      {"/api/v1/connections/99999999999999999999/databases/d/tables", 400, 10020},
      {"/api/v1/connections/777/databases/d/tables", 400, 10300},
      {"/api/v1/connections/777/databases/d/tables/t/schema", 400, 10302},
      {"/api/v1/connections/777/databases/d/tables/t/data", 400, 10302},
  };
  for (const auto& tc : cases) {
    auto r = http_->Get(tc.path);
    EXPECT_EQ(r.status, tc.status) << tc.path << r.body;
    EXPECT_EQ(r.Json()["code"], tc.code) << tc.path;
  }
  // The text is the English one because SetUp sends X-Korvane-Lang "en" with each request.
  EXPECT_EQ(http_->Get("/api/v1/connections/777/databases/d/tables/t/schema").Json()["message"],
            "connection not active");
}

TEST_F(TableE2E, MySQLCatalogue) {
  // Without a peer the test ends here and counts as passed, unless peers are required: NeedMySQL
  // has then already recorded a failure.
  if (!NeedMySQL()) return;
  // Database() registers the name for dropping before anything is created, so a test that fails
  // halfway still leaves nothing behind on the peer.
  const std::string db = Database("tcat");
  const std::string q = "`" + db + "`";
  // The primary key is declared as (b, a), against the column order, so that key order and column
  // order can be told apart below. The view is named "a" to show that views are listed apart from
  // tables.
  Peer(
      {"CREATE DATABASE " + q,
       "CREATE TABLE " + q +
           ".b (a INT NOT NULL, b INT NOT NULL, c VARCHAR(20) DEFAULT '' COMMENT 'cc', "
           "d INT NULL, e INT DEFAULT NULL, txt TEXT, PRIMARY KEY (b, a), UNIQUE KEY uc (c(5)), FULLTEXT KEY ft (txt)) "
           "COMMENT 'tb'",
       "CREATE VIEW " + q + ".a AS SELECT a FROM " + q + ".b",
       "CREATE DATABASE IF NOT EXISTS `" + Database("tempty") + "`"});
  const int64_t id = MySQL();
  auto list = http_->Get(Base(id, db) + "/tables").Json();
  ASSERT_EQ(list["code"], 0) << list;
  EXPECT_EQ(list["data"]["tables"], json::parse(R"([{"name":"b","type":"table","comment":"tb"}])"));
  ASSERT_EQ(list["data"]["views"].size(), 1u);
  EXPECT_EQ(list["data"]["views"][0]["name"], "a");
  EXPECT_EQ(list["data"]["views"][0]["type"], "view");
  // dropped_.back() is the tempty database, because its Database() call in the list above was the
  // latest. Another Database() call in between would change what is checked here. An empty
  // database gives two empty arrays, not null.
  EXPECT_EQ(http_->Get(Base(id, dropped_.back()) + "/tables").Json()["data"],
            json::parse(R"({"tables":[],"views":[]})"));

  auto schema = http_->Get(Base(id, db) + "/tables/b/schema").Json();
  ASSERT_EQ(schema["code"], 0) << schema;
  const json& cols = schema["data"];
  ASSERT_EQ(cols.size(), 6u);
  EXPECT_EQ(cols[0]["field"], "a");
  EXPECT_EQ(cols[0]["key"], "PRI");
  EXPECT_EQ(cols[2]["default"], "''");  // MariaDB writes literal defaults quoted
  EXPECT_EQ(cols[2]["comment"], "cc");
  EXPECT_EQ(cols[2]["length"], 20);
  EXPECT_EQ(cols[3]["default"], "NULL");  // and a NULL default as the word
  // Column a is NOT NULL and has no default, which arrives as JSON null. That differs from column
  // d above, whose NULL default arrives as the text "NULL".
  EXPECT_TRUE(cols[0]["default"].is_null());
  EXPECT_EQ(http_->Get(Base(id, db) + "/tables/nope/schema").Json()["message"], "table not found");

  auto data = Data(id, db, "b");
  // primaryKeys follows the table's column order, a then b, while the PRIMARY index below lists
  // its columns in key order, "b,a".
  EXPECT_EQ(data["data"]["primaryKeys"], json::parse(R"(["a","b"])"));

  auto idx = http_->Get(Base(id, db) + "/tables/b/indexes").Json()["data"];
  ASSERT_EQ(idx.size(), 3u) << idx;
  // By name in the catalogue's collation: ft, PRIMARY, uc.
  EXPECT_EQ(idx[1]["name"], "PRIMARY");
  EXPECT_EQ(idx[1]["type"], "PRIMARY");
  EXPECT_EQ(idx[1]["columns"], "b,a");
  EXPECT_EQ(idx[0]["type"], "FULLTEXT");
  EXPECT_EQ(idx[0]["method"], "FULLTEXT");
  EXPECT_EQ(idx[0]["unique"], false);
  EXPECT_EQ(idx[2]["type"], "UNIQUE");
  // The index covers the first five characters of c, and that prefix length is kept in the column
  // text.
  EXPECT_EQ(idx[2]["columns"], "c(5)");

  auto info = http_->Get(Base(id, db) + "/tables/b/info").Json();
  ASSERT_EQ(info["code"], 0) << info;
  EXPECT_EQ(info["data"]["engine"], "InnoDB");
  EXPECT_EQ(info["data"]["comment"], "tb");
  EXPECT_TRUE(info["data"]["createTime"].is_string());
  auto missing = http_->Get(Base(id, db) + "/tables/nope/info");
  // Asking for the info of an unknown table counts as a failed query: status 500, code 10316 and
  // the database layer's own text in detail.
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.Json()["code"], 10316);
  EXPECT_EQ(missing.Json()["data"]["detail"], "sql: no rows in result set");
}

TEST_F(TableE2E, MySQLOperatorsSortsAndCounts) {
  if (!NeedMySQL()) return;
  const std::string db = Database("tgrid");
  const std::string t = "`" + db + "`.t";
  Peer({"CREATE DATABASE `" + db + "`",
        "CREATE TABLE " + t + " (id BIGINT UNSIGNED PRIMARY KEY, name VARCHAR(20), n INT)",
        "INSERT INTO " + t +
            " VALUES (1,'abc',10),(2,'xabcx',20),(3,'a%c',NULL),(4,NULL,40),"
            "(18446744073709551615,'big',50)",
        "ANALYZE TABLE " + t});
  const int64_t id = MySQL();
  // Sorting by id makes the result order fixed, so lists can be compared directly. dump() keeps
  // the JSON type visible: a numeric id gives 2, a string id gives the text with its quotes.
  auto ids = [&](const json& filters, const std::string& extra = "") {
    auto r = Data(id, db, "t", Filters(filters) + "&sortField=id&sortOrder=ASC" + extra);
    std::vector<std::string> out;
    for (const auto& row : r["data"]["rows"]) out.push_back(row["id"].dump());
    return out;
  };
  using V = std::vector<std::string>;
  // The largest unsigned 64-bit key arrives as a JSON string, so its dumped form has quotes around
  // it.
  const std::string big = "\"18446744073709551615\"";
  // NULL never satisfies a comparison: n != 20 leaves out row 3, and NOT LIKE leaves out row 4. A
  // LIKE value without wildcards matches anywhere, so "abc" finds 'abc' and 'xabcx'. A value with
  // its own % is used as the whole pattern: "a%c" finds 'abc' and 'a%c' but not 'xabcx', which
  // would match if it were wrapped as well.
  const struct {
    json filter;
    V want;
  } cases[] = {
      {{{"field", "n"}, {"operator", "="}, {"value", 20}}, {"2"}},
      {{{"field", "n"}, {"operator", "!="}, {"value", 20}}, {"1", "4", big}},
      {{{"field", "n"}, {"operator", ">"}, {"value", 20}}, {"4", big}},
      {{{"field", "n"}, {"operator", ">="}, {"value", 20}}, {"2", "4", big}},
      {{{"field", "n"}, {"operator", "<"}, {"value", 20}}, {"1"}},
      {{{"field", "n"}, {"operator", "<="}, {"value", 20}}, {"1", "2"}},
      {{{"field", "name"}, {"operator", "LIKE"}, {"value", "abc"}}, {"1", "2"}},
      {{{"field", "name"}, {"operator", "LIKE"}, {"value", "a%c"}}, {"1", "3"}},
      {{{"field", "name"}, {"operator", "NOT LIKE"}, {"value", "abc"}}, {"3", big}},
      {{{"field", "n"}, {"operator", "IN"}, {"value", {10, 40}}}, {"1", "4"}},
      {{{"field", "n"}, {"operator", "NOT IN"}, {"value", {10, 40}}}, {"2", big}},
      {{{"field", "n"}, {"operator", "IS NULL"}}, {"3"}},
      {{{"field", "name"}, {"operator", "IS NOT NULL"}}, {"1", "2", "3", big}},
      // A key beyond 2^53 matches exactly, not through a double.
      {{{"field", "id"}, {"operator", "="}, {"value", json(18446744073709551615ull)}}, {big}},
      {{{"field", "id"}, {"operator", "IN"}, {"value", {json(18446744073709551615ull), 1}}}, {"1", big}},
  };
  for (const auto& tc : cases) EXPECT_EQ(ids(json::array({tc.filter})), tc.want) << tc.filter.dump();
  // Several filters are joined with AND: n > 5 leaves 1, 2, 4 and the big key, and LIKE "abc" then
  // leaves 1 and 2.
  EXPECT_EQ(ids(json::array({{{"field", "n"}, {"operator", ">"}, {"value", 5}},
                             {{"field", "name"}, {"operator", "LIKE"}, {"value", "abc"}}})),
            (V{"1", "2"}));

  // Refusals.
  const struct {
    std::string query;
    int code;
    std::string message;
  } bad[] = {
      {"sortField=nope", 10304, "invalid sort field"},
      {"filters=%7B%7D", 10305, "invalid filters"},
      {"filters=%5B1%5D", 10305, "invalid filters"},
      {Filters(json::array({{{"field", "x"}, {"operator", "="}}})), 10305, "invalid filter field: x"},
      {Filters(json::array({{{"field", "n"}, {"operator", "like"}}})), 10305, "invalid operator: like"},
      {Filters(json::array({{{"field", "n"}, {"operator", "IN"}, {"value", "1,2"}}})), 10305, "IN value must be array"},
      {Filters(json::array({{{"field", "n"}, {"operator", "IN"}, {"value", json::array()}}})), 10305,
       "IN value cannot be empty"},
  };
  // The two encoded values are {} and [1]: valid JSON, but not an array of filter objects.
  // Operators are case-sensitive, so "like" is refused, and IN takes a real array: the text "1,2"
  // is not split.
  for (const auto& tc : bad) {
    auto r = http_->Get(Base(id, db) + "/tables/t/data?" + tc.query);
    EXPECT_EQ(r.status, 400) << tc.query;
    EXPECT_EQ(r.Json()["code"], tc.code) << tc.query;
    EXPECT_EQ(r.Json()["message"], tc.message) << tc.query;
  }
  // The language given with this one request wins over the client's default of English.
  auto zh = http_->Get(Base(id, db) + "/tables/t/data?" + Filters(json::array({{{"field", "x"}, {"operator", "="}}})),
                       {{"X-Korvane-Lang", "zh"}});
  EXPECT_EQ(zh.Json()["message"], "无效的筛选字段：x");

  // Order: key descending by default; a sort column then the key ascending.
  auto plain = Data(id, db, "t")["data"];
  // With no sort field the key runs downwards, so the largest id is the first row.
  EXPECT_EQ(plain["rows"][0]["id"], "18446744073709551615");
  EXPECT_EQ(plain["sql"], "SELECT * FROM `" + db + "`.`t` ORDER BY `id` DESC LIMIT 50 OFFSET 0");
  EXPECT_EQ(plain["total"], 5);
  // For an exact total the flag is absent, not false.
  EXPECT_FALSE(plain.contains("totalEstimated"));
  // Page 2 of 20 rows starts at offset (2 - 1) * 20 = 20, past the five rows. The page number and
  // the total are still reported, and rows is an empty array.
  auto desc = Data(id, db, "t", "sortField=n&sortOrder=desc&pageSize=20&page=2")["data"];
  EXPECT_EQ(desc["sql"], "SELECT * FROM `" + db + "`.`t` ORDER BY `n` DESC, `id` ASC LIMIT 20 OFFSET 20");
  EXPECT_EQ(desc["rows"], json::array());
  EXPECT_EQ(desc["page"], 2);
  EXPECT_EQ(desc["total"], 5);
  // An unknown sort order falls back to ASC, whereas an unknown sort field is refused above.
  EXPECT_EQ(Data(id, db, "t", "sortField=n&sortOrder=down")["data"]["sql"],
            "SELECT * FROM `" + db + "`.`t` ORDER BY `n` ASC, `id` ASC LIMIT 50 OFFSET 0");
  // 30 lies between the accepted sizes 20 and 200 and still gives 50, so the page size is picked
  // from fixed values, not clamped to a range.
  for (const std::string ps : {"30", "0", "abc"})
    EXPECT_EQ(Data(id, db, "t", "pageSize=" + ps)["data"]["pageSize"], 50);
  for (const std::string pg : {"0", "-3", "x"}) EXPECT_EQ(Data(id, db, "t", "page=" + pg)["data"]["page"], 1);
  EXPECT_EQ(Data(id, db, "t", "pageSize=200")["data"]["pageSize"], 200);
  // The offset for this page, (9223372036854775807 - 1) * 200, does not fit in 64 bits. The
  // request must still end as an empty page, not as an error or as a wrapped offset that shows
  // rows.
  auto deep = Data(id, db, "t", "page=9223372036854775807&pageSize=200")["data"];
  EXPECT_EQ(deep["rows"], json::array());

  // Display text of filters: quotes doubled, numbers bare.
  auto shown = Data(id, db, "t",
                    Filters(json::array({{{"field", "name"}, {"operator", "="}, {"value", "it's"}},
                                         {{"field", "n"}, {"operator", "="}, {"value", "12"}}})))["data"]["sql"];
  // The value for n was sent as the string "12" and is still shown without quotes, while the quote
  // in it's is doubled.
  EXPECT_EQ(shown,
            "SELECT * FROM `" + db + "`.`t` WHERE `name` = 'it''s' AND `n` = 12 ORDER BY `id` DESC LIMIT 50 OFFSET 0");

  // Estimates: unfiltered only; a view has none.
  auto est = Data(id, db, "t", "skipCount=true")["data"];
  // The flag is checked but not the number, because InnoDB's row estimate need not be exact. The
  // ANALYZE TABLE in the setup refreshes the statistics it comes from.
  EXPECT_EQ(est["totalEstimated"], true);
  auto filtered =
      Data(id, db, "t", "skipCount=1&" + Filters(json::array({{{"field", "n"}, {"operator", "IS NULL"}}})))["data"];
  EXPECT_FALSE(filtered.contains("totalEstimated"));
  EXPECT_EQ(filtered["total"], 1);
  Peer({"CREATE VIEW `" + db + "`.v AS SELECT * FROM " + t});
  // A view has no stored row count to estimate from, so skipCount is passed over and the rows are
  // counted: 5. primaryKeys is null here, not an empty array.
  auto view = Data(id, db, "v", "skipCount=true")["data"];
  EXPECT_FALSE(view.contains("totalEstimated"));
  EXPECT_EQ(view["total"], 5);
  EXPECT_EQ(view["hasPrimaryKey"], false);
  EXPECT_TRUE(view["primaryKeys"].is_null());
}

TEST_F(TableE2E, MySQLTypedCells) {
  if (!NeedMySQL()) return;
  const std::string db = Database("tcells");
  const std::string t = "`" + db + "`.c";
  // 200 and 201 characters sit on either side of the limit up to which text is sent as a plain
  // string.
  const std::string t200(200, 'x');
  const std::string t201(201, 'y');
  Peer({"CREATE DATABASE `" + db + "`",
        "CREATE TABLE " + t +
            " (id INT PRIMARY KEY, bi BIGINT, ub BIGINT UNSIGNED, dc DECIMAL(30,10), "
            "d DATE, dt DATETIME(6), vc VARCHAR(300), bl BLOB, vb VARBINARY(10), dbl DOUBLE, nul INT)",
        "INSERT INTO " + t +
            " VALUES (1, 9007199254740991, 9007199254740991, 12345678901234567890.0123456789, "
            "'2024-02-29', '2024-01-02 03:04:05.123000', '" +
            t200 +
            "', '', 0x00ff, 1.5, NULL),"
            "(2, -9007199254740992, 9007199254740992, -0.5, '1999-12-31', '2024-01-02 03:04:05', '" +
            t201 + "', 0x" + std::string(80, 'a') +
            ", 'ok', -2e-7, NULL),"
            "(3, 0, 0, 0, NULL, NULL, 'z', NULL, NULL, NULL, NULL)"});
  const int64_t id = MySQL();
  // A sort field without an order sorts ascending, so rows[0] is id 1.
  auto rows = Data(id, db, "c", "sortField=id")["data"]["rows"];
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["bi"], json(9007199254740991));
  EXPECT_EQ(rows[0]["ub"], json(9007199254740991));
  // Integers up to 2^53 - 1 = 9007199254740991 stay JSON numbers; one further, in either
  // direction, becomes a string, because a client that reads numbers as doubles could no longer
  // tell neighbours apart.
  EXPECT_EQ(rows[1]["bi"], "-9007199254740992");
  EXPECT_EQ(rows[1]["ub"], "9007199254740992");
  EXPECT_EQ(rows[0]["dc"], "12345678901234567890.0123456789");
  EXPECT_EQ(rows[0]["d"], "2024-02-29");
  // Trailing zeros of the fraction are cut, .123000 to .123, and a fraction of zero disappears
  // with its point.
  EXPECT_EQ(rows[0]["dt"], "2024-01-02 03:04:05.123");
  EXPECT_EQ(rows[1]["dt"], "2024-01-02 03:04:05");
  EXPECT_EQ(rows[0]["vc"], t200);
  // One character over the limit turns the cell into an object. Its value still holds all 201
  // characters, with the flag and the full length beside it.
  EXPECT_EQ(rows[1]["vc"], json({{"type", "text"}, {"value", t201}, {"truncated", true}, {"fullLength", 201}}));
  EXPECT_EQ(rows[0]["bl"], json({{"type", "blob"}, {"size", 0}, {"hex", ""}}));
  // 80 hex digits are 40 bytes. The hex text stops at 64 digits, 32 bytes, while size keeps the
  // real 40. The empty blob above stays an object of size 0, apart from null.
  EXPECT_EQ(rows[1]["bl"], json({{"type", "blob"}, {"size", 40}, {"hex", std::string(64, 'a')}}));
  EXPECT_EQ(rows[0]["vb"], json({{"type", "blob"}, {"size", 2}, {"hex", "00ff"}}));
  EXPECT_EQ(rows[0]["dbl"], 1.5);
  EXPECT_TRUE(rows[0]["nul"].is_null());
}

// Every row exactly once across the pages of a large table, by key and by a
// column full of ties, with and without a key.
TEST_F(TableE2E, MySQLPagingCoversEveryRowOnce) {
  if (!NeedMySQL()) return;
  const std::string db = Database("tpage");
  const std::string q = "`" + db + "`";
  // seq_1_to_100000 is a virtual table of MariaDB's Sequence engine, which the peer must offer.
  // seq % 3 puts about 33,333 rows in each group, so a sort by grp alone would leave the order
  // within a group open and pages could overlap.
  Peer({"CREATE DATABASE " + q, "CREATE TABLE " + q + ".big (id INT PRIMARY KEY, grp INT, INDEX (grp))",
        "INSERT INTO " + q + ".big SELECT seq, seq % 3 FROM " + q + ".seq_1_to_100000",
        "CREATE TABLE " + q + ".bare (v INT, grp INT)",
        "INSERT INTO " + q + ".bare SELECT seq, seq % 2 FROM " + q + ".seq_1_to_3000"});
  const int64_t id = MySQL();
  // Reads pages until their start reaches total: 100000 rows take 500 pages of 200. A multiset
  // keeps repeats, so a row that shows up on two pages is not hidden.
  auto collect = [&](const std::string& table, const std::string& col, const std::string& query, int64_t total) {
    std::multiset<int64_t> seen;
    for (int64_t page = 1; (page - 1) * 200 < total; ++page) {
      auto d = Data(id, db, table, query + "&pageSize=200&page=" + std::to_string(page))["data"];
      EXPECT_EQ(d["total"], total);
      for (const auto& row : d["rows"]) seen.insert(row[col].get<int64_t>());
    }
    return seen;
  };
  // x=1 sets no sort, so this round pages by key; it just gives collect something to put before
  // its '&'.
  for (const std::string query : {"x=1", "sortField=grp&sortOrder=DESC"}) {
    auto seen = collect("big", "id", query, 100000);
    ASSERT_EQ(seen.size(), 100000u) << query;
    // Both sizes are needed: one row missing and another seen twice would still add up to 100000,
    // but give 99999 distinct ids.
    EXPECT_EQ(std::set<int64_t>(seen.begin(), seen.end()).size(), 100000u) << query;
  }
  // Without a key there is no column to break ties: seq % 2 leaves two groups of 1500 rows, spread
  // over 15 pages.
  auto bare = collect("bare", "v", "sortField=grp", 3000);
  EXPECT_EQ(std::set<int64_t>(bare.begin(), bare.end()).size(), 3000u);
  EXPECT_EQ(bare.size(), 3000u);
}

TEST_F(TableE2E, MySQLAwkwardNamesAreQuoted) {
  if (!NeedMySQL()) return;
  // The backtick and the space end up in the database's real name. StopSuite quotes it through
  // QuoteName, so the drop at the end still works.
  const std::string db = Database("tname` x");
  const std::string table = " it's \"a\" `b` é 表";
  // The '?' is part of the name and must not be taken for a parameter's place when values are
  // filled into the SQL.
  const std::string col = "c?o`l \"x\"";
  // Doubles each backtick inside the name, so tname` x becomes `tname`` x` (with the process id
  // after the x).
  auto quote = [](const std::string& s) {
    std::string out = "`";
    for (char ch : s) {
      out += ch;
      if (ch == '`') out += '`';
    }
    return out + "`";
  };
  Peer({"CREATE DATABASE " + quote(db),
        "CREATE TABLE " + quote(db) + "." + quote(table) + " (id INT PRIMARY KEY, " + quote(col) + " VARCHAR(20))",
        "INSERT INTO " + quote(db) + "." + quote(table) + " VALUES (1, 'one'), (2, 'x'' OR 1=1 -- ')"});
  const int64_t id = MySQL();
  auto tables = http_->Get(Base(id, db) + "/tables").Json()["data"]["tables"];
  ASSERT_EQ(tables.size(), 1u) << tables;
  EXPECT_EQ(tables[0]["name"], table);
  // The value would close the string and add OR 1=1 if it were pasted into the SQL as it is, and
  // both rows would come back. Exactly row 2 shows that it was compared as data.
  auto d = Data(id, db, table, Filters(json::array({{{"field", col}, {"operator", "="}, {"value", "x' OR 1=1 -- "}}})));
  ASSERT_EQ(d["code"], 0) << d;
  ASSERT_EQ(d["data"]["rows"].size(), 1u);
  EXPECT_EQ(d["data"]["rows"][0]["id"], 2);
  EXPECT_EQ(d["data"]["sql"], "SELECT * FROM " + quote(db) + "." + quote(table) + " WHERE " + quote(col) +
                                  " = 'x'' OR 1=1 -- ' ORDER BY `id` DESC LIMIT 50 OFFSET 0");
  EXPECT_EQ(http_->Get(Base(id, db) + "/tables/" + Esc(table) + "/schema").Json()["data"][1]["field"], col);
}

TEST_F(TableE2E, SQLiteCatalogueAndGrid) {
  const int64_t id = SQLite({
      "CREATE TABLE \"we\"\"ird é\" (id INTEGER PRIMARY KEY, name TEXT NOT NULL DEFAULT 'x', b BLOB, "
      "u TEXT UNIQUE, n REAL)",
      "CREATE INDEX by_name ON \"we\"\"ird é\" (name, n)",
      "CREATE VIEW vv AS SELECT id FROM \"we\"\"ird é\"",
      "CREATE TABLE bare (v INTEGER, grp INTEGER)",
      "INSERT INTO \"we\"\"ird é\" VALUES (1, 'a', x'00ff', 'u1', 1.5), (2, '" + std::string(300, 'l') +
          "', NULL, NULL, NULL), (9007199254740993, 'big', x'', 'u3', -2.5)",
      "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 1000) "
      "INSERT INTO bare SELECT n, n % 2 FROM s",
  });
  const std::string t = "we\"ird é";
  auto list = http_->Get(Base(id, "main") + "/tables").Json()["data"];
  // The comparison is exact, and the file is shared by the suite. Tests that run before this one
  // must not create tables in it; SQLiteRowEdits and SQLiteExportAndFailure, which do, come later.
  EXPECT_EQ(list["tables"], json::parse(R"([{"name":"bare","type":"table"},{"name":"we\"ird é","type":"table"}])"));
  EXPECT_EQ(list["views"], json::parse(R"([{"name":"vv","type":"view"}])"));
  auto schema = http_->Get(Base(id, "main") + "/tables/" + Esc(t) + "/schema").Json()["data"];
  ASSERT_EQ(schema.size(), 5u);
  EXPECT_EQ(schema[0]["key"], "PRI");
  EXPECT_EQ(schema[1]["null"], "NO");
  EXPECT_EQ(schema[1]["default"], "'x'");
  EXPECT_TRUE(schema[1]["length"].is_null());
  auto idx = http_->Get(Base(id, "main") + "/tables/" + Esc(t) + "/indexes").Json()["data"];
  // Two indexes: by_name, and the one SQLite makes itself for UNIQUE on u. The INTEGER PRIMARY KEY
  // is the rowid and has no index of its own.
  ASSERT_EQ(idx.size(), 2u) << idx;
  std::map<std::string, json> by_name;
  for (const auto& i : idx) by_name[i["type"]] = i;
  EXPECT_EQ(by_name["INDEX"]["columns"], "name, n");
  EXPECT_EQ(by_name["PRIMARY"]["unique"], true);
  // The entry of type PRIMARY is the automatic index on u, not one on id.
  EXPECT_EQ(by_name["PRIMARY"]["columns"], "u");
  auto info = http_->Get(Base(id, "main") + "/tables/" + Esc(t) + "/info").Json()["data"];
  EXPECT_EQ(info["engine"], "SQLite");
  EXPECT_EQ(info["rows"], 3);
  EXPECT_EQ(http_->Get(Base(id, "main") + "/tables/nope/info").Json()["code"], 10316);

  auto d = Data(id, "main", t, "skipCount=true")["data"];
  // On SQLite skipCount brings no estimate even for an unfiltered table; the total is counted.
  EXPECT_FALSE(d.contains("totalEstimated"));
  EXPECT_EQ(d["sql"], "SELECT * FROM \"we\"\"ird é\" ORDER BY \"id\" DESC LIMIT 50 OFFSET 0");
  ASSERT_EQ(d["rows"].size(), 3u);
  // 2^53 + 1 is over the limit for plain numbers, so it arrives as a string.
  EXPECT_EQ(d["rows"][0]["id"], "9007199254740993");
  EXPECT_EQ(d["rows"][0]["b"], json({{"type", "blob"}, {"size", 0}, {"hex", ""}}));
  EXPECT_EQ(d["rows"][1]["name"], std::string(300, 'l'));  // SQLite text stays plain
  EXPECT_EQ(d["rows"][2]["b"]["hex"], "00ff");
  EXPECT_EQ(d["rows"][2]["n"], 1.5);
  // Read through a double, 9007199254740993 would round to 9007199254740992 and match no row.
  auto f =
      Data(id, "main", t,
           Filters(json::array({{{"field", "id"}, {"operator", "="}, {"value", json(9007199254740993)}}})))["data"];
  ASSERT_EQ(f["rows"].size(), 1u);
  EXPECT_EQ(f["rows"][0]["name"], "big");

  std::set<int64_t> seen;
  size_t count = 0;
  auto first = Data(id, "main", "bare", "sortField=grp&pageSize=200");
  ASSERT_EQ(first["code"], 0) << first;
  ASSERT_EQ(first["data"]["total"], 1000) << first.dump().substr(0, 600);
  // 1000 rows make five pages of 200. count sees repeats and the set sees gaps, so both must reach
  // 1000.
  for (int page = 1; page <= 5; ++page) {
    const json d = Data(id, "main", "bare", "sortField=grp&pageSize=200&page=" + std::to_string(page));
    for (const auto& row : d["data"]["rows"]) {
      seen.insert(row["v"].get<int64_t>());
      ++count;
    }
  }
  EXPECT_EQ(count, 1000u);
  EXPECT_EQ(seen.size(), 1000u);
}

TEST_F(TableE2E, MySQLRowEdits) {
  if (!NeedMySQL()) return;
  const std::string db = Database("tedit");
  const std::string q = "`" + db + "`";
  Peer({"CREATE DATABASE " + q,
        "CREATE TABLE " + q +
            ".e (id INT AUTO_INCREMENT PRIMARY KEY, v VARCHAR(20) NOT NULL DEFAULT 'd', "
            "dc DECIMAL(30,2), bi BIGINT UNSIGNED, bl VARBINARY(4))",
        "CREATE TABLE " + q + ".bk (k VARBINARY(4) PRIMARY KEY, v INT)", "INSERT INTO " + q + ".bk VALUES (0x01ff, 1)",
        "CREATE TABLE " + q + ".nokey (a INT)"});
  const int64_t id = MySQL();
  const std::string base = Base(id, db) + "/tables/";
  // Reads the peer directly, past the server: one string per row, cells joined with '|' and NULL
  // as a word. A failed query marks the test failed and gives an empty list.
  auto rows = [&](const std::string& sql) {
    auto ctx = Context::WithTimeout(Context::Background(), 30s);
    std::vector<std::string> out;
    auto r = peer_->Query(ctx, sql);
    EXPECT_TRUE(r);
    while (r) {
      auto more = r->Next();
      if (!more || !*more) break;
      std::string line;
      for (int i = 0; i < r->ColumnCount(); ++i)
        line += (i ? "|" : "") + (r->IsNull(i) ? std::string("NULL") : r->String(i));
      out.push_back(line);
    }
    return out;
  };
  // The body is raw text so that the numbers arrive as written: 1.50 keeps its zero, and
  // 12345678901234567890 is beyond a signed 64-bit integer. The null id is left to AUTO_INCREMENT,
  // the unknown field "nope" is dropped, and the hex bytes 0A and 0B appear in the SQL as a
  // newline and a vertical tab.
  auto ins = http_->Request(
      "POST", base + "e/data",
      R"({"id":null,"v":"it's","dc":1.50,"bi":12345678901234567890,"bl":{"type":"blob","hex":"0x0A0B"},"nope":1})",
      {{"Content-Type", "application/json"}});
  ASSERT_EQ(ins.status, 200) << ins.body;
  EXPECT_EQ(ins.Json()["data"]["affectedRows"], 1);
  EXPECT_EQ(ins.Json()["data"]["sql"],
            "INSERT INTO " + q + ".`e` (`v`,`dc`,`bi`,`bl`) VALUES ('it''s',1.50,12345678901234567890,'\n\v')");
  // An empty object is a valid insert: it makes a row of defaults, which becomes id 2 in the
  // checks that follow.
  EXPECT_EQ(http_->PostJSON(base + "e/data", json::object()).Json()["data"]["sql"],
            "INSERT INTO " + q + ".`e` () VALUES ()");
  EXPECT_EQ(rows("SELECT id, v, dc, bi, HEX(bl) FROM " + q + ".e ORDER BY id"),
            (std::vector<std::string>{"1|it's|1.50|12345678901234567890|0A0B", "2|d|NULL|NULL|NULL"}));

  auto up = http_->PutJSON(base + "e/data", {{"data", {{"v", "new"}}}, {"keys", {{"id", 2}}}});
  ASSERT_EQ(up.Json()["code"], 0) << up.body;
  EXPECT_EQ(up.Json()["data"]["sql"], "UPDATE " + q + ".`e` SET `v` = 'new' WHERE `id` = 2 LIMIT 1");
  // A key that matches no row is not an error; the answer is a success with 0 affected rows.
  EXPECT_EQ(
      http_->PutJSON(base + "e/data", {{"data", {{"v", "x"}}}, {"keys", {{"id", 99}}}}).Json()["data"]["affectedRows"],
      0);
  // Unknown fields are dropped first, and an update with nothing left to set is refused.
  auto nofield = http_->PutJSON(base + "e/data", {{"data", {{"zz", 1}}}, {"keys", {{"id", 2}}}});
  EXPECT_EQ(nofield.status, 400);
  EXPECT_EQ(nofield.Json()["code"], 10311);
  EXPECT_EQ(nofield.Json()["message"], "no fields to update");
  auto nokey =
      http_->PutJSON(base + "e/data", {{"data", {{"v", 1}}}, {"keys", json::object()}}, {{"X-Korvane-Lang", "zh"}});
  EXPECT_EQ(nokey.Json()["message"], "缺少主键：id");
  auto bad = http_->PutJSON(base + "e/data", {{"data", {{"v", nullptr}}}, {"keys", {{"id", 2}}}});
  EXPECT_EQ(bad.Json()["code"], 10313);
  EXPECT_TRUE(bad.Json()["data"]["detail"].is_string());
  EXPECT_EQ(http_->Request("PUT", base + "e/data", "{", {{"Content-Type", "application/json"}}).Json()["code"], 10308);

  // A binary key as a 0x text.
  auto bk = http_->Request("DELETE", base + "bk/data", R"({"k":"0x01FF"})", {{"Content-Type", "application/json"}});
  EXPECT_EQ(bk.Json()["data"]["affectedRows"], 1) << bk.body;
  // Just the start is compared: the raw key bytes follow, and 0xFF is not valid UTF-8.
  EXPECT_TRUE(bk.Json()["data"]["sql"].get<std::string>().starts_with("DELETE FROM " + q + ".`bk` WHERE `k` = '"));
  EXPECT_TRUE(rows("SELECT * FROM " + q + ".bk").empty());

  // No key: edits refused before the body, inserts-only batches allowed.
  EXPECT_EQ(http_->PutJSON(base + "nokey/data", json::object()).status, 403);
  EXPECT_EQ(
      http_->Request("DELETE", base + "nokey/data", "{}", {{"Content-Type", "application/json"}}).Json()["message"],
      "This table has no primary key; direct deletion is not supported to prevent accidental data changes");
  EXPECT_EQ(http_->PostJSON(base + "nokey/data/batch", {{"inserts", {{{"a", 1}}, {{"a", 2}}}}})
                .Json()["data"]["affectedRows"],
            2);
  EXPECT_EQ(http_->PostJSON(base + "nokey/data/batch", {{"deletes", {{{"a", 1}}}}}).Json()["code"], 10003);

  // Batches: preview changes nothing; a failing second change leaves nothing.
  const json batch = {{"inserts", {{{"v", "b1"}}}},
                      {"updates", {{{"keys", {{"id", 1}}}, {"data", {{"v", "b2"}}}}}},
                      {"deletes", {{{"id", 2}}}}};
  json pv = batch;
  pv["preview"] = true;
  auto prev = http_->PostJSON(base + "e/data/batch", pv).Json();
  ASSERT_EQ(prev["code"], 0) << prev;
  // The statements come as inserts, updates, deletes, which makes the delete index 2.
  ASSERT_EQ(prev["data"]["statements"].size(), 3u);
  EXPECT_EQ(prev["data"]["statements"][2], "DELETE FROM " + q + ".`e` WHERE `id` = 2 LIMIT 1;");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM " + q + ".e"), std::vector<std::string>{"2"});
  json failing = batch;
  failing["updates"][0]["data"]["v"] = nullptr;  // NOT NULL
  auto fail = http_->PostJSON(base + "e/data/batch", failing);
  EXPECT_EQ(fail.status, 400);
  EXPECT_EQ(fail.Json()["code"], 10313);
  // Changes are counted from 1 through the three lists: the insert is 1 and the failing update is
  // 2.
  EXPECT_EQ(fail.Json()["message"], "batch commit failed at change 2");
  // The insert ran before the update failed, so the missing b1 row shows that it was rolled back.
  EXPECT_EQ(rows("SELECT id, v FROM " + q + ".e ORDER BY id"), (std::vector<std::string>{"1|it's", "2|new"}));
  // A preview runs nothing but still checks the changes, so an update without its key is refused
  // here too.
  EXPECT_EQ(http_
                ->PostJSON(base + "e/data/batch",
                           {{"updates", {{{"keys", json::object()}, {"data", {{"v", 1}}}}}}, {"preview", true}})
                .Json()["code"],
            10311);
  auto ok = http_->PostJSON(base + "e/data/batch", batch).Json();
  ASSERT_EQ(ok["code"], 0) << ok;
  EXPECT_EQ(ok["data"]["affectedRows"], 3);
  // Id 4 also shows that the preview did no insert, since that would have used up a number as
  // well.
  EXPECT_EQ(rows("SELECT id, v FROM " + q + ".e ORDER BY id"),
            (std::vector<std::string>{"1|b2", "4|b1"}));  // the failed batch used id 3
  EXPECT_EQ(http_->PostJSON(base + "e/data/batch", json::object()).Json()["data"],
            json::parse(R"({"affectedRows":0,"duration":0,"sql":""})"));
}

TEST_F(TableE2E, SQLiteRowEdits) {
  const int64_t id = SQLite({"CREATE TABLE ed (id INTEGER PRIMARY KEY, v TEXT DEFAULT 'd' NOT NULL)"});
  const std::string base = Base(id, "main") + "/tables/ed/data";
  EXPECT_EQ(http_->PostJSON(base, json::object()).Json()["data"]["sql"], "INSERT INTO \"ed\" DEFAULT VALUES");
  EXPECT_EQ(http_->PostJSON(base, {{"id", 5}, {"v", "five"}}).Json()["data"]["affectedRows"], 1);
  // The SQLite statement has no LIMIT 1, which the MySQL one carries.
  EXPECT_EQ(http_->PutJSON(base, {{"data", {{"v", "V"}}}, {"keys", {{"id", 5}}}}).Json()["data"]["sql"],
            "UPDATE \"ed\" SET \"v\" = 'V' WHERE \"id\" = 5");
  // The insert of 7 works and the repeated key 5 fails as change 2. The two rows read next, 1 and
  // 5, show that 7 was undone.
  auto fail = http_->PostJSON(base + "/batch", {{"inserts", {{{"id", 7}}, {{"id", 5}}}}});
  EXPECT_EQ(fail.Json()["message"], "batch commit failed at change 2") << fail.body;
  auto d = Data(id, "main", "ed", "sortField=id")["data"]["rows"];
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[1]["v"], "V");
  auto del = http_->Request("DELETE", base, R"({"id":1})", {{"Content-Type", "application/json"}}).Json();
  EXPECT_EQ(del["data"]["sql"], "DELETE FROM \"ed\" WHERE \"id\" = 1");
  EXPECT_EQ(Data(id, "main", "ed")["data"]["total"], 1);
}

// CSV records of a download: the mark and header first, fields unquoted.
std::vector<std::vector<std::string>> CSV(const std::string& body) {
  std::vector<std::vector<std::string>> out;
  std::string_view b = body;
  // The download starts with the UTF-8 byte order mark; left in place, it would become part of the
  // first header name.
  if (b.starts_with("\xEF\xBB\xBF")) b.remove_prefix(3);
  std::vector<std::string> rec;
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < b.size(); ++i) {
    const char ch = b[i];
    // Inside quotes, commas and line breaks are plain text. A doubled quote stands for one, and
    // ++i skips its second half: "big ""q"", x" gives big "q", x.
    if (quoted) {
      if (ch == '"' && i + 1 < b.size() && b[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (ch == '"') {
        quoted = false;
      } else {
        field += ch;
      }
    } else if (ch == '"') {
      quoted = true;
    } else if (ch == ',') {
      rec.push_back(std::move(field));
      // A moved-from string has no defined content, so it is cleared before the next field is
      // built.
      field.clear();
    } else if (ch == '\n') {
      if (!field.empty() && field.back() == '\r') field.pop_back();
      rec.push_back(std::move(field));
      field.clear();
      out.push_back(std::move(rec));
      rec.clear();
    } else {
      field += ch;
    }
  }
  // Text after the last newline is not returned, so a record cut off in mid-line is not counted.
  return out;
}

TEST_F(TableE2E, MySQLExport) {
  if (!NeedMySQL()) return;
  const std::string db = Database("texp");
  const std::string q = "`" + db + "`";
  Peer({"CREATE DATABASE " + q,
        "CREATE TABLE " + q + ".x (id BIGINT PRIMARY KEY, name VARCHAR(20), bl BLOB, dt DATETIME(3))",
        "INSERT INTO " + q +
            ".x SELECT seq, CONCAT('n', seq % 7), IF(seq = 3, 'abcde', NULL), "
            "IF(seq = 4, '2024-01-02 03:04:05.500', NULL) FROM " +
            q + ".seq_1_to_1001",
        "INSERT INTO " + q + ".x VALUES (9007199254740993, 'big \"q\", x', 0xff00, NULL)",
        "CREATE TABLE " + q + ".nk (g INT, v INT)",
        "INSERT INTO " + q + ".nk SELECT seq % 3, seq FROM " + q + ".seq_1_to_1200"});
  const int64_t id = MySQL();
  const std::string base = Base(id, db) + "/tables/";
  // The unknown format "xml" falls back to CSV, as the file name x.csv below confirms.
  auto csv = http_->PostJSON(base + "x/data/export", {{"format", "xml"}, {"sortField", "name"}, {"sortOrder", "desc"}});
  ASSERT_EQ(csv.status, 200) << csv.body;
  EXPECT_TRUE(csv.error.empty()) << csv.error;
  EXPECT_NE(csv.Header("Content-Disposition").find("x.csv"), std::string::npos);
  auto recs = CSV(csv.body);
  // 1001 generated rows, the one with the big id, and the header.
  ASSERT_EQ(recs.size(), 1003u);
  EXPECT_EQ(recs[0], (std::vector<std::string>{"id", "name", "bl", "dt"}));
  // ORDER BY name DESC, id ASC, across three batches, each row once.
  std::set<std::string> seen;
  for (size_t i = 1; i < recs.size(); ++i) seen.insert(recs[i][0]);
  EXPECT_EQ(seen.size(), 1002u);
  // Names are 'n' plus seq % 7, so n6 sorts first in descending order, and within it the ids rise:
  // 6, then 13.
  EXPECT_EQ(recs[1][1], "n6");
  EXPECT_EQ(recs[1][0], "6");
  EXPECT_EQ(recs[2][0], "13");
  for (const auto& r : recs) {
    if (r[0] == "3") {
      EXPECT_EQ(r[2], "<BLOB 5>");
    } else if (r[0] == "4") {
      // The fraction loses its trailing zeros, .500 to .5, as in the grid.
      EXPECT_EQ(r[3], "2024-01-02 03:04:05.5");
    } else if (r[0] == "9007199254740993") {
      EXPECT_EQ(r[1], "big \"q\", x");
    }
  }

  // The format is trimmed and read without regard to case, so " JSON " works.
  auto js = http_->PostJSON(
      base + "x/data/export",
      {{"format", " JSON "},
       {"filters", json::array({{{"field", "id"}, {"operator", ">="}, {"value", json(9007199254740993)}}})}});
  ASSERT_EQ(js.status, 200);
  auto arr = json::parse(js.body);
  ASSERT_EQ(arr.size(), 1u) << js.body;
  // The export writes the large id as a bare number, where the grid sends a string. A blob is
  // reduced to its size.
  EXPECT_EQ(arr[0]["id"].dump(), "9007199254740993");
  EXPECT_EQ(arr[0]["bl"], json({{"blob", true}, {"size", 2}}));
  auto empty = http_->PostJSON(
      base + "x/data/export",
      {{"format", "json"}, {"filters", json::array({{{"field", "id"}, {"operator", "<"}, {"value", 0}}})}});
  EXPECT_EQ(json::parse(empty.body), json::array());

  // Key-less: one statement, ties on g kept whole.
  auto nk = CSV(http_->PostJSON(base + "nk/data/export", {{"sortField", "g"}}).body);
  ASSERT_EQ(nk.size(), 1201u);
  std::set<std::string> vs;
  for (size_t i = 1; i < nk.size(); ++i) vs.insert(nk[i][1]);
  EXPECT_EQ(vs.size(), 1200u);
  // The sort on g is ascending by default: seq % 3 gives 0 to 2, so the first record has 0 and the
  // last 2.
  EXPECT_EQ(nk[1][0], "0");
  EXPECT_EQ(nk.back()[0], "2");

  // Refusals come as envelopes before any header.
  EXPECT_EQ(
      http_->Request("POST", base + "x/data/export", "nope", {{"Content-Type", "application/json"}}).Json()["code"],
      10330);
  EXPECT_EQ(http_->PostJSON(base + "x/data/export", {{"sortField", "zz"}}).Json()["code"], 10304);
  EXPECT_EQ(http_->PostJSON(base + "x/data/export", {{"filters", json::array({{{"field", "zz"}, {"operator", "="}}})}})
                .Json()["code"],
            10305);
}

// Cursors that hold NULLs, quotes, backslashes, bytes and doubles seek past
// their batch exactly: every row once, in the database's own order.
TEST_F(TableE2E, MySQLExportSeeksPastAwkwardCursorValues) {
  if (!NeedMySQL()) return;
  const std::string db = Database("tcur");
  const std::string q = "`" + db + "`";
  // After both levels of escaping, s holds NULL, a'b, c\d, e' or zz, 320 rows each. d is a
  // multiple of one third, which mostly has no exact decimal form, and b repeats after 300 rows,
  // so ties there go by id.
  Peer({"CREATE DATABASE " + q,
        "CREATE TABLE " + q + ".k (id INT PRIMARY KEY, s VARCHAR(20) NULL, d DOUBLE, b VARBINARY(8))",
        "INSERT INTO " + q +
            ".k SELECT seq, ELT(1 + seq % 5, NULL, 'a''b', 'c\\\\d', 'e\\'', 'zz'), seq / 3, "
            "UNHEX(LPAD(HEX(seq % 300), 4, '0')) FROM " +
            q + ".seq_1_to_1600"});
  const int64_t id = MySQL();
  const std::string base = Base(id, db) + "/tables/k/data/export";
  // MySQL sorts NULL first ascending and last descending. With batches of 500, "s desc" ends its
  // batches on e', a'b and NULL (rows 500, 1000 and 1500), so the seek has to cope with a quote
  // and with a NULL cursor.
  for (const auto& [field, order] :
       std::vector<std::pair<std::string, std::string>>{{"s", "asc"}, {"s", "desc"}, {"d", "desc"}, {"b", "asc"}}) {
    SCOPED_TRACE(field + " " + order);
    auto r = http_->PostJSON(base, {{"sortField", field}, {"sortOrder", order}});
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_TRUE(r.error.empty()) << r.error;
    auto recs = CSV(r.body);
    ASSERT_EQ(recs.size(), 1601u);
    auto ctx = Context::WithTimeout(Context::Background(), 60s);
    // The expected order comes from the database itself, with the same tie-break by id that the
    // export uses.
    auto rows = peer_->Query(ctx, "SELECT id FROM " + q + ".k ORDER BY `" + field + "` " + order + ", id ASC");
    ASSERT_TRUE(rows) << rows.error().message();
    size_t i = 1;
    while (auto more = rows->Next()) {
      if (!*more) break;
      ASSERT_LT(i, recs.size());
      ASSERT_EQ(recs[i][0], rows->String(0)) << "row " << i;
      ++i;
    }
    // i started at 1 to skip the header, so it ends at recs.size() when both sides hold the same
    // number of rows.
    EXPECT_EQ(i, recs.size());
  }
}

TEST_F(TableE2E, SQLiteExportAndFailure) {
  // v in gen is computed on reading, and abs() of the smallest 64-bit integer overflows, which
  // SQLite reports as an error. json_extract on text that is not JSON does the same for the view.
  std::vector<std::string> stmts = {
      "CREATE TABLE rid (v TEXT, b BLOB)",
      "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 1001) INSERT INTO rid SELECT 'v' || n, "
      "CASE WHEN n = 2 THEN x'0102030405' END FROM s",
      // Rows past 1200 fail while they are read.
      "CREATE TABLE src (id INTEGER PRIMARY KEY)",
      "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 2000) INSERT INTO src SELECT n FROM s",
      // A key, and a column that fails to compute past row 1200 (added
      // after the rows: an insert would compute it).
      "CREATE TABLE gen (id INTEGER PRIMARY KEY, x INTEGER)",
      "INSERT INTO gen SELECT id, CASE WHEN id > 1200 THEN -9223372036854775808 ELSE id END FROM src",
      "ALTER TABLE gen ADD COLUMN v AS (abs(x))",
      "CREATE VIEW failing AS SELECT id, CASE WHEN id > 1200 THEN json_extract('not json', '$') ELSE id END AS v FROM "
      "src",
  };
  const int64_t id = SQLite(stmts);
  const std::string base = Base(id, "main") + "/tables/";
  auto rid = http_->PostJSON(base + "rid/data/export", {{"format", "json"}});
  ASSERT_EQ(rid.status, 200);
  auto arr = json::parse(rid.body);
  ASSERT_EQ(arr.size(), 1001u);
  EXPECT_EQ(arr[0], json({{"v", "v1001"}, {"b", nullptr}}));  // rowid descending, no hidden column
  // Rows run from n = 1001 down, so n = 2, the one with a blob, is at index 1001 - 2 = 999.
  EXPECT_EQ(arr[999]["b"], json({{"blob", true}, {"size", 5}}));

  // A keyset export whose third batch fails keeps the first two, unfinished.
  auto third = http_->PostJSON(base + "gen/data/export", {{"sortField", "id"}});
  ASSERT_EQ(third.status, 200);
  // The status was already sent as 200 when the failure came, so the client's transfer error is
  // the one sign that the file is incomplete.
  EXPECT_FALSE(third.error.empty()) << "a failed export must not arrive as a complete download";
  auto recs = CSV(third.body);
  // The header and two batches of 500. The third batch would hold ids 1001 to 1500 and fails past
  // 1200; none of its rows is written.
  ASSERT_EQ(recs.size(), 1001u);
  EXPECT_EQ(recs[1000][0], "1000");

  // The view has no key to seek by, so a failure in its single statement has to break off the
  // download as well.
  auto cut = http_->PostJSON(base + "failing/data/export", {{"format", "json"}});
  EXPECT_FALSE(cut.error.empty()) << "a failed export must not arrive as a complete download";
  auto cut_csv = http_->PostJSON(base + "failing/data/export", {{"format", "csv"}});
  EXPECT_FALSE(cut_csv.error.empty());
  // The newest record belongs to the CSV export just above; another logged request in between
  // would take its place.
  auto act = http_->Get("/api/v1/activity?limit=1").Json()["data"]["items"][0];
  EXPECT_EQ(act["action"], "export_data");
  EXPECT_EQ(act["success"], false);
}

}  // namespace
}  // namespace korvane
