/*
 * Exercises the pool registry through its public calls: SQLite files give real pools, callbacks
 * passed to Connect stand in for network clients, and a MySQL server is used when one is
 * configured. The ordering test holds its pings at gates, so it decides which of two overlapping
 * attempts ends first. The stress tests share Hammer, where reader threads query whatever pool
 * GetDB hands out while the calling thread reconnects, disconnects and closes the registry under
 * them.
 */
#include "connection/connection_manager.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <latch>
#include <thread>

#include "base/testing/peer_env.hpp"

namespace korvane::connection {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

ContextPtr Ctx(std::chrono::milliseconds t = 10s) { return Context::WithTimeout(Context::Background(), t); }

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's files.
    // Tests within one process share the path and rely on SetUp emptying it.
    dir_ = fs::temp_directory_path() / ("registry-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  sqliteutil::ConnConfig File(const std::string& n) const { return {(dir_ / n).string()}; }
  fs::path dir_;
};

TEST_F(RegistryTest, StatusLifecycleWithSQLite) {
  Manager m;
  EXPECT_EQ(m.StatusOf(1), "Disconnected");
  EXPECT_EQ(m.PoolType(1), "");
  // Disconnecting an id without an entry must neither fail nor create one.
  m.Disconnect(1);
  EXPECT_EQ(m.StatusOf(1), "Disconnected");
  EXPECT_EQ(m.GetDB(1).error().message(), "connection not active");
  EXPECT_EQ(m.GetDB(1).error().key(), "conn.not_active");

  // A ping that fails leaves "Error" with the text; the type stays known.
  auto bad = m.ConnectSQLite(1, File("missing/x.db"));
  // SetUp does not create the folder missing/, and SQLite creates a database file but not its
  // parent folder.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "unable to open database file");
  EXPECT_EQ(m.StatusOf(1), "Error");
  EXPECT_EQ(m.ErrorOf(1), "unable to open database file");
  EXPECT_EQ(m.PoolType(1), "sqlite");
  EXPECT_FALSE(m.GetDB(1));
  // A path of blanks is refused like an empty one instead of creating a file with that name.
  auto empty = m.ConnectSQLite(1, {"  "});
  EXPECT_EQ(empty.error().message(), "database file path is required");

  // A new attempt on the same id replaces the failed entry and its error text.
  ASSERT_TRUE(m.ConnectSQLite(1, File("a.db")));
  EXPECT_EQ(m.StatusOf(1), "Connected");
  EXPECT_EQ(m.ErrorOf(1), "");
  auto db = m.GetDB(1);
  ASSERT_TRUE(db);
  ASSERT_TRUE((*db)->Exec(Ctx(), "CREATE TABLE t(x)"));
  EXPECT_EQ(m.GetDBType(1), "sqlite");

  // Reconnecting closes the old pool; a holder of it gets "closed" errors.
  ASSERT_TRUE(m.ConnectSQLite(1, File("b.db")));
  // db still shares ownership of the first pool, so the call is valid although the registry has
  // let go of it.
  EXPECT_EQ((*db)->Exec(Ctx(), "SELECT 1").error().message(), "sql: database is closed");
  auto now = m.GetDB(1);
  ASSERT_TRUE(now);
  // The first pool is still held, so its address cannot have been reused: different pointers prove
  // a second pool.
  EXPECT_NE(now->get(), db->get());

  m.CloseAll();
  EXPECT_EQ(m.StatusOf(1), "Disconnected");
  EXPECT_TRUE((*now)->closed());
  ASSERT_TRUE(m.ConnectSQLite(1, File("a.db")));
  EXPECT_EQ(m.StatusOf(1), "Connected");
}

TEST_F(RegistryTest, OtherTypesAreNotSQLPools) {
  Manager m;
  std::atomic<int> closed{0};
  const auto client = std::make_shared<mongoutil::Client>(nullptr);
  auto open = [&]() -> Result<Installed> {
    Installed inst;
    inst.mongo = client;
    inst.close_client = [&] { ++closed; };
    return inst;
  };
  auto ok = [](const Installed&) -> korvane::Status { return {}; };
  ASSERT_TRUE(m.Connect(5, Type::kMongo, open, ok));
  EXPECT_EQ(m.StatusOf(5), "Connected");
  EXPECT_EQ(m.PoolType(5), "mongodb");
  // Being connected is not enough for GetDB: an entry without a SQL pool gives the error, not a
  // null pool.
  EXPECT_FALSE(m.GetDB(5));
  auto c = m.GetMongo(5);
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, client);
  EXPECT_FALSE(m.GetRedis(5));
  ASSERT_TRUE(m.ConnectSQLite(6, File("s.db")));
  EXPECT_FALSE(m.GetMongo(6));
  EXPECT_FALSE(m.GetRedis(6));
  m.Disconnect(5);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(m.StatusOf(5), "Disconnected");
}

