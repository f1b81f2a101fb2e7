// Table transfers through the real server: copies between two databases of
// the MariaDB peer (every kind of key, key-less, empty, extreme values),
// pause/resume, cancel, a restart of the program mid-copy, and a target
// server of the test's own killed and started again mid-copy. Every copy is
// checked by row count and CHECKSUM TABLE on both sides.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "sqldb/mysql.hpp"
#include "support/fixture.hpp"
#include "support/harness.hpp"

namespace korvane {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using e2e::Env;

// The process id keeps the database names of two test processes on the same peer apart, so one
// run's DROP DATABASE does not hit the other's tables.
std::string Suffix() { return std::to_string(::getpid()); }

// Yields a null pool when the server cannot be opened, so callers assert on the result before they
// dereference it.
sqldb::PoolPtr RootPool(const std::string& host, int port, const std::string& user, const std::string& pw) {
  sqldb::MySQLOptions o;
  o.host = host;
  o.port = static_cast<unsigned>(port);
  o.user = user;
  o.password = pw;
  o.connect_timeout = 5s;
  // The SEQUENCE engine's seq_1_to_N tables need a current database.
  o.database = "mysql";
  auto p = sqldb::OpenMySQL(o);
  return p ? *p : nullptr;
}

// Built anew for each statement, so the 60 seconds count from that call and not from the start of
// the test.
ContextPtr Ctx(std::chrono::seconds s = 60s) { return Context::WithTimeout(Context::Background(), s); }

// A failed ASSERT in a helper returns from the helper alone. The test is marked failed, but its
// next statement still runs, so later errors may just follow from the first one printed.
void Exec(sqldb::Pool& p, const std::string& sql) {
  auto r = p.Exec(Ctx(), sql);
  ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().message();
}

// Gives one column of the first row as text. A failed query or a missing column becomes "<error>",
// and SQL NULL becomes "NULL", so neither can pass for a number in a comparison.
std::string One(sqldb::Pool& p, const std::string& sql, int col = 0) {
  auto r = sqldb::QueryRow(p, Ctx(), sql);
  if (!r || static_cast<int>(r->size()) <= col) return "<error>";
  return (*r)[col].value_or("NULL");
}

/// Row count and CHECKSUM TABLE of one table.
std::string Fingerprint(sqldb::Pool& p, const std::string& qualified) {
  // CHECKSUM TABLE answers with the table's name first and the sum second, hence column 1. The
  // result reads like "5000/123456", and a table that cannot be read leaves "<error>" in it.
  return One(p, "SELECT COUNT(*) FROM " + qualified) + "/" + One(p, "CHECKSUM TABLE " + qualified, 1);
}

/// A MariaDB server of the test's own that the test may kill and restart on
/// the same port and data directory.
class PrivateMariaDB {
 public:
  // The first call creates the data directory, picks the port and sets the passwords. A later
  // call, after Kill(), skips all that and starts a new process over the same files, so what was
  // written before the kill is there again.
  bool Start() {
    // An empty dir_ marks the first start. It is filled before the install runs, so the destructor
    // removes the directory even when the install fails.
    if (dir_.empty()) {
      dir_ = e2e::MakeTempDir("korvane-transfer-mdb");
      // The port is chosen once and kept, because the connection saved in the program under test
      // must still reach the server after a restart.
      port_ = e2e::FreePort();
      std::filesystem::create_directories(dir_ + "/tmp");
      // The "normal" method creates root with an empty password in place of socket authentication,
      // which lets the setup below log in first and choose the password itself.
      const std::string install = "mariadb-install-db --no-defaults --datadir=" + dir_ + "/data --tmpdir=" + dir_ +
                                  "/tmp --user=root --auth-root-authentication-method=normal >" + dir_ +
                                  "/install.log 2>&1";
      if (std::system(install.c_str()) != 0) return false;
    }
    // The child becomes the server through exec, so pid_ is the server's own process and signals
    // sent to it reach the server without a shell in between.
    pid_ = ::fork();
    if (pid_ == 0) {
      // The server writes its own log file; keep the test's output clean.
      const int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      // These strings must outlive the exec call, which takes bare pointers into them. Socket, pid
      // file and log lie in dir_, so this server shares no files with another one on the machine.
      // Its zone is set to +05:00 for the TIMESTAMP check in the last test.
      const std::string datadir = "--datadir=" + dir_ + "/data", tmp = "--tmpdir=" + dir_ + "/tmp",
                        port = "--port=" + std::to_string(port_), sock = "--socket=" + dir_ + "/sock",
                        pidf = "--pid-file=" + dir_ + "/pid", log = "--log-error=" + dir_ + "/error.log";
      ::execlp("mariadbd", "mariadbd", "--no-defaults", datadir.c_str(), tmp.c_str(), "--user=root", port.c_str(),
               "--bind-address=127.0.0.1", sock.c_str(), pidf.c_str(), "--skip-log-bin", "--skip-name-resolve",
               "--character-set-server=utf8mb4", "--collation-server=utf8mb4_general_ci", log.c_str(),
               "--default-time-zone=+05:00", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The server accepts connections some time after the fork. Up to 300 pings with 100 ms between
    // them give it at least 30 seconds, and the first success ends the wait. Once the password is
    // set, the ping has to send it too.
    for (int i = 0; i < 300; ++i) {
      const std::string ping = "mariadb-admin --no-defaults --socket=" + dir_ + "/sock -uroot " +
                               (pw_set_ ? "-pkpw " : "") + "ping >/dev/null 2>&1";
      if (std::system(ping.c_str()) == 0) break;
      std::this_thread::sleep_for(100ms);
    }
    if (!pw_set_) {
      const std::string sql =
          "mariadb --no-defaults --socket=" + dir_ +
          "/sock -uroot -e \"CREATE OR REPLACE USER 'root'@'127.0.0.1' IDENTIFIED BY 'kpw'; GRANT ALL "
          "PRIVILEGES ON *.* TO 'root'@'127.0.0.1' WITH GRANT OPTION; ALTER USER "
          "'root'@'localhost' IDENTIFIED BY 'kpw'; FLUSH PRIVILEGES;\"";
      if (std::system((sql + " >" + dir_ + "/setup.log 2>&1").c_str()) != 0) {
        // Both logs are printed now because the destructor deletes them together with the
        // directory.
        std::fprintf(stderr, "%s\n%s\n", e2e::ReadFile(dir_ + "/setup.log").c_str(),
                     e2e::ReadFile(dir_ + "/error.log").c_str());
        return false;
      }
      pw_set_ = true;
    }
    return true;
  }
  // SIGKILL gives the server no chance to flush or say goodbye to its clients, which is the crash
  // the retry test wants. Waiting for the process makes sure it is gone before Start() reuses its
  // port and files.
  void Kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      // Resetting the pid makes a second Kill() do nothing and keeps the destructor from
      // signalling a process already reaped.
      pid_ = -1;
    }
  }
  // The wait comes before the removal, as a server still shutting down would go on writing into
  // the directory.
  ~PrivateMariaDB() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) e2e::RemoveTree(dir_);
  }
  int port() const { return port_; }

 private:
  // Empty until the first Start().
  std::string dir_;
  int port_ = 0;
  // The running server's process, or -1 while there is none.
  pid_t pid_ = -1;
  // True once root has its password, which also tells the ping which login to use.
  bool pw_set_ = false;
};

