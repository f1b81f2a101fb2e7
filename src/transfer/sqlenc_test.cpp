#include "transfer/sqlenc.hpp"

#include <gtest/gtest.h>

namespace korvane::transfer {
namespace {

ColumnSpec Col(std::string type) { return {"c", std::move(type), "", true, false}; }

TEST(Quoting, BackticksDoubled) {
  EXPECT_EQ(QuoteIdent("a`b"), "`a``b`");
  EXPECT_EQ(QuoteTable("d`", "t"), "`d```.`t`");
}

TEST(Literals, ByColumnType) {
  static const std::string k81(81, '1');
  struct Case {
    const char* name;
    CellView cell;
    std::string type;
    std::string want;
  } cases[] = {
      {"null", std::nullopt, "int", "NULL"},
      {"empty binary", std::string_view(""), "varbinary", "''"},
      {"empty text", std::string_view(""), "varchar", "''"},
      {"decimal", std::string_view("-12.50"), "decimal", "-12.50"},
      {"double exponent", std::string_view("1.5e+07"), "double", "1.5e+07"},
      {"81 digits quoted", std::string_view(k81), "decimal", "'" + k81 + "'"},
      {"nan quoted", std::string_view("NaN"), "double", "'NaN'"},
      {"lone plus quoted", std::string_view("+"), "int", "'+'"},
      {"invalid utf8 as hex", std::string_view("\xff\xfe"), "varchar", "0xfffe"},
      {"quote and backslash", std::string_view("a'b\\c\"d"), "text", "'a\\'b\\\\c\"d'"},
      {"control bytes", std::string_view("\0\n\r\x1a", 4), "text", "'\\0\\n\\r\\Z'"},
      {"bit", std::string_view("\x05"), "bit", "0x05"},
      {"blob", std::string_view("\x00\x10", 2), "mediumblob", "0x0010"},
      {"utf8 text", std::string_view("h\xc3\xa9"), "varchar", "'h\xc3\xa9'"},
      {"date as text", std::string_view("0000-00-00 00:00:00"), "datetime", "'0000-00-00 00:00:00'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string buf;
    AppendSQLLiteral(buf, c.cell, Col(c.type));
    EXPECT_EQ(buf, c.want);
  }
}

TEST(Cursors, FromKeyCells) {
  CursorColumn u{"id", "bigint", "bigint(20) unsigned", true};
  auto v = CellToTypedValue(std::string_view("18446744073709551615"), u);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, (TypedValue{"uint64", "18446744073709551615"}));
  CursorColumn s{"id", "int", "int(11)", false};
  v = CellToTypedValue(std::string_view(" 42 "), s);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, (TypedValue{"int64", "42"}));
  v = CellToTypedValue(std::string_view("x1"), s);
  ASSERT_FALSE(v.has_value());
  EXPECT_NE(v.error().message().find("parse signed cursor id=\"x1\""), std::string::npos);
  v = CellToTypedValue(std::nullopt, s);
  EXPECT_EQ(v.error().message(), "cursor column id unexpectedly NULL");
  v = CellToTypedValue(std::string_view("\x01\xab"), CursorColumn{"b", "varbinary", "", false});
  EXPECT_EQ(*v, (TypedValue{"bytes_hex", "01ab"}));
  v = CellToTypedValue(std::string_view(" x "), CursorColumn{"n", "varchar", "", false});
  EXPECT_EQ(*v, (TypedValue{"string", " x "}));
}

TEST(Cursors, Order) {
  struct Case {
    Cursor a, b;
    int sign;
  } cases[] = {
      {{{"int64", "1"}, {"string", "b"}}, {{"int64", "1"}, {"string", "a"}}, 1},
      {{{"int64", "9"}}, {{"int64", "10"}}, -1},
      {{{"string", "9"}}, {{"string", "10"}}, 1},
      {{{"uint64", "18446744073709551615"}}, {{"uint64", "18446744073709551614"}}, 1},
      {{{"int64", "-3"}}, {{"int64", "2"}}, -1},
      {{{"int64", "1"}}, {{"int64", "1"}, {"int64", "0"}}, -1},
      {{{"int64", "1"}}, {{"int64", "1"}}, 0},
  };
  for (const auto& c : cases) {
    const int got = CompareTypedCursors(c.a, c.b);
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << MarshalTypedValues(c.a) << " vs " << MarshalTypedValues(c.b);
  }
}

TEST(Statements, InsertPrefix) {
  std::vector<ColumnSpec> cols{{"id", "int", "", false, false}, {"n`m", "text", "", true, false}};
  EXPECT_EQ(BuildInsertPrefix("d", "t", cols, false, "replace"), "INSERT INTO `d`.`t` (`id`,`n``m`) VALUES\n");
  EXPECT_EQ(BuildInsertPrefix("d", "t", cols, true, "replace"), "REPLACE INTO `d`.`t` (`id`,`n``m`) VALUES\n");
  EXPECT_EQ(BuildInsertPrefix("d", "t", cols, true, "insert_ignore"),
            "INSERT IGNORE INTO `d`.`t` (`id`,`n``m`) VALUES\n");
}

TEST(Statements, PageQueries) {
  std::vector<ColumnSpec> sel{{"a", "int", "", false, false}, {"b", "int", "", false, false}};
  std::vector<CursorColumn> two{{"a", "int", "", false}, {"b", "int", "", false}};
  auto q = BuildChunkSelectSQL("d", "t", sel, TypedValue{"int64", "1"}, TypedValue{"int64", "9"}, two,
                               {{"int64", "3"}, {"int64", "4"}}, 100);
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->sql,
            "SELECT `a`,`b` FROM `d`.`t` WHERE ((`a` > ?) OR (`a` = ? AND `b` > ?)) ORDER BY `a` ASC, `b` ASC LIMIT ?");
  EXPECT_EQ(q->args.size(), 4u);

