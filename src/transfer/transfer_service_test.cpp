#include "transfer/transfer_service.hpp"

#include <gtest/gtest.h>

namespace korvane::transfer {
namespace {

TEST(SourceTables, Normalised) {
  auto n = NormalizeSourceTables({"a", " A ", "", "  ", "b"});
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, (std::vector<std::string>{"a", "b"}));

  struct Case {
    std::vector<std::string> in;
    std::string key;
  } cases[] = {
      {{}, "transfer.at_least_one_table"},
      {{" ", ""}, "transfer.at_least_one_table"},
      {{"ok", "bad`name"}, "transfer.source_table_invalid"},
  };
  for (const auto& c : cases) {
    auto r = NormalizeSourceTables(c.in);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().key(), c.key);
  }
  std::vector<std::string> many;
  for (int i = 0; i < 51; ++i) many.push_back("t" + std::to_string(i));
  EXPECT_EQ(NormalizeSourceTables(many).error().key(), "transfer.max_50_tables");
  many.pop_back();
  EXPECT_TRUE(NormalizeSourceTables(many).has_value());
}

TEST(Versions, Major) {
  EXPECT_EQ(MajorVersion(" 8.0.36 "), "8");
  EXPECT_EQ(MajorVersion("10.11.6-MariaDB"), "10");
  EXPECT_EQ(MajorVersion("5"), "5");
}

}  // namespace
}  // namespace korvane::transfer
