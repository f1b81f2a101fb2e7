// The MongoDB browser API through the real server against the MongoDB
// wire-protocol peer; every write is read back by a client of the test's own.

#include <mongoc/mongoc.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fixture.hpp"
#include "support/harness.hpp"
#include "support/server_suite.hpp"

namespace korvane::e2e {
namespace {

using nlohmann::json;

// A driver client of the test's own on the peer, for reading writes back.
class Direct {
 public:
  // The password is written here in URI escapes, while SaveMongo takes it from the environment;
  // the two must stay the same.
  Direct() {
    // The driver has to be initialised before any other call to it. Further calls do nothing, so
    // each test can build its own Direct.
    mongoc_init();
    const std::string uri = std::string("mongodb://") + Env("KORVANE_TEST_MONGO_USER") + ":p%40ss%20word@" +
                            Env("KORVANE_TEST_MONGO") + "/?authSource=admin";
    // This only parses the address and gives null if it is malformed. The connection is made by
    // the first operation.
    client_ = mongoc_client_new(uri.c_str());
  }
  ~Direct() {
    if (client_) mongoc_client_destroy(client_);
  }
  // Documents of db.coll matching a relaxed Extended JSON filter.
  int64_t Count(const std::string& db, const std::string& coll, const std::string& filter = "{}") {
    bson_error_t err;
    // The length of -1 tells the parser to stop at the terminating zero. The filter must be valid
    // JSON, with quoted keys, unlike the shell syntax the scripts use.
    bson_t* f = bson_new_from_json(reinterpret_cast<const uint8_t*>(filter.data()), -1, &err);
    mongoc_collection_t* c = mongoc_client_get_collection(client_, db.c_str(), coll.c_str());
    // An error gives -1, which matches none of the expected counts, so a failed read shows up as a
    // failed comparison.
    const int64_t n = mongoc_collection_count_documents(c, f, nullptr, nullptr, nullptr, &err);
    mongoc_collection_destroy(c);
    bson_destroy(f);
    return n;
  }
  // Writes n documents holding the numbers from 0 to n - 1. Here n must be at least 1, because the
  // driver refuses to execute an empty bulk operation.
  void InsertNumbers(const std::string& db, const std::string& coll, int n) {
    mongoc_collection_t* c = mongoc_client_get_collection(client_, db.c_str(), coll.c_str());
    mongoc_bulk_operation_t* bulk = mongoc_collection_create_bulk_operation_with_opts(c, nullptr);
    for (int i = 0; i < n; ++i) {
      bson_t d = BSON_INITIALIZER;
      BSON_APPEND_INT32(&d, "n", i);
      mongoc_bulk_operation_insert(bulk, &d);
      // The bulk operation has its own copy by now, so the document can be released within the
      // loop.
      bson_destroy(&d);
    }
    bson_error_t err;
    EXPECT_TRUE(mongoc_bulk_operation_execute(bulk, nullptr, &err)) << err.message;
    mongoc_bulk_operation_destroy(bulk);
    mongoc_collection_destroy(c);
  }

 private:
  // Owned by this object and released in the destructor.
  mongoc_client_t* client_ = nullptr;
};

class MongoE2E : public e2e::SharedClientSuite<MongoE2E> {
 protected:
  void SetUp() override {
    NEED_PEER("KORVANE_TEST_MONGO");
    SharedClientSuite::SetUp();
  }