// Gives each test a source and a target database on the peer, a program with its own data
// directory, and a client logged in as admin. The peer pool bypasses the program: it prepares the
// tables and checks the results independently of what the API reports.
class TransferE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    NEED_PEER("KORVANE_TEST_MYSQL");
    const std::string a = Env("KORVANE_TEST_MYSQL");
    host_ = e2e::AddrHost(a);
    port_ = e2e::AddrPort(a);
    user_ = Env("KORVANE_TEST_MYSQL_USER");
    pw_ = Env("KORVANE_TEST_MYSQL_PASSWORD");
    peer_ = RootPool(host_, port_, user_, pw_);
    ASSERT_TRUE(peer_);
    src_ = "ktr_src_" + Suffix();
    dst_ = "ktr_dst_" + Suffix();
    Exec(*peer_, "CREATE DATABASE IF NOT EXISTS " + src_);
    Exec(*peer_, "CREATE DATABASE IF NOT EXISTS " + dst_);
    // A fatal failure in here or in Exec returns from that helper, but gtest sees it after SetUp
    // and does not run the test body.
    StartServer();
  }
  // gtest calls this even when SetUp stopped early, so the pool and the directory are checked
  // before use. Errors of the drops are ignored, as a database may not have been created yet.
  void TearDown() override {
    if (peer_) {
      (void)peer_->Exec(Ctx(), "DROP DATABASE IF EXISTS " + src_);
      (void)peer_->Exec(Ctx(), "DROP DATABASE IF EXISTS " + dst_);
      peer_->Close();
    }
    // The program goes before its data directory, which it uses while it runs.
    srv_.reset();
    if (!data_dir_.empty()) e2e::RemoveTree(data_dir_);
  }

  // Also serves as a restart: a second call finds data_dir_ set and starts over the same stored
  // connections and tasks. The old program must be stopped first, because the new one starts
  // before the assignment to srv_ releases the old object, and both would share the directory.
  void StartServer() {
    if (data_dir_.empty()) data_dir_ = e2e::MakeTempDir("korvane-transfer-data");
    e2e::StartOptions o;
    o.data_dir = data_dir_;
    srv_ = e2e::Korvane::Start(o);
    ASSERT_TRUE(srv_->ok()) << srv_->error();
    // A new client is made for each start, since it is tied to the port of one program, and the
    // login is repeated for it.
    http_ = std::make_unique<e2e::HttpClient>(srv_->Port());
    // The tests compare messages with English text, so the language is fixed here.
    http_->SetDefaultHeader("X-Korvane-Lang", "en-US");
    http_->timeout = 60000ms;
    ASSERT_EQ(e2e::LoginAsAdmin(*http_).status, 200);
  }

  // Returns a value, so it cannot use ASSERT. A refused save is reported by the EXPECT, and a
  // reply without a numeric id then throws at the conversion, which ends the test.
  int64_t SaveConn(const std::string& name, const std::string& host, int port, const std::string& user,
                   const std::string& pw) {
    auto r = http_->PostJSON(
        "/api/v1/connections",
        {{"name", name}, {"type", "mysql"}, {"host", host}, {"port", port}, {"username", user}, {"password", pw}});
    EXPECT_EQ(r.Json()["code"], 0) << r.body;
    return r.Json()["data"]["id"];
  }
  int64_t PeerConn(const std::string& name) { return SaveConn(name, host_, port_, user_, pw_); }

  // Returns the whole reply without judging it, so the same helper serves copies that must start
  // and requests that must be refused.
  json Create(int64_t from, int64_t to, const std::vector<std::string>& tables, json extra = json::object()) {
    json body = {{"sourceConnId", from}, {"sourceDb", src_}, {"sourceTables", tables},
                 {"targetConnId", to},   {"targetDb", dst_}, {"targetNamePattern", "${table}"}};
    // Merged last, so a key in extra replaces the default: a targetNamePattern of "big_copy" takes
    // the place of "${table}", which keeps the source's name.
    for (auto& [k, v] : extra.items()) body[k] = v;
    return http_->PostJSON("/api/v1/transfers/tasks", body).Json();
  }

  // The reply holds the task's own fields under "task" and its ranges under "chunks", so most
  // callers index once more.
  json Task(int64_t id) { return http_->Get("/api/v1/transfers/tasks/" + std::to_string(id)).Json()["data"]; }

  /// Polls until the task's status is one of `want` (or another final one).
  json WaitStatus(int64_t id, std::initializer_list<std::string_view> want, std::chrono::seconds limit = 120s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    json t;
    while (std::chrono::steady_clock::now() < until) {
      t = Task(id)["task"];
      const std::string st = t.value("status", "");
      for (auto w : want) {
        if (st == w) return t;
      }
      // A final status nobody asked for ends the wait at once, so a failed copy shows up in the
      // caller's check without using up the time limit.
      if (st == "FAILED" || st == "CANCELLED" || st == "COMPLETED") return t;
      std::this_thread::sleep_for(100ms);
    }
    // On a timeout the last state seen is returned and no failure is raised here. The caller's
    // check on the status fails and can print it.
    return t;
  }
  /// Waits until at least `rows` are copied (or the task stopped).
  json WaitRows(int64_t id, int64_t rows) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    json t;
    while (std::chrono::steady_clock::now() < until) {
      t = Task(id)["task"];
      // The sleep is shorter than in WaitStatus because the callers want to catch a copy part-way.
      // After 60 seconds the last state is returned, whether or not the count was reached.
      if (t.value("copiedRows", 0) >= rows || t.value("status", "") == "COMPLETED" ||
          t.value("status", "") == "FAILED") {
        return t;
      }
      std::this_thread::sleep_for(20ms);
    }
    return t;
  }

  // The source is read from the peer in any case. The target is too, unless dst_pool names another
  // server, where the database has the same name dst_.
  void ExpectSame(const std::string& table, sqldb::Pool* dst_pool = nullptr) {
    const std::string a = Fingerprint(*peer_, src_ + ".`" + table + "`");
    const std::string b = Fingerprint(dst_pool ? *dst_pool : *peer_, dst_ + ".`" + table + "`");
    EXPECT_EQ(a, b) << table;
    // Two unreadable tables would compare equal, so the error mark is ruled out as well. Looking
    // at one side is enough: if the other alone had it, the comparison above would already fail.
    EXPECT_EQ(a.find("<error>"), std::string::npos) << table;
  }

  // A table of `rows` rows of every common type family.
  void MakeWide(const std::string& t, int64_t rows) {
    Exec(*peer_, "CREATE TABLE " + src_ + "." + t +
                     " (id INT PRIMARY KEY, v VARCHAR(64), d DECIMAL(12,2), dt DATETIME, txt TEXT)");
    // Each value follows from seq, so a row copied into the wrong place or changed on the way
    // alters the checksum. Row 7 gets 'name-7', 1.00 and 2024-01-01 00:00:07; row 1 gets 0.14, as
    // 1/7 is rounded to two places.
    Exec(*peer_, "INSERT INTO " + src_ + "." + t +
                     " SELECT seq, CONCAT('name-', seq), seq / 7, '2024-01-01' + INTERVAL seq SECOND, "
                     "REPEAT('x', 100) FROM seq_1_to_" +
                     std::to_string(rows));
  }

  std::string host_, user_, pw_;
  int port_ = 0;
  // Direct access to the peer, not through the program. Null until SetUp has opened it.
  sqldb::PoolPtr peer_;
  std::string src_, dst_;
  // Kept across StartServer() calls, which is what makes a restart find its tasks.
  std::string data_dir_;
  std::unique_ptr<e2e::Korvane> srv_;
  std::unique_ptr<e2e::HttpClient> http_;
};

