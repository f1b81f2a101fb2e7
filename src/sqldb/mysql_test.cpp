/*
 * Drives the MySQL driver against a live MariaDB server named by environment variables, and checks
 * its text helpers without one. The fixture opens two pools for every server test: pool_ runs the
 * statements under test, while root_ only reads the server's process list, so looking for a
 * leftover statement never changes the open count of pool_. Tables outlive a test, so a test that
 * needs one first recreates it. Tests of deadlines, cancels and early closes check both ends: the
 * error or time the caller sees, and then whether the statement has gone from the server.
 */
#include <gtest/gtest.h>
#include <mysql.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/testing/peer_env.hpp"
#include "sqldb/mysql.hpp"

namespace korvane::sqldb {
namespace {

using namespace std::chrono_literals;

// The deadline starts when Ctx() is called, not at each statement: a test that keeps one context
// has 20 s for all its statements together, so steps that need their own limit call it again.
ContextPtr Ctx(std::chrono::milliseconds t = 20s) { return Context::WithTimeout(Context::Background(), t); }

using peer_env::Env;

// Options for the MariaDB peer, or nullopt when it is not running.
std::optional<MySQLOptions> PeerOptions(bool root = false) {
  const char* addr = Env("KORVANE_TEST_MYSQL");
  if (!addr) return std::nullopt;
  std::string a = addr;
  MySQLOptions o;
  o.host = a.substr(0, a.rfind(':'));
  o.port = static_cast<unsigned>(std::stoul(a.substr(a.rfind(':') + 1)));
  // The root options leave `database` empty, so statements on that pool must qualify their table
  // names. The account variables have to be set whenever the address is.
  if (root) {
    o.user = Env("KORVANE_TEST_MYSQL_USER");
    o.password = Env("KORVANE_TEST_MYSQL_PASSWORD");
  } else {
    o.user = Env("KORVANE_TEST_MYSQL_LIMITED_USER");
    o.password = Env("KORVANE_TEST_MYSQL_LIMITED_PASSWORD");
    o.database = Env("KORVANE_TEST_MYSQL_DB");
  }
  return o;
}

// Has to be a macro: FAIL and GTEST_SKIP return from the function they are written in, so a helper
// function would only leave itself. For the same reason it fits only functions returning void.
// With KORVANE_TEST_REQUIRE_PEERS set, a missing server is a failure instead of a skip.
#define REQUIRE_PEER(opt)                                                    \
  if (!(opt)) {                                                              \
    if (Env("KORVANE_TEST_REQUIRE_PEERS")) FAIL() << "MariaDB peer missing"; \
    GTEST_SKIP() << "KORVANE_TEST_MYSQL not set";                            \
  }

// GoogleTest builds a new fixture for each TEST_F, so every test begins with unused pools. The
// checks that Stats().open is 0 rely on this.
class MySQLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    opts_ = PeerOptions();
    REQUIRE_PEER(opts_);
    // Success here says nothing about the server, since opening a pool makes no connection. An
    // unreachable server shows up at a test's first statement.
    auto p = OpenMySQL(*opts_);
    ASSERT_TRUE(p);
    pool_ = *p;
    // Can be dereferenced without a check: REQUIRE_PEER has already returned if the address was
    // missing.
    auto r = OpenMySQL(*PeerOptions(true));
    ASSERT_TRUE(r);
    root_ = *r;
  }
  // Runs even when SetUp skipped or failed halfway, so either pool may still be null.
  void TearDown() override {
    if (pool_) pool_->Close();
    if (root_) root_->Close();
  }
  // Statements of our sessions still running on the server.
  int64_t RunningLike(const std::string& text) {
    // The text is matched anywhere in a running statement, which is why the tests put a
    // distinctive column alias in theirs. This query may carry the same text itself, so its own
    // connection is left out of the count.
    auto row =
        QueryRow(*root_, Ctx(),
                 "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE ? AND ID <> CONNECTION_ID()",
                 {"%" + text + "%"});
    EXPECT_TRUE(row) << row.error().message();
    // -1 keeps a failed lookup apart from "none running": callers expect exactly 0.
    return row ? std::stoll(*(*row)[0]) : -1;
  }
  // Waits a little for a killed statement to leave the process list.
  int64_t RunningAfterKill(const std::string& text) {
    // Any value but 0 gets the loop started. It polls up to 30 times with 100 ms pauses, about 3 s
    // plus query time, and returns the last count, so a statement that outlives the wait yields a
    // nonzero result.
    int64_t n = -1;
    for (int i = 0; i < 30 && n != 0; ++i) {
      n = RunningLike(text);
      if (n != 0) std::this_thread::sleep_for(100ms);
    }
    return n;
  }
  // Tests copy these options and change single settings to open pools of their own.
  std::optional<MySQLOptions> opts_;
  PoolPtr pool_;
  PoolPtr root_;
};

