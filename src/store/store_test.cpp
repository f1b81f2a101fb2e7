/*
 * Exercises the store against real SQLite files. Tests that need a file make a TempDir first and
 * the DB after it, so the handle is destroyed before the directory is removed. The schema tests
 * open fresh, reopened, older and unusable stores; RawExec writes the older one through the SQLite
 * library, so that Migrate has not touched it beforehand. The others cover the conversion of
 * stored dates, store calls beside an open transaction, competing threads and closing early.
 */
#include "store/store.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

namespace korvane::store {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TempDir {
 public:
  TempDir() {
    std::string t = (fs::temp_directory_path() / "korvane-store-XXXXXX").string();
    // mkdtemp overwrites the trailing XXXXXX in place, hence the writable string.
    path_ = ::mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code form does not throw on a file system error, which a destructor must not do.
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

ContextPtr Bg() { return Context::Background(); }

// Names in table order; index 1 of a table_info row is the name. EXPECT is used because ASSERT
// macros return without a value and so need a void function.
std::vector<std::string> ColumnNames(DB& db, const std::string& table) {
  auto t = db.QueryAll(Bg(), "PRAGMA table_info(" + table + ")");
  EXPECT_TRUE(t.has_value());
  std::vector<std::string> names;
  for (const auto& r : t->rows) names.push_back(r[1].Text());
  return names;
}

// A snapshot to compare two opens: each table and index with its SQL, sorted so that creation
// order does not show, then the column order of the four tables that Migrate extends.
std::string SchemaText(DB& db) {
  auto t = db.QueryAll(Bg(), "SELECT type, name, sql FROM sqlite_master ORDER BY type, name");
  std::string out;
  for (const auto& r : t->rows) out += r[0].Text() + " " + r[1].Text() + " " + r[2].Text() + "\n";
  for (const char* table : {"connections", "query_favorites", "query_history", "charts"}) {
    for (const auto& c : ColumnNames(db, table)) out += std::string(table) + "." + c + "\n";
  }
  return out;
}

// Runs raw SQL on a file with the SQLite library alone (an "older version").
void RawExec(const std::string& path, const std::string& sql) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &h), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err);
  // The message is copied before SQLite frees it, and the file is closed before the check, since
  // ASSERT returns at once. That return leaves this helper only; the calling test goes on.
  std::string msg = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(h);
  ASSERT_EQ(rc, SQLITE_OK) << msg;
}

TEST(StoreSchema, FreshStore) {
  TempDir dir;
  auto db = DB::Open(dir.path() + "/data");
  ASSERT_TRUE(db.has_value()) << db.error().message();
  EXPECT_EQ((*db)->Path(), dir.path() + "/data/korvane.db");

  // Counts after the upgrades: connections 11 + 9 + 12 = 32, query_history 8 + 1 = 9,
  // query_favorites 6 + 2 = 8, charts 9 + 4 = 13. A column added to the schema must be counted
  // here too.
  const std::map<std::string, size_t> want_columns = {
      {"users", 4},    {"connections", 32},    {"query_history", 9},    {"settings", 2},
      {"sessions", 3}, {"query_favorites", 8}, {"table_favorites", 5},  {"activity_log", 11},
      {"charts", 13},  {"transfer_tasks", 33}, {"transfer_chunks", 10},
  };
  for (const auto& [table, n] : want_columns) EXPECT_EQ(ColumnNames(**db, table).size(), n) << table;

  // The name filter leaves out the sqlite_autoindex entries that SQLite makes for UNIQUE and text
  // primary keys. Seven names come from the create statements and three from the page indexes.
  auto idx =
      (*db)->QueryAll(Bg(), "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name");
  ASSERT_TRUE(idx.has_value());
  std::vector<std::string> names;
  for (const auto& r : idx->rows) names.push_back(r[0].Text());
  EXPECT_EQ(names, (std::vector<std::string>{"idx_activity_log_network_id", "idx_activity_log_time", "idx_charts_scope",
                                             "idx_query_favorites_network_id", "idx_query_history_network_id",
                                             "idx_query_history_time", "idx_sessions_user", "idx_table_favorites_scope",
                                             "idx_transfer_chunks_task", "idx_transfer_tasks_network_time"}));
  // A panel mode's newest-first page walks the index instead of sorting the mode.
  auto plan = (*db)->QueryAll(Bg(),
                              "EXPLAIN QUERY PLAN SELECT id FROM activity_log WHERE network = ? AND id < ? "
                              "ORDER BY id DESC LIMIT ?",
                              {"online", 100, 41});
  ASSERT_TRUE(plan.has_value());
  std::string plan_text;
  // The last column of a plan row is its description; a sort would show there as USE TEMP B-TREE
  // FOR ORDER BY.
  for (const auto& r : plan->rows) plan_text += r.back().Text() + "\n";
  EXPECT_EQ(plan_text.find("TEMP B-TREE"), std::string::npos) << plan_text;

  EXPECT_EQ((*db)->QueryRow(Bg(), "PRAGMA journal_mode")->at(0).Text(), "wal");
  EXPECT_EQ((*db)->QueryRow(Bg(), "PRAGMA foreign_keys")->at(0).Int(), 1);
  EXPECT_FALSE((*db)->HasAdmin(Bg()).value());
  ASSERT_TRUE((*db)->Exec(Bg(), "INSERT INTO users (username, password_hash) VALUES ('a', 'h')").has_value());
  EXPECT_TRUE((*db)->HasAdmin(Bg()).value());
}

