/*
 * Exercises the SQLite pool against real files in a per-test directory, driving it through the
 * same calls a client makes: Exec, Query, Begin, Acquire and Prepare. Rows, transactions and
 * prepared statements hold a lease on the pool's connection, so much of the checking is about when
 * that lease ends. With the options used here a pool has a single connection, and a lease that
 * lingers shows up as a later call running into its deadline. Contexts carry that deadline or a
 * cancellation into running statements, and the expected error texts are compared word for word.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "sqldb/sqlite.hpp"

namespace korvane::sqldb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The 10-second default bounds each call made with it, so a connection that is never handed back
// gives a failed assertion instead of a hung run.
ContextPtr Ctx(std::chrono::milliseconds t = 10s) { return Context::WithTimeout(Context::Background(), t); }

class SQLiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keeps tests apart when several run at once in separate processes.
    // The directory is wiped first because a process id can be reused after a run that never
    // reached TearDown.
    dir_ = fs::temp_directory_path() / ("sqldb-test-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Replaces any path already set in the options with one inside dir_. Calling it twice with the
  // same name gives two independent pools on one file, which the lock test relies on.
  PoolPtr Open(const std::string& name, SQLiteOptions o = {}) {
    o.path = (dir_ / name).string();
    auto p = OpenSQLite(o);
    EXPECT_TRUE(p) << p.error().message();
    return *p;
  }
  fs::path dir_;
};

TEST_F(SQLiteTest, BindsStreamsAndReadsTypedCells) {
  auto pool = Open("a.db");
  auto ctx = Ctx();
  ASSERT_TRUE(pool->Exec(ctx, "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, score REAL, data BLOB, big TEXT)"));
  auto tx = pool->Begin(ctx);
  ASSERT_TRUE(tx);
  // Row i gets score i / 2.0, so row 999 holds 499.5. The blob is built with an explicit length of
  // 2 because its first byte is NUL and a plain C string would end there. The last value, 2^64 -
  // 1, does not fit SQLite's signed 64-bit integer, which is why its column is TEXT.
  for (int i = 1; i <= 1000; ++i) {
    auto r =
        tx->Exec(ctx, "INSERT INTO t(name, score, data, big) VALUES (?, ?, ?, ?)",
                 {"n" + std::to_string(i), i / 2.0, Blob{std::string("\0x", 2)}, uint64_t{18446744073709551615ull}});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->last_insert_id, i);
    EXPECT_EQ(r->rows_affected, 1);
  }
  ASSERT_TRUE(tx->Commit());
  // Becomes id 1001. The columns left out of the INSERT default to NULL, which the third row below
  // checks.
  ASSERT_TRUE(pool->Exec(ctx, "INSERT INTO t(name) VALUES (?)", {nullptr}));
  auto rows = pool->Query(ctx, "SELECT id, name, score, data, big FROM t WHERE id >= ? ORDER BY id", {int64_t{999}});
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->ColumnCount(), 5);
  EXPECT_EQ(rows->Columns()[1].name, "name");
  EXPECT_EQ(rows->Columns()[2].type_name, "REAL");
  int n = 0;
  while (true) {
    auto more = rows->Next();
    ASSERT_TRUE(more);
    // Next reports two things: the outer result is false on an error, the inner bool is false at
    // the end of the rows. Both have to be tested, in this order.
    if (!*more) break;
    ++n;
    if (n == 1) {
      EXPECT_EQ(rows->Int64(0), 999);
      EXPECT_EQ(rows->Get(0).kind, Kind::kInt);
      EXPECT_EQ(rows->String(1), "n999");
      EXPECT_DOUBLE_EQ(rows->Double(2), 499.5);
      EXPECT_EQ(rows->Get(3).kind, Kind::kBlob);
      EXPECT_EQ(rows->Bytes(3), std::string_view("\0x", 2));
      EXPECT_EQ(rows->String(4), "18446744073709551615");  // kept exact
    }
    // The filter id >= 999 yields 999, 1000 and 1001, so the third row is the one inserted without
    // score and data.
    if (n == 3) {
      EXPECT_TRUE(rows->IsNull(2));
      EXPECT_TRUE(rows->IsNull(3));
    }
  }
  EXPECT_EQ(n, 3);
}

TEST_F(SQLiteTest, ErrorsCarrySQLiteTextAndKind) {
  auto pool = Open("e.db");
  auto ctx = Ctx();
  ASSERT_TRUE(pool->Exec(ctx, "CREATE TABLE u(a TEXT UNIQUE)"));
  ASSERT_TRUE(pool->Exec(ctx, "INSERT INTO u VALUES ('x')"));
  auto dup = pool->Exec(ctx, "INSERT INTO u VALUES ('x')");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "UNIQUE constraint failed: u.a");
  EXPECT_EQ(dup.error().code(), ErrorCode::kAlreadyExists);
  auto missing = pool->Query(ctx, "SELECT * FROM nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "no such table: nope");
  // One placeholder and no arguments: the mismatch must be an error, since SQLite itself would
  // treat an unbound parameter as NULL and insert a row.
  auto args = pool->Exec(ctx, "INSERT INTO u VALUES (?)", {});
  ASSERT_FALSE(args);
  EXPECT_EQ(args.error().message(), "sql: expected 1 arguments, got 0");
  // The pool still works after errors (statements were released).
  auto row = QueryRow(*pool, ctx, "SELECT count(*) FROM u");
  ASSERT_TRUE(row);
  // Still one row: neither the duplicate nor the call with too few arguments inserted anything.
  EXPECT_EQ((*row)[0], "1");
  EXPECT_EQ(QueryRow(*pool, ctx, "SELECT a FROM u WHERE a = 'zz'").error().message(), "sql: no rows in result set");
}

TEST_F(SQLiteTest, MultiStatementExecAndQueryRunEveryStatement) {
  auto pool = Open("m.db");
  auto ctx = Ctx();
  // Arguments are shared out across the statements in order: the first INSERT takes 1, the second
  // takes 2. The newline matters, as it ends the SQL comment.
  auto r =
      pool->Exec(ctx, "CREATE TABLE a(x); -- comment\nINSERT INTO a VALUES (?); INSERT INTO a VALUES (?);", {1, 2});
  ASSERT_TRUE(r) << r.error().message();
  // The leading INSERT runs to completion before the SELECT supplies the rows, so the sum is 1 + 2
  // + 3 = 6.
  auto rows = pool->Query(ctx, "INSERT INTO a VALUES (3); SELECT sum(x) FROM a");
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_TRUE(*rows->Next());
  EXPECT_EQ(rows->Int64(0), 6);
}

TEST_F(SQLiteTest, FileNamesAreLiteralNotURIs) {
  // With URI names on, "file:x.db?mode=memory" would open an in-memory database.
  std::string name = "file:x.db?mode=memory#frag";
  SQLiteOptions o;
  o.path = (dir_ / name).string();
  auto pool = OpenSQLite(o);
  ASSERT_TRUE(pool);
  ASSERT_TRUE((*pool)->Exec(Ctx(), "CREATE TABLE t(a)"));
  // The whole name, with its "?" and "#" parts, must appear on disk.
  EXPECT_TRUE(fs::exists(dir_ / name));
  // A relative "file:" name is a file in the working directory too.
  auto cwd = fs::current_path();
  // The working directory belongs to the whole process, so it is put back before the result is
  // checked with an absolute path.
  fs::current_path(dir_);
  o.path = "file:rel.db?mode=memory";
  auto rel = OpenSQLite(o);
  ASSERT_TRUE(rel);
  ASSERT_TRUE((*rel)->Exec(Ctx(), "CREATE TABLE t(a)"));
  (*rel)->Close();
  fs::current_path(cwd);
  EXPECT_TRUE(fs::exists(dir_ / "file:rel.db?mode=memory"));
}

TEST_F(SQLiteTest, TransactionsCommitRollBackAndDestructorRollsBack) {
  auto pool = Open("tx.db");
  auto ctx = Ctx();
  ASSERT_TRUE(pool->Exec(ctx, "CREATE TABLE t(a)"));
  {
    auto tx = pool->Begin(ctx);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->Exec(ctx, "INSERT INTO t VALUES (1)"));
    ASSERT_TRUE(tx->Commit());
  }
  {
    auto tx = pool->Begin(ctx);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->Exec(ctx, "INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(tx->Rollback());
  }
  {
    auto tx = pool->Begin(ctx);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->Exec(ctx, "INSERT INTO t VALUES (3)"));
  }  // dropped: rolled back
  {
    // A lone BEGIN on a leased connection is rolled back when it comes back.
    auto c = pool->Acquire(ctx);
    ASSERT_TRUE(c);
    // BEGIN is sent as ordinary SQL, so no Tx object exists whose destructor could undo it. The
    // clean-up has to happen when the connection's lease ends.
    ASSERT_TRUE(c->Exec(ctx, "BEGIN"));
    ASSERT_TRUE(c->Exec(ctx, "INSERT INTO t VALUES (4)"));
  }
  {
    // A transaction whose context ended before commit is rolled back.
    auto short_ctx = Context::WithCancel(Context::Background());
    auto tx = pool->Begin(short_ctx);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->Exec(short_ctx, "INSERT INTO t VALUES (5)"));
    // Cancelled only after the INSERT has succeeded, so Commit is the call that has to notice it.
    short_ctx->Cancel();
    auto st = tx->Commit();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "context canceled");
  }
  // Each block inserted a different number, so a leak names its source: "1,3" would mean the
  // dropped transaction was kept.
  auto row = QueryRow(*pool, ctx, "SELECT group_concat(a) FROM t");
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)[0], "1");
}

// The recursion has no stopping condition, and count(*) needs its last row before it can return
// one. The statement therefore ends only when it is interrupted.
constexpr const char* kSlowQuery =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";

TEST_F(SQLiteTest, DeadlineAndCancelStopARunningStatement) {
  auto pool = Open("slow.db");
  auto start = std::chrono::steady_clock::now();
  // No first row can ever be produced, so the deadline has to surface from Query itself rather
  // than from a later Next.
  auto r = pool->Query(Ctx(200ms), kSlowQuery);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "context deadline exceeded");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

  auto ctx = Context::WithCancel(Context::Background());
  // Exec blocks this thread, so the cancel must come from another one. The 100 ms delay gives the
  // statement time to start, so that a running statement is what gets stopped.
  std::thread t([&] {
    std::this_thread::sleep_for(100ms);
    ctx->Cancel();
  });
  auto e = pool->Exec(ctx, kSlowQuery);
  // Joined before the next ASSERT, which returns from the test on failure: destroying a joinable
  // std::thread would terminate the process.
  t.join();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "context canceled");
  // The connection is usable afterwards.
  EXPECT_TRUE(pool->Ping(Ctx()));
}

TEST_F(SQLiteTest, AStatementStoppedInsideATransactionAbortsIt) {
  auto pool = Open("txabort.db");
  auto ctx = Ctx();
  ASSERT_TRUE(pool->Exec(ctx, "CREATE TABLE t(x)"));
  auto tx = pool->Begin(ctx);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(tx->Exec(ctx, "INSERT INTO t VALUES (1)"));
  // SQLite rolls the whole transaction back when an INSERT is interrupted.
  auto slow = tx->Exec(Ctx(200ms), std::string("INSERT INTO t ") + kSlowQuery);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().message(), "context deadline exceeded");
  // Without the guard this would commit on its own, outside any transaction.
  auto after = tx->Exec(ctx, "INSERT INTO t VALUES (2)");
  ASSERT_FALSE(after);
  // The message keeps the original cause behind the prefix, while Commit below returns that cause
  // alone.
  EXPECT_EQ(after.error().message(), "sql: transaction aborted: context deadline exceeded");
  auto st = tx->Commit();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "context deadline exceeded");
  // Zero rows shows both halves: the first INSERT was rolled back with the transaction, and the
  // second never reached the table.
  auto row = QueryRow(*pool, ctx, "SELECT count(*) FROM t");
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)[0], "0");
}

TEST_F(SQLiteTest, DeadlineStopsAStreamMidway) {
  auto pool = Open("stream.db");
  auto ctx = Ctx(300ms);
  // Without an aggregate the first row is ready at once, so Query succeeds and the deadline
  // strikes later, inside Next.
  auto rows = pool->Query(ctx, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c");
  ASSERT_TRUE(rows);
  // Declared outside the loop so that the error which ends it can still be inspected afterwards.
  Result<bool> more = true;
  int64_t n = 0;
  while ((more = rows->Next()) && *more) ++n;
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error().message(), "context deadline exceeded");
  EXPECT_GT(n, 0);
}

TEST_F(SQLiteTest, BusyTimeoutWaitsThenFailsAndDeadlineWins) {
  SQLiteOptions o;
  o.busy_timeout = 200ms;
  auto a = Open("busy.db", o);
  auto b = Open("busy.db", o);
  auto ctx = Ctx();
  ASSERT_TRUE(a->Exec(ctx, "CREATE TABLE t(x)"));
  auto tx = a->Begin(ctx);
  ASSERT_TRUE(tx);
  // The uncommitted INSERT makes this connection hold the file's write lock, which the other pools
  // now run into.
  ASSERT_TRUE(tx->Exec(ctx, "INSERT INTO t VALUES (1)"));
  auto start = std::chrono::steady_clock::now();
  auto r = b->Exec(ctx, "INSERT INTO t VALUES (2)");
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "database is locked");
  EXPECT_EQ(r.error().code(), ErrorCode::kUnavailable);
  // Shows that the call really waited. The bound is below the 200 ms timeout to leave room for
  // coarse timers.
  EXPECT_GE(took, 150ms);

  SQLiteOptions slow;
  slow.busy_timeout = 60s;
  auto c = Open("busy.db", slow);
  start = std::chrono::steady_clock::now();
  // The lock is still held and the busy timeout is 60 s, so returning within 5 s is possible only
  // if the context's deadline cuts the wait short.
  auto d = c->Exec(Ctx(200ms), "INSERT INTO t VALUES (3)");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), "context deadline exceeded");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // Committing frees the write lock, so the pool that failed earlier can now write.
  ASSERT_TRUE(tx->Commit());
  EXPECT_TRUE(b->Exec(ctx, "INSERT INTO t VALUES (4)"));
}

TEST_F(SQLiteTest, SingleConnectionPoolServesConcurrentCallersInTurn) {
  auto pool = Open("conc.db");
  ASSERT_TRUE(pool->Exec(Ctx(), "CREATE TABLE t(x)"));
  std::vector<std::thread> ts;
  std::atomic<int> failures{0};
  for (int i = 0; i < 8; ++i) {
    ts.emplace_back([&, i] {
      for (int j = 0; j < 50; ++j) {
        // Values do not collide between threads: thread 3 at j = 7 inserts 307.
        if (!pool->Exec(Ctx(), "INSERT INTO t VALUES (?)", {i * 100 + j})) ++failures;
        // The rows go out of scope at the end of each pass, which must return the connection.
        // Otherwise the next Exec would wait out its deadline and count as a failure.
        auto rows = pool->Query(Ctx(), "SELECT count(*) FROM t");
        if (!rows || !rows->Next()) ++failures;
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(pool->Stats().open, 1);
  {
    // Rows read to their end free the connection without an explicit Close.
    auto rows = pool->Query(Ctx(), "SELECT x FROM t LIMIT 3");
    ASSERT_TRUE(rows);
    while (*rows->Next()) {
    }
    // Runs while the finished rows are still in scope. Had they kept the connection, this would
    // time out after 100 ms.
    EXPECT_TRUE(pool->Exec(Ctx(100ms), "SELECT 1"));
  }
  // While one caller holds the only connection, another waits until its deadline.
  auto held = pool->Acquire(Ctx());
  ASSERT_TRUE(held);
  auto waited = pool->Exec(Ctx(100ms), "SELECT 1");
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().message(), "context deadline exceeded");
}

TEST_F(SQLiteTest, ClosingThePoolWhileRowsAreOpenIsSafe) {
  auto pool = Open("close.db");
  auto ctx = Ctx();
  ASSERT_TRUE(pool->Exec(ctx, "CREATE TABLE t(x); INSERT INTO t VALUES (1), (2), (3)"));
  auto rows = pool->Query(ctx, "SELECT x FROM t");
  ASSERT_TRUE(rows);
  ASSERT_TRUE(*rows->Next());
  pool->Close();
  EXPECT_EQ(pool->Exec(ctx, "SELECT 1").error().message(), "sql: database is closed");
  // The open stream still reads to its end; then its connection is closed.
  int n = 1;
  while (*rows->Next()) ++n;
  // Counting starts at 1 for the row read before the pool was closed, and the two remaining rows
  // bring it to 3.
  EXPECT_EQ(n, 3);
  ASSERT_TRUE(rows->Close());
  EXPECT_EQ(pool->Stats().open, 0);
}

TEST_F(SQLiteTest, RowsAndStatementsKeepTheirConnectionAfterTheConnCloses) {
  auto pool = Open("lease.db");
  auto ctx = Ctx();
  ASSERT_TRUE(pool->Exec(ctx, "CREATE TABLE t(x); INSERT INTO t VALUES (1), (2), (3)"));
  // Both are declared outside the block so that they outlive the connection object they come from.
  Rows rows;
  std::optional<Stmt> st;
  {
    auto c = pool->Acquire(ctx);
    ASSERT_TRUE(c);
    auto r = c->Query(ctx, "SELECT x FROM t ORDER BY x");
    ASSERT_TRUE(r);
    rows = std::move(*r);
    auto p = c->Prepare(ctx, "SELECT count(*) FROM t");
    ASSERT_TRUE(p);
    st.emplace(std::move(*p));
    c->Close();
  }
  // Nobody else gets the connection while the rows still read from it.
  EXPECT_EQ(pool->Stats().in_use, 1);
  EXPECT_FALSE(pool->Exec(Ctx(100ms), "SELECT 1"));
  int n = 0;
  while (*rows.Next()) ++n;
  EXPECT_EQ(n, 3);
  // Ends only the rows' share of the lease. The prepared statement still holds the connection, and
  // the query below runs on it.
  ASSERT_TRUE(rows.Close());
  auto q = st->Query(ctx);
  ASSERT_TRUE(q);
  ASSERT_TRUE(*q->Next());
  EXPECT_EQ(q->Int64(0), 3);
  ASSERT_TRUE(q->Close());
  // Drops the last holder, and only then does the connection count as returned.
  st.reset();
  EXPECT_EQ(pool->Stats().in_use, 0);
  // Rows of a transaction that was committed under them.
  auto tx = pool->Begin(ctx);
  ASSERT_TRUE(tx);
  auto tr = tx->Query(ctx, "SELECT x FROM t");
  ASSERT_TRUE(tr);
  (void)tx->Rollback();
  { Tx gone = std::move(*tx); }
  (void)tr->Next();
  // Whether Next gives a row or an error after the rollback is left open. What must hold is that
  // Close succeeds and the connection goes back to the pool.
  ASSERT_TRUE(tr->Close());
  EXPECT_EQ(pool->Stats().in_use, 0);
  EXPECT_TRUE(pool->Ping(ctx));
}

TEST_F(SQLiteTest, InitStatementsRunOnEveryConnectionAndOpenErrorsSurface) {
  SQLiteOptions o;
  o.init = {"PRAGMA foreign_keys = ON", "PRAGMA journal_mode = WAL"};
  o.path = (dir_ / "i.db").string();
  auto pool = OpenSQLite(o, true);
  ASSERT_TRUE(pool);
  // foreign_keys is a setting of each connection and is not stored in the file, so reading 1 here
  // shows that the init statements ran on this connection.
  auto fk = QueryRow(**pool, Ctx(), "PRAGMA foreign_keys");
  ASSERT_TRUE(fk);
  EXPECT_EQ((*fk)[0], "1");
  auto jm = QueryRow(**pool, Ctx(), "PRAGMA journal_mode");
  EXPECT_EQ((*jm)[0], "wal");

  // SQLite creates a missing database file but not its parent directory.
  o.path = (dir_ / "missing-dir" / "x.db").string();
  auto bad = OpenSQLite(o, true);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "unable to open database file");

  std::FILE* f = std::fopen((dir_ / "junk.db").c_str(), "w");
  std::fputs("this is not a database file, just some text long enough to be read as a header......", f);
  std::fclose(f);
  o.path = (dir_ / "junk.db").string();
  // SQLite checks the header when it first reads the file, not when it opens it, so this error
  // depends on a statement having touched the file.
  auto junk = OpenSQLite(o, true);
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().message(), "file is not a database");
}

TEST_F(SQLiteTest, PreparedStatementsReuse) {
  auto pool = Open("p.db");
  auto ctx = Ctx();
  auto c = pool->Acquire(ctx);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->Exec(ctx, "CREATE TABLE t(a, b)"));
  auto st = c->Prepare(ctx, "INSERT INTO t VALUES (?, ?)");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->NumInput(), 2);
  // Each Exec binds fresh values to the same statement. The values 0 to 9 give the count of 10 and
  // sum of 45 checked below.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(st->Exec(ctx, {i, "v"}));
  auto q = c->Prepare(ctx, "SELECT count(*), sum(a) FROM t WHERE b = ?");
  ASSERT_TRUE(q);
  auto rows = q->Query(ctx, {"v"});
  ASSERT_TRUE(rows);
  ASSERT_TRUE(*rows->Next());
  EXPECT_EQ(rows->Int64(0), 10);
  EXPECT_EQ(rows->Int64(1), 45);
  EXPECT_NE(SQLiteHandle(*c), nullptr);
}

}  // namespace
}  // namespace korvane::sqldb