TEST_F(MySQLTest, SessionSettingsAreSafeAndUtf8mb4) {
  auto ctx = Ctx();
  auto row =
      QueryRow(*pool_, ctx, "SELECT @@character_set_connection, @@character_set_results, @@character_set_client");
  ASSERT_TRUE(row) << row.error().message();
  EXPECT_EQ((*row)[0], "utf8mb4");
  EXPECT_EQ((*row)[1], "utf8mb4");
  EXPECT_EQ((*row)[2], "utf8mb4");
  ASSERT_TRUE(pool_->Exec(ctx, "CREATE OR REPLACE TABLE u8 (s VARCHAR(20)) CHARACTER SET utf8mb4"));
  // One value goes in as an argument and the next as a literal, so four-byte characters are tested
  // on both paths. This one is 1 + 2 + 1 + 4 = 8 bytes but 4 characters; CHAR_LENGTH would not be
  // 4 if the server took the bytes for a single-byte character set.
  ASSERT_TRUE(pool_->Exec(ctx, "INSERT INTO u8 VALUES (?)", {"h\xC3\xA9 \xF0\x9F\x98\x80"}));
  ASSERT_TRUE(pool_->Exec(ctx, "INSERT INTO u8 VALUES ('\xF0\x9F\x90\xAC')"));
  auto rows = pool_->Query(ctx, "SELECT s, CHAR_LENGTH(s) FROM u8 ORDER BY s");
  ASSERT_TRUE(rows);
  ASSERT_TRUE(*rows->Next());
  EXPECT_EQ(rows->String(0), "h\xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_EQ(rows->Int64(1), 4);
  ASSERT_TRUE(*rows->Next());
  EXPECT_EQ(rows->String(0), "\xF0\x9F\x90\xAC");

  // "localhost" means TCP on the given port, not the default Unix socket.
  MySQLOptions local = *opts_;
  local.host = "localhost";
  auto lp = OpenMySQL(local);
  ASSERT_TRUE(lp);
  auto via = QueryRow(**lp, ctx, "SELECT USER()");
  ASSERT_TRUE(via) << via.error().message();
  // Over the Unix socket the host part would be "localhost". The expected texts here and in the
  // error test fix the account as korvane and the database as korvane_test, so the environment
  // must name those.
  EXPECT_EQ((*via)[0], "korvane@127.0.0.1");
}

TEST_F(MySQLTest, LocalInfileIsRefused) {
  auto ctx = Ctx();
  ASSERT_TRUE(pool_->Exec(ctx, "CREATE OR REPLACE TABLE inf (l TEXT)"));
  auto r = pool_->Exec(ctx, "LOAD DATA LOCAL INFILE '/etc/hostname' INTO TABLE inf");
  ASSERT_FALSE(r);
  // Refused as a disabled capability (MySQL's older number is 1148).
  unsigned no = MySQLErrorNumber(r.error());
  EXPECT_TRUE(no == 4166 || no == 1148) << r.error().message();
  // An error alone would not prove that no line was loaded, so the table is counted too.
  auto n = QueryRow(*pool_, ctx, "SELECT COUNT(*) FROM inf");
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ((*n)[0], "0");
}

TEST_F(MySQLTest, ErrorsUseTheDriverForm) {
  auto ctx = Ctx();
  auto r = pool_->Query(ctx, "SELECT * FROM no_such_table");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Error 1146 (42S02): Table 'korvane_test.no_such_table' doesn't exist");
  EXPECT_EQ(MySQLErrorNumber(r.error()), 1146u);
  auto syn = pool_->Exec(ctx, "SELEC 1");
  ASSERT_FALSE(syn);
  // rfind with position 0 is a prefix test; the rest of the server's message is left open.
  EXPECT_EQ(syn.error().message().rfind("Error 1064 (42000): You have an error in your SQL syntax", 0), 0u);

  MySQLOptions bad = *opts_;
  bad.password = "wrong";
  // Opening succeeds even with a wrong password, because authentication happens only when Ping
  // makes the first connection.
  auto bp = OpenMySQL(bad);
  ASSERT_TRUE(bp);
  auto ping = (*bp)->Ping(ctx);
  ASSERT_FALSE(ping);
  EXPECT_EQ(ping.error().message(),
            "Error 1045 (28000): Access denied for user 'korvane'@'127.0.0.1' (using password: YES)");
  EXPECT_EQ(ping.error().code(), ErrorCode::kPermissionDenied);
  // The pool is usable after statement errors.
  EXPECT_TRUE(pool_->Ping(ctx));
}

TEST_F(MySQLTest, RowsStreamWithTypesAndBinaryTest) {
  auto ctx = Ctx();
  ASSERT_TRUE(pool_->Exec(ctx,
                          "CREATE OR REPLACE TABLE ty (i INT, u BIGINT UNSIGNED, d DECIMAL(30,10), f FLOAT, db DOUBLE,"
                          " vc VARCHAR(10), vb VARBINARY(10), cb VARCHAR(10) COLLATE utf8mb4_bin, bl BLOB, tx TEXT,"
                          " dt DATETIME(3), da DATE, tm TIME, ts TIMESTAMP NULL, y YEAR, e ENUM('a','b'), j JSON,"
                          " big LONGTEXT)"));
  // 100003 bytes with a marker at the end, so a value cut short or joined wrongly in reading is
  // noticed by its size or its last three characters.
  std::string big(100000, 'x');
  big += "END";
  // Prepared (binary protocol) and plain (text protocol) must agree.
  ASSERT_TRUE(pool_->Exec(ctx, "INSERT INTO ty VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                          {-5, uint64_t{18446744073709551615ull}, "12345678901234567890.0123456789", 0.1, 2.5, "abc",
                           Blob{std::string("\0\1\2", 3)}, "bin", Blob{"blob"}, "text", "2024-02-29 13:14:15.678",
                           "2024-01-02", "-838:59:59", nullptr, 2024, "b", "{\"k\": 1}", big}));
  ASSERT_TRUE(pool_->Exec(ctx, "INSERT INTO ty (i, da, dt) VALUES (NULL, '0000-00-00', '0000-00-00 00:00:00')"));
  for (bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "prepared" : "plain");
    // "WHERE 1 = ?" filters nothing; its argument only selects the prepared path. "i IS NULL" is 0
    // for the -5 row and 1 for the NULL row, so the filled row comes first.
    auto rows = prepared ? pool_->Query(ctx, "SELECT * FROM ty WHERE 1 = ? ORDER BY i IS NULL", {1})
                         : pool_->Query(ctx, "SELECT * FROM ty ORDER BY i IS NULL");
    ASSERT_TRUE(rows) << rows.error().message();
    const auto& c = rows->Columns();
    ASSERT_EQ(c.size(), 18u);
    std::vector<std::string> names;
    for (const auto& col : c) names.push_back(col.type_name);
    // These are names of protocol types, not of the declarations: the ENUM arrives as CHAR, and
    // JSON and LONGTEXT both as TEXT.
    EXPECT_EQ(names, (std::vector<std::string>{"INT", "UNSIGNED BIGINT", "DECIMAL", "FLOAT", "DOUBLE", "VARCHAR",
                                               "VARBINARY", "VARCHAR", "BLOB", "TEXT", "DATETIME", "DATE", "TIME",
                                               "TIMESTAMP", "YEAR", "CHAR", "TEXT", "TEXT"}));
    EXPECT_FALSE(c[5].binary);
    EXPECT_TRUE(c[6].binary);
    EXPECT_FALSE(c[7].binary);  // binary collation, still text
    EXPECT_TRUE(c[8].binary);
    EXPECT_FALSE(c[0].binary);
    ASSERT_TRUE(*rows->Next());
    EXPECT_EQ(rows->String(0), "-5");
    EXPECT_EQ(rows->String(1), "18446744073709551615");
    EXPECT_EQ(rows->String(2), "12345678901234567890.0123456789");
    // A FLOAT widened to double would print as 0.10000000149011612, so the prepared path must
    // format it at float precision to match the text protocol.
    EXPECT_EQ(rows->String(3), "0.1");
    EXPECT_EQ(rows->String(4), "2.5");
    EXPECT_EQ(rows->String(5), "abc");
    EXPECT_EQ(rows->Bytes(6), std::string_view("\0\1\2", 3));
    EXPECT_EQ(rows->Get(6).kind, Kind::kBlob);
    EXPECT_EQ(rows->Get(5).kind, Kind::kText);
    EXPECT_EQ(rows->String(10), "2024-02-29 13:14:15.678");
    EXPECT_EQ(rows->String(11), "2024-01-02");
    EXPECT_EQ(rows->String(12), "-838:59:59");
    EXPECT_TRUE(rows->IsNull(13));
    EXPECT_EQ(rows->String(14), "2024");
    EXPECT_EQ(rows->String(15), "b");
    EXPECT_EQ(rows->String(17).size(), big.size());
    EXPECT_EQ(rows->String(17).substr(big.size() - 3), "END");
    ASSERT_TRUE(*rows->Next());
    EXPECT_TRUE(rows->IsNull(0));
    // The column is DATETIME(3), so three fraction digits are expected even for the zero date, in
    // both protocols.
    EXPECT_EQ(rows->String(10), "0000-00-00 00:00:00.000");
    EXPECT_EQ(rows->String(11), "0000-00-00");
    EXPECT_FALSE(*rows->Next());
  }

  // A large result streams through one connection.
  auto rows = pool_->Query(ctx, "SELECT seq, CONCAT('row', seq) FROM seq_1_to_200000");
  ASSERT_TRUE(rows) << rows.error().message();
  int64_t n = 0, sum = 0;
  Result<bool> more;
  // The loop stops both on an error and at the end of the rows; the assertion on `more` after it
  // tells the two apart.
  while ((more = rows->Next()) && *more) {
    ++n;
    sum += rows->Int64(0);
  }
  ASSERT_TRUE(more) << more.error().message();
  EXPECT_EQ(n, 200000);
  // The sum of 1 to n is n(n+1)/2, here 20000100000. The product before halving exceeds 32 bits,
  // hence the int64_t operand.
  EXPECT_EQ(sum, int64_t{200000} * 200001 / 2);
}