// One table per kind of key, each copied as its own task. Besides equal contents, the test pins
// the way each table is read, because a wrongly chosen cursor column could skip or repeat rows.
TEST_F(TransferE2E, EveryKindOfKeyCopiesExactly) {
  const std::string s = src_ + ".";
  Exec(*peer_, "CREATE TABLE " + s + "k_int (id INT PRIMARY KEY, a VARCHAR(10))");
  Exec(*peer_, "INSERT INTO " + s + "k_int SELECT seq, seq FROM seq_1_to_5000");
  Exec(*peer_, "CREATE TABLE " + s + "k_u64 (id BIGINT UNSIGNED PRIMARY KEY, a INT)");
  // The ids run from 18446744073709551615 down to 18446744073709548616, all beyond the signed
  // 64-bit range, so a cursor or range bound held as a signed number would go wrong here.
  Exec(*peer_, "INSERT INTO " + s + "k_u64 SELECT 18446744073709551615 - seq, seq FROM seq_0_to_2999");
  Exec(*peer_, "CREATE TABLE " + s + "k_comp (a INT, b VARCHAR(20), c INT, PRIMARY KEY (a, b))");
  // The first key column has just the values 0 to 6, with about 429 rows each. A page of 500 rows
  // ends inside such a group, so resuming by a alone would lose or repeat rows, and b must be
  // compared too.
  Exec(*peer_, "INSERT INTO " + s + "k_comp SELECT seq % 7, CONCAT('b', seq), seq FROM seq_1_to_3000");
  Exec(*peer_, "CREATE TABLE " + s + "k_str (code VARCHAR(20) PRIMARY KEY, n INT)");
  // Text order differs from insertion order here: 'c10' sorts before 'c2'.
  Exec(*peer_, "INSERT INTO " + s + "k_str SELECT CONCAT('c', seq), seq FROM seq_1_to_2500");
  Exec(*peer_, "CREATE TABLE " + s + "k_uniq (id INT NULL, u INT NOT NULL, UNIQUE KEY (u))");
  // Without a primary key, the unique key over a NOT NULL column can serve as cursor. The NULLs
  // sit in id, which is no part of it.
  Exec(*peer_, "INSERT INTO " + s + "k_uniq SELECT IF(seq % 3 = 0, NULL, seq), seq FROM seq_1_to_2000");
  // The primary key covers just the first 10 characters of t, so it does not identify a row by its
  // full value. The copy is expected to page by the unique n.
  Exec(*peer_, "CREATE TABLE " + s + "k_prefix (t VARCHAR(100), n INT NOT NULL, PRIMARY KEY (t(10)), UNIQUE (n))");
  Exec(*peer_, "INSERT INTO " + s + "k_prefix SELECT CONCAT('p', seq), seq FROM seq_1_to_1000");
  Exec(*peer_, "CREATE TABLE " + s + "k_nullable (u INT NULL, v INT, UNIQUE KEY (u))");
  // A unique key lets NULL appear many times, here in 300 of 1500 rows, and "u > last" is not true
  // for NULL. Paging by u would drop those rows, so the table must be streamed.
  Exec(*peer_, "INSERT INTO " + s + "k_nullable SELECT IF(seq % 5 = 0, NULL, seq), seq FROM seq_1_to_1500");
  Exec(*peer_, "CREATE TABLE " + s + "k_enum (e ENUM('z','a','m') PRIMARY KEY, n INT)");
  // An ENUM sorts by position, here z, a, m, while its text sorts a, m, z. A cursor comparing text
  // would disagree with the sort order.
  Exec(*peer_, "INSERT INTO " + s + "k_enum VALUES ('m', 1), ('z', 2), ('a', 3)");
  Exec(*peer_, "CREATE TABLE " + s + "k_bit (b BIT(8) PRIMARY KEY, n INT)");
  Exec(*peer_, "INSERT INTO " + s + "k_bit SELECT seq, seq FROM seq_0_to_255");
  Exec(*peer_, "CREATE TABLE " + s + "k_none (a INT, b TEXT)");
  // There are 50 distinct rows with 240 copies each, so a lost or doubled row cannot be told by
  // its content. The count and the checksum catch it.
  Exec(*peer_, "INSERT INTO " + s + "k_none SELECT seq % 10, REPEAT('n', seq % 50) FROM seq_1_to_12000");
  Exec(*peer_, "CREATE TABLE " + s + "k_empty (id INT PRIMARY KEY)");
  // An empty table has no smallest or largest key to split by, and its task must still complete,
  // with progress 100 and zero rows.
  Exec(*peer_, "CREATE TABLE " + s + "k_empty_nokey (a INT)");
  // Extremes of every type family, NULLs, bytes, zero dates, a DEFAULT
  // CURRENT_TIMESTAMP column and generated columns; a column with a backtick.
  Exec(*peer_, "CREATE TABLE " + s +
                   "k_types (id INT PRIMARY KEY, ti TINYINT, bi BIGINT, ub BIGINT UNSIGNED, f FLOAT, db DOUBLE, "
                   "de DECIMAL(30,10), ch CHAR(3), vb VARBINARY(8), bl BLOB, tx LONGTEXT, j JSON, dt DATETIME(6), "
                   "ts TIMESTAMP NULL, dd DATE, tm TIME, y YEAR, e ENUM('a','b'), st SET('x','y'), bt BIT(3), "
                   "`we``ird` INT, created TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, "
                   "g INT AS (id * 2) VIRTUAL, gs INT AS (id + 1) STORED)");
  // The binary values hold a zero byte, a quote (0x27), a backslash (0x5C) and 0xFF, which is not
  // valid UTF-8, so faulty quoting or a character set conversion would change them. The fixed
  // created values lie away from the time of the run, which makes a recomputed default visible.
  Exec(*peer_, "INSERT INTO " + s +
                   "k_types (id, ti, bi, ub, f, db, de, ch, vb, bl, tx, j, dt, ts, dd, tm, y, e, st, bt, `we``ird`, "
                   "created) VALUES "
                   "(1, -128, -9223372036854775808, 18446744073709551615, -3.4e38, 1e300, "
                   "-99999999999999999999.9999999999, 'abc', 0x00FF27, 0x5C00, 'it''s \\\\ \"q\" \\n', "
                   "'{\"a\": [1, 2]}', '2038-01-19 03:14:07.999999', '2038-01-19 03:14:07', '0000-00-00', "
                   "'-838:59:59', 2155, 'b', 'x,y', b'101', 7, '2001-02-03 04:05:06'),"
                   "(2, NULL, NULL, NULL, NULL, 5e-324, NULL, NULL, '', '', '', NULL, NULL, NULL, NULL, NULL, NULL, "
                   "NULL, '', NULL, NULL, '1999-12-31 23:59:59'),"
                   "(3, 127, 9223372036854775807, 0, 1.5, 0, 0.0000000001, '\xe4\xb8\xad', X'', 0x00, "
                   "'\xf0\x9f\x98\x80', '[]', '1000-01-01 00:00:00', '1970-01-01 00:00:01', '9999-12-31', "
                   "'838:59:59', 1901, 'a', 'y', b'0', -1, '2030-01-01 00:00:00')");
  // A row larger than one statement's budget (the target's packet is 16 MiB
  // here, so the budget is 1 MiB).
  Exec(*peer_, "INSERT INTO " + s + "k_types (id, tx) VALUES (4, REPEAT('w', 3000000))");

  const int64_t a = PeerConn("src");
  const int64_t b = PeerConn("dst");
  // The tasks share these settings. chunkSize is not what fixes the number of ranges: the 5000
  // rows of k_int are expected in 4 chunks, not in 10 of 500.
  auto r = Create(a, b,
                  {"k_int", "k_u64", "k_comp", "k_str", "k_uniq", "k_prefix", "k_nullable", "k_enum", "k_bit", "k_none",
                   "k_empty", "k_empty_nokey", "k_types"},
                  {{"concurrency", 4}, {"chunkSize", 500}});
  ASSERT_EQ(r["code"], 0) << r.dump();
  // Keyed by source table, so the check does not depend on the order of the tasks in the reply.
  std::map<std::string, std::string> want_mode = {{"k_int", "pk"},
                                                  {"k_u64", "pk"},
                                                  {"k_comp", "pk"},
                                                  {"k_str", "pk"},
                                                  {"k_uniq", "unique"},
                                                  {"k_prefix", "unique"},
                                                  {"k_nullable", "stream_no_key"},
                                                  {"k_enum", "stream_no_key"},
                                                  {"k_bit", "stream_no_key"},
                                                  {"k_none", "stream_no_key"},
                                                  {"k_empty", "pk"},
                                                  {"k_empty_nokey", "stream_no_key"},
                                                  {"k_types", "pk"}};
  for (const auto& t : r["data"]["tasks"]) {
    const int64_t id = t["id"];
    const std::string name = t["sourceTable"];
    auto done = WaitStatus(id, {"COMPLETED"});
    EXPECT_EQ(done["status"], "COMPLETED") << name << ": " << done.dump();
    EXPECT_EQ(done["cursorMode"], want_mode[name]) << name;
    EXPECT_EQ(done["progressPct"], 100);
    ExpectSame(name);
    const std::string count = One(*peer_, "SELECT COUNT(*) FROM " + src_ + ".`" + name + "`");
    // The program's own counter must agree with the source, which a page counted twice or not at
    // all would show.
    EXPECT_EQ(std::to_string(done["copiedRows"].get<int64_t>()), count) << name;
  }
  // The u64 table was split into ranges near the top of its key space.
  auto u = http_->Get("/api/v1/transfers/tasks?limit=50").Json()["data"]["tasks"];
  for (const auto& t : u) {
    if (t["sourceTable"] == "k_u64" || t["sourceTable"] == "k_int") {
      EXPECT_EQ(t["totalChunks"], 4) << t["sourceTable"];
    }
  }
  // The default-expression column was copied (not recomputed); generated ones recomputed.
  EXPECT_EQ(One(*peer_, "SELECT created FROM " + dst_ + ".k_types WHERE id = 1"), "2001-02-03 04:05:06");
  // gs is id + 1, so row 3 must hold 4.
  EXPECT_EQ(One(*peer_, "SELECT gs FROM " + dst_ + ".k_types WHERE id = 3"), "4");
}

