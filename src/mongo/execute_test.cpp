/*
 * Checks that FindLimit gives 100 by default, 5000 for zero or larger limits, 7 unchanged, and 1
 * for findOne.
 */
#include "mongo/execute.hpp"

#include <gtest/gtest.h>

namespace korvane::mongo {
namespace {

TEST(FindLimitTest, Bounds) {
  Statement st;
  st.op = "find";
  EXPECT_EQ(FindLimit(st), 100);
  st.has_limit = true;
  st.limit = 0;
  EXPECT_EQ(FindLimit(st), 5000);
  st.limit = 6000;
  EXPECT_EQ(FindLimit(st), 5000);
  st.limit = 7;
  EXPECT_EQ(FindLimit(st), 7);
  st.op = "findOne";
  EXPECT_EQ(FindLimit(st), 1);
}

}  // namespace
}  // namespace korvane::mongo