TEST_F(MySQLTest, EarlyCloseDrainsAndMultiResultsWork) {
  auto ctx = Ctx();
  // One leased connection serves the whole test. Through the pool, a connection left in a bad
  // state could be replaced unnoticed.
  auto c = pool_->Acquire(ctx);
  ASSERT_TRUE(c);
  {
    auto rows = c->Query(ctx, "SELECT seq FROM seq_1_to_50000");
    ASSERT_TRUE(rows);
    ASSERT_TRUE(*rows->Next());
    // 49999 rows are still unread. The protocol allows no new statement until they are consumed,
    // so the SELECT 42 below would fail if Close left them on the socket.
    ASSERT_TRUE(rows->Close());
  }
  // The connection takes the next statement after the early close.
  auto one = c->Query(ctx, "SELECT 42");
  ASSERT_TRUE(one) << one.error().message();
  ASSERT_TRUE(*one->Next());
  EXPECT_EQ(one->Int64(0), 42);
  ASSERT_TRUE(one->Close());

  ASSERT_TRUE(c->Exec(ctx, "CREATE OR REPLACE PROCEDURE two() BEGIN SELECT 1 AS a; SELECT 2 AS b, 3 AS c; END"));
  auto rows = c->Query(ctx, "CALL two()");
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_TRUE(*rows->Next());
  EXPECT_EQ(rows->Int64(0), 1);
  auto next = rows->NextResultSet();
  // The first operand rules out an error, the second says that another result set exists.
  // Columns() must then describe the new set, which has two columns where the first had one.
  ASSERT_TRUE(next && *next);
  EXPECT_EQ(rows->Columns()[1].name, "c");
  ASSERT_TRUE(*rows->Next());
  EXPECT_EQ(rows->Int64(1), 3);
  ASSERT_TRUE(rows->Close());
  // Exec has to consume both result sets and the procedure's closing status; the Ping afterwards
  // fails if anything is left over.
  EXPECT_TRUE(c->Exec(ctx, "CALL two()"));
  EXPECT_TRUE(c->Ping(ctx));
}