TEST_F(TransferE2E, ApiRulesAndSameTable) {
  Exec(*peer_, "CREATE TABLE " + src_ + ".t1 (id INT PRIMARY KEY)");
  // The foreign key is there for the precheck below, which must report it for t2.
  Exec(*peer_,
       "CREATE TABLE " + src_ + ".t2 (id INT PRIMARY KEY, p INT, FOREIGN KEY (p) REFERENCES " + src_ + ".t1 (id))");
  const int64_t a = PeerConn("src");
  const int64_t b = PeerConn("dst-same-server");
  // Pickers.
  auto dbs = http_->Get("/api/v1/transfers/connections/" + std::to_string(a) + "/databases").Json();
  ASSERT_EQ(dbs["code"], 0) << dbs.dump();
  for (const auto& n : dbs["data"]["databases"]) {
    EXPECT_NE(n, "mysql");
    EXPECT_NE(n, "information_schema");
  }
  auto tabs =
      http_->Get("/api/v1/transfers/connections/" + std::to_string(a) + "/databases/" + src_ + "/tables").Json();
  ASSERT_EQ(tabs["data"]["tables"].size(), 2u) << tabs.dump();
  // %60 is an encoded backtick. A name holding the quote character of identifiers is refused
  // before it can end up in a statement.
  EXPECT_EQ(http_->Get("/api/v1/transfers/connections/" + std::to_string(a) + "/databases/a%60b/tables").Json()["code"],
            10806);
  // Zero is refused as an id, while a well-formed id that does not exist gets a different code.
  EXPECT_EQ(http_->Get("/api/v1/transfers/tasks/0").Json()["code"], 10800);
  EXPECT_EQ(http_->Get("/api/v1/transfers/tasks/999999").Json()["code"], 10004);

  // Precheck: duplicates folded, warnings, no writes.
  json pre = {{"sourceConnId", a}, {"sourceDb", src_}, {"sourceTables", {"t1", " T1 ", "t2"}},
              {"targetConnId", a}, {"targetDb", src_}, {"targetNamePattern", "${table}"}};
  auto p = http_->PostJSON("/api/v1/transfers/precheck", pre).Json();
  ASSERT_EQ(p["code"], 0) << p.dump();
  ASSERT_EQ(p["data"]["items"].size(), 2u);
  EXPECT_EQ(p["data"]["items"][0]["warnings"][0],
            "Target table cannot be identical to source table in the same database.");
  EXPECT_TRUE(p["data"]["items"][1]["hasForeignKeys"]);
  // An empty list and a missing key are both refused.
  pre["sourceTables"] = json::array();
  EXPECT_EQ(http_->PostJSON("/api/v1/transfers/precheck", pre).Json()["message"],
            "at least one source table is required");
  pre.erase("sourceTables");
  EXPECT_EQ(http_->PostJSON("/api/v1/transfers/precheck", pre).Json()["code"], 10810);

  // Create refusals.
  EXPECT_EQ(Create(a, b, {"t1"}, {{"conflictStrategy", "FAIL"}})["code"], 10815);
  // The pattern has no "${table}", so both sources would land in one table named "same".
  EXPECT_EQ(Create(a, b, {"t1", "t2"}, {{"targetNamePattern", "same"}})["code"], 10812);
  // The target differs from the source just in case, and the request is still refused.
  json same = {{"sourceConnId", a}, {"sourceDb", src_}, {"sourceTables", {"t1"}},
               {"targetConnId", a}, {"targetDb", src_}, {"targetNamePattern", "T1"}};
  EXPECT_EQ(http_->PostJSON("/api/v1/transfers/tasks", same).Json()["code"], 10818);

  // Through a second saved connection to the same server the ids differ:
  // the engine recognises the server and refuses to copy onto itself.
  same["targetConnId"] = b;
  auto made = http_->PostJSON("/api/v1/transfers/tasks", same).Json();
  ASSERT_EQ(made["code"], 0) << made.dump();
  const int64_t id = made["data"]["tasks"][0]["id"];
  // Creation succeeds because the saved connections have different ids. The refusal comes from the
  // running task, so it has to be read from the task's state.
  auto t = WaitStatus(id, {"FAILED"});
  EXPECT_EQ(t["status"], "FAILED");
  EXPECT_EQ(t["errorMessage"], "source table and target table cannot be identical (" + src_ + ".t1)");
  // Refusals of the task routes.
  EXPECT_EQ(http_->PostJSON("/api/v1/transfers/tasks/" + std::to_string(id) + "/pause", json::object()).Json()["code"],
            10820);
  // With this network header the task is reported like an unknown id. It still exists, as the
  // delete that follows, without the header, succeeds.
  EXPECT_EQ(
      http_->Get("/api/v1/transfers/tasks/" + std::to_string(id), {{"X-Korvane-Network", "offline"}}).Json()["code"],
      10004);
  EXPECT_EQ(http_->Delete("/api/v1/transfers/tasks/" + std::to_string(id)).Json()["code"], 0);
}

