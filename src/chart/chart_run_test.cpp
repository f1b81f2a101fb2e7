/*
 * Checks chart runs against a live MariaDB server: bucket times across zones and daylight saving,
 * the wide and long shapes, the row and byte limits, and how server and shape errors come back.
 * The fixture holds one leased session with a temporary table; its Run helper chains
 * SetSessionZone, ExpandMacros and ExecuteChart, and keeps the zone in zone_ for tests to inspect.
 * The ParseMySQLDateTime checks at the end need no server.
 */
#include "chart/chart_run.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include <date/tz.h>

#include "base/testing/peer_env.hpp"
#include "chart/chart_sql.hpp"
#include "sqldb/mysql.hpp"

namespace korvane::chart {
namespace {

using namespace std::chrono_literals;

using peer_env::Env;

// Runs against the MariaDB peer as its limited user, in its own database, on
// one session whose temporary table no other test process sees.
class ChartRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* addr = Env("KORVANE_TEST_MYSQL");
    if (!addr) {
      // Where peers are required a missing address is a failure, so such a run cannot pass by
      // skipping everything.
      if (peer_env::PeersRequired()) FAIL() << "MariaDB peer missing";
      GTEST_SKIP() << "KORVANE_TEST_MYSQL not set";
    }
    const std::string a = addr;
    sqldb::MySQLOptions o;
    // Splitting at the last colon keeps any earlier colons in the host part.
    o.host = a.substr(0, a.rfind(':'));
    o.port = static_cast<unsigned>(std::stoul(a.substr(a.rfind(':') + 1)));
    o.user = Env("KORVANE_TEST_MYSQL_LIMITED_USER");
    o.password = Env("KORVANE_TEST_MYSQL_LIMITED_PASSWORD");
    o.database = Env("KORVANE_TEST_MYSQL_DB");
    auto p = sqldb::OpenMySQL(o);
    ASSERT_TRUE(p.has_value()) << p.error().message();
    pool_ = *p;
    auto c = pool_->Acquire(Ctx());
    ASSERT_TRUE(c.has_value()) << c.error().message();
    // The lease is kept for the whole test, because a temporary table exists only in the session
    // that created it.
    conn_.emplace(std::move(*c));
    // A DATETIME literal in ts is kept as the wall time written, while one in tsu is converted
    // from the session's time_zone to an instant. The zone set before an insert therefore matters
    // for tsu literals, but not for those in ts.
    for (const char* sql : {
             "DROP TEMPORARY TABLE IF EXISTS chart_run_t",
             "CREATE TEMPORARY TABLE chart_run_t (ts DATETIME NOT NULL, tsu TIMESTAMP NULL, host VARCHAR(20), "
             "v DECIMAL(10,2), note VARCHAR(20))",
         }) {
      auto r = conn_->Exec(Ctx(), sql);
      ASSERT_TRUE(r.has_value()) << r.error().message();
    }
  }
  void TearDown() override {
    // Both members can be empty, since TearDown also runs after SetUp has skipped or failed. The
    // session is discarded because it carries a temporary table and a changed time_zone, and it is
    // let go before the pool closes.
    if (conn_) {
      conn_->Discard();
      conn_.reset();
    }
    if (pool_) pool_->Close();
  }
  // Each call starts a new 20-second limit, so the limit applies per statement and not to the
  // whole test.
  static ContextPtr Ctx() { return Context::WithTimeout(Context::Background(), 20s); }

  void Exec(const std::string& sql) {
    auto r = conn_->Exec(Ctx(), sql);
    ASSERT_TRUE(r.has_value()) << r.error().message() << " in " << sql;
  }

  ChartResult<QueryOutcome> Run(std::string_view chart_sql, int64_t from, int64_t to, int64_t interval,
                                int64_t max_points = 2000) {
    // This replaces whatever time_zone the test set earlier, which is what lets tests start from a
    // deliberately different session zone.
    auto zone = SetSessionZone(Ctx(), *conn_, from, to);
    if (!zone) return std::unexpected(zone.error());
    zone_ = *zone;
    // The final true is what the service passes when a request names its own interval.
    auto sql = ExpandMacros(chart_sql, from, to, interval, true);
    if (!sql) return std::unexpected(sql.error());
    return ExecuteChart(Ctx(), *conn_, *sql, max_points, *zone);
  }

  sqldb::PoolPtr pool_;
  std::optional<sqldb::Conn> conn_;
  SessionZone zone_;
};

// 2024-01-15 00:00:00 UTC, a winter day: the program's zone is Europe/Berlin
// (set by series_test.cpp for the whole binary), one hour east of UTC.
constexpr int64_t kDay = 1705276800;