TEST_F(MySQLTest, ClosingAHugeResultEarlyDoesNotReadItAll) {
  // A billion rows cannot be drained within the 6 s limit, so unlike the 50000 rows of the test
  // before, Close has to give up the connection. The alias in the SELECT is the text later
  // searched for in the process list.
  for (bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "prepared" : "plain");
    auto ctx = Ctx(60s);
    auto rows = prepared
                    ? pool_->Query(ctx, "SELECT seq AS korvane_huge_probe FROM seq_1_to_1000000000 WHERE 1 = ?", {1})
                    : pool_->Query(ctx, "SELECT seq AS korvane_huge_probe FROM seq_1_to_1000000000");
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_TRUE(*rows->Next());
    auto start = std::chrono::steady_clock::now();
    (void)rows->Close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
    EXPECT_EQ(pool_->Stats().open, 0);  // cut, so not pooled
    EXPECT_EQ(RunningAfterKill("korvane_huge_probe"), 0);
  }
}

TEST_F(MySQLTest, DeadlineKillsTheStatementOnTheServer) {
  auto start = std::chrono::steady_clock::now();
  auto r = pool_->Query(Ctx(500ms), "SELECT SLEEP(10) AS korvane_deadline_probe");
  // Taken before any assertion. SLEEP(10) cannot finish by itself in under 4 s, so a shorter time
  // shows that the deadline ended the wait.
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "context deadline exceeded");
  EXPECT_EQ(r.error().code(), ErrorCode::kDeadlineExceeded);
  EXPECT_LT(took, 4s);
  // KILL QUERY ended it on the server; the connection was discarded.
  EXPECT_EQ(RunningAfterKill("korvane_deadline_probe"), 0);
  EXPECT_EQ(pool_->Stats().open, 0);
  // Needs a new context, as the 500 ms one has expired, and a new connection, as the pool is
  // empty.
  EXPECT_TRUE(pool_->Ping(Ctx()));
}