  // A saved MongoDB connection to the peer, not connected.
  int64_t SaveMongo(const std::string& name) {
    auto [host, port] = HostPort(Env("KORVANE_TEST_MONGO"));
    auto r = http_->PostJSON("/api/v1/connections", {{"name", name},
                                                     {"type", "mongodb"},
                                                     {"host", host},
                                                     {"port", port},
                                                     {"username", Env("KORVANE_TEST_MONGO_USER")},
                                                     {"password", Env("KORVANE_TEST_MONGO_PASSWORD")}});
    EXPECT_EQ(r.Json()["code"], 0) << r.body;
    // If the save failed there is no id to convert and the JSON library throws, which ends the
    // test here.
    return r.Json()["data"]["id"];
  }
  // The rest starts with a slash and may carry a query string.
  static std::string Path(int64_t id, const std::string& rest) {
    return "/api/v1/connections/" + std::to_string(id) + "/mongo" + rest;
  }
  // Sends a whole script in one request; the server splits it into statements and answers with one
  // result for each that ran.
  Response Run(int64_t id, const std::string& db, const std::string& script,
               const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return http_->PostJSON(Path(id, "/command"), {{"database", db}, {"command", script}}, headers);
  }
  // The tag keeps the tests apart and the process id keeps parallel runs apart, as in
  // kv_find_4242.
  static std::string UniqueDB(const std::string& tag) { return "kv_" + tag + "_" + std::to_string(::getpid()); }
};

TEST_F(MongoE2E, ScriptWritesAreReadBackAndRendered) {
  const int64_t id = SaveMongo("m-script");
  const std::string db = UniqueDB("script");
  Direct direct;

  // The first call connects the saved connection.
  auto r = Run(id, db, "db.c.insertOne({a: 1}); db.c.find()");
  ASSERT_EQ(r.status, 200) << r.body;
  json d = r.Json()["data"];
  ASSERT_EQ(d["statements"], 2) << r.body;
  const json first = d["results"][0];
  // Statements are counted from 1, which matches the positions in the error texts further down.
  EXPECT_EQ(first["index"], 1);
  EXPECT_EQ(first["type"], "exec");
  EXPECT_EQ(first["sql"], "db.c.insertOne({a: 1})");
  EXPECT_EQ(first["result"]["affectedRows"], 1);
  const std::string msg = first["result"]["message"];
  // The message ends in the new document's ObjectId, which is 24 hexadecimal digits, so it is 9 +
  // 24 = 33 characters long.
  ASSERT_EQ(msg.size(), std::string("inserted ").size() + 24) << msg;
  EXPECT_EQ(msg.rfind("inserted ", 0), 0u);
  const json second = d["results"][1];
  EXPECT_EQ(second["type"], "select");
  EXPECT_EQ(second["result"]["columns"], json({"_id", "a"}));
  // Cutting off the 9 characters of the prefix leaves the id, which must equal the _id cell of the
  // find: both are shown as plain digits.
  EXPECT_EQ(second["result"]["rows"][0][0], msg.substr(9));
  EXPECT_EQ(second["result"]["truncated"], false);
  EXPECT_EQ(direct.Count(db, "c", R"({"a": 1})"), 1);

  // Values of every common type, and writes read back by the test's client.
  r = Run(id, db,
          "db.t.insertMany([{_id: 1, big: NumberLong('9007199254740993'), safe: NumberLong(9007199254740991), "
          "when: ISODate('2024-01-02T03:04:05.100Z'), oid: ObjectId('65a1b2c3d4e5f60718293a4b'), "
          "dec: NumberDecimal('1.50'), re: /ab+c/i, arr: [1, 'a'], sub: {x: 1}}, {_id: 2, k: 'b'}, {_id: 3, k: 'c'}])\n"
          "db.t.find().sort({_id: 1})\n"
          "db.t.updateMany({k: {$exists: true}}, {$set: {seen: true}})\n"
          "db.t.deleteOne({_id: 3})\n"
          "db.t.count()\n"
          "db.t.findOne({_id: 2}, )");
  ASSERT_EQ(r.status, 400) << r.body;  // the last statement has an empty argument
  d = r.Json()["data"];
  EXPECT_EQ(r.Json()["code"], 10605);
  EXPECT_EQ(d["detail"], "statement 6: empty argument");
  // The bad sixth statement is met only when its turn comes, so the five before it have run and
  // their results travel with the error.
  ASSERT_EQ(d["results"].size(), 5u) << r.body;
  EXPECT_EQ(d["results"][0]["result"]["message"], "inserted 3");
  const json rows = d["results"][1]["result"]["rows"];
  const json cols = d["results"][1]["result"]["columns"];
  // The columns are the fields of all documents in the order first met; k comes last because only
  // the second and third documents have it.
  EXPECT_EQ(cols, json({"_id", "big", "safe", "when", "oid", "dec", "re", "arr", "sub", "k"})) << cols;
  // The largest integer sent as a JSON number is 2^53 - 1; 2^53 + 1 goes out as text because a
  // double cannot hold it. The date loses the trailing zeros of its fraction while the decimal
  // keeps its own, nested values become compact JSON text, and a field the document lacks is null.
  EXPECT_EQ(rows[0], json({1, "9007199254740993", 9007199254740991LL, "2024-01-02T03:04:05.1Z",
                           "65a1b2c3d4e5f60718293a4b", "1.50", "/ab+c/i", R"([1,"a"])", R"({"x":1})", nullptr}));
  // Only documents 2 and 3 have the field k.
  EXPECT_EQ(d["results"][2]["result"]["message"], "matched 2, modified 2");
  EXPECT_EQ(d["results"][2]["result"]["affectedRows"], 2);
  EXPECT_EQ(d["results"][3]["result"]["message"], "deleted 1");
  EXPECT_EQ(d["results"][4]["result"]["columns"], json({"count"}));
  EXPECT_EQ(d["results"][4]["result"]["rows"], json({{2}}));
  EXPECT_EQ(direct.Count(db, "t"), 2);
  // Two documents were marked as seen, but the third has been deleted since, which leaves one.
  EXPECT_EQ(direct.Count(db, "t", R"({"seen": true})"), 1);
  // Finding the exact 64-bit value shows that it was not rounded on its way in.
  EXPECT_EQ(direct.Count(db, "t", R"({"big": {"$numberLong": "9007199254740993"}})"), 1);

  // A failure in the middle keeps the earlier write and runs nothing after it.
  r = Run(id, db, "db.m.insertOne({x: 1}); db.m.find({a: foo}); db.m.insertOne({y: 1})");
  ASSERT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(r.Json()["data"]["detail"], "statement 2: invalid filter: unexpected identifier foo");
  EXPECT_EQ(r.Json()["data"]["results"].size(), 1u);
  // The reply repeats the whole script, including the part that never ran.
  EXPECT_EQ(r.Json()["data"]["command"], "db.m.insertOne({x: 1}); db.m.find({a: foo}); db.m.insertOne({y: 1})");
  EXPECT_TRUE(r.Json()["data"]["duration"].is_number());
  EXPECT_EQ(direct.Count(db, "m", R"({"x": 1})"), 1);
  EXPECT_EQ(direct.Count(db, "m", R"({"y": 1})"), 0);

  // insertMany([]), deleteMany() and the empty findOne.
  r = Run(id, db, "db.m.insertMany([])");
  EXPECT_EQ(r.Json()["data"]["detail"], "statement 1: insertMany expects at least 1 document");
  r = Run(id, db, "db.m.deleteMany(); db.m.findOne()");
  ASSERT_EQ(r.status, 200) << r.body;
  // The one document left is the x from the broken script above. Had the statement after the
  // failure run, two would have been deleted.
  EXPECT_EQ(r.Json()["data"]["results"][0]["result"]["message"], "deleted 1");
  // No match gives an empty list of rows, not one row of nulls.
  EXPECT_EQ(r.Json()["data"]["results"][1]["result"]["rows"], json::array());
  EXPECT_EQ(r.Json()["data"]["results"][1]["result"]["rowCount"], 0);
  EXPECT_EQ(direct.Count(db, "m"), 0);

  // Collections and databases, sorted.
  r = Run(id, db, "db.createCollection('b_made'); db.getCollection('a.dotted').insertOne({q: 1})");
  // A collection name with a dot in it is passed as a string to getCollection.
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"]["results"][0]["result"]["message"], "created collection b_made");
  r = http_->Get(Path(id, "/collections?database=" + db));
  ASSERT_EQ(r.status, 200) << r.body;
  // The peer forgets collections that were emptied ("m"); the rest in byte order.
  json names = r.Json()["data"];
  // The emptied collection may or may not be listed, depending on the server, so it is taken out
  // before the comparison. The other names keep their order.
  names.erase(std::remove(names.begin(), names.end(), json("m")), names.end());
  EXPECT_EQ(names, json({"a.dotted", "b_made", "c", "t"})) << r.body;
  r = http_->Get(Path(id, "/databases"));
  ASSERT_EQ(r.status, 200) << r.body;
  const json dbs = r.Json()["data"];
  bool listed = false;
  // The peer may hold databases of other tests and runs, so this one is searched for instead of
  // comparing the whole list.
  for (const auto& e : dbs) listed = listed || e["name"] == db;
  EXPECT_TRUE(listed) << r.body;

  r = Run(id, db, "db.c.drop(); db.nothing.drop(); db.dropDatabase()");
  // Dropping a collection that does not exist is no error, or the script would have stopped before
  // dropDatabase.
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"]["results"][0]["result"]["message"], "dropped collection c");
  EXPECT_EQ(r.Json()["data"]["results"][2]["result"]["message"], "dropped database " + db);
  EXPECT_EQ(direct.Count(db, "t"), 0);

  // The activity names the calls and never the password.
  const std::string activity = http_->Get("/api/v1/activity?limit=100").body;
  EXPECT_NE(activity.find("\"mongodb\""), std::string::npos) << activity;
  EXPECT_NE(activity.find("list_collections"), std::string::npos);
  // The raw body is searched, so the password would be found in whichever field it turned up.
  EXPECT_EQ(activity.find(Env("KORVANE_TEST_MONGO_PASSWORD")), std::string::npos);
}

TEST_F(MongoE2E, FindLimitsAndFormFind) {
  const int64_t id = SaveMongo("m-find");
  const std::string db = UniqueDB("find");
  Direct direct;
  // More documents than the 5000 rows a reply will hold, so the cap can be seen.
  direct.InsertNumbers(db, "orders", 6000);

  auto r = http_->PostJSON(Path(id, "/find"), {{"database", db}, {"collection", "orders"}, {"limit", 0}});
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
  // In the form a limit of 0 means the default of 100, and the command shown has the value that
  // was really used.
  EXPECT_EQ(r.Json()["data"]["command"], "db.getCollection(\"orders\").find({}).limit(100)");
  EXPECT_EQ(r.Json()["data"]["rowCount"], 100);
  EXPECT_FALSE(r.Json()["data"].contains("duration"));

  r = http_->PostJSON(
      Path(id, "/find"),
      {{"database", db}, {"collection", "orders"}, {"skip", 5}, {"filter", "{n: {$lt: 10}}"}, {"sort", "{n: -1}"}});
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
  // The filter keeps 0 to 9, sorted downwards. Skipping five drops 9 to 5, so five rows are left
  // and the first holds 4.
  EXPECT_EQ(r.Json()["data"]["command"],
            "db.getCollection(\"orders\").find({n: {$lt: 10}}).sort({n: -1}).skip(5).limit(100)");
  EXPECT_EQ(r.Json()["data"]["columns"], json({"_id", "n"}));
  ASSERT_EQ(r.Json()["data"]["rows"].size(), 5u);
  EXPECT_EQ(r.Json()["data"]["rows"][0][1], 4);

  r = http_->PostJSON(Path(id, "/find"), {{"database", db}, {"collection", "orders"}, {"limit", 10000}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Json()["data"]["command"], "db.getCollection(\"orders\").find({}).limit(10000)");
  // The command still shows the 10000 asked for, but the reply stops at 5000 rows.
  EXPECT_EQ(r.Json()["data"]["rowCount"], 5000);

  r = http_->PostJSON(Path(id, "/find"), {{"database", db}, {"collection", "empty"}});
  ASSERT_EQ(r.status, 200);
  // The columns come from the documents found, so without documents there are none.
  EXPECT_EQ(r.Json()["data"]["columns"], json::array());
  EXPECT_EQ(r.Json()["data"]["rows"], json::array());
  EXPECT_EQ(r.Json()["data"]["rowCount"], 0);

  r = http_->PostJSON(Path(id, "/find"), {{"database", db}, {"collection", "orders"}, {"filter", "{a: foo}"}});
  EXPECT_EQ(r.status, 400);
  // The form has its own code, 10606 against 10605 for scripts, and its error text carries no
  // statement number.
  EXPECT_EQ(r.Json()["code"], 10606);
  EXPECT_EQ(r.Json()["data"]["detail"], "invalid filter: unexpected identifier foo");
  EXPECT_EQ(r.Json()["data"]["command"], "db.getCollection(\"orders\").find({a: foo}).limit(100)");

  r = Run(id, db, "db.orders.find().limit(0); db.orders.find().limit(7); db.orders.aggregate([{$match: {}}])");
  ASSERT_EQ(r.status, 200);
  // In a script a limit of 0 means no limit, as in the mongo shell, so the cap of 5000 applies and
  // not the form's default of 100.
  EXPECT_EQ(r.Json()["data"]["results"][0]["result"]["rowCount"], 5000);
  EXPECT_EQ(r.Json()["data"]["results"][1]["result"]["rowCount"], 7);
  EXPECT_EQ(r.Json()["data"]["results"][2]["result"]["rowCount"], 5000);
  EXPECT_EQ(r.Json()["data"]["results"][2]["result"]["truncated"], false);

  EXPECT_EQ(Run(id, db, "db.dropDatabase()").status, 200);
}

TEST_F(MongoE2E, RefusalsAndErrorTexts) {
  const int64_t id = SaveMongo("m-refusals");
  // No connection has this id, but the missing database is reported first: parameters are checked
  // before the lookup. The databases route below needs no parameter, so there the lookup fails
  // with 404.
  auto r = http_->Get("/api/v1/connections/987654/mongo/collections");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Json()["code"], 10600);
  EXPECT_EQ(r.Json()["message"], "database is required");
  r = http_->Get("/api/v1/connections/987654/mongo/databases");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.Json()["code"], 10004);
  r = http_->Get("/api/v1/connections/x/mongo/databases");
  EXPECT_EQ(r.Json()["code"], 10020);

