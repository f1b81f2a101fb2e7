/*
 * Checks the parts of the transfer engine that need no database: error classification, the
 * back-off table, the texts and tags of run errors, and the rate and completion state of a live
 * handle. The rate cases pass in their own time points, so none of them waits for real seconds.
 */
#include "transfer/engine.hpp"

#include <gtest/gtest.h>

namespace korvane::transfer {
namespace {

using namespace std::chrono_literals;

// The duplicate-key case has 'eof' inside its message, so matching on text alone could take it for
// a dropped connection. A cancelled context is final, while an expired deadline is worth a retry.
TEST(Classifier, TransientErrors) {
  struct Case {
    Error e;
    bool transient;
  } cases[] = {
      {Error(ErrorCode::kUnknown, "Error 1213 (40001): Deadlock found").WithNative(1213, "40001"), true},
      {Error(ErrorCode::kAlreadyExists, "Error 1062 (23000): Duplicate entry 'eof'").WithNative(1062, "23000"), false},
      {Error(ErrorCode::kUnknown, "write: Broken pipe"), true},
      {Error(ErrorCode::kUnavailable, "Error 2013 (HY000): Lost connection").WithNative(2013, "HY000"), true},
      {CanceledError(), false},
      {DeadlineError(), true},
      {Error(ErrorCode::kUnknown, "Error 1146 (42S02): Table 'x' doesn't exist").WithNative(1146, "42S02"), false},
      {Error(ErrorCode::kUnknown, "something else"), false},
      {Error(ErrorCode::kUnknown, "ssh: channel closed"), true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsTransientNetOrDBError(c.e), c.transient) << c.e.message();
}

TEST(Backoff, Table) {
  // The index counts from zero: entry 0 is the wait before the first retry, and from entry 7 on
  // the wait stays at 30 s.
  const int want[] = {1, 2, 4, 8, 15, 20, 25, 30, 30, 30};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(BackoffDuration(i).count(), want[i]) << i;
  EXPECT_EQ(FormatSeconds(15s), "15s");
}

TEST(Errors, Texts) {
  EXPECT_EQ(ExhaustedError("target", Error(ErrorCode::kUnknown, "x")).message(),
            "target connection interrupted after 10 auto-retries: x");
  auto s = SideError("source", 3, Error(ErrorCode::kUnknown, "y"));
  EXPECT_EQ(s.message(), "source error: y");
  EXPECT_EQ(s.gen, 3u);
  auto w = WrapRun(ExhaustedError("target", Error(ErrorCode::kUnknown, "x")), "ANALYZE TABLE failed");
  EXPECT_TRUE(w.exhausted);
  EXPECT_EQ(w.message(), "ANALYZE TABLE failed: target connection interrupted after 10 auto-retries: x");
}

TEST(Rate, Samples) {
  LiveTask h(Context::Background());
  const auto now = std::chrono::system_clock::now();
  EXPECT_EQ(h.CurrentRateAtForTest(now), 0);  // the first sample alone
  h.RecordRowsAtForTest(1000, now + 2s);
  // The handle's creation is the zero point: 1000 rows over 2 s give 500, and the tolerance covers
  // the moment between creation and `now`.
  EXPECT_NEAR(h.CurrentRateAtForTest(now + 2s), 500, 5);
  EXPECT_EQ(h.CurrentRateAtForTest(now + 8s), 0);  // nothing recorded for over 5 s
  // Only the last 10 s count.
  h.RecordRowsAtForTest(100, now + 20s);
  h.RecordRowsAtForTest(100, now + 21s);
  // The window now starts at 11 s, which leaves the samples at 20 s and 21 s: 100 more rows in 1
  // s.
  EXPECT_NEAR(h.CurrentRateAtForTest(now + 21s), 100, 1);
}

TEST(Rate, DoneWaits) {
  LiveTask h(Context::Background());
  EXPECT_FALSE(h.WaitDoneFor(1ms));
  h.MarkDone();
  EXPECT_TRUE(h.WaitDoneFor(1ms));
}

}  // namespace
}  // namespace korvane::transfer
