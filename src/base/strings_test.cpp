#include "base/strings.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>

namespace korvane {
namespace {

TEST(Strings, TrimAsciiSpace) {
  EXPECT_EQ(TrimAsciiSpace(" \t\r\n\v\fab c\f\v\n\r\t "), "ab c");
  EXPECT_EQ(TrimAsciiSpace("   "), "");
  EXPECT_EQ(TrimAsciiSpace(""), "");
  // No-break space and other non-ASCII blanks stay.
  EXPECT_EQ(TrimAsciiSpace("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");
}

TEST(Strings, TrimUnicodeSpace) {
  EXPECT_EQ(TrimUnicodeSpace(" \t\r\n\v\fab c\f\v\n\r\t "), "ab c");
  // NEL, NBSP, U+1680, U+2000, U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
  const std::string spaces =
      "\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF"
      "\xE2\x81\x9F\xE3\x80\x80";
  EXPECT_EQ(TrimUnicodeSpace(spaces + "x y" + spaces), "x y");
  EXPECT_EQ(TrimUnicodeSpace(spaces), "");
  // Zero-width space (U+200B) and BOM are not white space; invalid bytes stop the trim.
  EXPECT_EQ(TrimUnicodeSpace("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");
  EXPECT_EQ(TrimUnicodeSpace("\xEF\xBB\xBFx "), "\xEF\xBB\xBFx");
  EXPECT_EQ(TrimUnicodeSpace(" \xA0x\xC2"), "\xA0x\xC2");
  EXPECT_EQ(UnicodeSpaceAt("\xE3\x80\x80", 0), 3u);
  EXPECT_EQ(UnicodeSpaceAt("\xE3\x80", 0), 0u);
  EXPECT_EQ(UnicodeSpaceBefore("a\xC2\xA0", 3), 2u);
  EXPECT_EQ(UnicodeSpaceBefore("a", 1), 0u);
}

TEST(Strings, AsciiCase) {
  EXPECT_EQ(AsciiLower("MiXeD-09 \xC3\x84"), "mixed-09 \xC3\x84");
  EXPECT_EQ(AsciiUpper("mixed-09 \xC3\xA4[]"), "MIXED-09 \xC3\xA4[]");
}

TEST(Strings, EqualFoldAscii) {
  EXPECT_TRUE(EqualFoldAscii("Content-TYPE", "content-type"));
  EXPECT_FALSE(EqualFoldAscii("abc", "abcd"));
  EXPECT_FALSE(EqualFoldAscii("[", "{"));  // only letters fold
  EXPECT_FALSE(EqualFoldAscii("\xC3\x84", "\xC3\xA4"));
}

TEST(Strings, ParseDecimalInt64) {
  const std::pair<std::string_view, std::optional<int64_t>> cases[] = {
      {"42", 42},
      {"+42", 42},
      {"-7", -7},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++1", std::nullopt},
      {"+-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
      {"1_000", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ParseDecimalInt64(in), want) << '"' << in << '"';
}

TEST(Strings, ScanGoInt64) {
  const std::pair<std::string_view, std::optional<int64_t>> cases[] = {
      {"42", 42},
      {"0x1F", 31},
      {"0X1f", 31},
      {"017", 15},
      {"0o17", 15},
      {"0b101", 5},
      {"12abc", 12},
      {"  7", 7},
      {"\t\n7", 7},
      {"+9", 9},
      {"1_000", 1000},
      {"0x_1F", 31},
      {"0_17", 15},
      {"08", 0},
      {"0", 0},
      {"-5", -5},
      {"-0x10", -16},
      {"-0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"0x", std::nullopt},
      {"0b_", std::nullopt},
      {"_1", std::nullopt},
      {"1__0", std::nullopt},
      {"12_", std::nullopt},
      {"- 1", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ScanGoInt64(in), want) << '"' << in << '"';
}

TEST(Strings, HexDigitValue) {
  EXPECT_EQ(HexDigitValue('0'), 0);
  EXPECT_EQ(HexDigitValue('9'), 9);
  EXPECT_EQ(HexDigitValue('a'), 10);
  EXPECT_EQ(HexDigitValue('F'), 15);
  EXPECT_EQ(HexDigitValue('g'), -1);
  EXPECT_EQ(HexDigitValue('/'), -1);
}

TEST(Strings, Utf8SequenceLength) {
  struct Case {
    std::string_view text;
    size_t len;
  };
  const Case cases[] = {
      {"a", 1},
      {"\xC3\xA9", 2},
      {"\xE4\xB8\xAD", 3},
      {"\xF0\x9F\x98\x80", 4},
      {"\xF4\x8F\xBF\xBF", 4},  // U+10FFFF
      {"\x80", 0},              // lone continuation
      {"\xC0\xAF", 0},          // overlong
      {"\xE0\x80\xAF", 0},      // overlong
      {"\xF0\x80\x80\xAF", 0},  // overlong
      {"\xED\xA0\x80", 0},      // surrogate
      {"\xF4\x90\x80\x80", 0},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 0},
      {"\xE4\xB8", 0},  // cut off
      {"\xC3x", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8SequenceLength(c.text, 0), c.len) << GoQuote(c.text);
    char32_t r = 0;
    EXPECT_EQ(DecodeRune(c.text, 0, r), c.len) << GoQuote(c.text);
  }
  char32_t r = 0;
  ASSERT_EQ(DecodeRune("\xF0\x9F\x98\x80", 0, r), 4u);
  EXPECT_EQ(r, U'\U0001F600');
  ASSERT_EQ(DecodeRune("x\xE4\xB8\xAD", 1, r), 3u);
  EXPECT_EQ(r, U'\u4E2D');
}

// Every length's first and last rune reads back as itself.
TEST(Strings, AppendRuneRoundTrips) {
  for (char32_t want :
       {U'\0', U'\x7F', U'\x80', U'\u07FF', U'\u0800', U'\uD7FF', U'\uE000', U'\uFFFF', U'\U00010000', U'\U0010FFFF'}) {
    std::string s;
    AppendRune(s, want);
    char32_t got = 0;
    EXPECT_EQ(DecodeRune(s, 0, got), s.size()) << GoQuote(s);
    EXPECT_EQ(got, want) << GoQuote(s);
  }
}

TEST(Strings, ValidUtf8AndSkipAscii) {
  EXPECT_TRUE(ValidUtf8(""));
  EXPECT_TRUE(ValidUtf8("plain ascii that is longer than one word"));
  EXPECT_TRUE(ValidUtf8("0123456789\xE4\xB8\xAD\xE6\x96\x87 tail"));
  EXPECT_FALSE(ValidUtf8("0123456789abcdef\xFF"));
  EXPECT_FALSE(ValidUtf8("abc\xED\xA0\x80"));
  EXPECT_EQ(SkipAscii("0123456789\xC3\xA9", 0), 10u);
  EXPECT_EQ(SkipAscii("abc", 1), 3u);
  EXPECT_EQ(SanitizeUtf8("plain text of some length"), "plain text of some length");
  EXPECT_EQ(SanitizeUtf8("a\xFF"
                         "b\xE4\xB8\xAD"),
            "a\xEF\xBF\xBD"
            "b\xE4\xB8\xAD");
  // A cut-off sequence is one replacement per byte.
  EXPECT_EQ(SanitizeUtf8("\xE4\xB8x"), "\xEF\xBF\xBD\xEF\xBF\xBDx");
  EXPECT_EQ(SanitizeUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Strings, PercentEscapeAndUnescape) {
  EXPECT_EQ(PercentEscape("a b/c~d\xC3\xA9"), "a%20b%2Fc~d%C3%A9");
  EXPECT_EQ(PercentEscape("a b+c", "", true), "a+b%2Bc");
  EXPECT_EQ(PercentEscape("u:p@h;x", ":@"), "u:p@h%3Bx");
  EXPECT_EQ(PercentUnescape("a%20b%2fc+d"), "a b/c+d");
  EXPECT_EQ(PercentUnescape("a+b%2B", true), "a b+");
  EXPECT_EQ(PercentUnescape(""), "");
  EXPECT_FALSE(PercentUnescape("%"));
  EXPECT_FALSE(PercentUnescape("ab%4"));
  EXPECT_FALSE(PercentUnescape("%zz"));
  EXPECT_TRUE(IsUrlUnreserved('~'));
  EXPECT_FALSE(IsUrlUnreserved('+'));
}

TEST(Strings, AppendLowerHexAndJoinHostPort) {
  std::string out = "0x";
  AppendLowerHex(out, std::string_view("\x00\x9f\xff A", 5));
  EXPECT_EQ(out, "0x009fff2041");
  EXPECT_EQ(JoinHostPort("db.local", 3306), "db.local:3306");
  EXPECT_EQ(JoinHostPort("::1", 6379), "[::1]:6379");
  EXPECT_EQ(JoinHostPort("", 80), ":80");
}

TEST(Strings, Base64Encode) {
  // RFC 4648 vectors: every padding length, and bytes above 0x7f.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\xfd", "//79"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Base64Encode(in), want) << in;
}

TEST(Strings, ErrnoText) {
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(ErrnoText(ECONNREFUSED), "connection refused");
  EXPECT_EQ(ErrnoText(EACCES), "permission denied");
}

TEST(Strings, GoQuote) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"\xE4\xB8\xAD", "\"\xE4\xB8\xAD\""},
      {"\xC2\x85", R"("\u0085")"},
      {"\xE2\x80\xA8", R"("\u2028")"},
      {"\xEF\xBB\xBF", R"("\ufeff")"},
      {"\xF3\xB0\x80\x80", R"("\U000f0000")"},
      {"\xFF"
       "a\xC3",
       R"("\xffa\xc3")"},
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},
  };
  for (const auto& c : cases) EXPECT_EQ(GoQuote(c.in), c.out);
}

TEST(Strings, GoFloat) {
  struct Case {
    double in;
    std::string_view out;
  };
  const Case cases[] = {
      {0, "0"},           {-0.0, "-0"},       {3.5, "3.5"},
      {1e6, "1e+06"},     {123456, "123456"}, {1e-5, "1e-05"},
      {0.0001, "0.0001"}, {0.1, "0.1"},       {-2.5e-7, "-2.5e-07"},
      {1e21, "1e+21"},    {100, "100"},       {1.0 / 3, "0.3333333333333333"},
  };
  for (const auto& c : cases) EXPECT_EQ(GoFloat(c.in), c.out) << c.in;
  EXPECT_EQ(GoFloat(std::numeric_limits<double>::infinity()), "+Inf");
  EXPECT_EQ(GoFloat(-std::numeric_limits<double>::infinity()), "-Inf");
  EXPECT_EQ(GoFloat(std::nan("")), "NaN");
  EXPECT_EQ(GoFloat(123456.7), "123456.7");
  EXPECT_EQ(GoFloat(5e-324), "5e-324");
  EXPECT_EQ(GoFloat(1.7976931348623157e308), "1.7976931348623157e+308");
  const std::pair<float, std::string_view> singles[] = {{0.1f, "0.1"},
                                                        {16777216.0f, "1.6777216e+07"},
                                                        {1e-5f, "1e-05"},
                                                        {-2.5f, "-2.5"},
                                                        {3.4028235e38f, "3.4028235e+38"}};
  for (const auto& [in, want] : singles) {
    std::string out;
    AppendGoFloat(out, in);
    EXPECT_EQ(out, want);
  }
}

}  // namespace
}  // namespace korvane