TEST_F(ChartRunTest, WideBucketsLandOnTheRequestedInstants) {
  // Wall times in the session zone (+01:00): 01:10 and 01:50 are the UTC hour 00.
  Exec("SET time_zone = '+01:00'");
  // The first two rows share the bucket at kDay and average (1.5 + 2.5) / 2 = 2.0. The third,
  // 01:05 UTC, falls in the bucket at kDay + 3600. The last is 04:00 UTC on the 16th, past the
  // window's end at kDay + 86400, so the time filter drops it.
  Exec(
      "INSERT INTO chart_run_t (ts, host, v, note) VALUES "
      "('2024-01-15 01:10:00', 'a', 1.5, 'x'), ('2024-01-15 01:50:00', 'a', 2.5, 'x'), "
      "('2024-01-15 02:05:00', 'a', 10, NULL), ('2024-01-16 05:00:00', 'a', 99, 'out')");
  // A server whose session zone differs must not shift the buckets.
  Exec("SET time_zone = '+05:00'");
  const auto r =
      Run("SELECT $__timeGroup(ts) AS __time, AVG(v) AS avg_v, MAX(note) AS note "
          "FROM chart_run_t WHERE $__timeFilter(ts) GROUP BY __time ORDER BY __time",
          kDay, kDay + 86400, 3600);
  ASSERT_TRUE(r.has_value()) << (std::holds_alternative<Error>(r.error()) ? std::get<Error>(r.error()).message()
                                                                          : std::get<ProtoError>(r.error()).msg);
  EXPECT_EQ(zone_.mysql_value, "+01:00");
  EXPECT_FALSE(r->truncated);
  EXPECT_EQ(r->result.mode, Mode::kWide);
  ASSERT_EQ(r->result.series.size(), 1u);  // note is text: not a series
  const auto& pts = r->result.series[0].points;
  ASSERT_EQ(pts.size(), 2u);
  EXPECT_EQ(pts[0].time, kDay);
  EXPECT_DOUBLE_EQ(pts[0].value, 2.0);
  EXPECT_EQ(pts[1].time, kDay + 3600);
  EXPECT_DOUBLE_EQ(pts[1].value, 10.0);
}

TEST_F(ChartRunTest, DayBucketsFollowTheProgramsCalendarDay) {
  // 23:30 UTC on the 14th is 00:30 on the 15th in Berlin: it belongs to the 15th.
  Exec("SET time_zone = '+00:00'");
  // The tsu value is the instant kDay - 1800. Berlin's 15th begins at kDay - 3600, so that is the
  // expected bucket; days cut at UTC midnight would give kDay - 86400 instead.
  Exec(
      "INSERT INTO chart_run_t (ts, tsu, host, v) VALUES "
      "('2024-01-14 23:30:00', '2024-01-14 23:30:00', 'a', 4)");
  const auto r =
      Run("SELECT $__timeGroup(tsu) AS __time, SUM(v) AS s FROM chart_run_t "
          "WHERE $__timeFilter(tsu) GROUP BY __time",
          kDay - 86400, kDay + 86400, 86400);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->result.series.size(), 1u);
  ASSERT_EQ(r->result.series[0].points.size(), 1u);
  // Midnight of the 15th in Berlin.
  EXPECT_EQ(r->result.series[0].points[0].time, kDay - 3600);
}

TEST_F(ChartRunTest, WindowAcrossDaylightSavingStaysConsistent) {
  // On 2024-03-31 Berlin moves to +02:00. Without zone tables on the server
  // the session takes the offset at the window's end; with them, the name.
  Exec("SET time_zone = '+02:00'");
  Exec("INSERT INTO chart_run_t (ts, host, v) VALUES ('2024-04-02 12:00:00', 'a', 3)");
  // The window runs from 2024-03-29 to 2024-04-03, both at 00:00 UTC. The offsets at its ends are
  // +01:00 and +02:00, so SetSessionZone tries the zone's name first.
  const int64_t from = 1711670400, to = from + 5 * 86400;
  const auto r =
      Run("SELECT $__timeGroup(ts) AS __time, SUM(v) AS s FROM chart_run_t "
          "WHERE $__timeFilter(ts) GROUP BY __time",
          from, to, 3600);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(zone_.mysql_value == "Europe/Berlin" || zone_.mysql_value == "+02:00") << zone_.mysql_value;
  // Noon on 2 April lies after the change, so the zone's name and the fixed +02:00 read it as the
  // same instant, and the checks below hold for either.
  ASSERT_EQ(r->result.series.size(), 1u);
  ASSERT_EQ(r->result.series[0].points.size(), 1u);
  EXPECT_EQ(r->result.series[0].points[0].time, 1712052000);  // 10:00 UTC
}

