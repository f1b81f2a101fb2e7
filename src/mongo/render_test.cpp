/*
 * Checks cells by the JSON they are written as, which covers the conversion and the writer
 * together. Inputs are shell texts decoded through DecodeDoc, so a fault in the decoder can show
 * up here too. The small helpers build a document, or write a row or a single cell, for the tests
 * to compare as text.
 */
#include "mongo/render.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jsonout/writer.hpp"
#include "mongo/relaxed_json.hpp"

namespace korvane::mongo {
namespace {

Doc D(std::string_view shell) {
  auto d = DecodeDoc(shell);
  // The error is read only when the expectation fails, which is the only time there is one. The
  // test then goes on with a default Doc.
  EXPECT_TRUE(d.has_value()) << d.error().message();
  return d ? std::move(*d) : Doc();
}

std::string RowJSON(const std::vector<Cell>& row) {
  jsonout::Writer w;
  w.Value(row);
  return w.Take();
}

// The cell of the value under key "v".
std::string CellJSON(std::string_view shell) {
  // The document is held in a local because the iterator points into its bytes and must not
  // outlive it.
  Doc d = D(shell);
  bson_iter_t it;
  EXPECT_TRUE(bson_iter_init_find(&it, d.get(), "v"));
  jsonout::Writer w;
  WriteJson(w, FormatValue(it));
  return w.Take();
}

TEST(FormatValueTest, Table) {
  // The long values sit on both sides of the exact integer limit, where the output changes from a
  // number to a quoted text. Nested values are quoted as well, because the cell holds their
  // Extended JSON as a string.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{v: null}", "null"},
      {"{v: NumberLong('9007199254740991')}", "9007199254740991"},
      {"{v: NumberLong('9007199254740992')}", R"("9007199254740992")"},
      {"{v: NumberLong('-9007199254740992')}", R"("-9007199254740992")"},
      {"{v: -9007199254740991}", "-9007199254740991"},
      {"{v: 7}", "7"},
      {"{v: 1.5}", "1.5"},
      {"{v: true}", "true"},
      {"{v: 'a<b'}", R"("a\u003cb")"},
      {"{v: ISODate('2024-01-02T03:04:05.100Z')}", R"("2024-01-02T03:04:05.1Z")"},
      {"{v: ISODate('2024-01-02T03:04:05Z')}", R"("2024-01-02T03:04:05Z")"},
      {"{v: ObjectId('65A1B2C3D4E5F60718293A4B')}", R"("65a1b2c3d4e5f60718293a4b")"},
      {"{v: NumberDecimal('1.50')}", R"("1.50")"},
      {R"({v: {"$binary": {"base64": "AQID", "subType": "04"}}})", R"("AQID")"},
      {R"({v: {"$timestamp": {"t": 17, "i": 2}}})", R"("17:2")"},
      {"{v: /a.c/i}", R"("/a.c/i")"},
      {R"({v: {"$symbol": "s"}})", R"("s")"},
      {R"x({v: {"$code": "f()"}})x", R"x("f()")x"},
      {"{v: [1, 'a']}", R"("[1,\"a\"]")"},
      {"{v: {x: {y: NumberLong(5)}, d: 2.0}}", R"("{\"x\":{\"y\":5},\"d\":2.0}")"},
      {R"({v: {"$numberDouble": "NaN"}})", R"("NaN")"},
      {R"({v: {"$numberDouble": "-Infinity"}})", R"("-Infinity")"},
      {R"({v: {"$undefined": true}})", "null"},
      {R"({v: {"$maxKey": 1}})", R"("{\"$maxKey\":1}")"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(CellJSON(in), want);
  }
}

TEST(DocsToTableTest, IdFirstAndMissingCells) {
  std::vector<Doc> docs;
  docs.push_back(D("{b: 1}"));
  docs.push_back(D("{_id: 1, a: 2}"));
  const Table t = DocsToTable(docs);
  // _id first appears in the second document, after b already had a column, and still moves to the
  // front. The first row must then be filled by the final positions, giving null, 1, null.
  EXPECT_EQ(t.columns, (std::vector<std::string>{"_id", "b", "a"}));
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(RowJSON(t.rows[0]), "[null,1,null]");
  EXPECT_EQ(RowJSON(t.rows[1]), "[1,null,2]");
}

TEST(DocsToTableTest, RepeatedKeyKeepsLastValue) {
  std::vector<Doc> docs;
  docs.push_back(D("{a: 1, a: 2}"));
  const Table t = DocsToTable(docs);
  EXPECT_EQ(t.columns, std::vector<std::string>{"a"});
  EXPECT_EQ(RowJSON(t.rows[0]), "[2]");
  // With no documents there are no columns either, and no failure.
  EXPECT_TRUE(DocsToTable({}).columns.empty());
}

TEST(CellTextTest, PlainForms) {
  EXPECT_EQ(CellText(Cell(int64_t{42})), "42");
  EXPECT_EQ(CellText(Cell(std::string("65a1"))), "65a1");
  EXPECT_EQ(CellText(Cell(2.5)), "2.5");
}

}  // namespace
}  // namespace korvane::mongo
