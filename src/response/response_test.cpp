#include "response/response.hpp"

#include <gtest/gtest.h>

namespace korvane::response {
namespace {

TEST(Envelope, NoData) { EXPECT_EQ(Envelope(0, "success"), R"({"code":0,"message":"success"})"); }

}  // namespace
}  // namespace korvane::response
