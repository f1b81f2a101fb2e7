/*
 * Checks that reading a script in pieces yields the same statements as splitting it whole, and
 * that an import run counts, stops and goes on as asked. The splitter's result on the full text
 * serves as the reference, so the expected statements are not written out by hand. The run tests
 * use a callback in place of a server: it records each statement and fails the ones it is told to.
 */
#include "database/dump_import.hpp"

#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace korvane::database {
namespace {

using namespace std::string_literals;

// Copies each text, so the result can be compared after the script is gone.
std::vector<std::string> Whole(std::string_view script) {
  std::vector<std::string> out;
  query::ForEachStatement(script, true, [&](const query::Statement& st) {
    out.emplace_back(st.text);
    return true;
  });
  return out;
}

std::vector<std::string> Pieces(std::string_view script, size_t piece) {
  // The reader asks for at most `piece` bytes; the source gives fewer still.
  size_t pos = 0;
  StatementReader r(
      [&](char* buf, size_t n) -> Result<size_t> {
        // Gives 1 to 3 bytes a call, so the reader must also cope with reads shorter than it asked
        // for. At the end of the script this is 0, which ends the reading.
        const size_t k = std::min({n, script.size() - pos, piece % 3 + 1});
        std::memcpy(buf, script.data() + pos, k);
        pos += k;
        return k;
      },
      piece);
  std::vector<std::string> out;
  for (;;) {
    auto s = r.Next();
    EXPECT_TRUE(s.has_value());
    if (!s || !*s) break;
    out.emplace_back(**s);
  }
  return out;
}

// Every place a piece can end must split as the whole text does: inside
// quotes, escapes, comments, delimiters of several bytes and DELIMITER lines.
TEST(StatementReaderTest, PiecesSplitLikeTheWholeText) {
  const std::string scripts[] = {
      "-- Korvane SQL export\n-- Database: x\n\nSET NAMES utf8mb4;\nSET FOREIGN_KEY_CHECKS=0;\n\n"
      "CREATE TABLE `t` (`a` int);\n\nINSERT INTO `t` (`a`) VALUES\n(1),\n(2);\n\n"
      "DELIMITER ;;\nCREATE TRIGGER `g` BEFORE INSERT ON `t` FOR EACH ROW BEGIN\n  SET NEW.a = 1;\n  "
      "SET NEW.a = NEW.a + 1;\nEND;;\n\nDELIMITER ;\n\nSET FOREIGN_KEY_CHECKS=1;\n",
      "INSERT INTO t VALUES ('a;b', 'it\\'s;', \"q\"\"q;\", `we;ird`); # c;\nSELECT 1 /* ; */; -- x;\nSELECT 2",
      "SELECT 'x''y;';;SELECT 3;DELIMITER $$ -- note\nSELECT 4$$\nDELIMITER ;\nSELECT 5; DELIMITER ;;\nSELECT 6",
      "SELECT 1;--not a comment;\nSELECT '\\\\';SELECT '",
      "",
      "-- only a comment\n/* and another */\n",
      // A piece ending in "DELIMIT" must not end a statement at the
      // delimiter "ER" inside the word.
      "\x00\x00\x00\x00\x00$($\nDELIMITER ;*SE 2$$\nDELIMITER ER ;*SE 2$$\nDELIMITER :*S\xedm\x03\x05\xc0:*S\xedm\x03\x05\xc0\x04"s,
  };
  // Small pieces put a boundary at nearly every byte, while 1 << 20 takes each script in a single
  // fill.
  for (const auto& s : scripts) {
    const auto want = Whole(s);
    for (size_t piece : {1, 2, 3, 5, 7, 11, 13, 64, 1 << 20}) EXPECT_EQ(Pieces(s, piece), want) << piece << ": " << s;
  }
}

TEST(StatementReaderTest, LongStatementAndReadError) {
  // With pieces of 1000 the buffer target doubles from 1000 up to 128000 before the closing quote
  // is in reach.
  const std::string big = "INSERT INTO t VALUES ('" + std::string(100000, 'x') + "');SELECT 1";
  EXPECT_EQ(Pieces(big, 1000), Whole(big));

  int calls = 0;
  StatementReader r([&](char* buf, size_t n) -> Result<size_t> {
    // The first call delivers all 24 bytes and the second fails within the same fill, so both
    // complete statements are already waiting when the error is stored.
    if (calls++ > 0) return Fail(ErrorCode::kUnavailable, "unexpected EOF");
    const std::string_view s = "SELECT 1;SELECT 2;SELECT";
    std::memcpy(buf, s.data(), std::min(n, s.size()));
    return std::min(n, s.size());
  });
  EXPECT_EQ(**r.Next(), "SELECT 1");
  EXPECT_EQ(**r.Next(), "SELECT 2");
  // The trailing SELECT has no delimiter and the script's end was never seen, so the error comes
  // in its place.
  auto e = r.Next();
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().message(), "unexpected EOF");
}

struct Run {
  ImportOutcome out;
  std::vector<std::string> ran;
};

Run Import(std::string_view script, bool go_on, std::set<std::string> failing) {
  StatementReader r(ReadFromText(script));
  Run run;
  auto first = r.Next();
  // The script must hold at least one statement, as the next line dereferences it.
  EXPECT_TRUE(first && *first);
  run.out = RunImport(r, **first, go_on, [&](std::string_view s) -> Status {
    // Recorded before the failure check, so ran also lists statements that failed.
    run.ran.emplace_back(s);
    if (failing.contains(std::string(s))) return Fail("Error 1064 (42000): bad " + std::string(s));
    return {};
  });
  return run;
}

TEST(RunImportTest, StopAndGoOn) {
  const std::string script = "S1;S2;BAD3;S4;BAD5";
  auto stop = Import(script, false, {"BAD3", "BAD5"});
  ASSERT_TRUE(stop.out.stopped);
  EXPECT_EQ(stop.out.stopped->statement, 3);
  EXPECT_EQ(stop.out.executed, 2);
  EXPECT_EQ(stop.out.total, 5);  // the rest is still counted
  // S1, S2 and BAD3 reached the callback; S4 and BAD5 were read but not run.
  EXPECT_EQ(stop.ran.size(), 3u);

  auto go = Import(script, true, {"BAD3", "BAD5"});
  EXPECT_FALSE(go.out.stopped);
  // S1, S2 and S4 succeed; the failures keep their 1-based places in the script, 3 and 5.
  EXPECT_EQ(go.out.executed, 3);
  ASSERT_EQ(go.out.failures.size(), 2u);
  EXPECT_EQ(go.out.failures[0].statement, 3);
  EXPECT_EQ(go.out.failures[1].statement, 5);
  EXPECT_EQ(go.out.failures[1].detail, "Error 1064 (42000): bad BAD5");

  auto clean = Import(script, false, {});
  EXPECT_EQ(clean.out.executed, 5);
  EXPECT_TRUE(clean.out.failures.empty());
}

}  // namespace
}  // namespace korvane::database
