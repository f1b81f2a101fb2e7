#include "jsonout/writer.hpp"

#include <gtest/gtest.h>

namespace korvane::jsonout {
namespace {

TEST(Writer, Escapes) { EXPECT_EQ(Encode(std::string("<&>")), R"("\u003c\u0026\u003e")"); }

}  // namespace
}  // namespace korvane::jsonout