// The target starts with a column the source lacks and a row of its own. What is left of the two
// after each run tells which strategy was applied.
TEST_F(TransferE2E, ConflictStrategies) {
  Exec(*peer_, "CREATE TABLE " + src_ + ".c (id INT PRIMARY KEY, v VARCHAR(10))");
  Exec(*peer_, "INSERT INTO " + src_ + ".c SELECT seq, seq FROM seq_1_to_100");
  Exec(*peer_, "CREATE TABLE " + dst_ + ".c (id INT PRIMARY KEY, v VARCHAR(10), extra INT)");
  Exec(*peer_, "INSERT INTO " + dst_ + ".c VALUES (1000, 'old', 1)");
  const int64_t a = PeerConn("src");
  const int64_t b = PeerConn("dst");
  // No strategy is given, so an existing target must stop the task.
  auto r = Create(a, b, {"c"});
  ASSERT_EQ(r["code"], 0) << r.dump();
  auto t = WaitStatus(r["data"]["tasks"][0]["id"], {"FAILED"});
  EXPECT_EQ(t["status"], "FAILED");
  EXPECT_EQ(t["errorMessage"],
            "target table " + dst_ + ".c already exists (choose Drop & Recreate or Truncate & Load to overwrite)");
  EXPECT_EQ(t["phase"], "Transfer failed");
  // Truncate & Load keeps the target's own definition, empties it and loads.
  r = Create(a, b, {"c"}, {{"conflictStrategy", "truncate_load"}});
  t = WaitStatus(r["data"]["tasks"][0]["id"], {"COMPLETED"});
  EXPECT_EQ(t["status"], "COMPLETED") << t.dump();
  // One() returns the first column, so this checks the count: 101 would mean the old row survived.
  // The sum is checked by the next query.
  EXPECT_EQ(One(*peer_, "SELECT COUNT(*), SUM(extra IS NULL) FROM " + dst_ + ".c"), "100");
  // This works just because the extra column is still there. All 100 loaded rows have NULL in it,
  // while the old row had 1.
  EXPECT_EQ(One(*peer_, "SELECT SUM(extra IS NULL) FROM " + dst_ + ".c"), "100");
  // Drop & Recreate takes the source's definition.
  r = Create(a, b, {"c"}, {{"conflictStrategy", "drop_recreate"}});
  t = WaitStatus(r["data"]["tasks"][0]["id"], {"COMPLETED"});
  EXPECT_EQ(t["status"], "COMPLETED") << t.dump();
  // The full comparison fits here, as the recreated target no longer has a column of its own.
  ExpectSame("c");
  // The activity log has the finished runs.
  auto act = http_->Get("/api/v1/activity").Json();
  EXPECT_NE(act.dump().find("transfer_table"), std::string::npos);
}