  // This connection is only saved. It is refused for its type, so no Redis server has to be
  // listening.
  auto rd =
      http_->PostJSON("/api/v1/connections", {{"name", "r"}, {"type", "redis"}, {"host", "127.0.0.1"}, {"port", 6390}});
  const int64_t redis_id = rd.Json()["data"]["id"];
  r = http_->Get(Path(redis_id, "/databases"));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Json()["message"], "not a mongodb connection");

  r = http_->PostJSON(Path(id, "/command"), {{"database", "x"}, {"command", 5}});
  EXPECT_EQ(r.Json()["message"], "invalid request");
  // A name made only of spaces counts as missing.
  r = http_->PostJSON(Path(id, "/command"), {{"database", " "}, {"command", "db.c.find()"}});
  EXPECT_EQ(r.Json()["message"], "database and command are required");
  r = http_->PostJSON(Path(id, "/find"), {{"database", "x"}});
  EXPECT_EQ(r.Json()["message"], "database and collection are required");

  r = Run(id, "x", "use x");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Json()["code"], 10605);
  EXPECT_EQ(r.Json()["data"]["detail"], "statement 1: use is not supported; select the database in the toolbar");
  // The script could be split, so there is a list of results, even though its first statement
  // failed.
  EXPECT_EQ(r.Json()["data"]["results"], json::array());
  // The same in Chinese: only the surrounding text is translated.
  r = Run(id, "x", "use x", {{"X-Korvane-Lang", "zh-CN"}});
  // The position is translated, while the reason after it stays in English.
  EXPECT_EQ(r.Json()["data"]["detail"], "第 1 条语句错误：use is not supported; select the database in the toolbar");

  // The runners' own messages, inside the statement's position.
  const std::vector<std::pair<std::string, std::string>> failures = {
      {"db.c.find().sort({a: foo})", "statement 1: invalid sort: unexpected identifier foo"},
      {"db.c.find().projection({a: 1)", "statement 1: unterminated call"},
      {"db.c.findOne().projection({'a' 1})",
       "statement 1: invalid projection: invalid document: invalid character '1' at offset 5"},
      {"db.c.aggregate({$match: {}})", "statement 1: invalid pipeline: invalid array: expected an array at offset 0"},
      {"db.c.insertMany([1])", "statement 1: invalid documents: element 0 is not a document"},
      {"db.c.updateOne({}, {a: foo})", "statement 1: invalid update: unexpected identifier foo"},
      {"db.c.updateOne({a: foo}, {})", "statement 1: invalid filter: unexpected identifier foo"},
      {"db.createCollection(' ')", "statement 1: createCollection expects a name"},
      {"db.c.insertOne({a: foo})", "statement 1: unexpected identifier foo"},
      {"db.c.count(); db.c.explain()", "statement 2: unsupported method explain"},
  };
  // Each script fails before it writes anything, so this database needs no cleaning up. Offsets in
  // the texts count from 0 within the argument: in {'a' 1} the digit is at 5.
  for (const auto& [script, detail] : failures) {
    SCOPED_TRACE(script);
    r = Run(id, "kv_refusals", script);
    EXPECT_EQ(r.Json()["code"], 10605) << r.body;
    EXPECT_EQ(r.Json()["data"]["detail"], detail);
  }

  // The filler alone is 1 MiB, so the whole script goes just over that size.
  r = Run(id, "x", "db.c.find({s: '" + std::string(1 << 20, 'a') + "'})");
  EXPECT_EQ(r.Json()["code"], 10605);
  EXPECT_EQ(r.Json()["data"]["detail"], "script is too large");
  // A script refused as a whole has null results and no statement number in its text, unlike one
  // that fails at its first statement.
  EXPECT_TRUE(r.Json()["data"]["results"].is_null());
  // The open quote swallows the rest of the text, so the script cannot be split into statements.
  r = Run(id, "x", "db.c.find({s: 'open})");
  EXPECT_EQ(r.Json()["data"]["detail"], "unterminated string");
  EXPECT_TRUE(r.Json()["data"]["results"].is_null());

  // A saved connection whose server is not there: 10601 with the connect error.
  const int64_t gone = [&] {
    auto rr = http_->PostJSON("/api/v1/connections", {{"name", "gone"},
                                                      {"type", "mongodb"},
                                                      {"host", "127.0.0.1"},
                                                      {"port", FreePort()},
                                                      {"username", "u"},
                                                      {"password", "never-shown-77"}});
    return rr.Json()["data"]["id"].get<int64_t>();
  }();
  // Saving did not contact the server; this first call tries to connect and brings the failure to
  // light.
  r = http_->Get(Path(gone, "/databases"));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Json()["code"], 10601);
  EXPECT_EQ(r.Json()["message"], "connection not active");
  // The text comes from the failed connection attempt and is not fixed, so it only has to be
  // there.
  EXPECT_FALSE(r.Json()["data"]["detail"].get<std::string>().empty()) << r.body;
  // The saved password is an unusual string, so finding it anywhere in the body could only mean
  // that it was passed on.
  EXPECT_EQ(r.body.find("never-shown-77"), std::string::npos);
}

}  // namespace
}  // namespace korvane::e2e