TEST(StoreSchema, SecondOpenChangesNothing) {
  TempDir dir;
  std::string first;
  {
    auto db = DB::Open(dir.path());
    ASSERT_TRUE(db.has_value());
    first = SchemaText(**db);
  }
  // The first handle is gone by now, so the second Open works from the file alone. A migration
  // step that took effect twice would show up as a changed line.
  auto db = DB::Open(dir.path());
  ASSERT_TRUE(db.has_value());
  EXPECT_EQ(SchemaText(**db), first);
}

// Open must extend the file in place: old rows stay, and each added column reads its default for
// them.
TEST(StoreSchema, OlderStoreGainsColumnsWithDefaults) {
  TempDir dir;
  // The name Open itself uses, so it finds this file instead of making one.
  std::string path = dir.path() + "/korvane.db";
  // A store from before SSH, panel modes, Redis/MongoDB and charts.
  RawExec(path, R"(
    CREATE TABLE users (id INTEGER PRIMARY KEY AUTOINCREMENT, username TEXT NOT NULL UNIQUE,
      password_hash TEXT NOT NULL, created_at DATETIME DEFAULT CURRENT_TIMESTAMP);
    CREATE TABLE connections (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, host TEXT NOT NULL,
      port INTEGER NOT NULL DEFAULT 3306, username TEXT NOT NULL, password_enc TEXT,
      database_name TEXT DEFAULT '', charset TEXT DEFAULT 'utf8mb4', environment TEXT DEFAULT 'Development',
      created_at DATETIME DEFAULT CURRENT_TIMESTAMP, updated_at DATETIME DEFAULT CURRENT_TIMESTAMP);
    CREATE TABLE query_history (id INTEGER PRIMARY KEY AUTOINCREMENT, connection_id INTEGER,
      database_name TEXT, sql_text TEXT NOT NULL, duration_ms INTEGER DEFAULT 0,
      success INTEGER NOT NULL DEFAULT 1, error_message TEXT, executed_at DATETIME DEFAULT CURRENT_TIMESTAMP);
    CREATE TABLE query_favorites (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,
      connection_id INTEGER, database_name TEXT, sql_text TEXT NOT NULL, created_at DATETIME DEFAULT CURRENT_TIMESTAMP);
    CREATE TABLE charts (id INTEGER PRIMARY KEY AUTOINCREMENT, connection_id INTEGER NOT NULL,
      database_name TEXT NOT NULL, name TEXT NOT NULL, sql_text TEXT NOT NULL, refresh_sec INTEGER NOT NULL DEFAULT 0,
      network TEXT NOT NULL DEFAULT 'online', created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
      updated_at DATETIME DEFAULT CURRENT_TIMESTAMP, UNIQUE(connection_id, database_name, name, network));
    INSERT INTO connections (name, host, username) VALUES ('old', 'db.local', 'root');
    INSERT INTO query_history (connection_id, sql_text) VALUES (1, 'SELECT 1');
    INSERT INTO query_favorites (name, sql_text) VALUES ('fav', 'SELECT 2');
    INSERT INTO charts (connection_id, database_name, name, sql_text) VALUES (1, 'd', 'c', 'SELECT 3');
  )");
  auto db = DB::Open(dir.path());
  ASSERT_TRUE(db.has_value()) << db.error().message();
  EXPECT_EQ(ColumnNames(**db, "connections").size(), 32u);
  EXPECT_EQ(ColumnNames(**db, "query_favorites").size(), 8u);
  EXPECT_EQ(ColumnNames(**db, "query_history").size(), 9u);
  EXPECT_EQ(ColumnNames(**db, "charts").size(), 13u);

  auto c = (*db)->QueryRow(Bg(),
                           "SELECT network, type, ssh_port, ssh_auth_method, redis_mode, ssh_password_enc, name "
                           "FROM connections WHERE id = 1");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ((*c)[0].Text(), "online");
  EXPECT_EQ((*c)[1].Text(), "mysql");
  EXPECT_EQ((*c)[2].Int(), 22);
  EXPECT_EQ((*c)[3].Text(), "password");
  EXPECT_EQ((*c)[4].Text(), "standalone");
  EXPECT_TRUE((*c)[5].null());
  EXPECT_EQ((*c)[6].Text(), "old");
  auto ch = (*db)->QueryRow(Bg(), "SELECT range_preset, interval_sec, range_from FROM charts");
  EXPECT_EQ((*ch)[0].Text(), "7d");
  EXPECT_EQ((*ch)[1].Int(), 86400);
  EXPECT_EQ((*ch)[2].Int(), 0);
  EXPECT_EQ((*db)->QueryRow(Bg(), "SELECT network FROM query_history")->at(0).Text(), "online");
  auto f = (*db)->QueryRow(Bg(), "SELECT remark, network FROM query_favorites");
  EXPECT_EQ((*f)[0].Text(), "");
  EXPECT_EQ((*f)[1].Text(), "online");
  // The tables the old version lacked exist now.
  EXPECT_TRUE((*db)->QueryAll(Bg(), "SELECT * FROM transfer_chunks").has_value());
}