TEST_F(TransferE2E, SnapshotModeAndReplaceWrites) {
  MakeWide("snap", 20000);
  const int64_t a = PeerConn("src");
  const int64_t b = PeerConn("dst");
  // Four workers are asked for, but a consistent snapshot belongs to one transaction on one
  // connection. The task is therefore expected to come back with concurrency 1 and to copy the
  // table as a single chunk.
  auto r = Create(a, b, {"snap"},
                  {{"consistencyMode", "snapshot"}, {"concurrency", 4}, {"writeMode", "replace"}, {"chunkSize", 1000}});
  ASSERT_EQ(r["code"], 0) << r.dump();
  EXPECT_EQ(r["data"]["tasks"][0]["concurrency"], 1);
  auto t = WaitStatus(r["data"]["tasks"][0]["id"], {"COMPLETED"});
  EXPECT_EQ(t["status"], "COMPLETED") << t.dump();
  EXPECT_EQ(t["totalChunks"], 1);
  EXPECT_EQ(t["copiedRows"], 20000);
  ExpectSame("snap");
}

TEST_F(TransferE2E, PauseResumeAndCancel) {
  MakeWide("big", 300000);
  const int64_t a = PeerConn("src");
  const int64_t b = PeerConn("dst");
  auto r = Create(a, b, {"big"}, {{"concurrency", 2}, {"chunkSize", 500}});
  ASSERT_EQ(r["code"], 0) << r.dump();
  const int64_t id = r["data"]["tasks"][0]["id"];
  // Makes the pause hit a copy that is under way: 20000 of 300000 rows are in, so there is
  // something to keep and much left to do.
  WaitRows(id, 20000);
  auto p = http_->PostJSON("/api/v1/transfers/tasks/" + std::to_string(id) + "/pause", json::object()).Json();
  ASSERT_EQ(p["code"], 0) << p.dump();
  EXPECT_EQ(p["data"]["task"]["status"], "PAUSED");
  // Counted in the target itself. The same number a second later shows that no worker was still
  // writing when the pause was answered.
  const std::string rows1 = One(*peer_, "SELECT COUNT(*) FROM " + dst_ + ".big");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(One(*peer_, "SELECT COUNT(*) FROM " + dst_ + ".big"), rows1) << "written while paused";
  // The recorded progress must equal the rows really stored. If it lagged behind them, a resume
  // would copy rows again; if it ran ahead, it would leave a gap.
  EXPECT_EQ(std::to_string(Task(id)["task"]["copiedRows"].get<int64_t>()), rows1);
  EXPECT_EQ(http_->Delete("/api/v1/transfers/tasks/999999").Json()["code"], 10004);

  auto res = http_->PostJSON("/api/v1/transfers/tasks/" + std::to_string(id) + "/resume", json::object()).Json();
  ASSERT_EQ(res["code"], 0) << res.dump();
  auto done = WaitStatus(id, {"COMPLETED"});
  EXPECT_EQ(done["status"], "COMPLETED") << done.dump();
  EXPECT_EQ(done["copiedRows"], 300000);
  ExpectSame("big");
  EXPECT_EQ(
      http_->PostJSON("/api/v1/transfers/tasks/" + std::to_string(id) + "/resume", json::object()).Json()["message"],
      "task in COMPLETED state cannot be resumed");

  // Cancel with the target dropped.
  auto c = Create(a, b, {"big"}, {{"targetNamePattern", "big_copy"}, {"chunkSize", 500}});
  const int64_t cid = c["data"]["tasks"][0]["id"];
  WaitRows(cid, 5000);
  auto cancel =
      http_->PostJSON("/api/v1/transfers/tasks/" + std::to_string(cid) + "/cancel", {{"dropTargetTable", true}}).Json();
  ASSERT_EQ(cancel["code"], 0) << cancel.dump();
  EXPECT_EQ(cancel["data"]["task"]["status"], "CANCELLED");
  // Asks the peer's catalogue, since the reply alone does not prove that the table is gone.
  EXPECT_EQ(One(*peer_, "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = '" + dst_ +
                            "' AND TABLE_NAME = 'big_copy'"),
            "0");
  EXPECT_EQ(
      http_->PostJSON("/api/v1/transfers/tasks/" + std::to_string(cid) + "/cancel", json::object()).Json()["code"],
      10822);
}