// Connect attempts whose open/ping the test releases by hand.
struct Gate {
  std::promise<void> go;
  // The initializer uses go, so go must stay declared before it. A wait that begins after
  // set_value returns at once.
  std::shared_future<void> wait{go.get_future().share()};
};

TEST_F(RegistryTest, LaterConnectWinsAndEarlierIsSuperseded) {
  Manager m;
  std::atomic<int> closes{0};
  Gate first_gate, second_gate;
  // Counted down inside the first ping, which proves that the first placeholder is registered
  // before the second attempt starts.
  std::latch first_pinging(1);
  auto make = [&](Gate& g, std::latch* pinging, bool fail) {
    // pinging and fail are parameters that end with make's call, so they are copied; g refers to a
    // gate of the test, which outlives the attempt.
    return [&, pinging, fail](const Installed&) -> korvane::Status {
      if (pinging) pinging->count_down();
      g.wait.wait();
      if (fail) return std::unexpected(Error(ErrorCode::kUnavailable, "ping failed"));
      return {};
    };
  };
  auto open = [&]() -> Result<Installed> {
    Installed inst;
    inst.close_client = [&] { ++closes; };
    return inst;
  };
  // First begins, second begins after it, second finishes first.
  std::future<korvane::Status> first = std::async(
      std::launch::async, [&] { return m.Connect(9, Type::kMongo, open, make(first_gate, &first_pinging, false)); });
  first_pinging.wait();
  std::future<korvane::Status> second = std::async(
      std::launch::async, [&] { return m.Connect(9, Type::kMongo, open, make(second_gate, nullptr, true)); });
  // The pause makes it likely that both pings overlap, but the result does not rest on it:
  // second.get() returns only after the second attempt has replaced the placeholder and failed.
  std::this_thread::sleep_for(50ms);
  second_gate.go.set_value();
  auto s2 = second.get();
  ASSERT_FALSE(s2);
  EXPECT_EQ(m.StatusOf(9), "Error");  // the later attempt decides, even failing
  // The first ping now succeeds, yet its placeholder is no longer the id's entry, so its client is
  // closed and not installed.
  first_gate.go.set_value();
  auto s1 = first.get();
  ASSERT_FALSE(s1);
  EXPECT_EQ(s1.error().message(), "connection superseded");
  EXPECT_EQ(m.StatusOf(9), "Error");
  EXPECT_EQ(m.ErrorOf(9), "ping failed");
  EXPECT_EQ(closes, 2);  // both clients closed: nothing stays open

  // Disconnect while a connect is pinging.
  Gate g;
  std::latch pinging(1);
  auto third =
      std::async(std::launch::async, [&] { return m.Connect(10, Type::kMongo, open, make(g, &pinging, false)); });
  pinging.wait();
  // Removes the placeholder itself; the attempt must not bring the entry back when its ping
  // succeeds.
  m.Disconnect(10);
  g.go.set_value();
  auto s3 = third.get();
  ASSERT_FALSE(s3);
  EXPECT_EQ(s3.error().message(), "connection superseded");
  EXPECT_EQ(m.StatusOf(10), "Disconnected");
  // Two closes from id 9 plus the client opened for id 10.
  EXPECT_EQ(closes, 3);
}