TEST_F(MySQLTest, ClosedPoolsAndKillsLeaveNoDescriptorsBehind) {
  // The directory iterator holds a descriptor of its own while counting. It is in both counts, so
  // it cancels out.
  auto count = [] {
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) (void)e, ++n;
    return n;
  };
  // The fixture's pools have not connected yet and are not used in this test, so they cannot shift
  // the number.
  int before = count();
  for (int i = 0; i < 3; ++i) {
    auto p = OpenMySQL(*opts_);
    ASSERT_TRUE(p);
    ASSERT_TRUE((*p)->Exec(Ctx(), "SELECT 1"));
    // Each round covers both ways a connection ends: the deadline makes this statement fail by way
    // of a kill, and Close then ends whatever the pool still holds.
    EXPECT_FALSE((*p)->Exec(Ctx(200ms), "SELECT SLEEP(5)"));
    (*p)->Close();
  }
  // Kill connections end on their own threads: wait for them, a leak stays.
  for (int i = 0; i < 100 && count() != before; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(count(), before);
}

TEST_F(MySQLTest, CancelFromAnotherThreadStopsAStream) {
  auto ctx = Context::WithCancel(Context::Background());
  // The stream would last at least 100000 × 1 ms = 100 s and the context has no deadline, so only
  // the Cancel after 300 ms can end it within 5 s.
  auto rows = pool_->Query(ctx, "SELECT seq, SLEEP(0.001) AS korvane_cancel_probe FROM seq_1_to_100000");
  ASSERT_TRUE(rows) << rows.error().message();
  std::thread t([&] {
    std::this_thread::sleep_for(300ms);
    ctx->Cancel();
  });
  Result<bool> more;
  int n = 0;
  auto start = std::chrono::steady_clock::now();
  while ((more = rows->Next()) && *more) ++n;
  // Must come before the fatal assertions: one that returned with the thread still joinable would
  // end the process through std::terminate.
  t.join();
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error().message(), "context canceled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  (void)rows->Close();
  EXPECT_EQ(RunningAfterKill("korvane_cancel_probe"), 0);
  EXPECT_EQ(pool_->Stats().open, 0);
}