// Stops the program twice during the same two copies, once in an orderly way and once by SIGKILL.
// The keyless table is the harder case, as no key in the target would reject a row written twice.
TEST_F(TransferE2E, ProgramRestartMidCopyResumesExactly) {
  MakeWide("big", 300000);
  Exec(*peer_, "CREATE TABLE " + src_ + ".nokey (a INT, b VARCHAR(20))");
  Exec(*peer_, "INSERT INTO " + src_ + ".nokey SELECT seq, seq FROM seq_1_to_200000");
  const int64_t a = PeerConn("src");
  const int64_t b = PeerConn("dst");
  auto r = Create(a, b, {"big", "nokey"}, {{"concurrency", 4}, {"chunkSize", 500}});
  ASSERT_EQ(r["code"], 0) << r.dump();
  const int64_t id = r["data"]["tasks"][0]["id"];
  const int64_t nk = r["data"]["tasks"][1]["id"];
  WaitRows(id, 30000);
  WaitRows(nk, 10000);
  // SIGTERM: the shutdown interrupts the running tasks.
  EXPECT_EQ(srv_->Stop(SIGTERM), 0);
  StartServer();
  for (int64_t t : {id, nk}) {
    // After a restart the tasks wait as INTERRUPTED and do not go on by themselves, so each is
    // resumed by hand.
    auto back = Task(t)["task"];
    EXPECT_EQ(back["status"], "INTERRUPTED") << back.dump();
    auto res = http_->PostJSON("/api/v1/transfers/tasks/" + std::to_string(t) + "/resume", json::object()).Json();
    ASSERT_EQ(res["code"], 0) << res.dump();
  }
  // Then SIGKILL in the middle of the resumed run: nothing orderly at all.
  WaitRows(id, 150000);
  srv_->Stop(SIGKILL);
  StartServer();
  auto chunks = Task(id)["chunks"];
  for (int64_t t : {id, nk}) {
    auto back = Task(t)["task"];
    // The kill waits for the progress of "big" alone. The other task may have finished by then,
    // and a finished task cannot be resumed.
    if (back["status"] == "COMPLETED") continue;
    EXPECT_EQ(back["status"], "INTERRUPTED") << back.dump();
    EXPECT_EQ(back["phase"], "Interrupted by server restart \xE2\x80\x94 click Resume to continue");
    auto res = http_->PostJSON("/api/v1/transfers/tasks/" + std::to_string(t) + "/resume", json::object()).Json();
    ASSERT_EQ(res["code"], 0) << res.dump();
  }
  for (int64_t t : {id, nk}) {
    auto done = WaitStatus(t, {"COMPLETED"});
    EXPECT_EQ(done["status"], "COMPLETED") << done.dump();
  }
  // Exact totals show that rows written shortly before either stop were neither lost nor counted
  // twice.
  EXPECT_EQ(Task(id)["task"]["copiedRows"], 300000);
  EXPECT_EQ(Task(nk)["task"]["copiedRows"], 200000);
  ExpectSame("big");
  ExpectSame("nokey");
}

