/*
 * Runs ChartStore against a real metadata store in a temporary directory, made anew for each test.
 * The fixture adds two connections, whose ids the tests rely on, and the tests then check the
 * connection type rule, the separation of charts by database and mode, partial updates and the
 * trimming of the run history. Where the store offers no read of its own, as for the history, a
 * test queries the database directly.
 */
#include "chart/chart_store.hpp"

#include <stdlib.h>

#include <filesystem>

#include <gtest/gtest.h>

namespace korvane::chart {
namespace {

// A metadata store in a scratch directory with one MySQL and one Redis connection.
class ChartStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (std::filesystem::temp_directory_path() / "chart-store-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so it needs the writable buffer of the string, and
    // dir_ is set only afterwards.
    ASSERT_NE(::mkdtemp(t.data()), nullptr);
    dir_ = t;
    auto db = store::DB::Open(dir_ + "/data");
    ASSERT_TRUE(db.has_value()) << db.error().message();
    db_ = *db;
    // The order matters: in a fresh table the first insert gets id 1 and the second id 2, which
    // the constants kMySQL and kRedis repeat.
    for (const char* type : {"mysql", "redis"}) {
      auto r = db_->Exec(Context::Background(),
                         "INSERT INTO connections (name, host, username, type) VALUES (?, 'h', 'u', ?)",
                         {std::string("c-") + type, type});
      ASSERT_TRUE(r.has_value()) << r.error().message();
    }
    store_ = std::make_unique<ChartStore>(*db_);
  }
  void TearDown() override {
    // The chart store holds a reference to the database, so it goes first. The database is closed
    // before its files are removed, and it can be null here because TearDown also runs after a
    // failed SetUp.
    store_.reset();
    if (db_) db_->Close();
    std::filesystem::remove_all(dir_);
  }

  // The view's values are preset, from, to, interval and refresh, so 86400 is the interval and
  // refresh is 0.
  ChartFields Fields(std::string name, std::string database = "app") {
    return ChartFields{std::move(database), std::move(name), "SELECT 1", ChartView{"7d", 0, 0, 86400, 0}};
  }

