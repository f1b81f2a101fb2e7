// Database administration and SQL dumps through the real server: a root
// connection to the MariaDB peer and a SQLite file, connected through the
// connections API; awkward data dumped, restored into fresh databases (by
// the import and by the mariadb client) and compared table by table.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sqldb/mysql.hpp"
#include "support/fixture.hpp"
#include "support/harness.hpp"
#include "support/suite.hpp"

namespace korvane {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using e2e::Env;

// Drives the database routes over HTTP and checks status, code and message, the SQL they report,
// and the rows that end up in the tables. Setup SQL goes through Peer, requests go through http_,
// and Rows reads the data back for comparison. Database names end in the process id that Suffix
// returns, so runs going on at the same time on one server keep apart. Steps within a test depend
// on each other: later ones reuse the database, the table or the activity entry that earlier ones
// left behind.
std::string Suffix() { return std::to_string(::getpid()); }

class DatabaseE2E : public e2e::SqlSuite<DatabaseE2E> {
 protected:
  // Runs statements on the peer as root with no SQL mode; fails the test on an error.
  static void Peer(std::vector<std::string> stmts) {
    // The mode is a session setting, so it has to come before the statements that need it. A
    // strict mode could refuse the zero dates that MakeAwkwardDatabase inserts. The vector is
    // taken by value, so the insert leaves the caller's list alone.
    stmts.insert(stmts.begin(), "SET SESSION sql_mode = ''");
    SqlSuite::Peer(stmts);
  }

  // A multipart body with the fields in the order given.
  static std::pair<std::string, std::string> Form(const std::vector<std::pair<std::string, std::string>>& fields) {
    // The values are copied into the body unescaped, so this text must not occur in any of them,
    // or the part would end early.
    const std::string boundary = "korvaneE2Eboundary7d91";
    std::string body;
    // The fields are a list of pairs and not a map because their order is part of the test: the
    // import handles a flag that comes before the file differently from one that comes after it.
    for (const auto& [name, value] : fields) {
      body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
      // Only the field called "file" is sent as a file part with its own content type; other names
      // become plain form values.
      if (name == "file") body += "; filename=\"dump.sql\"\r\nContent-Type: application/sql";
      body += "\r\n\r\n" + value + "\r\n";
    }
    // The two dashes after the boundary mark the end of the form; without them the body would
    // count as cut short.
    body += "--" + boundary + "--\r\n";
    return {body, "multipart/form-data; boundary=" + boundary};
  }
  // Posts a script as a multipart form instead of the JSON body that other import calls use. The
  // database name goes into the path as it stands, so it must need no escaping; a name such as the
  // one in AdministrationOnMySQL has to pass through PathEscape first.
  e2e::Response Upload(int64_t id, const std::string& db,
                       const std::vector<std::pair<std::string, std::string>>& fields) {
    auto [body, type] = Form(fields);
    return http_->Request("POST", Base(id) + "/databases/" + db + "/import-sql", body, {{"Content-Type", type}});
  }

