/*
 * Compares dump text with exact expected strings: cell literals by column type, the cutting of
 * rows into INSERT statements, and the rewriting and ordering of view and trigger DDL. One helper
 * turns a cell and a type name into its literal; another gathers what the batcher writes and cuts
 * it back into statements. The tests share no state and need no server, since the cells, the DDL
 * and the write callback are built in place.
 */
#include "database/dump_format.hpp"

#include <gtest/gtest.h>

namespace korvane::database {
namespace {

sqldb::Cell Text(std::string_view s) {
  return sqldb::Cell{.kind = sqldb::Kind::kText, .i = 0, .u = 0, .d = 0, .bytes = s};
}

// Goes through LiteralColumnOf instead of setting the column flags by hand, so each literal case
// also covers how a type name maps to them.
std::string Lit(const sqldb::Cell& cell, std::string_view type) {
  sqldb::Column col;
  col.type_name = std::string(type);
  std::string out;
  AppendSQLLiteral(out, cell, LiteralColumnOf(col));
  return out;
}

TEST(DumpFormatTest, Literals) {
  // A 1 and 70 zeros make 71 digits, past the 65 of a DECIMAL, so the DOUBLE case below expects
  // exponent form.
  static const std::string huge = "1" + std::string(70, '0');
  struct Case {
    sqldb::Cell cell;
    std::string type;
    std::string want;
  } cases[] = {
      {sqldb::Cell{}, "VARCHAR", "NULL"},
      {Text("it's a \\ line\nand\r\x1a and \"q\""), "VARCHAR", "'it\\'s a \\\\ line\\nand\\r\\Z and \"q\"'"},
      {Text(std::string_view("a\0b", 3)), "TEXT", "'a\\0b'"},
      {Text("\x01\xff"), "VARBINARY", "0x01ff"},
      {Text("\x05"), "BIT", "0x05"},
      {Text(""), "BLOB", "''"},
      {Text("caf\xe9"), "TEXT", "0x636166e9"},  // not UTF-8: hex
      {Text("12345678901234567890.123"), "DECIMAL", "12345678901234567890.123"},
      {Text("18446744073709551615"), "UNSIGNED BIGINT", "18446744073709551615"},
      {Text(" 7 "), "INT", "7"},
      {Text(""), "INT", "''"},
      {Text("1e300"), "DOUBLE", "1e300"},
      {Text("5e-324"), "DOUBLE", "5e-324"},
      {Text("-1.7976931348623157e308"), "DOUBLE", "-1.7976931348623157e308"},
      // Plain digits past DECIMAL's range would read back as a different number.
      {Text(huge), "DOUBLE", "1e+70"},
      {Text("2024-01-02"), "DATE", "'2024-01-02'"},
      {Text("2024-01-02 03:04:05.250000"), "DATETIME", "'2024-01-02 03:04:05.25'"},
      {Text("2024-01-02 03:04:05.000000"), "TIMESTAMP", "'2024-01-02 03:04:05'"},
      {Text("0000-00-00 00:00:00"), "DATETIME", "'0000-00-00 00:00:00'"},
      {Text("-838:59:59"), "TIME", "'-838:59:59'"},
      {Text("2024"), "YEAR", "2024"},
      {sqldb::Cell{.kind = sqldb::Kind::kInt, .i = -5, .u = 0, .d = 0, .bytes = {}}, "", "-5"},
  };
  // Apart from the first and last cells all are text, so the type name and the bytes decide the
  // form: 2024 stays bare as YEAR, while a DATE is quoted.
  for (const auto& c : cases) EXPECT_EQ(Lit(c.cell, c.type), c.want) << c.type << " " << c.want;
}

TEST(DumpFormatTest, TypeNames) {
  EXPECT_TRUE(IsBinaryTypeName("LONGBLOB"));
  EXPECT_TRUE(IsBinaryTypeName("POINT"));
  // BIT counts only as an exact name; a longer name containing it must not turn values into hex.
  EXPECT_FALSE(IsBinaryTypeName("BITS"));
  EXPECT_TRUE(IsNumericTypeName("UNSIGNED MEDIUMINT"));
  EXPECT_TRUE(IsNumericTypeName("YEAR"));
  EXPECT_FALSE(IsNumericTypeName("VARCHAR"));
}

// Rows written through the batcher; the statements it formed, one a string.
std::vector<std::string> Batches(const std::vector<std::string>& rows) {
  std::string out;
  // A statement may arrive in several writes, so the callback joins them before anything is cut.
  InsertBatcher b("INSERT INTO `t` (`a`) VALUES\n", [&](std::string_view s) {
    out += s;
    return true;
  });
  for (const auto& r : rows) EXPECT_TRUE(b.AddRow(r));
  // Without this the last statement would lack its ";\n" and the search below would miss it. With
  // no rows it must still succeed.
  EXPECT_TRUE(b.EndStatement());
  std::vector<std::string> stmts;
  size_t start = 0;
  // Cuts at each ";\n", so a test row must not contain that pair itself.
  for (size_t p; (p = out.find(";\n", start)) != std::string::npos; start = p + 2)
    stmts.push_back(out.substr(start, p - start));
  // Nothing may follow the last terminator; with no rows both sides are 0.
  EXPECT_EQ(start, out.size());
  return stmts;
}

TEST(DumpFormatTest, BatchLimits) {
  // 250 rows at 100 a statement give 100, 100 and 50.
  const auto small = Batches(std::vector<std::string>(250, "(1)"));
  ASSERT_EQ(small.size(), 3u);
  // The head's column list holds one "(" too.
  EXPECT_EQ(std::count(small[0].begin(), small[0].end(), '('), 101);
  EXPECT_EQ(std::count(small[2].begin(), small[2].end(), '('), 51);
  // Rows near the threshold: each forms a statement of its own.
  const auto big = Batches(std::vector<std::string>(3, "(" + std::string(300000, 'x') + ")"));
  // A row is 300002 bytes, so two together would pass the threshold of 524288.
  EXPECT_EQ(big.size(), 3u);
  EXPECT_EQ(Batches({}).size(), 0u);
  // A failed write is reported.
  InsertBatcher failing("H", [](std::string_view) { return false; });
  EXPECT_FALSE(failing.AddRow("(1)"));
}

TEST(DumpFormatTest, StripOwnQualifier) {
  // The qualifier also stands inside a single-quoted and a double-quoted string, where it must
  // stay. The escaped quote in the second would, if taken for the string's end, expose the text
  // after it to stripping.
  const std::string ddl =
      "CREATE VIEW `v` AS select `shop`.`a`.`id` AS `id`,'`shop`.x' AS `s`,`other`.`b`.`n` AS `n` "
      "from (`shop`.`a` join `other`.`b`) where `a`.`c` = \"it\\\"s `shop`.\"";
  EXPECT_EQ(StripOwnQualifier(ddl, "shop"),
            "CREATE VIEW `v` AS select `a`.`id` AS `id`,'`shop`.x' AS `s`,`other`.`b`.`n` AS `n` "
            "from (`a` join `other`.`b`) where `a`.`c` = \"it\\\"s `shop`.\"");
  // A name that only begins like the database is not a qualifier of it.
  EXPECT_EQ(StripOwnQualifier("select `shop2`.`t`.`a` from `shop2`.`t`", "shop"),
            "select `shop2`.`t`.`a` from `shop2`.`t`");
  // The database name is passed raw while the DDL doubles its backtick; the match has to allow for
  // that.
  EXPECT_EQ(StripOwnQualifier("select `we``ird`.`t`.`a`", "we`ird"), "select `t`.`a`");
}

TEST(DumpFormatTest, ViewsAfterTheViewsTheyRead) {
  // a_top waits for m_mid, which waits for z_base. The 'a_top' inside m_mid is a string, not a
  // quoted identifier; counting it would make a false cycle. c1 and c2 form a real one and must
  // both survive.
  std::vector<ViewDDL> views = {
      {"a_top", "CREATE VIEW `a_top` AS select `m_mid`.`x` AS `x` from `m_mid`"},
      {"b_lost", std::nullopt},
      {"m_mid", "CREATE VIEW `m_mid` AS select `z_base`.`x` AS `x`, 'a_top' AS `s` from `z_base`"},
      {"z_base", "CREATE VIEW `z_base` AS select 1 AS `x`"},
      {"c1", "CREATE VIEW `c1` AS select * from `c2`"},
      {"c2", "CREATE VIEW `c2` AS select * from `c1`"},
  };
  OrderViewsByDependency(views);
  std::vector<std::string> order;
  for (const auto& v : views) order.push_back(v.name);
  EXPECT_EQ(order, (std::vector<std::string>{"b_lost", "z_base", "m_mid", "a_top", "c1", "c2"}));
}

TEST(DumpFormatTest, SameEventTriggersInTheOrderTheyRun) {
  // Slots 0 and 2 belong to one table, timing and event, so only those two swap. d_upd differs in
  // its event alone and keeps its place.
  std::vector<TriggerItem> t = {{"a_late", "t", "BEFORE", "INSERT", 2, ""},
                                {"b_other", "u", "AFTER", "DELETE", 1, ""},
                                {"c_first", "t", "BEFORE", "INSERT", 1, ""},
                                {"d_upd", "t", "BEFORE", "UPDATE", 1, ""}};
  OrderTriggersByAction(t);
  std::vector<std::string> names;
  for (const auto& x : t) names.push_back(x.name);
  EXPECT_EQ(names, (std::vector<std::string>{"c_first", "b_other", "a_late", "d_upd"}));
}

TEST(DumpFormatTest, TriggerDDL) {
  // The backtick in the trigger's name is doubled, or it would end the quoted identifier early.
  EXPECT_EQ(TriggerDDL("t`g", "BEFORE", "INSERT", "orders", "SET NEW.n = 1"),
            "CREATE TRIGGER `t``g` BEFORE INSERT ON `orders` FOR EACH ROW SET NEW.n = 1");
}

}  // namespace
}  // namespace korvane::database