TEST_F(MySQLTest, DedicatedConnectionsAndTransactions) {
  auto ctx = Ctx();
  ASSERT_TRUE(pool_->Exec(ctx, "CREATE OR REPLACE TABLE txt (a INT) ENGINE=InnoDB"));
  {
    auto tx = pool_->Begin(ctx);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->Exec(ctx, "INSERT INTO txt VALUES (1)"));
    ASSERT_TRUE(tx->Commit());
  }
  {
    // Leaves the scope without Commit, so the transaction's destructor has to undo the insert.
    auto tx = pool_->Begin(ctx, {.isolation = Isolation::kSerializable});
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->Exec(ctx, "INSERT INTO txt VALUES (2)"));
  }  // rolled back
  {
    auto c = pool_->Acquire(ctx);
    ASSERT_TRUE(c);
    // BEGIN is sent as plain SQL here, with no transaction object to clean up. The pool has to
    // notice the open transaction when the connection comes back.
    ASSERT_TRUE(c->Exec(ctx, "BEGIN"));
    ASSERT_TRUE(c->Exec(ctx, "INSERT INTO txt VALUES (3)"));
  }  // back inside a transaction: discarded, which rolls it back
  auto row = QueryRow(*pool_, ctx, "SELECT GROUP_CONCAT(a) FROM txt");
  ASSERT_TRUE(row);
  // "1" means that only the committed row survived; a missed rollback would add 2 or 3 to the
  // list.
  EXPECT_EQ((*row)[0], "1");

  // A connection whose session was changed is discarded, not pooled.
  auto before = pool_->Stats().open;
  {
    auto c = pool_->Acquire(ctx);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->Exec(ctx, "SET @korvane_var = 7"));
    EXPECT_GT(MySQLThreadId(*c), 0u);
    c->Discard();
  }
  // With an idle connection, Acquire reuses it and Discard removes it, so 1 becomes 0. With none,
  // a new one is opened and dropped, so 0 stays 0.
  EXPECT_EQ(pool_->Stats().open, before > 0 ? before - 1 : 0);
  auto var = QueryRow(*pool_, ctx, "SELECT @korvane_var");
  ASSERT_TRUE(var);
  // User variables belong to a session, so NULL shows that this query ran on a different one.
  EXPECT_FALSE((*var)[0].has_value());

  // Warning count of the last statement.
  auto c = pool_->Acquire(ctx);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->Exec(ctx, "SELECT CAST('x1' AS INT)"));
  EXPECT_EQ(MySQLWarningCount(*c), 1u);
}

TEST_F(MySQLTest, ConnectIsBoundedByContextAndTimeout) {
  // A listener that never speaks: TCP connects, the greeting never comes.
  peer_env::SilentListener silent;
  ASSERT_TRUE(silent.ok());
  MySQLOptions o = *opts_;
  o.port = silent.port();
  o.connect_timeout = 1s;
  auto p = OpenMySQL(o);
  ASSERT_TRUE(p);
  auto start = std::chrono::steady_clock::now();
  // The shorter limit must win, and its error shows which one did. Here the context's 300 ms come
  // before the 1 s connect_timeout, so the context's message is expected.
  auto r = (*p)->Ping(Ctx(300ms));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "context deadline exceeded");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  start = std::chrono::steady_clock::now();
  // Now connect_timeout ends the attempt long before the context's 30 s, and the result is
  // kUnavailable instead of a deadline error.
  r = (*p)->Ping(Ctx(30s));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), ErrorCode::kUnavailable) << r.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  silent.Close();
}