  // Source data: every type family with NULLs and extremes, a view over two
  // tables and triggers with compound bodies.
  static void MakeAwkwardDatabase(const std::string& db) {
    // Backticks inside the name are not doubled here, so the caller must pass a name without any.
    const std::string q = "`" + db + "`";
    // The BLOB of row 1 gets each byte value from 0 to 255 once, written as 512 hex digits so that
    // NUL, quotes and backslashes stay out of the statement text.
    std::string all_bytes;
    for (int i = 0; i < 256; ++i) all_bytes += static_cast<char>(i);
    std::string hex;
    // The byte must be unsigned: where char is signed, values from 0x80 up would be negative and
    // index before the digit table. Byte 233 gives 233 >> 4 = 14, 'e', and 233 & 15 = 9, '9'.
    for (unsigned char c : all_bytes) {
      static const char* d = "0123456789abcdef";
      hex += d[c >> 4];
      hex += d[c & 15];
    }
    // The order counts. `types` comes before `child`, whose foreign key refers to it, and the rows
    // of `child` go in before its triggers exist, so 'five' is stored as written and not as
    // 'five!2'. The INSERT names its columns to leave out `gen`, a generated column that takes no
    // value of its own. Row 2 is NULL in every column it may be, while rows 1 and 3 hold opposite
    // ends of several types.
    Peer({
        "CREATE DATABASE " + q,
        "CREATE TABLE " + q +
            ".`types` (id INT PRIMARY KEY, ti TINYINT, bi BIGINT, ubi BIGINT UNSIGNED, "
            "dc DECIMAL(30,10), f FLOAT, d DOUBLE, bt BIT(10), dt DATE, dtm DATETIME(6), ts TIMESTAMP NULL DEFAULT "
            "NULL, "
            "tm TIME(3), yr YEAR, ch CHAR(5), vc VARCHAR(100), tx TEXT, bl BLOB, vb VARBINARY(20), "
            "en ENUM('a','b''c'), st SET('x','y'), js JSON, gen INT AS (id * 2) VIRTUAL, "
            "dflt DATETIME DEFAULT CURRENT_TIMESTAMP, lat TEXT CHARACTER SET latin1)",
        "INSERT INTO " + q +
            ".`types` (id, ti, bi, ubi, dc, f, d, bt, dt, dtm, ts, tm, yr, ch, vc, tx, bl, vb, en, "
            "st, js, dflt, lat) VALUES "
            "(1, -128, -9223372036854775808, 18446744073709551615, -99999999999999999999.9999999999, 3.4028234e38, "
            "1.7976931348623157e308, b'1010101010', '0000-00-00', '0000-00-00 00:00:00', '1970-01-01 00:00:01', "
            "'-838:59:59.999', 2155, 'ab', 'it''s \"q\" \\\\ back\\nline\\ttab \\Z;', 'h\xc3\xa9llo \xe4\xb8\x96 "
            "\xf0\x9f\x8e\x89 -- not a comment; # nor this', 0x" +
            hex +
            ", '', 'b''c', 'x,y', '{\"a\": [1, \"x\"]}', "
            "'2000-01-01 00:00:00', 'caf\xc3\xa9'),"
            "(2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
            "NULL, NULL, NULL, NULL, NULL),"
            "(3, 127, 9223372036854775807, 0, 0.0000000001, 16777217, 5e-324, b'0', '9999-12-31', "
            "'2024-02-29 12:34:56.250000', '2038-01-19 03:14:07', '838:59:59', 1901, '', '', '', '', 0x00ff, 'a', '', "
            "'[]', '2024-01-01 00:00:00', ''),"
            "(4, 0, 0, 1, 1.5, -1.17549435e-38, -2.2250738585072014e-308, b'1111111111', '2024-01-01', "
            "'2024-01-01 00:00:00.000001', NULL, '00:00:00', 0, 'z', 'semi;colon /* x */', 'DELIMITER ;;', NULL, "
            "NULL, NULL, 'y', NULL, '2024-01-01 00:00:00', NULL)",
        "CREATE TABLE " + q +
            ".`child` (id INT AUTO_INCREMENT PRIMARY KEY, type_id INT, note VARCHAR(50), "
            "FOREIGN KEY (type_id) REFERENCES `types` (id))",
        "INSERT INTO " + q + ".`child` (id, type_id, note) VALUES (0, 1, 'zero id'), (5, 3, 'five'), (6, NULL, NULL)",
        "CREATE VIEW " + q + ".`v_join` AS SELECT t.id, t.vc, c.note, '`" + db + "`.x' AS lit FROM " + q +
            ".`types` t JOIN " + q + ".`child` c ON c.type_id = t.id",
        "CREATE TRIGGER " + q +
            ".`child_bi` BEFORE INSERT ON `child` FOR EACH ROW BEGIN\n"
            "  IF NEW.note IS NULL THEN SET NEW.note = 'none;'; END IF;\n  SET NEW.note = CONCAT(NEW.note, '!');\nEND",
        "CREATE TRIGGER " + q + ".`types_bu` BEFORE UPDATE ON `types` FOR EACH ROW SET NEW.ti = 1",
        // Named to sort first, yet runs second: the restored pair must keep that order.
        "CREATE TRIGGER " + q +
            ".`aa_second` BEFORE INSERT ON `child` FOR EACH ROW FOLLOWS `child_bi` "
            "SET NEW.note = CONCAT(NEW.note, '2')",
    });
  }

