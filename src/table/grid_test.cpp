/*
 * Checks the grid helpers on literal input, with no database behind them. Filter text goes through
 * ParseFilters and on to BuildWhere, with Meta() supplying the known columns, and the results are
 * compared as SQL text, arguments and argument types. The display tests call the literal and type
 * helpers directly.
 */
#include "table/grid.hpp"

#include <gtest/gtest.h>

#include "table/meta.hpp"

namespace korvane::table {
namespace {

using nlohmann::json;

// Fills just the name set and the type map; columns and primary_keys are left alone.
TableMeta Meta() {
  TableMeta m;
  for (auto [n, t] :
       std::vector<std::pair<std::string, std::string>>{{"id", "bigint(20) unsigned"}, {"name", "varchar(20)"}}) {
    m.column_set.insert(n);
    m.col_types[n] = t;
  }
  return m;
}

TEST(Filters, Parse) {
  EXPECT_TRUE(ParseFilters("")->empty());
  EXPECT_TRUE(ParseFilters("null")->empty());
  EXPECT_TRUE(ParseFilters("[]")->empty());
  EXPECT_FALSE(ParseFilters("{}"));
  EXPECT_FALSE(ParseFilters("[1]"));
  EXPECT_FALSE(ParseFilters("[{\"field\":1}]"));
}

TEST(Filters, Where) {
  const auto m = Meta();
  auto f = ParseFilters(R"([{"field":"id","operator":"IN","value":[1,18446744073709551615]},
                            {"field":"name","operator":"LIKE","value":"abc"},
                            {"field":"id","operator":"LIKE","value":5},
                            {"field":"name","operator":"IS NULL"}])");
  ASSERT_TRUE(f);
  auto w = BuildWhere("mysql", *f, m);
  ASSERT_TRUE(w) << w.error().message();
  EXPECT_EQ(w->sql, " WHERE `id` IN (?,?) AND `name` LIKE ? AND `id` LIKE ? AND `name` IS NULL");
  // IN gives two arguments, the two LIKE conditions one each and IS NULL none.
  ASSERT_EQ(w->args.size(), 4u);
  // This value is 2^64 - 1: it does not fit int64_t, and a double would round it, so it must come
  // through as uint64_t.
  EXPECT_EQ(std::get<uint64_t>(w->args[1].value()), 18446744073709551615ull);
  EXPECT_EQ(std::get<std::string>(w->args[2].value()), "%abc%");
  EXPECT_EQ(std::get<int64_t>(w->args[3].value()), 5);
  // A LIKE operand is typed varchar even though the id column is a bigint.
  EXPECT_EQ(w->arg_types[3], "varchar");

  const struct {
    std::string filters;
    std::string error;
  } bad[] = {
      {R"([{"field":"x","operator":"="}])", "invalid filter field: x"},
      {R"([{"field":"id","operator":"like"}])", "invalid operator: like"},
      {R"([{"field":"id","operator":"IN","value":"1,2"}])", "IN value must be array"},
      {R"([{"field":"id","operator":"NOT IN","value":[]}])", "IN value cannot be empty"},
  };
  for (const auto& tc : bad) {
    auto r = BuildWhere("mysql", *ParseFilters(tc.filters), m);
    ASSERT_FALSE(r) << tc.filters;
    EXPECT_EQ(r.error().message(), tc.error);
  }
}

TEST(Display, Interpolate) {
  const sqldb::Args args = {std::string("it's"), nullptr, std::string("12"), 1234567.0, int64_t{20}};
  const std::vector<std::string> types = {"varchar(5)", "int", "int(11)", "varchar(5)", "int"};
  // Question marks inside backticks and double quotes are left alone. Six placeholders remain for
  // five arguments, so the last stays "?". The text "12" is written without quotes because its
  // column type is int(11).
  EXPECT_EQ(InterpolateSQL("SELECT `a?` ? ? \"b\"\"?\" ? ? ? ?", args, types),
            "SELECT `a?` 'it''s' NULL \"b\"\"?\" 12 1.234567e+06 20 ?");
  EXPECT_EQ(FormatNumericLiteral(0.000001), "0.000001");
  EXPECT_EQ(FormatSQLLiteral(true, "int"), "1");
  EXPECT_EQ(BaseColumnType(" int(11) unsigned"), "int");
  EXPECT_TRUE(IsBlobType("varbinary(8)"));
  EXPECT_TRUE(IsBlobType("BIT(1)"));
  EXPECT_FALSE(IsNumericColumnType("serial"));
  EXPECT_TRUE(IsNumericColumnType("DECIMAL(10,2)"));
}

}  // namespace
}  // namespace korvane::table
