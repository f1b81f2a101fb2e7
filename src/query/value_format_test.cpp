/*
 * Sends single cells down the path a result set takes, ShapeOf, then FormatValueWithType, then
 * AppendValueJson or ToExportCell, and compares the final text or variant. The two render helpers
 * fix the driver, so a table row needs little more than a column, a cell and the expected JSON.
 * Table loops stream a label or the input on failure, which shows the row that broke. The last
 * test covers a separate step, choosing the statement to export from a script, and works on SQL
 * text alone.
 */
#include "query/value_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "query/export_query.hpp"

namespace korvane::query {
namespace {

// MySQL protocol type codes used by the cases.
constexpr int kTiny = 1, kLong = 3, kFloat = 4, kDouble = 5, kLongLong = 8, kDate = 10, kDateTime = 12, kYear = 13,
              kBit = 16, kNewDecimal = 246, kBlob = 252, kVarString = 253;
// MySQL's UNSIGNED_FLAG bit in the column flags; the two unsigned BIGINT rows set it.
constexpr unsigned kUnsigned = 32;

// Type code and type name are set independently because some codes are shared: 252 serves both
// TEXT and BLOB, 253 both VARCHAR and VARBINARY, and the name tells them apart.
sqldb::Column MySQLCol(int type, std::string name, unsigned flags = 0) {
  sqldb::Column c;
  c.mysql_type = type;
  c.type_name = std::move(name);
  c.flags = flags;
  return c;
}

// `blob` changes the cell's kind and nothing else, so a test can present the same bytes as text or
// as a blob.
sqldb::Cell Text(std::string_view s, bool blob = false) {
  sqldb::Cell c;
  c.kind = blob ? sqldb::Kind::kBlob : sqldb::Kind::kText;
  c.bytes = s;
  return c;
}

// The shaped value may point into `scratch`, so it is written to `out` while both locals are
// alive; the returned string owns its text.
std::string RenderMySQL(const sqldb::Column& col, const sqldb::Cell& cell) {
  std::string scratch, out;
  AppendValueJson(out, FormatValueWithType(cell, ShapeOf(col, sqldb::Driver::kMySQL), scratch));
  return out;
}

// `binary_cell` is kept apart from the column type because the two can disagree with the result:
// the invalid UTF-8 row is a text cell in a TEXT column and still has to become a blob marker.
struct MySQLCase {
  const char* what;
  sqldb::Column col;
  std::string text;  // the server's text of the value
  bool binary_cell;
  std::string json;  // what the console shows
};

TEST(ValueFormatTest, MySQLTextProtocolValuesByColumnType) {
  // The byte 0xff never occurs in valid UTF-8, so this text cannot be passed on as a JSON string.
  const std::string nonutf8("\xff\xfe", 2);
  const std::string hundred(100, 'x');
  // The letter x is 0x78, so the 32-byte preview is "78" repeated 32 times, 64 hex digits, while
  // `size` still reports all 100 bytes.
  std::string hex32;
  for (int i = 0; i < 32; ++i) hex32 += "78";
  const MySQLCase cases[] = {
      {"small int", MySQLCol(kLong, "INT"), "-42", false, "-42"},
      {"tinyint", MySQLCol(kTiny, "TINYINT"), "7", false, "7"},
      {"year", MySQLCol(kYear, "YEAR"), "2024", false, "2024"},
      {"2^53-1 stays a number", MySQLCol(kLongLong, "BIGINT"), "9007199254740991", false, "9007199254740991"},
      {"2^53 becomes text", MySQLCol(kLongLong, "BIGINT"), "9007199254740992", false, "\"9007199254740992\""},
      {"-2^53 becomes text", MySQLCol(kLongLong, "BIGINT"), "-9007199254740992", false, "\"-9007199254740992\""},
      {"bigint min", MySQLCol(kLongLong, "BIGINT"), "-9223372036854775808", false, "\"-9223372036854775808\""},
      {"unsigned max exact", MySQLCol(kLongLong, "UNSIGNED BIGINT", kUnsigned), "18446744073709551615", false,
       "\"18446744073709551615\""},
      {"unsigned small", MySQLCol(kLongLong, "UNSIGNED BIGINT", kUnsigned), "5", false, "5"},
      {"decimal keeps every digit", MySQLCol(kNewDecimal, "DECIMAL"), "12345678901234567890.123456789", false,
       "\"12345678901234567890.123456789\""},
      {"double", MySQLCol(kDouble, "DOUBLE"), "0.1", false, "0.1"},
      {"double large", MySQLCol(kDouble, "DOUBLE"), "1e300", false, "1e+300"},
      {"float at 32-bit precision", MySQLCol(kFloat, "FLOAT"), "1.1", false, "1.1"},
      {"float large", MySQLCol(kFloat, "FLOAT"), "3.40282e38", false, "3.40282e+38"},
      {"date", MySQLCol(kDate, "DATE"), "2024-03-05", false, "\"2024-03-05\""},
      {"datetime no fraction", MySQLCol(kDateTime, "DATETIME"), "2024-03-05 14:07:09", false,
       "\"2024-03-05 14:07:09\""},
      {"datetime(6) half second", MySQLCol(kDateTime, "DATETIME"), "2024-03-05 14:07:09.500000", false,
       "\"2024-03-05 14:07:09.5\""},
      {"datetime(6) zero fraction", MySQLCol(kDateTime, "DATETIME"), "2024-03-05 14:07:09.000000", false,
       "\"2024-03-05 14:07:09\""},
      {"zero date as the server's text", MySQLCol(kDate, "DATE"), "0000-00-00", false, "\"0000-00-00\""},
      {"zero datetime as the server's text", MySQLCol(kDateTime, "DATETIME"), "0000-00-00 00:00:00", false,
       "\"0000-00-00 00:00:00\""},
      {"text", MySQLCol(kVarString, "VARCHAR"), "h\xc3\xa9 <b>", false, "\"h\xc3\xa9 \\u003cb\\u003e\""},
      {"varbinary is a blob", MySQLCol(kVarString, "VARBINARY"), "abc", true,
       R"({"blob":true,"hex":"0x616263","size":3})"},
      {"bit is a blob", MySQLCol(kBit, "BIT"), std::string("\x05", 1), true, R"({"blob":true,"hex":"0x05","size":1})"},
      {"invalid utf-8 in a text column", MySQLCol(kBlob, "TEXT"), nonutf8, false,
       R"({"blob":true,"hex":"0xfffe","size":2})"},
      {"100-byte blob shows 32 bytes", MySQLCol(kBlob, "BLOB"), hundred, true,
       R"({"blob":true,"hex":"0x)" + hex32 + R"(","size":100})"},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(RenderMySQL(tc.col, Text(tc.text, tc.binary_cell)), tc.json) << tc.what;
  }
  // A default cell is SQL NULL: it gives null even in an integer column, where there is no text to
  // parse.
  EXPECT_EQ(RenderMySQL(MySQLCol(kLong, "INT"), sqldb::Cell{}), "null");
}

TEST(ValueFormatTest, BinaryColumnTypeNames) {
  for (const char* t :
       {"BLOB", "TINYBLOB", "LONGBLOB", "BINARY", "VARBINARY", "GEOMETRY", "BIT", "POINT", "LINESTRING", "POLYGON"})
    EXPECT_TRUE(IsBinaryColumnType(t)) << t;
  // MULTIPOINT and BITS show that POINT and BIT match as whole names, unlike BLOB and BINARY,
  // which also match inside longer names such as LONGBLOB. The empty name, as an untyped column
  // has, is not binary.
  for (const char* t : {"TEXT", "VARCHAR", "MULTIPOINT", "BITS", "INT", ""}) EXPECT_FALSE(IsBinaryColumnType(t)) << t;
}

// SQLite lets a column hold values of differing storage classes, so the declared type and the
// cell's kind are chosen separately here.
std::string RenderSQLite(std::string_view decl, const sqldb::Cell& cell) {
  sqldb::Column col;
  col.type_name = std::string(decl);
  std::string scratch, out;
  AppendValueJson(out, FormatValueWithType(cell, ShapeOf(col, sqldb::Driver::kSQLite), scratch));
  return out;
}

TEST(ValueFormatTest, SQLiteStorageClasses) {
  // 2^60 is 1152921504606846976, above the 2^53 - 1 limit, so it is expected in quotes; the -5
  // that follows stays a bare number.
  sqldb::Cell i{.kind = sqldb::Kind::kInt, .i = int64_t{1} << 60};
  EXPECT_EQ(RenderSQLite("INTEGER", i), "\"1152921504606846976\"");
  i.i = -5;
  EXPECT_EQ(RenderSQLite("", i), "-5");
  // JSON has no notation for NaN or the infinities, so null keeps the reply parseable.
  const double specials[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
  for (double d : specials) EXPECT_EQ(RenderSQLite("REAL", {.kind = sqldb::Kind::kDouble, .d = d}), "null");
  EXPECT_EQ(RenderSQLite("REAL", {.kind = sqldb::Kind::kDouble, .d = 2.5}), "2.5");
  EXPECT_EQ(RenderSQLite("", Text("abc", true)), "\"abc\"");  // a blob of text bytes in an untyped column
  // The same blob cell as in the check above, now with a declared BLOB type: the declaration turns
  // the text bytes into a marker.
  EXPECT_EQ(RenderSQLite("BLOB", Text("abc", true)), R"({"blob":true,"hex":"0x616263","size":3})");
  // A text that may look like hex stays text.
  EXPECT_EQ(RenderSQLite("TEXT", Text("0xff")), "\"0xff\"");
}

// SQLite has no date storage class, so the declared type, in either letter case, decides whether a
// text is reshaped. Missing parts are filled in (14:07 becomes 14:07:00), DATE drops the time, and
// an offset such as +02:00 is removed without shifting the clock. Text that is no valid date, such
// as month 13, comes back unchanged.
TEST(ValueFormatTest, SQLiteTimeColumns) {
  struct Case {
    const char* decl;
    const char* text;
    const char* json;
  } cases[] = {
      {"DATETIME", "2024-03-05T14:07:09.250Z", "\"2024-03-05 14:07:09.25\""},
      {"DATETIME", "2024-03-05 14:07", "\"2024-03-05 14:07:00\""},
      {"TIMESTAMP", "2024-03-05 14:07:09+02:00", "\"2024-03-05 14:07:09\""},
      {"DATE", "2024-03-05", "\"2024-03-05\""},
      {"date", "2024-03-05 10:00:00", "\"2024-03-05\""},
      {"DATETIME", "2024-03-05", "\"2024-03-05 00:00:00\""},
      {"DATETIME", "yesterday", "\"yesterday\""},
      {"DATETIME", "2024-13-05", "\"2024-13-05\""},
      {"TEXT", "2024-03-05T14:07:09Z", "\"2024-03-05T14:07:09Z\""},
  };
  for (const auto& tc : cases) EXPECT_EQ(RenderSQLite(tc.decl, Text(tc.text)), tc.json) << tc.decl << " " << tc.text;
}

TEST(ValueFormatTest, ExportCells) {
  std::string scratch;
  const auto shape = ShapeOf(MySQLCol(kLongLong, "BIGINT"), sqldb::Driver::kMySQL);
  // The exported text is a view that may refer to `scratch`, so `big` is checked before the next
  // call reuses that string.
  auto big = ToExportCell(FormatValueWithType(Text("9007199254740993"), shape, scratch));
  ASSERT_TRUE(std::holds_alternative<std::string_view>(big));
  EXPECT_EQ(std::get<std::string_view>(big), "9007199254740993");
  const auto bshape = ShapeOf(MySQLCol(kBlob, "BLOB"), sqldb::Driver::kMySQL);
  auto blob = ToExportCell(FormatValueWithType(Text("abcd", true), bshape, scratch));
  // ASSERT ends the test on a mismatch, so the std::get below cannot throw on the wrong
  // alternative.
  ASSERT_TRUE(std::holds_alternative<exportfile::BlobMarker>(blob));
  EXPECT_EQ(std::get<exportfile::BlobMarker>(blob).size, 4);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(ToExportCell(FormatValueWithType({}, shape, scratch))));
}

// The float nearest to 0.1 is about 0.10000000149, yet "0.1" is enough to read back the same 32
// bits. 1e21 is the first magnitude written with an exponent, and 1e-7 lies below the plain
// range's lower end of 1e-6.
TEST(ValueFormatTest, FloatForms) {
  EXPECT_EQ(FormatFloat32(0.1f), "0.1");
  EXPECT_EQ(FormatFloat32(1e21f), "1e+21");
  EXPECT_EQ(FormatFloat32(1e-7f), "1e-7");
  EXPECT_EQ(FormatFloat32(16777216.0f), "16777216");
  EXPECT_EQ(FormatFloat32(std::numeric_limits<float>::quiet_NaN()), "null");
}

// With no SELECT in the script the UPDATE itself is picked, and a script of blanks or comments
// gives an empty text. Trailing comments stay in the picked text. The last row turns `mysql` off,
// since # opens a comment in MySQL but not in SQLite.
TEST(ExportStatementTest, PicksTheLastSelectLike) {
  struct Case {
    const char* sql;
    bool mysql;
    const char* picked;
  } cases[] = {
      {"SELECT * FROM a; UPDATE b SET x = 1; SELECT * FROM c LIMIT 10", true, "SELECT * FROM c LIMIT 10"},
      {"SELECT 1; UPDATE b SET x = 1", true, "SELECT 1"},
      {"UPDATE t SET x = 1", true, "UPDATE t SET x = 1"},
      {"-- only a comment", true, ""},
      {"SELECT 1 AS a -- note", true, "SELECT 1 AS a -- note"},
      {"  ", true, ""},
      {"SELECT 1 # x", false, "SELECT 1 # x"},
  };
  for (const auto& tc : cases) EXPECT_EQ(PickExportStatement(tc.sql, tc.mysql), tc.picked) << tc.sql;
}

}  // namespace
}  // namespace korvane::query