  std::vector<CursorColumn> one{{"a", "int", "", false}};
  q = BuildChunkSelectSQL("d", "t", sel, TypedValue{"int64", "1"}, TypedValue{"int64", "9"}, one, {}, 10);
  EXPECT_EQ(q->sql, "SELECT `a`,`b` FROM `d`.`t` WHERE `a` >= ? AND `a` <= ? ORDER BY `a` ASC LIMIT ?");
  q = BuildChunkSelectSQL("d", "t", sel, TypedValue{"int64", "1"}, TypedValue{"int64", "9"}, one, {{"int64", "5"}}, 10);
  EXPECT_EQ(q->sql, "SELECT `a`,`b` FROM `d`.`t` WHERE ((`a` > ?)) AND `a` <= ? ORDER BY `a` ASC LIMIT ?");
  EXPECT_EQ(BuildChunkSelectSQL("d", "t", sel, {}, {}, {}, {}, 10).error().message(), "missing cursor columns");
  EXPECT_EQ(BuildChunkSelectSQL("d", "t", sel, {}, {}, two, {{"int64", "1"}}, 10).error().message(),
            "cursor length mismatch: have 1 want 2");
  EXPECT_FALSE(BuildChunkSelectSQL("d", "t", sel, {}, {}, one, {{"int64", "x"}}, 10).has_value());
}

TEST(Statements, LexPredicates) {
  std::vector<CursorColumn> two{{"a", "int", "", false}, {"b", "int", "", false}};
  auto g = BuildLexGreaterPredicate(two, {{"int64", "1"}, {"int64", "2"}}, true);
  EXPECT_EQ(g->sql, "((`a` > ?) OR (`a` = ? AND `b` >= ?))");
  auto l = BuildLexLessOrEqualPredicate(two, {{"int64", "1"}, {"int64", "2"}});
  EXPECT_EQ(l->sql, "((`a` < ?) OR (`a` = ? AND `b` <= ?))");
  EXPECT_EQ(l->args.size(), 3u);
}

std::string Show(const std::vector<ChunkRange>& rs) {
  std::string s;
  for (const auto& r : rs) {
    s += "[" + (r.start ? r.start->v : std::string("-")) + "," + (r.end ? r.end->v : std::string("-")) + "]";
  }
  return s;
}

TEST(Ranges, Split) {
  struct Case {
    std::string min, max;
    int parts;
    std::string want;
  } cases[] = {
      {"1", "100", 4, "[-,25][26,50][51,75][76,-]"},
      {"0", "2000", 2, "[-,999][1000,-]"},
      {"5", "5", 4, "[-,-]"},
      {"1", "3", 4, "[-,-]"},
      {"1", "100", 1, "[-,-]"},
      {"-10", "9", 2, "[-,-1][0,-]"},
      {"18446744073709551612", "18446744073709551615", 2, "[-,18446744073709551613][18446744073709551614,-]"},
      {"-9223372036854775808", "9223372036854775807", 2, "[-,-1][0,-]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Show(ComputeBigIntRanges(c.min, c.max, c.parts, "int64")), c.want) << c.min << ".." << c.max;
  }
  auto r = ComputeBigIntRanges("1", "100", 4, "uint64");
  EXPECT_EQ(r[1].start->k, "uint64");
}

TEST(Buffers, GrownBuffersAreDropped) {
  std::string b = AcquireBatchBuffer();
  EXPECT_GE(b.capacity(), kBatchBufferSize);
  b.assign(kBatchBufferKeepMax + 1, 'x');
  ReleaseBatchBuffer(std::move(b));
  std::string c = AcquireBatchBuffer();
  EXPECT_LE(c.capacity(), kBatchBufferKeepMax);
  EXPECT_TRUE(c.empty());
}

TEST(NumericText, Safety) {
  EXPECT_TRUE(IsSafeNumericBytes("-1.5e10"));
  EXPECT_FALSE(IsSafeNumericBytes("1;DROP"));
  EXPECT_FALSE(IsSafeNumericBytes("e"));
  EXPECT_FALSE(IsSafeNumericBytes(""));
}

}  // namespace
}  // namespace korvane::transfer