TEST(StoreSchema, NotADatabase) {
  TempDir dir;
  { std::ofstream(dir.path() + "/korvane.db") << std::string(4096, 'x'); }
  auto db = DB::Open(dir.path());
  ASSERT_FALSE(db.has_value());
  // The prefix shows that Migrate met the bad file; a failure of OpenSQLite would read "open
  // sqlite".
  EXPECT_EQ(db.error().message(), "migration failed: file is not a database");
}

TEST(StoreSchema, DataDirCannotBeCreated) {
  TempDir dir;
  { std::ofstream(dir.path() + "/file") << "x"; }
  // A regular file stands where a directory is needed. This fails whatever the user's rights are,
  // while permission bits would not stop root.
  auto db = DB::Open(dir.path() + "/file/sub");
  ASSERT_FALSE(db.has_value());
  // The message names the element that blocked the way, not the full path asked for.
  EXPECT_EQ(db.error().message(), "create data dir: mkdir " + dir.path() + "/file: not a directory");
}

TEST(StoreSchema, ConstraintsAndCascades) {
  TempDir dir;
  auto db = *DB::Open(dir.path());
  ASSERT_TRUE(db->Exec(Bg(), "INSERT INTO users (username, password_hash) VALUES ('admin', 'h')").has_value());
  ASSERT_TRUE(
      db->Exec(Bg(), "INSERT INTO sessions (id, user_id, expires_at) VALUES ('s1', 1, '2030-01-01T00:00:00Z')"));
  ASSERT_TRUE(db->Exec(Bg(), "DELETE FROM users WHERE id = 1"));
  // The cascade removed the session; this fails when the connection runs without foreign_keys.
  EXPECT_EQ(db->QueryRow(Bg(), "SELECT COUNT(*) FROM sessions")->at(0).Int(), 0);

  ASSERT_TRUE(db->Exec(Bg(),
                       "INSERT INTO transfer_tasks (source_conn_id, source_db, source_table, target_conn_id, "
                       "target_db, target_table) VALUES (1, 'a', 't', 2, 'b', 't')"));
  ASSERT_TRUE(db->Exec(Bg(), "INSERT INTO transfer_chunks (task_id, chunk_index) VALUES (1, 0), (1, 1)"));
  auto dup = db->Exec(Bg(), "INSERT INTO transfer_chunks (task_id, chunk_index) VALUES (1, 1)");
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().message(), "UNIQUE constraint failed: transfer_chunks.task_id, transfer_chunks.chunk_index");
  ASSERT_TRUE(db->Exec(Bg(), "DELETE FROM transfer_tasks WHERE id = 1"));
  EXPECT_EQ(db->QueryRow(Bg(), "SELECT COUNT(*) FROM transfer_chunks")->at(0).Int(), 0);

  const char* fav = "INSERT INTO table_favorites (connection_id, database_name, table_name) VALUES (1, 'd', 't')";
  ASSERT_TRUE(db->Exec(Bg(), fav));
  EXPECT_FALSE(db->Exec(Bg(), fav).has_value());
  const char* chart =
      "INSERT INTO charts (connection_id, database_name, name, sql_text, network) VALUES (1, 'd', 'c', 's', ?)";
  ASSERT_TRUE(db->Exec(Bg(), chart, {"online"}));
  EXPECT_FALSE(db->Exec(Bg(), chart, {"online"}).has_value());
  // `network` is part of the key, so the same chart may exist once per mode.
  EXPECT_TRUE(db->Exec(Bg(), chart, {"offline"}).has_value());
  // Tables naming a saved connection carry no foreign key to it.
  EXPECT_TRUE(db->Exec(Bg(), "INSERT INTO query_history (connection_id, sql_text) VALUES (999, 'x')").has_value());
}

