/*
 * Checks the relaxed shell JSON path at two depths: the rewrite alone, compared text for text, and
 * the full decode, where the resulting BSON is written back as Extended JSON and compared. Decoded
 * and DecodedArray fold success and failure into one string, so values and error messages fit the
 * same kind of comparison. Messages are mostly compared in full, so rewording one in the rewrite
 * or the reader breaks cases here. The ISO date parser and formatter are tested directly, without
 * a document around them.
 */
#include "mongo/relaxed_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mongo/extjson.hpp"

namespace korvane::mongo {
namespace {

// A non-empty err marks a case that must fail with exactly that message; want is then not looked
// at. With err empty the rewrite must succeed and give want byte for byte.
struct RelaxCase {
  const char* name;
  std::string in;
  std::string want;
  std::string err;
};

TEST(RelaxJSONTest, Table) {
  // White space is part of the expected text: "[1, 2, ]" becomes "[1, 2 ]", since the comma goes
  // and the blank after it stays. Some wrong input is let through for the reader to reject, such
  // as the dotted bare key. A letter that is no regex flag ends the flags and is met next as a
  // word, hence "unexpected identifier g".
  const std::vector<RelaxCase> cases = {
      {"blank_is_null", "  \n", "null", ""},
      {"trailing_comma", "{a: 1,}", R"({"a": 1})", ""},
      {"single_quoted_key", R"({'a': "x"})", R"({"a": "x"})", ""},
      {"array_trailing_comma_keeps_blank", "[1, 2, ]", "[1, 2 ]", ""},
      {"operator_key", "{$gt: 5}", R"({"$gt": 5})", ""},
      {"dotted_bare_key_left_to_reader", "{a.b: 1}", R"({"a"."b": 1})", ""},
      {"undefined", "{a: undefined}", R"({"a": null})", ""},
      {"literals", "[true, false, null]", "[true, false, null]", ""},
      {"new_as_key", "{new: 1}", R"({"new": 1})", ""},
      {"quoted_key_stays_key_until_colon", R"({"a" : b})", "", "unexpected identifier b"},
      {"worked_example",
       "{name: 'a', age: {$gt: 3,}, tags: [1, 2,], re: /ab+c/i, id: ObjectId(65a1b2c3d4e5f60718293a4b)}",
       R"({"name": "a", "age": {"$gt": 3}, "tags": [1, 2], "re": {"$regex":"ab+c","$options":"i"}, )"
       R"("id": {"$oid":"65a1b2c3d4e5f60718293a4b"}})",
       ""},
      {"new_iso_date", "new ISODate(2024-01-02T03:04:05Z)", R"({"$date":"2024-01-02T03:04:05Z"})", ""},
      {"iso_date_space_before_paren", "ISODate (2024-01-02T03:04:05Z)", R"({"$date":"2024-01-02T03:04:05Z"})", ""},
      {"number_long", "NumberLong(42)", R"({"$numberLong":"42"})", ""},
      {"number_int_quoted", "NumberInt('7')", R"({"$numberInt":"7"})", ""},
      {"number_decimal", "NumberDecimal(\"1.50\")", R"({"$numberDecimal":"1.50"})", ""},
      {"object_id_upper", "ObjectID('65a1b2c3d4e5f60718293a4b')", R"({"$oid":"65a1b2c3d4e5f60718293a4b"})", ""},
      {"new_date", "{d: new Date('2024-01-02')}", R"({"d": {"$date":"2024-01-02"}})", ""},
      {"regex_flags_and_escapes", R"({a: /^ab\.c$/im})", R"({"a": {"$regex":"^ab\\.c$","$options":"im"}})", ""},
      {"regex_escaped_slash", R"([/a\/b/])", R"([{"$regex":"a\\/b","$options":""}])", ""},
      {"control_character", R"({s: '\u0001'})", R"({"s": "\u0001"})", ""},
      {"non_ascii_kept", "{'é': 'ü'}", "{\"é\": \"ü\"}", ""},
      {"exponent_numbers", "[1e3, 2.5E-4, -1e+2]", "[1e3, 2.5E-4, -1e+2]", ""},

      {"unknown_word", "{a: foo}", "", "unexpected identifier foo"},
      {"new_alone", "{a: new}", "", "unexpected identifier new"},
      {"regex_bad_flag", "{a: /a/g}", "", "unexpected identifier g"},
      {"constructor_no_arg", "ObjectId()", "", "ObjectId expects 1 argument"},
      {"timestamp_two_args", "Timestamp(1, 2)", "", "Timestamp expects 1 argument"},
      {"unsupported_constructor", "UUID(\"x\")", "", "unsupported constructor UUID"},
      {"constructor_bad_string", "ObjectId('a' b)", "", "ObjectId: invalid string"},
      {"constructor_unterminated", "ObjectId('a'", "", "unterminated call"},
      {"function_as_key", R"({ObjectId("x"): 1})", "", "unexpected function ObjectId"},
      {"regex_as_key", "{/x/: 1}", "", "unexpected /"},
      {"regex_unterminated", "{a: /abc}", "", "unterminated regex"},
      {"extra_close_brace", "{a: 1}}", "", "unbalanced }"},
      {"mismatched_close", "{a: [1}", "", "unbalanced }"},
      {"extra_close_bracket", "[1]]", "", "unbalanced ]"},
      {"open_at_end", "{a: 1", "", "unbalanced JSON"},
      {"bad_string", "{a: 'x\\u12'}", "", "bad unicode escape"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = RelaxJSON(c.in);
    if (!c.err.empty()) {
      // An ASSERT leaves the whole test, so cases after a failing one do not run. The streamed
      // value is evaluated only when the assertion fails, which is when it exists.
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error().message(), c.err);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ReadRegexTest, Shapes) {
  auto r = ReadRegex("/a\\/b/mix rest");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->pattern, "a\\/b");
  EXPECT_EQ(r->flags, "mix");
  // The count covers both slashes, the backslash and the flags: one for "/", four for "a\/b", one
  // for "/", three for "mix". The blank ends the flags and is not consumed.
  EXPECT_EQ(r->consumed, 9u);
  EXPECT_EQ(ReadRegex("x").error().message(), "expected regex");
  EXPECT_EQ(ReadRegex("/abc\\").error().message(), "unterminated regex");
}

// The decoded document's relaxed Extended JSON.
std::string Decoded(std::string_view text) {
  auto d = DecodeDoc(text);
  // The prefix keeps a failure from being mistaken for a document, and lets one EXPECT_EQ cover
  // both outcomes.
  if (!d) return "error: " + d.error().message();
  return WriteExtJSON(d->get());
}

std::string DecodedArray(std::string_view text) {
  auto d = DecodeArray(text);
  if (!d) return "error: " + d.error().message();
  // The flag makes the writer treat the top level as an array. BSON stores an array like a
  // document with index keys, so the bytes alone do not tell the two apart.
  return WriteExtJSON(d->get(), true);
}

TEST(DecodeDocTest, Values) {
  EXPECT_EQ(Decoded(""), "{}");
  EXPECT_EQ(Decoded("  "), "{}");
  // Order and repeated keys both survive, so neither the reader nor the writer may go through a
  // map.
  EXPECT_EQ(Decoded("{b: 1, a: 2, b: 3}"), R"({"b":1,"a":2,"b":3})");
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so this fails if integers ever pass
  // through one. 1e3 is read as a double and stays recognisable as one in the output, as 1000.0.
  EXPECT_EQ(Decoded("{n: 9007199254740993, s: -5, d: 1.5, e: 1e3}"),
            R"({"n":9007199254740993,"s":-5,"d":1.5,"e":1000.0})");
  EXPECT_EQ(Decoded("{id: ObjectId('65a1b2c3d4e5f60718293a4b')}"), R"({"id":{"$oid":"65a1b2c3d4e5f60718293a4b"}})");
  EXPECT_EQ(Decoded("{d: ISODate('2024-01-02T03:04:05.100Z')}"), R"({"d":{"$date":"2024-01-02T03:04:05.1Z"}})");
  // The offset is folded into UTC: 05:04:05 at +02:00 is 03:04:05Z, and the original offset is not
  // kept.
  EXPECT_EQ(Decoded("{d: ISODate('2024-01-02T05:04:05+02:00')}"), R"({"d":{"$date":"2024-01-02T03:04:05Z"}})");
  EXPECT_EQ(Decoded("{d: Date('2024-01-02')}"), R"({"d":{"$date":"2024-01-02T00:00:00Z"}})");
  // A bare number is taken as milliseconds since the epoch, not as seconds.
  EXPECT_EQ(Decoded("{d: Date(1700000000000)}"), R"({"d":{"$date":"2023-11-14T22:13:20Z"}})");
  // Long and int lose their wrapper in relaxed output, while the decimal keeps it, along with the
  // trailing zero that a double would lose.
  EXPECT_EQ(Decoded("{l: NumberLong(42), i: NumberInt(7), m: NumberDecimal('1.50')}"),
            R"({"l":42,"i":7,"m":{"$numberDecimal":"1.50"}})");
  // The rewrite emits $regex with $options, and the reader turns that pair into a real BSON regex.
  // The options come back in alphabetical order, "mi" as "im".
  EXPECT_EQ(Decoded("{r: /^a.c$/mi}"), R"({"r":{"$regularExpression":{"pattern":"^a.c$","options":"im"}}})");
  // $regex without $options is the query operator: it stays a document.
  EXPECT_EQ(Decoded("{a: {$regex: '^x'}}"), R"({"a":{"$regex":"^x"}})");
  EXPECT_EQ(Decoded(R"({s: '\u0001é'})"), "{\"s\":\"\\u0001é\"}");
  EXPECT_EQ(Decoded(R"({b: {"$binary": {"base64": "AQID", "subType": "80"}}})"),
            R"({"b":{"$binary":{"base64":"AQID","subType":"80"}}})");
  EXPECT_EQ(Decoded(R"({t: {"$timestamp": {"t": 17, "i": 2}}})"), R"({"t":{"$timestamp":{"t":17,"i":2}}})");
  EXPECT_EQ(Decoded(R"({k: {"$minKey": 1}, u: {"$undefined": true}})"),
            R"({"k":{"$minKey":1},"u":{"$undefined":true}})");
  // A literal null takes the same path as a blank text, which the rewrite also turns into null.
  EXPECT_EQ(Decoded("null"), "{}");
}

// Messages without "invalid document:" come from the rewrite, the others from the reader. Reader
// offsets count in the rewritten text, not in the input: "{a.b: 1}" becomes {"a"."b": 1}, where
// the added quotes put the dot at offset 4 instead of 2.
TEST(DecodeDocTest, Errors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{a: foo}", "error: unexpected identifier foo"},
      {"{a.b: 1}", "error: invalid document: invalid character '.' at offset 4"},
      {"[1]", "error: invalid document: expected a document at offset 0"},
      {"{a: ObjectId('zz')}", "error: invalid document: invalid $oid value"},
      {"{a: ISODate('yesterday')}", "error: invalid document: invalid $date value"},
      {"{a: ISODate('2023-02-29')}", "error: invalid document: invalid $date value"},
      {"{a: NumberInt(3000000000)}", "error: invalid document: invalid $numberInt value"},
      {"{a: NumberLong('x')}", "error: invalid document: invalid $numberLong value"},
      {"{a: NumberDecimal('abc')}", "error: invalid document: invalid $numberDecimal value"},
      {"{a: 99999999999999999999}", "error: invalid document: number out of range: 99999999999999999999"},
      {"{a: 1e999}", "error: invalid document: number out of range: 1e999"},
      {"{a: 01}", "error: invalid document: invalid character '1' at offset 7"},
      {"{a: 1} x", "error: unexpected identifier x"},
      {"{a: 1} 2", "error: invalid document: unexpected text after the value at offset 9"},
      {"{'\\u0000': 1}", "error: invalid document: key contains a NUL byte at offset 9"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(Decoded(in), want);
  }
  // One bracket more than the limit, and the surrounding document adds a level of its own. Only
  // the start of the message is compared, through rfind at position 0.
  std::string deep(kMaxExtJSONDepth + 1, '[');
  deep += std::string(kMaxExtJSONDepth + 1, ']');
  EXPECT_EQ(Decoded("{a: " + deep + "}").rfind("error: invalid document: nesting too deep", 0), 0u);
}

TEST(DecodeArrayTest, Values) {
  EXPECT_EQ(DecodedArray("[{a: 1}, {b: 'x'},]"), R"([{"a":1},{"b":"x"}])");
  EXPECT_EQ(DecodedArray("[]"), "[]");
  EXPECT_EQ(DecodedArray("{a: 1}"), "error: invalid array: expected an array at offset 0");
  EXPECT_EQ(DecodedArray("[1, foo]"), "error: unexpected identifier foo");
}

TEST(ISODateTest, FormsAndRange) {
  int64_t ms = 0;
  ASSERT_TRUE(ParseISODate("1970-01-01T00:00:00Z", ms));
  EXPECT_EQ(ms, 0);
  ASSERT_TRUE(ParseISODate("1969-12-31T23:59:59.999Z", ms));
  // Times before the epoch are negative. Formatting -1 must round down to the previous second; C++
  // division truncates toward zero and would land in 1970.
  EXPECT_EQ(ms, -1);
  EXPECT_EQ(FormatDate(-1), "1969-12-31T23:59:59.999Z");
  // Seconds and zone may both be missing, and the time is then read as UTC. The date also covers
  // the leap day of a leap year.
  ASSERT_TRUE(ParseISODate("2024-02-29T12:00", ms));
  EXPECT_EQ(FormatDate(ms), "2024-02-29T12:00:00Z");
  // Rejected in turn: a month out of range, an hour out of range, a T without a time, and a zone
  // after a bare date.
  EXPECT_FALSE(ParseISODate("2024-13-01", ms));
  EXPECT_FALSE(ParseISODate("2024-01-01T25:00:00Z", ms));
  EXPECT_FALSE(ParseISODate("2024-01-01Tx", ms));
  EXPECT_FALSE(ParseISODate("2024-01-01Z", ms));
}

}  // namespace
}  // namespace korvane::mongo
