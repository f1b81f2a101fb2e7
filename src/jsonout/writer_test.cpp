/*
 * Compares encoded output with exact expected texts, for the free formatting functions as well as
 * for whole values. Encode and Field choose the writer method from the C++ type, and Row shows how
 * a record takes part through its own WriteJson.
 */
#include "jsonout/writer.hpp"

#include <gtest/gtest.h>

namespace korvane::jsonout {

struct Row {
  int64_t id = 0;
  std::string name;
  std::optional<std::string> note;
};
// Writer::Value finds this function through Row's namespace when the template is instantiated, so
// it may be declared after the header.
void WriteJson(Writer& w, const Row& r) {
  w.BeginObject();
  w.Field("name", r.name);  // record order, not sorted
  w.Field("id", r.id);
  w.FieldIf("note", r.note);
  w.EndObject();
}

namespace {

TEST(Writer, StringEscaping) {
  const std::pair<std::string, std::string> cases[] = {
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"tab\there\nline\r\\", R"("tab\there\nline\r\\")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"\b\f", R"("\b\f")"},  // short escapes, as the JSON encoder writes them
      {"\xe2\x80\xa8 \xe2\x80\xa9", R"("\u2028 \u2029")"},
      {"中文é", "\"中文é\""},
      {"bad\xff\xfe!", "\"bad\xEF\xBF\xBD\xEF\xBF\xBD!\""},
      {"\xed\xa0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // encoded surrogate: invalid
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Encode(in), want) << in;
}

// The limits are tested from both sides: 0.000001 is still fixed and 1e-7 is not, while 1e20 is
// written out in full and 1e21 switches to an exponent.
TEST(Writer, FloatsAsGoWritesThem) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"},
      {1, "1"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {-2.5e-10, "-2.5e-10"},
      {123456.789, "123456.789"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(FormatFloat(v), want) << v;
  EXPECT_EQ(FormatFloat(std::nan("")), "null");
  EXPECT_EQ(FormatFloat(-INFINITY), "null");
}

TEST(Writer, TimesAreRfc3339Utc) {
  using namespace std::chrono;
  const sys_seconds base = sys_days(year_month_day(year(2024), month(3), day(5))) + hours(7) + minutes(8) + seconds(9);
  EXPECT_EQ(FormatTime(base), "2024-03-05T07:08:09Z");
  EXPECT_EQ(FormatTime(base + milliseconds(120)), "2024-03-05T07:08:09.12Z");
  // Adding nanoseconds can yield a finer time type than the clock's own, so the sum is cast back
  // to the type FormatTime takes.
  EXPECT_EQ(FormatTime(time_point_cast<system_clock::duration>(base + nanoseconds(1))),
            "2024-03-05T07:08:09.000000001Z");
}

TEST(Writer, ValuesListsMapsAndRecords) {
  // An optional list without a value is written as null, whereas the plain empty vector below
  // gives [].
  std::optional<std::vector<int>> never;
  std::vector<int> empty;
  std::map<std::string, int> m{{"b", 2}, {"a", 1}};
  Writer w;
  w.BeginObject();
  w.Field("never", never);
  w.Field("empty", empty);
  w.Field("map", m);
  w.Field("rows", std::vector<Row>{{7, "x", std::nullopt}, {8, "y", "n"}});
  // The largest uint64_t shows that unsigned values take their own path; as int64_t it would print
  // as -1.
  w.Field("u", uint64_t{18446744073709551615u});
  w.Field("raw", Raw{"[1,2]"});
  w.EndObject();
  EXPECT_EQ(w.str(), R"({"never":null,"empty":[],"map":{"a":1,"b":2},)"
                     R"("rows":[{"name":"x","id":7},{"name":"y","id":8,"note":"n"}],)"
                     R"("u":18446744073709551615,"raw":[1,2]})");
}

TEST(Writer, NlohmannValues) {
  nlohmann::json sorted = {{"z", 1}, {"a", "<"}};
  nlohmann::ordered_json ordered = {{"z", 1}, {"a", 0.5}};
  EXPECT_EQ(Encode(sorted), R"({"a":"\u003c","z":1})");
  EXPECT_EQ(Encode(ordered), R"({"z":1,"a":0.5})");
  // Four bytes make one full Base64 group of three and leave one over, hence the two padding
  // signs.
  EXPECT_EQ(Encode(nlohmann::json::binary({1, 2, 3, 4})), R"("AQIDBA==")");
}

}  // namespace
}  // namespace korvane::jsonout