TEST(StoreTime, StoredTextToRFC3339) {
  // An offset is taken off to reach UTC: 12:34:56+02:00 becomes 10:34:56 and 00:10:00-01:30
  // becomes 01:40:00. Trailing zeros of a fraction go, so .500 gives .5 and .000 gives none. Text
  // of the right shape with an impossible value, such as 30 February or hour 25, comes back
  // unchanged, as plain words do.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2024-05-01 12:34:56", "2024-05-01T12:34:56Z"},
      {"2024-05-01T12:34:56Z", "2024-05-01T12:34:56Z"},
      {"2024-05-01 12:34:56.500", "2024-05-01T12:34:56.5Z"},
      {"2024-05-01 12:34:56.000", "2024-05-01T12:34:56Z"},
      {"2024-05-01 12:34:56.123456789", "2024-05-01T12:34:56.123456789Z"},
      {"2024-05-01 12:34:56+02:00", "2024-05-01T10:34:56Z"},
      {"2024-05-01T00:10:00-01:30", "2024-05-01T01:40:00Z"},
      {"2024-05-01 12:34", "2024-05-01T12:34:00Z"},
      {"2024-05-01", "2024-05-01T00:00:00Z"},
      {"2024-02-30 00:00:00", "2024-02-30 00:00:00"},
      {"yesterday", "yesterday"},
      {"", ""},
      {"2024-05-01 25:00:00", "2024-05-01 25:00:00"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(StoredTimeToRFC3339(in), want) << in;
}

TEST(StoreTime, DatetimeColumnsReadAsRFC3339) {
  TempDir dir;
  auto db = *DB::Open(dir.path());
  ASSERT_TRUE(db->Exec(
      Bg(), "INSERT INTO users (username, password_hash, created_at) VALUES ('a', 'h', '2024-05-01 12:34:56')"));
  auto r = db->QueryRow(Bg(), "SELECT created_at, username, strftime('%Y', created_at) FROM users");
  ASSERT_TRUE(r.has_value());
  // Stored with a space and no zone; the DATETIME declaration of created_at triggers the
  // conversion in ReadAll.
  EXPECT_EQ((*r)[0].Text(), "2024-05-01T12:34:56Z");
  EXPECT_EQ((*r)[1].Text(), "a");
  EXPECT_EQ((*r)[2].Text(), "2024");  // an expression has no declared type
  // The default writes the current UTC time in the same form.
  ASSERT_TRUE(db->Exec(Bg(), "INSERT INTO users (username, password_hash) VALUES ('b', 'h')"));
  auto now = db->QueryRow(Bg(), "SELECT created_at FROM users WHERE username = 'b'");
  // The clock's value is not known in advance, so the form is checked: it parses and ends in Z.
  // The Z also shows that conversion took place, as CURRENT_TIMESTAMP writes none.
  EXPECT_TRUE(ParseStoredTime((*now)[0].Text()).has_value()) << (*now)[0].Text();
  EXPECT_TRUE((*now)[0].Text().ends_with("Z"));
}

TEST(StoreTx, CommitRollbackAndNestedCalls) {
  TempDir dir;
  auto db = *DB::Open(dir.path());
  {
    auto tx = db->Begin(Bg());
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(tx->Exec(Bg(), "INSERT INTO settings (key, value) VALUES ('a', '1')"));
    // A store call from the same thread joins the transaction instead of
    // waiting for the writer lock it holds, and sees the uncommitted row.
    ASSERT_TRUE(db->Exec(Bg(), "INSERT INTO settings (key, value) VALUES ('b', '2')"));
    // Both rows are visible before a commit, the one from tx and the one from db.
    EXPECT_EQ(db->QueryRow(Bg(), "SELECT COUNT(*) FROM settings")->at(0).Int(), 2);
    auto nested = db->Begin(Bg());
    // A nested Begin reports an error instead of joining, unlike Exec and the queries.
    ASSERT_FALSE(nested.has_value());
    // Destroyed without commit: rolled back.
  }
  // Row 'b' is gone too, which proves that db->Exec ran inside the transaction.
  EXPECT_EQ(db->QueryRow(Bg(), "SELECT COUNT(*) FROM settings")->at(0).Int(), 0);
  {
    auto tx = *db->Begin(Bg());
    ASSERT_TRUE(tx.Exec(Bg(), "INSERT INTO settings (key, value) VALUES ('c', '3')"));
    ASSERT_TRUE(tx.Commit().has_value());
    // After Commit the handle stays in scope but refuses further work, even a second Commit.
    EXPECT_FALSE(tx.Commit().has_value());
    EXPECT_FALSE(tx.Exec(Bg(), "SELECT 1").has_value());
  }
  EXPECT_EQ(db->QueryRow(Bg(), "SELECT value FROM settings WHERE key = 'c'")->at(0).Text(), "3");
  // An empty result is an error of its own kind, which callers tell from a real failure with
  // IsNoRows.
  auto none = db->QueryRow(Bg(), "SELECT value FROM settings WHERE key = 'zz'");
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(IsNoRows(none.error()));
}

// Regression: a finished transaction destroyed later must not unregister the
// transaction that began after it (the next store call would then wait for a
// writer lock its own thread holds).
TEST(StoreTx, LateDestructionOfFinishedTxLeavesTheNextOneAlone) {
  TempDir dir;
  auto db = *DB::Open(dir.path());
  std::optional<Tx> first(*db->Begin(Bg()));
  ASSERT_TRUE(first->Commit().has_value());
  auto second = db->Begin(Bg());
  ASSERT_TRUE(second.has_value());
  // Runs ~State after `second` has registered. Finish sees `finished` and returns, so tx_state_
  // and the thread id still belong to `second`.
  first.reset();
  // With the registration lost, this call would wait for the lock; the 500 ms limit turns that
  // hang into a failure.
  auto r = db->Exec(Context::WithTimeout(Bg(), 500ms), "INSERT INTO settings (key, value) VALUES ('late', '1')");
  EXPECT_TRUE(r.has_value()) << r.error().message();
  ASSERT_TRUE(second->Commit().has_value());
  EXPECT_EQ(db->QueryRow(Bg(), "SELECT COUNT(*) FROM settings")->at(0).Int(), 1);
}

TEST(StoreConcurrency, ParallelWritersLoseNothing) {
  TempDir dir;
  auto db = *DB::Open(dir.path());
  ASSERT_TRUE(db->Exec(Bg(), "INSERT INTO settings (key, value) VALUES ('n', '0')"));
  constexpr int kThreads = 8, kEach = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; i++) {
        // Read-modify-write in a transaction: serialised writers never lose an update.
        auto tx = db->Begin(Bg());
        if (!tx) {
          failures++;
          continue;
        }
        auto v = tx->QueryRow(Bg(), "SELECT value FROM settings WHERE key = 'n'");
        // Read and update share one transaction. If two threads could both read 7, both would
        // write 8 and one step would be lost. The || chain stops at the first failure, so nothing
        // is committed after one.
        if (!v ||
            !tx->Exec(Bg(), "UPDATE settings SET value = ? WHERE key = 'n'", {std::to_string((*v)[0].Int() + 1)}) ||
            !tx->Commit()) {
          failures++;
        }
        // Plain writes and reads interleave with the transactions.
        if (!db->Exec(Bg(), "INSERT INTO activity_log (category, action, detail) VALUES ('t', 'a', ?)",
                      {std::to_string(t) + ":" + std::to_string(i)}))
          failures++;
        // Commit has unregistered tx although it is still in scope, so these calls go through the
        // store itself, the insert under a fresh writer lock.
        if (!db->QueryAll(Bg(), "SELECT id, detail FROM activity_log ORDER BY id DESC LIMIT 5")) failures++;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // 8 threads times 40 rounds: 320 for the counter and for the log rows.
  EXPECT_EQ(db->QueryRow(Bg(), "SELECT value FROM settings WHERE key = 'n'")->at(0).Int(), kThreads * kEach);
  EXPECT_EQ(db->QueryRow(Bg(), "SELECT COUNT(*) FROM activity_log")->at(0).Int(), kThreads * kEach);
}

TEST(StoreConcurrency, WriterWaitEndsAtDeadline) {
  TempDir dir;
  auto db = *DB::Open(dir.path());
  auto tx = *db->Begin(Bg());
  std::string err;
  // A second thread is needed: on this one, Exec would join the open transaction and not wait.
  std::thread other([&] {
    auto r = db->Exec(Context::WithTimeout(Bg(), 100ms), "INSERT INTO settings (key, value) VALUES ('x', 'y')");
    if (!r) err = r.error().message();
  });
  other.join();
  EXPECT_EQ(err, "context deadline exceeded");
  // Readers are not held up by the open transaction.
  std::thread reader([&] { EXPECT_TRUE(db->QueryAll(Bg(), "SELECT * FROM settings").has_value()); });
  reader.join();
  ASSERT_TRUE(tx.Rollback().has_value());
}

TEST(StoreLifecycle, CloseWhileInUse) {
  TempDir dir;
  auto db = *DB::Open(dir.path());
  auto tx = *db->Begin(Bg());
  ASSERT_TRUE(tx.Exec(Bg(), "INSERT INTO settings (key, value) VALUES ('k', 'v')"));
  // Closes the pool while a transaction still holds one of its connections.
  db->Close();
  EXPECT_TRUE(db->closed());
  // From this thread the query would go to the open transaction, so another thread is used to
  // reach the closed pool.
  std::thread other([&] {
    auto r = db->QueryAll(Bg(), "SELECT 1");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "sql: database is closed");
  });
  other.join();
  (void)tx.Commit();  // may fail or succeed; must not crash
  db->Close();        // idempotent
}

}  // namespace
}  // namespace korvane::store
