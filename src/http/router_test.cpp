#include "http/router.hpp"

#include <gtest/gtest.h>

namespace korvane::http {
namespace {

TEST(Router, Placeholder) {
  Router r;
  r.Handle("GET", "/a/:id", {[](Ctx&) {}});
  EXPECT_TRUE(r.Find("GET", "/a/1"));
}

}  // namespace
}  // namespace korvane::http
