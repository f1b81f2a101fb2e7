/*
 * Checks how contexts end: by timer, by cancel, through a parent, and with callbacks dropped or
 * added late. Waits are capped at about 2 s, far above the deadlines used, so a slow machine still
 * passes.
 */
#include "base/context.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace korvane {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, DeadlineFiresCallbackWithoutPolling) {
  auto ctx = Context::WithTimeout(Context::Background(), 30ms);
  std::atomic<bool> fired = false;
  auto reg = ctx->OnDone([&] { fired = true; });
  EXPECT_TRUE(ctx->WaitFor(2s));
  // The timer thread wakes waiters first and runs the callbacks after.
  for (int i = 0; i < 200 && !fired; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(fired);
  ASSERT_TRUE(ctx->Err());
  EXPECT_EQ(ctx->Err()->message(), "context deadline exceeded");
}

TEST(ContextTest, CancelReachesChildrenButNotParent) {
  auto parent = Context::WithCancel(Context::Background());
  auto child = Context::WithTimeout(parent, 1h);
  parent->Cancel();
  // No wait is needed, since Cancel runs the child's callback before it returns.
  ASSERT_TRUE(child->Done());
  EXPECT_EQ(child->Err()->message(), "context canceled");

  auto p2 = Context::WithCancel(Context::Background());
  auto c2 = Context::WithCancel(p2);
  c2->Cancel();
  EXPECT_FALSE(p2->Done());
}

TEST(ContextTest, ChildKeepsEarlierParentDeadline) {
  auto parent = Context::WithTimeout(Context::Background(), 20ms);
  auto child = Context::WithTimeout(parent, 1h);
  // Had the child used its own 1 h, this wait would time out and return false.
  EXPECT_TRUE(child->WaitFor(2s));
  EXPECT_EQ(child->Err()->code(), ErrorCode::kDeadlineExceeded);
}

TEST(ContextTest, DroppedRegistrationDoesNotRun) {
  auto ctx = Context::WithCancel(Context::Background());
  bool ran = false;
  {
    // The inner scope destroys reg, and so unregisters the callback, before Cancel runs.
    auto reg = ctx->OnDone([&] { ran = true; });
  }
  ctx->Cancel();
  EXPECT_FALSE(ran);
}

TEST(ContextTest, OnDoneAfterEndRunsAtOnce) {
  auto ctx = Context::WithCancel(Context::Background());
  ctx->Cancel();
  // A plain bool is enough here, because OnDone calls the function on this thread.
  bool ran = false;
  auto reg = ctx->OnDone([&] { ran = true; });
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace korvane