// Requests keep using a pool while it is replaced, disconnected and closed.
void Hammer(Manager& m, int64_t id, const std::function<korvane::Status()>& reconnect, const char* sql) {
  std::atomic<bool> stop{false};
  std::atomic<int64_t> ok{0}, failed{0};
  std::mutex first_mu;
  std::string first_error;
  std::vector<std::thread> users;
  for (int i = 0; i < 6; ++i) {
    users.emplace_back([&] {
      while (!stop) {
        auto db = m.GetDB(id);
        if (!db) {
          // After a disconnect there is no pool until the next connect; the pause keeps readers
          // from spinning on the registry's lock.
          std::this_thread::sleep_for(1ms);
          continue;
        }
        auto rows = (*db)->Query(Ctx(), sql);
        if (!rows) {
          // The post-increment returns 0 to a single thread, so at most one failure writes its
          // text.
          if (failed++ == 0) {
            std::lock_guard lock(first_mu);
            first_error = rows.error().message();
          }
          continue;
        }
        Result<bool> more;
        // Ends on false after the last row or on an error when the pool closes midway; the counter
        // below tells the two apart.
        while ((more = rows->Next()) && *more) {
        }
        (more ? ok : failed)++;
      }
    });
  }
  for (int i = 0; i < 30; ++i) {
    // Rounds 3, 10, 17 and 24 disconnect, rounds 5, 16 and 27 close everything, and the other 23
    // reconnect.
    if (i % 7 == 3) m.Disconnect(id);
    else if (i % 11 == 5) m.CloseAll();
    else (void)reconnect();
    std::this_thread::sleep_for(10ms);
  }
  stop = true;
  // The threads use this function's locals by reference, so all must end before it returns.
  for (auto& t : users) t.join();
  // One complete read is enough. Failures are not limited, because closing pools under readers
  // causes them.
  EXPECT_GT(ok.load(), 0) << first_error;
  m.CloseAll();
}

TEST_F(RegistryTest, ReplacingAPoolInUseNeverCrashesSQLite) {
  Manager m;
  ASSERT_TRUE(m.ConnectSQLite(3, File("h.db")));
  Hammer(
      m, 3, [&] { return m.ConnectSQLite(3, File("h.db")); },
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000) SELECT x FROM c");
}

TEST_F(RegistryTest, ReplacingAPoolInUseNeverCrashesMySQL) {
  const char* addr = peer_env::Env("KORVANE_TEST_MYSQL");
  if (!addr || !*addr) {
    if (peer_env::PeersRequired()) FAIL() << "MariaDB peer missing";
    GTEST_SKIP() << "KORVANE_TEST_MYSQL not set";
  }
  std::string a = addr;
  // Splitting at the last colon keeps earlier colons in the host: db:3307 gives db and 3307.
  mysqlutil::ConnConfig cfg{.host = a.substr(0, a.rfind(':')),
                            .port = std::stoi(a.substr(a.rfind(':') + 1)),
                            .username = peer_env::EnvText("KORVANE_TEST_MYSQL_LIMITED_USER"),
                            .password = peer_env::EnvText("KORVANE_TEST_MYSQL_LIMITED_PASSWORD")};
  Manager m;
  ASSERT_TRUE(m.ConnectMySQL(4, cfg));
  EXPECT_EQ(m.PoolType(4), "mysql");
  Hammer(
      m, 4, [&] { return m.ConnectMySQL(4, cfg); }, "SELECT seq FROM korvane_test.seq_1_to_3000");
}

}  // namespace
}  // namespace korvane::connection