TEST_F(TransferE2E, TargetServerKilledMidCopyRetriesAndCompletes) {
  // Declared before the pool, so it is destroyed after it. Its destructor also ends the server
  // when an ASSERT leaves the test early.
  PrivateMariaDB target;
  ASSERT_TRUE(target.Start());
  auto tpool = RootPool("127.0.0.1", target.port(), "root", "kpw");
  ASSERT_TRUE(tpool);
  // The private server needs its own database of this name. The one SetUp made is on the peer.
  Exec(*tpool, "CREATE DATABASE " + dst_);
  MakeWide("big", 400000);
  Exec(*peer_, "CREATE TABLE " + src_ + ".nokey (a INT, b VARCHAR(20), ts TIMESTAMP NULL)");
  Exec(*peer_, "INSERT INTO " + src_ + ".nokey SELECT seq, seq, FROM_UNIXTIME(1000000000 + seq) FROM seq_1_to_400000");
  const int64_t a = PeerConn("src");
  const int64_t b = SaveConn("private", "127.0.0.1", target.port(), "root", "kpw");
  auto r = Create(a, b, {"big", "nokey"}, {{"concurrency", 4}, {"chunkSize", 500}});
  ASSERT_EQ(r["code"], 0) << r.dump();
  const int64_t id = r["data"]["tasks"][0]["id"];
  const int64_t nk = r["data"]["tasks"][1]["id"];
  WaitRows(id, 40000);
  WaitRows(nk, 5000);
  target.Kill();
  // Keeps the server away long enough for the running tasks to notice, so they meet a dead server
  // and not just a broken connection.
  std::this_thread::sleep_for(1500ms);
  // Comes back on the same port with the same data, so the saved connection stays valid and the
  // rows committed before the kill count towards the copy.
  ASSERT_TRUE(target.Start());
  for (int64_t t : {id, nk}) {
    // The longer limit leaves room for the retries and for the server's recovery after the kill.
    auto done = WaitStatus(t, {"COMPLETED"}, 180s);
    EXPECT_EQ(done["status"], "COMPLETED") << done.dump();
    // Proves that the outage really struck both tasks. Without it, a copy that had finished before
    // the kill would pass as well.
    EXPECT_GE(done["retryCount"].get<int64_t>(), 1) << done.dump();
  }
  // The old pool's connections died with the first server process, so the checks use a new pool.
  tpool = RootPool("127.0.0.1", target.port(), "root", "kpw");
  ASSERT_TRUE(tpool);
  EXPECT_EQ(Task(id)["task"]["copiedRows"], 400000);
  EXPECT_EQ(Task(nk)["task"]["copiedRows"], 400000);
  ExpectSame("big", tpool.get());
  ExpectSame("nokey", tpool.get());
  // The target runs at +05:00, the source at its own zone: TIMESTAMPs agree as instants.
  EXPECT_EQ(One(*peer_, "SELECT UNIX_TIMESTAMP(ts) FROM " + src_ + ".nokey WHERE a = 7"),
            One(*tpool, "SELECT UNIX_TIMESTAMP(ts) FROM " + dst_ + ".nokey WHERE a = 7"));
  tpool->Close();
}

}  // namespace
}  // namespace korvane
