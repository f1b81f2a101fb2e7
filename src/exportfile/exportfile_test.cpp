/*
 * Runs the export writer against three kinds of output: a string for exact file contents, one that
 * fails on demand for error paths, and a chunked HTTP reply over an in-memory transport. Most
 * writer tests go through Export, which takes a whole table from New to Close and returns the
 * bytes. The cell tests call CellString and AppendJsonValue directly, so the CSV and JSON forms of
 * the same values can be compared.
 */
#include "exportfile/exportfile.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "http/ctx.hpp"

namespace korvane::exportfile {
namespace {

using namespace std::string_view_literals;

// Abort comes after all rows and before Close, the only place where it changes the result. The
// flush count is read after Close and so includes its final flush.
std::string Export(std::string_view format, std::vector<std::string> columns,
                   const std::vector<std::vector<Cell>>& rows, bool abort = false, int* flushes = nullptr) {
  StringOutput out;
  auto w = Writer::New(out, format, std::move(columns));
  EXPECT_TRUE(w);
  for (const auto& row : rows) EXPECT_TRUE(w->WriteRow(row));
  if (abort) w->Abort();
  EXPECT_TRUE(w->Close());
  if (flushes) *flushes = out.flushes;
  return out.out;
}

TEST(FormatTest, NormalizeAndFilenames) {
  EXPECT_EQ(NormalizeFormat("JSON "), "json");
  EXPECT_EQ(NormalizeFormat("\tjson"), "json");
  for (const char* f : {"xml", "", "Csv", "jsonl"}) EXPECT_EQ(NormalizeFormat(f), "csv") << f;

  // The space and the slash vanish without a substitute, so no path separator reaches the file
  // name.
  EXPECT_EQ(SafeFilename("sales 2024/Q1", "csv"), "sales2024Q1.csv");
  EXPECT_EQ(SafeFilename("...", "csv"), "export.csv");
  EXPECT_EQ(SafeFilename("\xE6\x97\xA5\xE6\x9C\xAC", "csv"), "export.csv");
  EXPECT_EQ(SafeFilename("a.b", "csv"), "a.b.csv");
  EXPECT_EQ(SafeFilename("..x..", "json"), "x.json");
  // A quote or line break left in the name would end the quoted file name or the header line in
  // Content-Disposition.
  EXPECT_EQ(SafeFilename("a\"b\r\nc", "csv"), "abc.csv");
}

TEST(CsvTest, RecordsQuotingAndByteOrderMark) {
  // Numbers are quoted too, and an absent cell becomes an empty quoted field, the same as empty
  // text.
  const std::string got =
      Export("csv", {"a", "b"}, {{int64_t{1}, std::monostate{}}, {"say \"hi\""sv, Bytes{"\xC3\xA9"}}});
  EXPECT_EQ(got, "\xEF\xBB\xBF\"a\",\"b\"\r\n\"1\",\"\"\r\n\"say \"\"hi\"\"\",\"\xC3\xA9\"\r\n");

  // Commas and line breaks stay inside the quotes as they are.
  EXPECT_EQ(Export("csv", {"x"}, {{"a,b\r\nc"sv}}), "\xEF\xBB\xBF\"x\"\r\n\"a,b\r\nc\"\r\n");
  EXPECT_EQ(Export("csv", {"a", "b"}, {}), "\xEF\xBB\xBF\"a\",\"b\"\r\n");
  // Short rows give empty fields, long ones are cut; repeated names stay.
  EXPECT_EQ(Export("csv", {"id", "id"}, {{int64_t{1}}, {int64_t{1}, int64_t{2}, int64_t{3}}}),
            "\xEF\xBB\xBF\"id\",\"id\"\r\n\"1\",\"\"\r\n\"1\",\"2\"\r\n");
}

TEST(CsvTest, CellStrings) {
  struct Case {
    Cell cell;
    std::string want;
  };
  // The sv suffix keeps the full length of a literal: "\xFF\x00" stays two bytes, where a plain C
  // string would stop at the zero. The 0.1f case shows that a float is formatted as a float;
  // widened to double it would print 0.10000000149011612.
  const std::vector<Case> cases = {
      {std::monostate{}, ""},
      {BlobMarker{2048}, "<BLOB 2048>"},
      {Bytes{"\xFF\x00"sv}, "0xff00"},
      {Bytes{"plain"}, "plain"},
      {"text"sv, "text"},
      {int64_t{-42}, "-42"},
      {uint64_t{18446744073709551615ULL}, "18446744073709551615"},
      {true, "true"},
      {false, "false"},
      {1234567.0, "1.234567e+06"},
      {123456.5, "123456.5"},
      {0.0001, "0.0001"},
      {1e6, "1e+06"},
      {1.5e-5, "1.5e-05"},
      {0.1, "0.1"},
      {0.0, "0"},
      {1e100, "1e+100"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {0.1f, "0.1"},
      {16777216.0f, "1.6777216e+07"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(CellString(c.cell), c.want);
  }
}

TEST(JsonTest, FileShapeKeysAndValues) {
  EXPECT_EQ(Export("json", {"a"}, {}), "[\n\n]\n");
  // The second row has one cell for four columns: every key still appears, with null for the
  // missing ones.
  const std::string got =
      Export("json", {"id", "name", "id", "id"}, {{int64_t{1}, "x"sv, int64_t{2}, std::monostate{}}, {int64_t{3}}});
  EXPECT_EQ(got,
            "[\n{\"id\":1,\"name\":\"x\",\"id_2\":2,\"id_3\":null},\n"
            "{\"id\":3,\"name\":null,\"id_2\":null,\"id_3\":null}\n]\n");
  // A suffixed key may equal another column's name; nothing more is added.
  EXPECT_EQ(Export("json", {"a", "a", "a_2"}, {{int64_t{1}, int64_t{2}, int64_t{3}}}),
            "[\n{\"a\":1,\"a_2\":2,\"a_2\":3}\n]\n");
}

TEST(JsonTest, Values) {
  struct Case {
    Cell cell;
    std::string want;
  };
  // 1e21 and 1e-7 take the exponent form while 1e-6 is still written plainly. 1234567 stays plain
  // here but has an exponent in CSV, and NaN is null here but "NaN" there. The last cases cover
  // text: HTML characters and U+2028/U+2029 are escaped, and an invalid byte becomes U+FFFD.
  const std::vector<Case> cases = {
      {std::monostate{}, "null"},
      {BlobMarker{2048}, "{\"blob\":true,\"size\":2048}"},
      {Bytes{"\xFF\x00"sv}, "\"0xff00\""},
      {Bytes{"\xC3\xA9"}, "\"\xC3\xA9\""},
      {1234567.0, "1234567"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {1e21, "1e+21"},
      {1e-7, "1e-7"},
      {0.5, "0.5"},
      {1e-6, "0.000001"},
      {0.1f, "0.1"},
      {uint64_t{18446744073709551615ULL}, "18446744073709551615"},
      {true, "true"},
      {"<a&b>"sv, "\"\\u003ca\\u0026b\\u003e\""},
      {"q\"\\\n\r\t\b\f\x01"sv, "\"q\\\"\\\\\\n\\r\\t\\b\\f\\u0001\""},
      {"\xE2\x80\xA8\xE2\x80\xA9"sv, "\"\\u2028\\u2029\""},
      {"bad\xFFutf8"sv, "\"bad\xEF\xBF\xBDutf8\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    std::string out;
    AppendJsonValue(out, c.cell);
    EXPECT_EQ(out, c.want);
  }
}

TEST(JsonTest, EveryRowIsValidJsonText) {
  const std::string got =
      Export("json", {"s", "b", "n"}, {{"line\nbreak \"q\" \xF0\x9F\x98\x80"sv, Bytes{"\x01\x02"}, 2.5}});
  // An independent parser reads the file back, so this checks the meaning and not just the
  // spelling. Bytes 01 02 are valid UTF-8 and return as text, not as hex.
  const auto parsed = nlohmann::json::parse(got);
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed[0]["s"], "line\nbreak \"q\" \xF0\x9F\x98\x80");
  EXPECT_EQ(parsed[0]["b"], "\x01\x02");
  EXPECT_EQ(parsed[0]["n"], 2.5);
}

TEST(WriterTest, FlushesEvery500RowsAndAbortLeavesTheArrayOpen) {
  // 1200 rows cross the 500-row mark twice and leave 200 for Close to flush.
  std::vector<std::vector<Cell>> rows(1200, std::vector<Cell>{int64_t{7}});
  int flushes = 0;
  const std::string got = Export("json", {"v"}, rows, /*abort=*/true, &flushes);
  EXPECT_EQ(flushes, 3);  // after rows 500 and 1000, then Close
  // The last nine characters are the separator and one whole row, so nothing follows the final
  // record.
  EXPECT_EQ(got.substr(got.size() - 9), ",\n{\"v\":7}");
  size_t objects = 0;
  for (size_t p = got.find("{\"v\":7}"); p != std::string::npos; p = got.find("{\"v\":7}", p + 1)) ++objects;
  EXPECT_EQ(objects, 1200u);

  // CSV has no tail to leave out, so aborting does not change the file.
  EXPECT_EQ(Export("csv", {"v"}, {{int64_t{1}}}, /*abort=*/true), "\xEF\xBB\xBF\"v\"\r\n\"1\"\r\n");
}

// Output that fails after a number of writes, like a client that went away.
class FailingOutput final : public Output {
 public:
  explicit FailingOutput(int ok_writes) : left_(ok_writes) {}
  Status Write(std::string_view) override {
    // The counter is tested before it drops: with 1, the first write succeeds and the second
    // fails.
    if (left_-- <= 0) return Fail(ErrorCode::kUnavailable, "write: broken pipe");
    return {};
  }

 private:
  int left_;
};

TEST(WriterTest, WriteErrorsReachTheCaller) {
  // No write is allowed, so the head already fails and New returns the error instead of a writer.
  FailingOutput none(0);
  auto w = Writer::New(none, "json", {"a"});
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "write: broken pipe");

  // The single allowed write is used up by the header record, so the first row is the one that
  // fails and is not counted.
  FailingOutput one(1);
  auto w2 = Writer::New(one, "csv", {"a"});
  ASSERT_TRUE(w2);
  std::vector<Cell> row{int64_t{1}};
  auto st = w2->WriteRow(row);
  ASSERT_FALSE(st);
  EXPECT_EQ(w2->Count(), 0);
}

TEST(DownloadTest, HeadersGoOutFirstAndTheBodyIsChunked) {
  http::Request req;
  req.method = "POST";
  req.target = req.path = req.raw_path = "/x";
  http::MemoryTransport transport;
  {
    http::Ctx c(std::move(req), transport);
    http::StreamWriter& stream = SetDownloadHeaders(c, "json", "t.json");
    // The headers are out before a Writer exists, so nothing written later can change them.
    EXPECT_TRUE(c.HeadersSent());
    StreamOutput out(stream);
    auto w = Writer::New(out, "json", {"a"});
    ASSERT_TRUE(w);
    std::vector<Cell> row{"v"sv};
    ASSERT_TRUE(w->WriteRow(row));
    ASSERT_TRUE(w->Close());
    // Close ends the JSON text but not the HTTP body; Finish on the stream does that, and must
    // come after the last write.
    EXPECT_TRUE(stream.Finish());
    c.CompleteReply();
  }
  const std::string& raw = transport.written;
  EXPECT_EQ(raw.rfind("HTTP/1.1 200", 0), 0u) << raw;
  EXPECT_NE(raw.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos) << raw;
  EXPECT_NE(raw.find("Content-Disposition: attachment; filename=\"t.json\"\r\n"), std::string::npos);
  EXPECT_NE(raw.find("Cache-Control: no-store\r\n"), std::string::npos);
  EXPECT_NE(raw.find("{\"a\":\"v\"}"), std::string::npos);
  // A chunk of size zero ends a chunked body, which tells the client that the reply is complete.
  EXPECT_EQ(raw.substr(raw.size() - 5), "0\r\n\r\n");  // the final chunk
}

}  // namespace
}  // namespace korvane::exportfile