TEST_F(MySQLTest, TlsWithAndWithoutVerification) {
  const char* ca = Env("KORVANE_TEST_MYSQL_CA");
  if (!ca) GTEST_SKIP() << "peer without TLS";
  // Connects with the given options and returns the session's cipher. The status row is (name,
  // value), hence column 1; an empty value means the connection is not encrypted.
  auto cipher = [](MySQLOptions o) -> Result<std::string> {
    auto p = OpenMySQL(o);
    if (!p) return std::unexpected(p.error());
    auto row = QueryRow(**p, Ctx(), "SHOW SESSION STATUS LIKE 'Ssl_cipher'");
    if (!row) return std::unexpected(row.error());
    return (*row)[1].value_or("");
  };
  MySQLOptions skip = *opts_;
  skip.use_tls = true;
  skip.tls_skip_verify = true;
  auto c = cipher(skip);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_FALSE(c->empty());
  // Verified: refused while the CA is unknown, accepted once the system
  // trust store (SSL_CERT_FILE) holds it.
  MySQLOptions verify = *opts_;
  verify.use_tls = true;
  auto refused = cipher(verify);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message().rfind("Error 2026 (HY000): ", 0), 0u) << refused.error().message();
  const char* old = std::getenv("SSL_CERT_FILE");
  // Copied at once, because setenv may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  setenv("SSL_CERT_FILE", ca, 1);
  auto trusted = cipher(verify);
  // Restored before the assertion on `trusted`, which could return early and leave the changed
  // trust store to later tests. The environment is shared by the whole process, so this test must
  // not run beside other threads that read it.
  if (old) setenv("SSL_CERT_FILE", saved.c_str(), 1);
  else unsetenv("SSL_CERT_FILE");
  ASSERT_TRUE(trusted) << trusted.error().message();
  EXPECT_FALSE(trusted->empty());
  // An idle TLS connection is reused (nothing unread sits on its socket).
  auto tp = OpenMySQL(skip);
  ASSERT_TRUE(tp);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE((*tp)->Exec(Ctx(), "SELECT 1"));
  EXPECT_EQ((*tp)->Stats().open, 1);
  // Plain connections stay plain.
  auto plain = cipher(*opts_);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->empty());
}

// Uses TEST rather than the fixture, so it runs without a server.
TEST(MySQLInterpolate, FillsPlaceholdersOutsideQuotesAndComments) {
  // Stands in for the session's escaping: a backslash goes before each quote and backslash, so
  // it's becomes it\'s.
  auto esc = [](std::string_view v) {
    std::string o;
    for (char c : v) {
      if (c == '\'' || c == '\\') o.push_back('\\');
      o.push_back(c);
    }
    return o;
  };
  // `nbe` is passed as no_backslash_escapes and decides where a quoted string ends, and so which
  // '?' count as placeholders. Doubles are expected with an exponent, 3.0 as 3e0, because MySQL
  // reads a plain 0.1 as an exact DECIMAL and 0.1e0 as a DOUBLE.
  struct Case {
    std::string sql;
    Args args;
    bool nbe;
    std::string want;
  } cases[] = {
      {"SELECT ?, ?, ?, ?", {1, "it's", nullptr, true}, false, "SELECT 1, 'it\\'s', NULL, 1"},
      {"SELECT '?', \"?\", `?`, ? -- ?\n, ? # ?\n /* ? */ ?",
       {1, 2, 3},
       false,
       "SELECT '?', \"?\", `?`, 1 -- ?\n, 2 # ?\n /* ? */ 3"},
      {"SELECT /*!50000 ? */ ?", {1, 2}, false, "SELECT /*!50000 1 */ 2"},
      {"SELECT 'a\\' ?'", {}, false, "SELECT 'a\\' ?'"},  // backslash escapes the quote
      {"SELECT 'a\\' ?", {7}, true, "SELECT 'a\\' 7"},    // ...unless NO_BACKSLASH_ESCAPES
      {"SELECT ?, ?",
       {uint64_t{18446744073709551615ull}, Blob{std::string("\0\xff", 2)}},
       false,
       "SELECT 18446744073709551615, X'00FF'"},
      {"SELECT ?, ?, ?", {0.1, 1e300, 3.0}, false, "SELECT 0.1e0, 1e+300, 3e0"},
      {"SELECT 1--?", {5}, false, "SELECT 1--5"},  // "--" without a space is no comment
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto r = InterpolateParams(c.sql, c.args, c.nbe, esc);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.want);
  }
  auto bad = InterpolateParams("SELECT ?", {}, false, esc);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "sql: expected 1 arguments, got 0");
}