TEST_F(ChartRunTest, LongShapeAndTruncation) {
  Exec("SET time_zone = '+01:00'");
  std::string ins = "INSERT INTO chart_run_t (ts, host, v) VALUES ";
  // Twelve rows one minute apart, even ones for host a and odd ones for b, so grouping by minute
  // and host leaves twelve rows.
  for (int i = 0; i < 12; ++i) {
    if (i) ins += ",";
    ins += "(FROM_UNIXTIME(" + std::to_string(kDay + i * 60) + "), '" + (i % 2 ? "b" : "a") + "', " +
           std::to_string(i) + ")";
  }
  Exec(ins);
  auto r =
      Run("SELECT $__timeGroup(ts) AS __time, host AS __series, SUM(v) AS __value "
          "FROM chart_run_t WHERE $__timeFilter(ts) GROUP BY __time, host ORDER BY __time DESC",
          kDay, kDay + 3600, 60);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->result.mode, Mode::kLong);
  EXPECT_EQ(r->result.row_count, 12);
  ASSERT_EQ(r->result.series.size(), 2u);
  EXPECT_EQ(r->result.series[0].name, "b");  // first seen in the descending order
  // Rows arrived newest first, yet the first point is the oldest: points end up in ascending time
  // order.
  EXPECT_EQ(r->result.series[1].points.front().time, kDay);

  // Five of the twelve minutes are read, numbers 0 to 4, so the last point is at kDay + 240.
  r =
      Run("SELECT $__timeGroup(ts) AS __time, SUM(v) AS s FROM chart_run_t WHERE $__timeFilter(ts) "
          "GROUP BY __time ORDER BY __time",
          kDay, kDay + 3600, 60, 5);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->truncated);
  EXPECT_EQ(r->result.row_count, 5);
  EXPECT_EQ(r->result.series[0].points.back().time, kDay + 4 * 60);

  // Twelve rows against a limit of twelve: the boundary case, where nothing is left unread and
  // truncated must stay false.
  r =
      Run("SELECT $__timeGroup(ts) AS __time, SUM(v) AS s FROM chart_run_t WHERE $__timeFilter(ts) "
          "GROUP BY __time",
          kDay, kDay + 3600, 60, 12);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->truncated);
}

TEST_F(ChartRunTest, CellBudgetCutsTheRowsAsTheRowLimitDoes) {
  Exec("SET time_zone = '+01:00'");
  // 100 rows of 100 KB: a 1 MB budget keeps fewer than ten of them.
  auto zone = SetSessionZone(Ctx(), *conn_, kDay, kDay + 3600);
  ASSERT_TRUE(zone.has_value());
  // seq_1_to_100 is a virtual table of MariaDB's Sequence engine, so the rows need no inserts.
  const std::string sql = "SELECT FROM_UNIXTIME(" + std::to_string(kDay) +
                          " + seq) AS __time, REPEAT('x', 100000) AS big, seq AS v FROM seq_1_to_100";
  auto r = ExecuteChart(Ctx(), *conn_, sql, 2000, *zone, int64_t{1} << 20);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->truncated);
  EXPECT_GT(r->result.row_count, 0);
  // Ten rows hold 1,000,000 bytes of text in `big` alone, and an eleventh would pass the 1,048,576
  // budget.
  EXPECT_LT(r->result.row_count, 11);
  // The session is usable after the cut.
  Exec("SELECT 1");
  // With the default budget of 64 MiB the roughly 10 MB of text fits, and 100 rows are well under
  // the row limit.
  r = ExecuteChart(Ctx(), *conn_, sql, 2000, *zone);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->truncated);
  EXPECT_EQ(r->result.row_count, 100);
}

TEST_F(ChartRunTest, ServerAndShapeErrors) {
  const auto r =
      Run("SELECT $__timeGroup(ts) AS __time, nope AS v FROM chart_run_t WHERE $__timeFilter(ts)", kDay, kDay + 60, 60);
  ASSERT_FALSE(r.has_value());
  ASSERT_TRUE(std::holds_alternative<Error>(r.error()));
  EXPECT_NE(std::get<Error>(r.error()).message().find("Error 1054"), std::string::npos)
      << std::get<Error>(r.error()).message();
  // The server accepts this SQL, but no column is named __time, so the failure comes from
  // assembling the rows and is a ProtoError, not an Error.
  const auto shape =
      Run("SELECT $__timeGroup(ts) AS t, 1 AS v FROM chart_run_t WHERE $__timeFilter(ts)", kDay, kDay + 60, 60);
  ASSERT_FALSE(shape.has_value());
  EXPECT_EQ(std::get<ProtoError>(shape.error()).code, 10809);
}

TEST(ParseMySQLDateTime, Forms) {
  // The parser reads only the zone pointer and the fixed offset; the text in the first member has
  // no effect on it.
  SessionZone utc{"+00:00", nullptr, 0};
  EXPECT_EQ(ParseMySQLDateTime("2024-01-15 00:00:00", utc)->unix, kDay);
  EXPECT_EQ(ParseMySQLDateTime("2024-01-15", utc)->unix, kDay);
  EXPECT_EQ(ParseMySQLDateTime("2024-01-15 00:00:01.250000", utc)->nanos, 250000000);
  SessionZone plus1{"+01:00", nullptr, 3600};
  EXPECT_EQ(ParseMySQLDateTime("2024-01-15 01:00:00", plus1)->unix, kDay);
  EXPECT_TRUE(ParseMySQLDateTime("0000-00-00 00:00:00", utc)->zero);
  // The layout is right here and only the month is out of range, while the next text already fails
  // at its first digit.
  EXPECT_FALSE(ParseMySQLDateTime("2024-13-01", utc).has_value());
  EXPECT_FALSE(ParseMySQLDateTime("garbage", utc).has_value());
}

}  // namespace
}  // namespace korvane::chart
