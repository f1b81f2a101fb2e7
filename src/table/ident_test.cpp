/*
 * Tests the name and type rules of ident.hpp and, from order.hpp, the ORDER BY columns, the
 * merging of WHERE text and the keyset predicate that selects the rows after a given one.
 * Generated SQL is compared as exact text, so a change in spacing or parentheses fails a test. No
 * connection is opened; TableMeta values are filled by hand.
 */
#include "table/ident.hpp"

#include <gtest/gtest.h>

#include "table/meta.hpp"
#include "table/order.hpp"

namespace korvane::table {
namespace {

TEST(Identifier, Rules) {
  std::string han64;
  // The character takes three bytes in UTF-8, so 64 of them make 192 bytes and show that the limit
  // counts code points.
  for (int i = 0; i < 64; ++i) han64 += "表";
  const struct {
    std::string name;
    bool ok;
  } cases[] = {
      {han64, true},  {han64 + "表", false}, {"a;b", false}, {"a`b", false},         {"a\tb", false},
      {"   ", false}, {"", false},           {" a", true},   {"it's \"x\".y", true}, {"a\x7f", false},
  };
  for (const auto& tc : cases) EXPECT_EQ(IsValidIdentifier(tc.name), tc.ok) << tc.name;
}

TEST(Identifier, Quoting) {
  EXPECT_EQ(QuoteTableFor("mysql", "d`b", "t`"), "`d``b`.`t```");
  EXPECT_EQ(QuoteTableFor("sqlite", "main", "a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(QuoteTableFor("sqlite", "aux", "t"), "\"aux\".\"t\"");
  EXPECT_EQ(QuoteColumnFor("sqlite", "c\""), "\"c\"\"\"");
  EXPECT_TRUE(QuoteIdentList({}).has_value());
  EXPECT_FALSE(QuoteIdentList({"a", "b;"}).has_value());
}

TEST(Identifier, ColumnTypes) {
  const struct {
    std::string type;
    bool ok;
  } cases[] = {
      {"varchar(255)", true},
      {"int unsigned zerofill", true},
      {"ENUM('a,b','it''s')", true},
      {"ENUM('a\\'b')", true},
      {"SET('a') COLLATE utf8mb4_bin", true},
      {"ENUM('a'", false},
      {"ENUM('a');", false},
      {"ENUM(a)", false},
      {"ENUM('a') -x", false},
      {"varchar(10) -- x", false},
      {"decimal(10.2)", false},
      {std::string(512, 'A'), true},
      {std::string(513, 'A'), false},
  };
  for (const auto& tc : cases) EXPECT_EQ(IsSafeColumnType(tc.type), tc.ok) << tc.type;
}

TEST(Order, KeysetPredicate) {
  const std::vector<OrderCol> cols = {{"a", false}, {"b", true}};
  auto p = BuildKeysetPredicate("mysql", cols, {sqldb::Arg(1), sqldb::Arg(2)});
  ASSERT_TRUE(p);
  // The value for a is bound twice, once for > and once for =, hence three arguments. NULL sorts
  // lowest in MySQL, so under b DESC the NULL rows still lie ahead.
  EXPECT_EQ(p->sql, "((`a` > ?) OR (`a` = ? AND (`b` < ? OR `b` IS NULL)))");
  EXPECT_EQ(p->args.size(), 3u);
  auto nulls = BuildKeysetPredicate("sqlite", cols, {std::nullopt, std::nullopt});
  ASSERT_TRUE(nulls);
  // After a NULL in ascending a, the non-NULL rows follow. The second branch is gone, as nothing
  // comes after a NULL in descending b.
  EXPECT_EQ(nulls->sql, "((\"a\" IS NOT NULL))");
  auto none = BuildKeysetPredicate("mysql", {{"b", true}}, {std::nullopt});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->sql, "1 = 0");
  EXPECT_FALSE(BuildKeysetPredicate("mysql", {}, {}));
  // Two columns with a single value are refused.
  EXPECT_FALSE(BuildKeysetPredicate("mysql", cols, {sqldb::Arg(1)}));
}

TEST(Order, ExportOrderAndWhere) {
  TableMeta keyed;
  keyed.primary_keys = {"id"};
  auto o = ExportOrderCols("mysql", keyed, "name", "desc");
  ASSERT_EQ(o.cols.size(), 2u);
  EXPECT_TRUE(o.cols[0].desc);
  EXPECT_FALSE(o.cols[1].desc);
  TableMeta bare;
  auto lite = ExportOrderCols("sqlite", bare, "", "");
  ASSERT_EQ(lite.cols.size(), 1u);
  EXPECT_TRUE(lite.uses_rowid);
  // Names may repeat, so without a key this order is not reported as unique.
  EXPECT_FALSE(ExportOrderCols("mysql", bare, "name", "").unique);
  EXPECT_EQ(BuildOrderClause("mysql", o.cols), " ORDER BY `name` DESC, `id` ASC");
  EXPECT_EQ(MergeWhere("  ", ""), "");
  EXPECT_EQ(MergeWhere("where a = 1", ""), " where a = 1");
  EXPECT_EQ(MergeWhere(" WHERE a = 1", "b > 2"), " WHERE a = 1 AND b > 2");
  EXPECT_EQ(MergeWhere("", "b > 2"), " WHERE b > 2");
}

}  // namespace
}  // namespace korvane::table
