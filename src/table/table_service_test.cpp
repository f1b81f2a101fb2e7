// The listing routes tell a statement that failed from a row that could not
// be read by the error's step, not its text. A MySQL server cannot be made
// to drop a catalogue listing half-way on demand, so a small driver stands in
// for it: its statement fails, or its second row does, as a lost link would.

#include <gtest/gtest.h>

#include "http/testing/route_call.hpp"
#include "i18n/request.hpp"
#include "table/table_service.hpp"

namespace korvane::table {
namespace {

using korvane::testing::Call;
using korvane::testing::Serve;

// Picks the point of failure: the Query call itself, or the second Next() on rows that Query
// handed out.
enum class Breaks { kStatement, kSecondRow };

// 2013 is MySQL's client error for a connection lost during a query. The test also compares the
// answer's detail with this message, so both come from one place.
Error LostLink() {
  return Error(ErrorCode::kUnavailable, "Error 2013 (HY000): Lost connection").WithNative(2013, "HY000");
}

// Yields one good row and then the error: the first Next() makes read_ 1 and gives true, the
// second makes it 2 and fails. Success before failure is what separates this case from a failed
// statement.
class BreakingRows final : public sqldb::DriverRows {
 public:
  BreakingRows() : cols_(5) {}
  const std::vector<sqldb::Column>& Columns() const override { return cols_; }
  Result<bool> Next() override {
    if (++read_ == 2) return Fail(LostLink());
    return read_ == 1;
  }
  // The index is ignored, so each column reads as the text "t" and the same row can serve both
  // listings.
  sqldb::Cell Get(int) const override { return {sqldb::Kind::kText, 0, 0, 0, "t"}; }
  Status Close() override { return {}; }

 private:
  std::vector<sqldb::Column> cols_;
  int read_ = 0;
};

// Query is the only way to get rows from this connection. Exec and Prepare fail in both modes,
// while the session calls succeed and so add no failure of their own.
class BreakingConn final : public sqldb::DriverConn {
 public:
  explicit BreakingConn(Breaks breaks) : breaks_(breaks) {}
  sqldb::Driver driver() const override { return sqldb::Driver::kMySQL; }
  Result<std::unique_ptr<sqldb::DriverRows>> Query(const ContextPtr&, std::string_view,
                                                   std::span<const sqldb::Arg>) override {
    if (breaks_ == Breaks::kStatement) return Fail(LostLink());
    return std::make_unique<BreakingRows>();
  }
  Result<sqldb::ExecResult> Exec(const ContextPtr&, std::string_view, std::span<const sqldb::Arg>) override {
    return Fail(LostLink());
  }
  Result<std::unique_ptr<sqldb::DriverStmt>> Prepare(const ContextPtr&, std::string_view) override {
    return Fail(LostLink());
  }
  Status Ping(const ContextPtr&) override { return {}; }
  Status Begin(const ContextPtr&, const sqldb::TxOptions&) override { return {}; }
  Status Commit(const ContextPtr&) override { return {}; }
  Status Rollback(const ContextPtr&) override { return {}; }
  // The connection goes on reporting itself healthy even after the lost link, and MarkBad changes
  // nothing.
  bool Healthy() const override { return true; }
  void MarkBad() override {}
  Status ResetSession(const ContextPtr&) override { return {}; }

 private:
  Breaks breaks_;
};

class BreakingConnector final : public sqldb::Connector {
 public:
  explicit BreakingConnector(Breaks breaks) : breaks_(breaks) {}
  sqldb::Driver driver() const override { return sqldb::Driver::kMySQL; }
  // Each new connection has the same mode, and each Query makes fresh rows with the count at zero,
  // so a repeated attempt fails at the same point.
  Result<std::unique_ptr<sqldb::DriverConn>> Connect(const ContextPtr&) override {
    return std::make_unique<BreakingConn>(breaks_);
  }

 private:
  Breaks breaks_;
};

TEST(TableServiceTest, ListingFailuresAreToldApartByTheirStep) {
  // The expected messages are translated texts, so the translator is installed before any request;
  // the language header below fixes them to English.
  i18n::InstallTranslator();
  struct Case {
    Breaks breaks;
    std::string path;
    int status;
    int code;
    std::string message;
  };
  // Both failures are tried on both listings. The two row failures share code 10005, so only the
  // message tells the table listing from the index listing there.
  const std::vector<Case> cases = {
      {Breaks::kStatement, "/tables", 500, 10301, "failed to list tables"},
      {Breaks::kSecondRow, "/tables", 500, 10005, "failed to read table"},
      {Breaks::kStatement, "/tables/t/indexes", 500, 10303, "failed to list indexes"},
      {Breaks::kSecondRow, "/tables/t/indexes", 500, 10005, "failed to read index"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.path + (tc.breaks == Breaks::kStatement ? " statement" : " row"));
    const sqldb::PoolPtr pool = sqldb::Pool::Create(std::make_unique<BreakingConnector>(tc.breaks));
    // The pool is captured by reference, which holds because the service lives no longer than this
    // pass of the loop. Any id gets this pool, and the null activity pointer turns logging off.
    Service svc(PoolAccess{[&](int64_t) -> Result<sqldb::PoolPtr> { return pool; },
                           [](int64_t) { return std::string("mysql"); }},
                nullptr);
    http::Router router;
    // The guard just passes the request on, so the status checked below comes from the route.
    svc.RegisterRoutes(router.NewGroup("/api/v1"), [](http::Ctx& c) { c.Next(); });
    Call call;
    call.target = "/api/v1/connections/1/databases/d" + tc.path;
    call.headers.push_back({"X-Korvane-Lang", "en"});
    const auto r = Serve(router, call);
    EXPECT_EQ(r.status, tc.status) << r.body;
    EXPECT_EQ(r.Code(), tc.code) << r.body;
    EXPECT_EQ(r.Message(), tc.message);
    // The statement's failure names the driver's text; a row's does not.
    const auto data = r.Json()["data"];
    if (tc.breaks == Breaks::kStatement) {
      EXPECT_EQ(data["detail"], LostLink().message());
    } else {
      EXPECT_TRUE(data.is_null()) << r.body;
    }
    pool->Close();
  }
}

}  // namespace
}  // namespace korvane::table
