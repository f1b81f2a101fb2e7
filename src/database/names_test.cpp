/*
 * Pins the name, token, quoting and comment rules of names.hpp, and the list that BuildCharsetList
 * makes from character-set and collation rows. The cases sit mostly on the edges of a rule: the
 * last accepted length, the first refused one, and input that is blank or malformed. The tests
 * share no state and need no database, since the charset rows are built by hand.
 */
#include "database/names.hpp"

#include <gtest/gtest.h>

#include "database/charsets.hpp"

namespace korvane::database {
namespace {

TEST(NamesTest, IdentifierRule) {
  // 64 characters of two bytes each, 128 bytes in all: accepted only if the limit counts
  // characters and not bytes.
  const std::string multibyte64 = [] {
    std::string s;
    for (int i = 0; i < 64; ++i) s += "\xc3\xa9";  // é
    return s;
  }();
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"shop", true},
      {" spaced name ", true},
      {"a`b;c'd\"e.f", true},
      {multibyte64, true},
      {multibyte64 + "x", false},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"", false},
      {"   ", false},
      {"\xe3\x80\x80", false},  // ideographic space only
      {"a\tb", false},
      {"a\nb", false},
      {"a\x7f", false},
      {"bad\xff", true},  // an invalid byte counts as one character
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidIdentifier(c.name), c.ok) << c.name;
}

TEST(NamesTest, QuotingAndTokens) {
  EXPECT_EQ(QuoteID("a`b"), "`a``b`");
  EXPECT_TRUE(IsSafeCharsetToken("utf8mb4_unicode_ci"));
  EXPECT_FALSE(IsSafeCharsetToken("utf8-mb4"));
  EXPECT_FALSE(IsSafeCharsetToken(std::string(65, 'a')));
  EXPECT_FALSE(IsSafeCharsetToken(""));
  EXPECT_TRUE(IsProtectedSystemSchema("MYSQL"));
  EXPECT_TRUE(IsProtectedSystemSchema("Sys"));
  // The name is compared without trimming, so a trailing space makes it a different name.
  EXPECT_FALSE(IsProtectedSystemSchema("sys "));
}

TEST(NamesTest, CharsetClauses) {
  // The star reads the value of a Result that must have succeeded; the failing cases below go
  // through error() instead.
  EXPECT_EQ(*CharsetClauses("  utf8mb4 ", ""), " CHARACTER SET utf8mb4");
  EXPECT_EQ(*CharsetClauses("", "utf8mb4_bin"), " COLLATE utf8mb4_bin");
  EXPECT_EQ(*CharsetClauses("latin1", "latin1_bin"), " CHARACTER SET latin1 COLLATE latin1_bin");
  EXPECT_EQ(CharsetClauses("utf8-mb4", "").error().message(), "invalid charset");
  // The charset is valid here, so the failure comes from the second check and the clause already
  // built for utf8 is not returned.
  EXPECT_EQ(CharsetClauses("utf8", "x;DROP").error().message(), "invalid collation");
}

TEST(NamesTest, FilenameAndComment) {
  EXPECT_EQ(SafeFilename("my shop: 2024!"), "myshop2024");
  EXPECT_EQ(SafeFilename("!!"), "export");
  // A name with a line break must not end the comment line.
  EXPECT_EQ(CommentText("a\nDROP TABLE x;\r"), "a\\nDROP TABLE x;\\r");
}

TEST(CharsetsTest, OrderDefaultsAndNullSets) {
  std::vector<CharsetItem> sets = {{"armscii8", "ARMSCII-8", "", {}},
                                   {"binary", "Binary", "binary", {}},
                                   {"latin1", "cp1252", "latin1_swedish_ci", {}},
                                   {"utf8mb3", "UTF-8", "utf8mb3_general_ci", {}},
                                   {"utf8mb4", "UTF-8", "utf8mb4_general_ci", {}},
                                   {"big5", "Big5", "", {}}};
  // MariaDB sorts its uca1400 collations (no set of their own) first: they must not end the list.
  std::vector<CollationRow> cols = {{"uca1400_ai_ci", std::nullopt, ""},
                                    {"armscii8_bin", "armscii8", ""},
                                    {"armscii8_general_ci", "armscii8", ""},
                                    {"binary", "binary", "Yes"},
                                    {"latin1_bin", "latin1", ""},
                                    {"latin1_swedish_ci", "latin1", "Yes"},
                                    {"utf8mb4_bin", "utf8mb4", ""},
                                    {"utf8mb4_general_ci", "utf8mb4", "Yes"},
                                    {"unknown_ci", "nosuchset", "Yes"}};
  // Nine collation rows go in, but the row without a set and the one for "nosuchset" must neither
  // add an entry nor disturb the others, which leaves the six given sets.
  const auto list = BuildCharsetList(sets, cols);
  std::vector<std::string> names;
  for (const auto& s : list) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"utf8mb4", "utf8mb3", "latin1", "binary", "armscii8", "big5"}));
  // The default comes first although its row follows utf8mb4_bin in the input.
  EXPECT_EQ(list[0].collations, (std::vector<std::string>{"utf8mb4_general_ci", "utf8mb4_bin"}));
  EXPECT_EQ(list[2].collations.front(), "latin1_swedish_ci");
  // No default in either table: the first collation by name.
  EXPECT_EQ(list[4].default_collation, "armscii8_bin");
  // No row names big5 or utf8mb3, so both lists stay empty, even though the utf8mb3 entry carries
  // a default collation.
  EXPECT_TRUE(list[5].collations.empty());
  EXPECT_TRUE(list[1].collations.empty());
}

}  // namespace
}  // namespace korvane::database