TEST_F(MySQLTest, InterpolatedParamsRoundTrip) {
  MySQLOptions o = *opts_;
  o.interpolate_params = true;
  auto p = OpenMySQL(o);
  ASSERT_TRUE(p);
  auto ctx = Ctx();
  std::string tricky = "a'b\\c\"d\n\x1a \xF0\x9F\x98\x80 ?";
  // The length is given because the bytes start with a NUL, where a C string would end. In hex
  // they are 00 01 27 5C FF, the value expected from HEX below.
  std::string bytes("\0\x01'\\\xff", 5);
  // In the second mode a backslash is an ordinary character, so escaping quotes with it would end
  // the literal early. The driver must follow the mode the session has now, not the one it
  // connected with.
  for (const char* mode : {"", "NO_BACKSLASH_ESCAPES"}) {
    SCOPED_TRACE(mode);
    // sql_mode is set per session, so the SET and the SELECT have to share one leased connection.
    auto c = (*p)->Acquire(ctx);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->Exec(ctx, "SET SESSION sql_mode = ?", {mode}));
    auto row = QueryRow(*c, ctx, "SELECT ?, HEX(?), ?, ?, ? + 0, ?",
                        {tricky, Blob{bytes}, nullptr, int64_t{-9}, 0.1, uint64_t{18446744073709551615ull}});
    ASSERT_TRUE(row) << row.error().message();
    EXPECT_EQ((*row)[0], tricky);
    EXPECT_EQ((*row)[1], "0001275CFF");
    EXPECT_FALSE((*row)[2].has_value());
    EXPECT_EQ((*row)[3], "-9");
    EXPECT_EQ((*row)[4], "0.1");
    EXPECT_EQ((*row)[5], "18446744073709551615");
    // Keeps the changed sql_mode from returning to the pool with the connection.
    c->Discard();
  }
  ASSERT_TRUE((*p)->Exec(ctx, "CREATE OR REPLACE TABLE interp (id INT AUTO_INCREMENT PRIMARY KEY, s TEXT)"));
  auto ins = (*p)->Exec(ctx, "INSERT INTO interp (s) VALUES (?), (?)", {"a", "b"});
  ASSERT_TRUE(ins) << ins.error().message();
  EXPECT_EQ(ins->rows_affected, 2);
  // For an insert of several rows the server reports the first generated id, which is 1 in a table
  // just created, not 2.
  EXPECT_EQ(ins->last_insert_id, 1);
}

TEST(MySQLTypeNames, FromTypeCodeFlagsAndCharset) {
  EXPECT_EQ(MySQLTypeName(MYSQL_TYPE_LONG, UNSIGNED_FLAG, 63), "UNSIGNED INT");
  EXPECT_EQ(MySQLTypeName(MYSQL_TYPE_TINY, 0, 63), "TINYINT");
  // This and the next line differ only in the character set number: both carry BINARY_FLAG, but
  // only 63 makes the column a BLOB.
  EXPECT_EQ(MySQLTypeName(MYSQL_TYPE_BLOB, BINARY_FLAG, 45), "TEXT");
  EXPECT_EQ(MySQLTypeName(MYSQL_TYPE_BLOB, BINARY_FLAG, 63), "BLOB");
  EXPECT_EQ(MySQLTypeName(MYSQL_TYPE_STRING, 0, 63), "BINARY");
  EXPECT_EQ(MySQLTypeName(MYSQL_TYPE_VAR_STRING, 0, 33), "VARCHAR");
  EXPECT_EQ(MySQLTypeName(MYSQL_TYPE_NEWDECIMAL, 0, 63), "DECIMAL");
  EXPECT_EQ(FormatMySQLError(1045, "28000", "Access denied"), "Error 1045 (28000): Access denied");
  // The message holds no number here, so 1062 can only come from the native fields.
  EXPECT_EQ(MySQLErrorNumber(Error(ErrorCode::kUnknown, "Duplicate").WithNative(1062, "23000")), 1062u);
  // Read from the error's fields, never from its text; a SQLite code has no SQLSTATE.
  EXPECT_EQ(MySQLErrorNumber(Error(ErrorCode::kUnknown, "Error 1062 (23000): Duplicate")), 0u);
  EXPECT_EQ(MySQLErrorNumber(Error(ErrorCode::kUnknown, "UNIQUE constraint failed").WithNative(2067)), 0u);
}

}  // namespace
}  // namespace korvane::sqldb