  // Each table's rows, FLOATs compared as the doubles they hold.
  static void ExpectSameData(const std::string& a, const std::string& b) {
    // The text of a FLOAT is rounded, so two different values could look alike; the cast shows
    // what is stored. 16777217, for one, needs 25 bits and is held as 16777216. HEX compares the
    // bytes of the BLOB and the latin1 text without any character set conversion. ORDER BY is
    // needed because the rows are compared by position.
    for (const std::string sql : {"SELECT *, CAST(f AS DOUBLE), HEX(bl), HEX(lat) FROM `%`.`types` ORDER BY id",
                                  "SELECT * FROM `%`.`child` ORDER BY id", "SELECT * FROM `%`.`v_join` ORDER BY id"}) {
      auto with = [&](const std::string& db) {
        std::string s = sql;
        // Only the first '%' is replaced, so each query may hold just one.
        s.replace(s.find('%'), 1, db);
        return s;
      };
      const auto want = Rows(with(a));
      // Two empty results would compare equal, so the source must have rows for the comparison to
      // mean anything.
      EXPECT_FALSE(want.empty()) << sql;
      EXPECT_EQ(Rows(with(b)), want) << sql;
    }
  }
};

// Takes one database through its whole life: create, list, read, alter, drop. The refusals run
// while it still exists, because creating it a second time and altering it with an empty object
// both need it there.
TEST_F(DatabaseE2E, AdministrationOnMySQL) {
  if (!NeedMySQL()) return;
  const int64_t id = MySQL();
  const std::string name = Database("e2e `odd`; name");

  // The blanks around the name and the charset must be gone from both the reply and the SQL that
  // was run.
  auto r = http_->PostJSON(Base(id) + "/databases",
                           {{"name", "  " + name + " "}, {"charset", " utf8mb4 "}, {"collation", "utf8mb4_bin"}});
  ASSERT_EQ(r.Json()["code"], 0) << r.body;
  // A backtick inside a quoted identifier is written twice, so `odd` becomes ``odd`` between the
  // outer quotes. The semicolon and the spaces need no change once quoted. The create, alter and
  // drop statements are all compared with this one form.
  const std::string quoted = "`e2e ``odd``; name_" + Suffix() + "`";
  EXPECT_EQ(r.Json()["data"]["name"], name);
  EXPECT_EQ(r.Json()["data"]["sql"], "CREATE DATABASE " + quoted + " CHARACTER SET utf8mb4 COLLATE utf8mb4_bin");
  EXPECT_EQ(LastActivity()["action"], "create_database");

  r = http_->Get(Base(id) + "/databases");
  ASSERT_EQ(r.Json()["code"], 0) << r.body;
  bool listed = false;
  const json list = r.Json()["data"];
  for (const auto& d : list) {
    listed |= d["name"] == name;
    EXPECT_NE(d["name"], "mysql");
  }
  EXPECT_TRUE(listed) << r.body;

  const std::string path = Base(id) + "/databases/" + e2e::PathEscape(name);
  r = http_->Get(path + "/info");
  EXPECT_EQ(r.Json()["data"], json({{"name", name}, {"charset", "utf8mb4"}, {"collation", "utf8mb4_bin"}})) << r.body;
  // Only the collation is sent, so the statement must have no CHARACTER SET clause. The read that
  // follows shows that the server took the change and did not merely report it.
  r = http_->PutJSON(path, {{"collation", "utf8mb4_general_ci"}});
  EXPECT_EQ(r.Json()["data"]["sql"], "ALTER DATABASE " + quoted + " COLLATE utf8mb4_general_ci") << r.body;
  EXPECT_EQ(http_->Get(path + "/info").Json()["data"]["collation"], "utf8mb4_general_ci");

  // One request and the refusal it must get. The 65-character name is one past MySQL's limit of
  // 64, and "MYSQL" and "Sys" show that protected names are matched whatever their case.
  struct Refusal {
    std::string method, target;
    json body;
    int status, code;
    std::string message;
  } refusals[] = {
      {"POST", Base(id) + "/databases", {{"name", "   "}}, 400, 10210, "invalid database name"},
      {"POST", Base(id) + "/databases", {{"name", "a\tb"}}, 400, 10210, "invalid database name"},
      {"POST", Base(id) + "/databases", {{"name", std::string(65, 'x')}}, 400, 10210, "invalid database name"},
      {"POST", Base(id) + "/databases", {{"name", "ok"}, {"charset", "utf8-mb4"}}, 400, 10210, "invalid charset"},
      {"POST", Base(id) + "/databases", {{"name", "ok"}, {"collation", "x;y"}}, 400, 10210, "invalid collation"},
      {"POST", Base(id) + "/databases", {{"name", name}}, 400, 10211, "failed to create database"},
      {"PUT", path, json::object(), 400, 10210, "charset or collation is required"},
      {"PUT",
       Base(id) + "/databases/MYSQL",
       {{"charset", "utf8mb4"}},
       400,
       10215,
       "cannot alter protected MySQL system database"},
      {"DELETE", Base(id) + "/databases/Sys", nullptr, 400, 10215, "cannot drop protected MySQL system database"},
      {"DELETE", Base(id) + "/databases/no_such_db_" + Suffix(), nullptr, 400, 10212, "failed to delete database"},
      {"GET", Base(id) + "/databases/no_such_db_" + Suffix() + "/info", nullptr, 404, 10004, "database not found"},
      {"GET", "/api/v1/connections/0/databases", nullptr, 400, 10020, "invalid connection id"},
      {"GET", "/api/v1/connections/abc/server-info", nullptr, 400, 10020, "invalid connection id"},
  };
  for (const auto& f : refusals) {
    SCOPED_TRACE(f.method + " " + f.target);
    // A null body stands for no body at all; dumping it would send the text "null". The empty
    // object is different: it is sent as {} and reaches the check for missing fields.
    const std::string body = f.body.is_null() ? "" : f.body.dump();
    r = http_->Request(f.method, f.target, body, {{"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, f.status) << r.body;
    EXPECT_EQ(r.Json()["code"], f.code) << r.body;
    EXPECT_EQ(r.Json()["message"], f.message) << r.body;
  }
  // A body that is not JSON: the alter's own code and text.
  r = http_->Request("PUT", path, "{", {{"Content-Type", "application/json"}});
  EXPECT_EQ(r.Json()["message"], "invalid request") << r.body;
  // System schemas can be read.
  EXPECT_EQ(http_->Get(Base(id) + "/databases/mysql/info").Json()["data"]["name"], "mysql");

  r = http_->Get(Base(id) + "/charsets");
  ASSERT_EQ(r.Json()["code"], 0) << r.body;
  const json sets = r.Json()["data"]["charsets"];
  EXPECT_EQ(r.Json()["data"]["serverCharset"], "utf8mb4");
  // Fatal, because the lines below index sets[0], which is undefined on an empty const array.
  ASSERT_GT(sets.size(), 10u);
  EXPECT_EQ(sets[0]["name"], "utf8mb4");
  EXPECT_EQ(sets[0]["collations"][0], sets[0]["defaultCollation"]);
  // MariaDB's NULL-set collations sort first: the sets behind them keep theirs.
  EXPECT_GT(sets[0]["collations"].size(), 10u) << sets[0];

  r = http_->Get(Base(id) + "/server-info");
  EXPECT_EQ(r.Json()["data"]["type"], "mysql");
  EXPECT_NE(r.Json()["data"]["version"].get<std::string>().find("MariaDB"), std::string::npos) << r.body;

  r = http_->Delete(path);
  EXPECT_EQ(r.Json()["data"]["sql"], "DROP DATABASE " + quoted) << r.body;
  EXPECT_EQ(LastActivity()["action"], "delete_database");
}

TEST_F(DatabaseE2E, SQLiteAndUnconnected) {
  const int64_t id = SQLite();
  auto r = http_->Get(Base(id) + "/databases");
  EXPECT_EQ(r.Json()["data"], json::parse(R"([{"name":"main"}])")) << r.body;
  r = http_->Get(Base(id) + "/server-info");
  EXPECT_EQ(r.Json()["data"]["type"], "sqlite");
  EXPECT_EQ(r.Json()["data"]["version"].get<std::string>().substr(0, 2), "3.");
  // Each request carries {} as its body, which also fixes the order of checks: a create without a
  // name gets 10213 for SQLite and not the 10210 of an invalid name.
  struct Refusal {
    std::string method, path;
    int code;
    std::string message;
  } refusals[] = {
      {"POST", "/databases", 10213, "create database is not supported for SQLite"},
      {"DELETE", "/databases/main", 10214, "delete database is not supported for SQLite"},
      {"GET", "/databases/main/info", 10217, "database info is not supported for SQLite"},
      {"PUT", "/databases/main", 10218, "alter database is not supported for SQLite"},
      {"GET", "/charsets", 10216, "character sets are not supported for SQLite"},
      {"POST", "/databases/main/export-sql", 10220, "SQL export is not supported for SQLite"},
      {"POST", "/databases/main/import-sql", 10223, "SQL import is not supported for SQLite"},
  };
  for (const auto& f : refusals) {
    r = http_->Request(f.method, Base(id) + f.path, "{}", {{"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, 400) << f.path;
    EXPECT_EQ(r.Json()["code"], f.code) << r.body;
    EXPECT_EQ(r.Json()["message"], f.message) << r.body;
  }

  // A saved connection that is not connected: each route after its own checks.
  auto saved = http_->PostJSON("/api/v1/connections",
                               {{"name", "idle"}, {"type", "sqlite"}, {"host", srv_->DataDir() + "/idle.db"}});
  const std::string idle = Base(saved.Json()["data"]["id"].get<int64_t>());
  // The bodies are valid for their routes, so the missing connection is the only thing left to
  // refuse, with 10200.
  for (const auto& [method, path, body] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"GET", "/databases", ""},
           {"POST", "/databases", R"({"name":"x"})"},
           {"GET", "/databases/x/info", ""},
           {"PUT", "/databases/x", R"({"charset":"utf8mb4"})"},
           {"DELETE", "/databases/x", ""},
           {"GET", "/charsets", ""},
           {"GET", "/server-info", ""},
           {"POST", "/databases/x/export-sql", "{}"},
           {"POST", "/databases/x/import-sql", R"({"sql":"SELECT 1"})"}}) {
    r = http_->Request(method, idle + path, body, {{"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, 400) << path;
    EXPECT_EQ(r.Json()["code"], 10200) << path << " " << r.body;
  }
  // Only comments: refused before the connection is looked at.
  r = http_->PostJSON(idle + "/databases/x/import-sql", {{"sql", "-- nothing\n/* here */\n"}});
  EXPECT_EQ(r.Json()["code"], 10225) << r.body;
  // Empty text is a bad request, 10224, while a script that has text but no statement gets 10225.
  r = http_->PostJSON(idle + "/databases/x/import-sql", {{"sql", ""}});
  EXPECT_EQ(r.Json()["code"], 10224) << r.body;
  EXPECT_EQ(r.Json()["message"], "invalid request") << r.body;
}

TEST_F(DatabaseE2E, DumpRestoresByImportAndByTheMariaDBClient) {
  if (!NeedMySQL()) return;
  const int64_t id = MySQL();
  const std::string src = Database("dump_src");
  MakeAwkwardDatabase(src);

  auto r = http_->PostJSON(Base(id) + "/databases/" + src + "/export-sql",
                           {{"dropTable", true}, {"includeViews", true}, {"includeTriggers", true}});
  ASSERT_EQ(r.status, 200) << r.body;
  // The status is sent ahead of the streamed body, so a 200 alone does not prove a whole dump;
  // ExportRefusalsAndCutOff gets a 200 with a broken body.
  ASSERT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(r.Header("Content-Type"), "application/sql; charset=utf-8");
  EXPECT_EQ(r.Header("Content-Disposition"), "attachment; filename=\"dump_src_" + Suffix() + ".sql\"");
  const std::string dump = r.body;
  // rfind with position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(dump.rfind("-- Korvane SQL export\n-- Database: " + src + "\n-- Generated: ", 0), 0u) << dump;
  EXPECT_NE(dump.find("DELIMITER ;;\nDROP TRIGGER IF EXISTS `child_bi`;;\nCREATE TRIGGER `child_bi` BEFORE INSERT ON "
                      "`child` FOR EACH ROW BEGIN"),
            std::string::npos);
  // A qualifier left in the dump would tie the restored view or triggers to the source database.
  // The search ends in a backtick, so it passes over the view's literal, where an x follows the
  // dot and which must survive.
  const size_t kept = dump.find("`" + src + "`.`");
  EXPECT_EQ(kept, std::string::npos) << "the database's qualifier stayed: "
                                     << dump.substr(kept == std::string::npos ? 0 : kept - std::min<size_t>(kept, 200),
                                                    400);
  EXPECT_NE(dump.find("'`" + src + "`.x'"), std::string::npos) << "a literal lost its text";
  EXPECT_EQ(dump.substr(dump.size() - 26), "SET FOREIGN_KEY_CHECKS=1;\n");
  auto act = LastActivity();
  EXPECT_EQ(act["action"], "export_sql");
  EXPECT_EQ(act["success"], true) << act;

  // Into a fresh database through the upload (the flag after the file: spooled).
  const std::string dst = Database("dump_dst");
  Peer({"CREATE DATABASE `" + dst + "`"});
  r = Upload(id, dst, {{"file", dump}, {"continueOnError", "0"}});
  ASSERT_EQ(r.Json()["code"], 0) << r.body;
  EXPECT_EQ(r.Json()["data"]["failed"], 0);
  EXPECT_TRUE(r.Json()["data"]["errors"].is_null());
  EXPECT_EQ(r.Json()["data"]["executed"], r.Json()["data"]["total"]);
  // Must run before the insert below, which adds a row that the source lacks.
  ExpectSameData(src, dst);

  // The triggers came back on the new database's own tables.
  Peer({"INSERT INTO `" + dst + "`.`child` (type_id, note) VALUES (1, NULL)"});
  // The NULL note becomes 'none;', then 'none;!' in `child_bi`, then 'none;!2' in `aa_second`. In
  // the wrong order CONCAT(NULL, '2') would stay NULL and the result would be 'none;!'.
  EXPECT_EQ(Rows("SELECT note FROM `" + dst + "`.`child` ORDER BY id DESC LIMIT 1"),
            (std::vector<std::vector<std::string>>{{"none;!2"}}));
  Peer({"DROP TABLE IF EXISTS `" + src + "`.`nothing`"});

  // The same file through the mariadb client.
  const std::string cli = Database("dump_cli");
  Peer({"CREATE DATABASE `" + cli + "`"});
  const std::string file = srv_->DataDir() + "/dump.sql";
  e2e::WriteFile(file, dump);
  const std::string addr = Env("KORVANE_TEST_MYSQL");
  // --no-defaults has to be the first option; it keeps option files on the machine from changing
  // the run. Error output is joined to the normal output so that a failure can show it.
  const std::string cmd = "mariadb --no-defaults -h" + e2e::AddrHost(addr) + " -P" +
                          std::to_string(e2e::AddrPort(addr)) + " -u" + Env("KORVANE_TEST_MYSQL_USER") + " -p" +
                          Env("KORVANE_TEST_MYSQL_PASSWORD") + " " + cli + " < " + file + " 2>&1";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << out;
  ExpectSameData(src, cli);
}

TEST_F(DatabaseE2E, ImportStopsOrGoesOn) {
  if (!NeedMySQL()) return;
  const int64_t id = MySQL();
  const std::string db = Database("imp_modes");
  Peer({"CREATE DATABASE `" + db + "`"});
  // Statements 3 and 5 fail. Without the flag the import stops at 3 with 2 executed, yet the total
  // still counts all 5, and only the row 1 is in the table.
  const std::string script =
      "CREATE TABLE t (n INT);\nINSERT INTO t VALUES (1);\nINSERT INTO nope VALUES (2);\n"
      "INSERT INTO t VALUES (3);\nSELEC broken;\n";
  auto r = http_->PostJSON(Base(id) + "/databases/" + db + "/import-sql", {{"sql", script}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Json()["code"], 10228) << r.body;
  EXPECT_EQ(r.Json()["message"], "import failed");
  EXPECT_EQ(r.Json()["data"]["statement"], 3);
  EXPECT_EQ(r.Json()["data"]["executed"], 2);
  EXPECT_EQ(r.Json()["data"]["total"], 5);
  EXPECT_NE(r.Json()["data"]["detail"].get<std::string>().find("Error 1146"), std::string::npos) << r.body;
  auto act = LastActivity();
  EXPECT_EQ(act["detail"], "statement 3/5") << act;
  EXPECT_EQ(Rows("SELECT n FROM `" + db + "`.t"), (std::vector<std::vector<std::string>>{{"1"}}));

  // The flag before the file: read as it arrives. "TRUE" is not a yes.
  r = Upload(id, db, {{"continueOnError", "TRUE"}, {"file", "DROP TABLE t;\n" + script}});
  EXPECT_EQ(r.Json()["data"]["statement"], 4) << r.body;
  // The leading DROP clears the table of the run before and shifts the numbers by one: of 6
  // statements, 4 and 6 fail and the other 4 run. The reply's code is 0 even so, but the activity
  // entry records no success.
  r = Upload(id, db, {{"continueOnError", "1"}, {"file", "DROP TABLE t;\n" + script}});
  ASSERT_EQ(r.Json()["code"], 0) << r.body;
  const json d = r.Json()["data"];
  EXPECT_EQ(d["executed"], 4);
  EXPECT_EQ(d["failed"], 2);
  EXPECT_EQ(d["total"], 6);
  ASSERT_EQ(d["errors"].size(), 2u);
  EXPECT_EQ(d["errors"][0]["statement"], 4);
  EXPECT_EQ(d["errors"][1]["statement"], 6);
  EXPECT_EQ(LastActivity()["success"], false);
  EXPECT_EQ(Rows("SELECT n FROM `" + db + "`.t ORDER BY n"), (std::vector<std::vector<std::string>>{{"1"}, {"3"}}));

  // Session settings of a script stay in its own session.
  r = http_->PostJSON(Base(id) + "/databases/" + db + "/import-sql", {{"sql", "SET FOREIGN_KEY_CHECKS=0; SET @x = 1"}});
  EXPECT_EQ(r.Json()["code"], 0) << r.body;
  // On the console's session the check is still 1 and @x is NULL, so neither setting leaked out of
  // the import.
  r = http_->PostJSON(Base(id) + "/query", {{"sql", "SELECT @@FOREIGN_KEY_CHECKS, @x"}});
  EXPECT_EQ(r.Json()["data"]["results"][0]["result"]["rows"], json::parse(R"([[1,null]])")) << r.body;

  // Upload errors.
  r = Upload(id, db, {{"continueOnError", "1"}});
  EXPECT_EQ(r.Json()["code"], 10224) << r.body;
  EXPECT_EQ(r.Json()["message"], "SQL file is required");
  r = http_->PostJSON(Base(id) + "/databases/no_such_db_" + Suffix() + "/import-sql", {{"sql", "SELECT 1"}});
  EXPECT_EQ(r.Json()["code"], 10227) << r.body;
  // A posted script is held whole: past the SQL-text limit it is refused as a bad body.
  r = http_->PostJSON(Base(id) + "/databases/" + db + "/import-sql",
                      {{"sql", "SELECT '" + std::string(33 << 20, 'x') + "'"}});
  EXPECT_EQ(r.Json()["code"], 10224) << r.body.substr(0, 200);
  EXPECT_EQ(r.Json()["message"], "invalid request");
}

TEST_F(DatabaseE2E, ExportRefusalsAndCutOff) {
  if (!NeedMySQL()) return;
  const int64_t id = MySQL();
  const std::string db = Database("dump_cut");
  // 400000 rows of 200 characters are about 80 MB, enough to keep the dump's SELECT running while
  // the loop below looks for it.
  Peer({"CREATE DATABASE `" + db + "`", "CREATE TABLE `" + db + "`.big (id INT PRIMARY KEY, pad VARCHAR(200))",
        "INSERT INTO `" + db + "`.big SELECT seq, REPEAT('p', 200) FROM `" + db + "`.seq_1_to_400000",
        "CREATE VIEW `" + db + "`.vw AS SELECT id FROM `" + db + "`.big"});
  const std::string path = Base(id) + "/databases/" + db + "/export-sql";
  auto r = http_->PostJSON(path, {{"tables", {"vw"}}});
  EXPECT_EQ(r.Json()["code"], 10222) << r.body;
  EXPECT_EQ(r.Json()["message"], "table not found: vw");
  r = http_->PostJSON(path, {{"tables", {"a\nb"}}});
  EXPECT_EQ(r.Json()["message"], "invalid table name: a\nb") << r.body;
  r = http_->Request("POST", path, "", {{"Content-Type", "application/json"}});
  EXPECT_EQ(r.Json()["code"], 10221) << r.body;

  // Structure only of one table: no INSERT, no views.
  r = http_->PostJSON(path, {{"structure", true}, {"tables", {"big"}}});
  EXPECT_TRUE(r.error.empty());
  EXPECT_NE(r.body.find("CREATE TABLE `big`"), std::string::npos);
  EXPECT_EQ(r.body.find("INSERT"), std::string::npos);

  // The dump's read is killed part-way: the download ends without its final chunk.
  auto dump = std::async(std::launch::async, [&] {
    e2e::HttpClient other(srv_->Port());
    other.timeout = 120s;
    e2e::LoginAsAdmin(other);
    return other.PostJSON(path, json::object());
  });
  bool killed = false;
  for (int i = 0; i < 400 && !killed; ++i) {
    // The pattern matches the dump's column list; this query starts with SELECT ID and so never
    // finds itself. KILL QUERY ends the statement but keeps the connection.
    for (const auto& row :
         Rows("SELECT ID FROM information_schema.PROCESSLIST WHERE INFO LIKE 'SELECT `id`,`pad` FROM %'")) {
      Peer({"KILL QUERY " + row[0]});
      killed = true;
    }
    std::this_thread::sleep_for(5ms);
  }
  // If this returns early, the destructor of the future still waits for the download, so the
  // locals captured by reference outlive the thread.
  ASSERT_TRUE(killed) << "the dump's SELECT never showed";
  r = dump.get();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.error, "incomplete chunked body");
  // The failure shows in three places: an error line in the dump, the missing final chunk and the
  // activity entry. The closing line that turns the key checks back on is written all the same.
  EXPECT_NE(r.body.find("-- ERROR reading data for big: "), std::string::npos);
  EXPECT_EQ(r.body.substr(r.body.size() - 26), "SET FOREIGN_KEY_CHECKS=1;\n");
  auto act = LastActivity();
  EXPECT_EQ(act["detail"], "export 1 table(s) with errors") << act;
  EXPECT_EQ(act["success"], false);
}

}  // namespace
}  // namespace korvane