  std::string dir_;
  store::DBPtr db_;
  std::unique_ptr<ChartStore> store_;
};

constexpr int64_t kMySQL = 1;
constexpr int64_t kRedis = 2;

TEST_F(ChartStoreTest, RequireMySQL) {
  EXPECT_TRUE(store_->RequireMySQL(kMySQL).has_value());
  auto r = store_->RequireMySQL(kRedis);
  ASSERT_FALSE(r.has_value());
  auto& pe = std::get<ProtoError>(r.error());
  EXPECT_EQ(pe.code, 10802);
  EXPECT_EQ(pe.key, "not_mysql");
  // Only ids 1 and 2 exist, so 99 takes the path of a missing connection and not that of a wrong
  // type.
  r = store_->RequireMySQL(99);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(std::get<ProtoError>(r.error()).code, 10801);
  EXPECT_EQ(std::get<ProtoError>(r.error()).msg, "connection not found");
}

TEST_F(ChartStoreTest, ListIsPerDatabaseAndModeOrderedByNameIgnoringCase) {
  for (const char* n : {"beta", "Alpha", "gamma"}) ASSERT_TRUE(store_->Insert(kMySQL, Fields(n), "online"));
  ASSERT_TRUE(store_->Insert(kMySQL, Fields("other-db", "db2"), "online"));
  ASSERT_TRUE(store_->Insert(kMySQL, Fields("offline-one"), "offline"));
  auto l = store_->List(kMySQL, "app", "online");
  ASSERT_TRUE(l.has_value());
  // Five charts were added, but one belongs to another database and one to the other mode.
  ASSERT_EQ(l->size(), 3u);
  EXPECT_EQ((*l)[0].name, "Alpha");
  EXPECT_EQ((*l)[1].name, "beta");
  EXPECT_EQ((*l)[2].name, "gamma");
  EXPECT_EQ((*l)[0].range_preset, "7d");
  EXPECT_EQ((*l)[0].interval_sec, 86400);
  // Insert passes no timestamp, so the value comes from the table itself; the trailing Z marks it
  // as UTC.
  EXPECT_FALSE((*l)[0].created_at.empty());
  EXPECT_EQ((*l)[0].created_at.back(), 'Z');
  EXPECT_EQ(store_->List(kMySQL, "app", "offline")->size(), 1u);
}

// The same name clashes only when connection, database and mode all agree; the last two inserts
// change one of these each and succeed.
TEST_F(ChartStoreTest, DuplicateNamesClashOnlyInTheSameScope) {
  ASSERT_TRUE(store_->Insert(kMySQL, Fields("cpu"), "online"));
  auto dup = store_->Insert(kMySQL, Fields("cpu"), "online");
  ASSERT_FALSE(dup.has_value());
  EXPECT_TRUE(IsUniqueErr(dup.error())) << dup.error().message();
  EXPECT_TRUE(store_->Insert(kMySQL, Fields("cpu"), "offline").has_value());
  EXPECT_TRUE(store_->Insert(kMySQL, Fields("cpu", "db2"), "online").has_value());
}

TEST_F(ChartStoreTest, UpdateKeepsNameWhenEmptyAndStaysInItsMode) {
  auto id = store_->Insert(kMySQL, Fields("cpu"), "online");
  ASSERT_TRUE(id.has_value());
  // The empty name makes Update leave the name column out, so "cpu" must still be there after the
  // reload.
  ChartFields f = Fields("");
  f.sql = "SELECT 2";
  f.view = ChartView{"custom", 10, 20, 60, 5};
  EXPECT_EQ(*store_->Update(kMySQL, *id, f, "online"), 1);
  auto c = store_->Load(kMySQL, *id, "online");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->name, "cpu");
  EXPECT_EQ(c->sql, "SELECT 2");
  EXPECT_EQ(c->range_from, 10);
  EXPECT_EQ(c->range_to, 20);
  EXPECT_EQ(c->refresh_sec, 5);
  // The id is right but the mode is not, so no row matches. Load and Delete are held to the same
  // rule below.
  EXPECT_EQ(*store_->Update(kMySQL, *id, f, "offline"), 0);
  auto other = store_->Load(kMySQL, *id, "offline");
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(std::get<ProtoError>(other.error()).code, 10813);
  // Comes before the real delete on purpose: the row must survive it for the next line to count 1.
  EXPECT_EQ(*store_->Delete(kMySQL, *id, "offline"), 0);
  EXPECT_EQ(*store_->Delete(kMySQL, *id, "online"), 1);
}

TEST_F(ChartStoreTest, RecordRunKeepsFiveHundredPerMode) {
  // The duration doubles as a serial number from 0 to 504, which shows later which runs were kept.
  for (int i = 0; i < 505; ++i) store_->RecordRun(kMySQL, "app", "SELECT 1", i, i % 2 == 0, "boom", "online");
  store_->RecordRun(kMySQL, "app", "SELECT 1", 0, true, "ignored", "offline");
  auto n = db_->QueryRow(Context::Background(), "SELECT COUNT(*) FROM query_history WHERE network = 'online'");
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ((*n)[0].Int(), 500);
  // The newest 500 survive (runs 5..504), also when they share one second.
  auto kept = db_->QueryRow(Context::Background(),
                            "SELECT MIN(duration_ms), MAX(duration_ms), COUNT(DISTINCT duration_ms) FROM query_history "
                            "WHERE network = 'online'");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ((*kept)[0].Int(), 5);
  EXPECT_EQ((*kept)[1].Int(), 504);
  // With a minimum of 5 and a maximum of 504, 500 distinct values leave no gap: 504 - 5 + 1 = 500.
  EXPECT_EQ((*kept)[2].Int(), 500);
  auto off = db_->QueryRow(Context::Background(),
                           "SELECT success, error_message FROM query_history WHERE network = 'offline'");
  ASSERT_TRUE(off.has_value());
  EXPECT_EQ((*off)[0].Int(), 1);
  // The run was recorded as a success, so the error text passed with it is not stored.
  EXPECT_EQ((*off)[1].Text(), "");
}

}  // namespace
}  // namespace korvane::chart
