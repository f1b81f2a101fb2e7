/*
 * Pins the behaviour of the message catalogue: Go-style formatting, language choice, lookup with
 * its fallbacks, reverse lookup from English text, localized errors and transfer phases. The tests
 * for single functions feed fixed inputs and compare exact texts, while the reverse lookup and
 * catalogue tests walk the real Catalogue() and check it against the lookup functions. Entry
 * counts and group order are asserted as well, so adding or removing an entry means adjusting the
 * numbers here.
 */
#include "i18n/i18n.hpp"

#include <gtest/gtest.h>

#include <set>

namespace korvane::i18n {
namespace {

using Args = std::vector<FmtArg>;

// The rows spell out argument types such as int64_t{5}, because the type of an argument decides
// the result: "%s" takes a string but turns an integer into "%!s(int=5)".
struct FormatCase {
  const char* fmt;
  Args args;
  const char* want;
};

// Mistakes show up inside the text and the rest is still formatted. Surplus arguments are gathered
// in one suffix at the end, so "%s" with a, 1 and b gives "a%!(EXTRA int=1, string=b)". A width
// counts the sign too: "%05d" of -7 gives "-0007", five characters.
TEST(Format, GoVerbsAndErrorForms) {
  const FormatCase cases[] = {
      {"plain", {}, "plain"},
      {"%s-%d", {std::string("a"), int64_t{7}}, "a-7"},
      {"%d", {uint64_t{18446744073709551615ull}}, "18446744073709551615"},
      {"%d", {int64_t{-42}}, "-42"},
      {"%v|%v|%v|%v", {int64_t{1}, true, std::string("x"), 3.5}, "1|true|x|3.5"},
      {"%v", {1e6}, "1e+06"},
      {"%v", {123456.0}, "123456"},
      {"%v", {0.0001}, "0.0001"},
      {"%v", {0.00001}, "1e-05"},
      {"%v", {0.1}, "0.1"},
      {"%v", {-2.5e-7}, "-2.5e-07"},
      {"%q", {std::string("a\"b\\c\n\t")}, "\"a\\\"b\\\\c\\n\\t\""},
      {"%q", {std::string("\x01\x7f")}, "\"\\x01\\x7f\""},
      {"%q", {std::string("caf\xc3\xa9 \xe4\xb8\xad")}, "\"caf\xc3\xa9 \xe4\xb8\xad\""},
      {"%q", {std::string("\xc2\xa0|\xe2\x80\xa8")}, "\"\\u00a0|\\u2028\""},
      {"%q", {std::string("\xff")}, "\"\\xff\""},
      {"%w", {std::string("boom")}, "boom"},
      {"100%%", {}, "100%"},
      {"%d rows", {}, "%!d(MISSING) rows"},
      {"%d", {std::string("abc")}, "%!d(string=abc)"},
      {"%s", {int64_t{5}}, "%!s(int=5)"},
      {"%d", {2.5}, "%!d(float64=2.5)"},
      {"%s", {true}, "%!s(bool=true)"},
      {"x", {std::string("x")}, "x%!(EXTRA string=x)"},
      {"%s", {std::string("a"), int64_t{1}, std::string("b")}, "a%!(EXTRA int=1, string=b)"},
      {"%z", {int64_t{1}}, "%!z(int=1)"},
      {"end%", {}, "end%!(NOVERB)"},
      {"%5d|%-4s|%05d", {int64_t{42}, std::string("ab"), int64_t{-7}}, "   42|ab  |-0007"},
      {"%.2f", {3.14159}, "3.14"},
      {"%x", {int64_t{255}}, "ff"},
      {"%.3s", {std::string("abcdef")}, "abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Format(c.fmt, c.args), c.want) << c.fmt;
  }
}

// Two letters are needed for English: "english" passes on its first two, while the single "e"
// falls back to Chinese just like an unknown "fr" or a blank header.
TEST(Lang, HeaderChoosesLanguage) {
  const std::pair<const char*, Lang> cases[] = {
      {"EN", Lang::kEnUS},  {"  en-GB  ", Lang::kEnUS}, {"english", Lang::kEnUS}, {"en-US", Lang::kEnUS},
      {"e", Lang::kZhCN},   {"fr", Lang::kZhCN},        {"zh", Lang::kZhCN},      {"", Lang::kZhCN},
      {"   ", Lang::kZhCN}, {"zh-CN", Lang::kZhCN},
  };
  for (const auto& [header, want] : cases) {
    EXPECT_EQ(FromHeader(header), want) << '"' << header << '"';
  }
  EXPECT_EQ(LangName(Lang::kEnUS), "en-US");
  EXPECT_EQ(LangName(Lang::kZhCN), "zh-CN");
}

// An unknown key comes back bare even when arguments are passed with it, without the "%!(EXTRA
// ...)" suffix that Format would add.
TEST(GetText, LanguagesFallbacksAndArguments) {
  EXPECT_EQ(GetText("conn.not_found", Lang::kZhCN), "连接不存在");
  EXPECT_EQ(GetText("conn.not_found", Lang::kEnUS), "connection not found");
  EXPECT_EQ(GetText("conn.not_found", ParseLang("fr")), "连接不存在");
  EXPECT_EQ(GetText("no.such_key", Lang::kEnUS), "no.such_key");
  EXPECT_EQ(GetText("no.such_key", Lang::kZhCN, {int64_t{1}}), "no.such_key");
  EXPECT_EQ(GetText("query.failed_at_stmt", Lang::kEnUS, {int64_t{3}}), "query failed at statement 3");
  // With no arguments the text bypasses Format, so "%d" stays in place and does not become
  // "%!d(MISSING)".
  EXPECT_EQ(GetText("query.failed_at_stmt", Lang::kEnUS), "query failed at statement %d");
  EXPECT_EQ(T(Lang::kZhCN, "query.failed_at_stmt", {int64_t{3}}), "第 3 条语句执行失败");
  EXPECT_EQ(T(Lang::kZhCN, "conn.copy_num_suffix", {int64_t{2}}), " (副本 2)");
  EXPECT_EQ(T(Lang::kEnUS, "conn.copy_suffix"), " (copy)");
  EXPECT_EQ(T(Lang::kZhCN, "chart.invalid_time_bucket", {std::string("5 m")}), "无效的时间桶粒度：\"5 m\"");
  EXPECT_EQ(GetText("common.success", Lang::kZhCN), "成功");
}

// The whole text has to match, including case, punctuation and spaces: one added full stop or a
// capital C leaves the message in English.
TEST(TranslateLiteral, OnlyExactCatalogueTexts) {
  EXPECT_EQ(TranslateLiteral("connection not found", Lang::kZhCN), "连接不存在");
  EXPECT_EQ(TranslateLiteral("connection not found", Lang::kEnUS), "connection not found");
  EXPECT_EQ(TranslateLiteral("connection not found.", Lang::kZhCN), "connection not found.");
  EXPECT_EQ(TranslateLiteral("Connection not found", Lang::kZhCN), "Connection not found");
  // Once formatted, a message no longer equals its catalogue text, and the pattern with its "%d"
  // is not found by reverse lookup either, so both stay unchanged.
  EXPECT_EQ(TranslateLiteral("query failed at statement 3", Lang::kZhCN), "query failed at statement 3");
  EXPECT_EQ(TranslateLiteral("query failed at statement %d", Lang::kZhCN), "query failed at statement %d");
  EXPECT_EQ(TranslateLiteral("", Lang::kZhCN), "");
  EXPECT_EQ(TranslateLiteral(" (copy)", Lang::kZhCN), " (副本)");
}

TEST(ReverseLookup, FirstKeyInCatalogueOrderWins) {
  EXPECT_EQ(KeyOfEnglish("command failed"), "redis.command_failed");
  EXPECT_EQ(TranslateLiteral("command failed", Lang::kZhCN), "执行 Redis 命令失败");
  EXPECT_EQ(KeyOfEnglish("not found"), "common.not_found");
  EXPECT_FALSE(KeyOfEnglish("import failed at statement %d").has_value());
  EXPECT_FALSE(KeyOfEnglish("nonsense").has_value());

  // Every text without "%" maps back, to the first key that has it.
  size_t with_percent = 0;
  std::set<std::string_view> texts;
  for (const Entry& e : Catalogue()) {
    if (e.en.find('%') != std::string_view::npos) {
      ++with_percent;
      EXPECT_FALSE(KeyOfEnglish(e.en).has_value()) << e.key;
      continue;
    }
    auto key = KeyOfEnglish(e.en);
    // Ends the test here when the lookup fails, since *key below must not be read from an empty
    // optional.
    ASSERT_TRUE(key.has_value()) << e.key;
    // insert() reports true only the first time a text is seen. A later entry with the same text
    // resolves to the earlier key, so comparing it with its own key would fail.
    if (texts.insert(e.en).second) {
      EXPECT_EQ(*key, e.key);
    }
  }
  // The 318 entries less these 36 leave 282. With 281 distinct texts among them, exactly one entry
  // repeats the text of an earlier one.
  EXPECT_EQ(with_percent, 36u);
  EXPECT_EQ(texts.size(), 281u);
}

// Wrap() changes the message but keeps the key and arguments, and the localized text is rebuilt
// from those, which is why "export: " is gone even in English. Errors without a key depend on
// their message: "table not found" is a catalogue text and gets translated, "disk full" is not and
// passes through.
TEST(LocalizeError, KeyedWrappedAndPlain) {
  Error keyed = NewError(ErrorCode::kNotFound, "db.table_not_found_param", {std::string("orders")});
  EXPECT_EQ(keyed.message(), "table not found: orders");
  EXPECT_EQ(keyed.code(), ErrorCode::kNotFound);
  Error wrapped = keyed.Wrap("export");
  EXPECT_EQ(wrapped.message(), "export: table not found: orders");
  EXPECT_EQ(LocalizeError(Lang::kZhCN, wrapped), "表不存在：orders");
  EXPECT_EQ(LocalizeError(Lang::kEnUS, wrapped), "table not found: orders");
  EXPECT_EQ(LocalizeError(Lang::kZhCN, Error(ErrorCode::kUnknown, "table not found")), "表不存在");
  EXPECT_EQ(LocalizeError(Lang::kZhCN, Error(ErrorCode::kUnknown, "disk full")), "disk full");
  EXPECT_EQ(LocalizeError(Lang::kZhCN, Error()), "");
  EXPECT_EQ(NewError("conn.not_found").message(), "connection not found");
}

// A pattern has to cover the whole phase: trailing " extra", or a plain hyphen where the dash
// U+2014 belongs, leaves the text as it was. Variable parts such as "3.5s" or "db.t" are carried
// over verbatim.
TEST(TransferPhase, FixedAndPatternedTexts) {
  const std::pair<const char*, const char*> zh_cases[] = {
      {"Completed (1200 rows ready in 3.5s)", "已完成（共 1200 行已写入 3.5s）"},
      {"Network blip on target \u2014 auto-reconnecting (2/5, wait 4s)...",
       "目标端网络闪断 — 正在自动重连（第 2/5 次，等待 4s）…"},
      {"Reconnecting to source (1/3, retry in 2s)...", "正在重连源端数据库（第 1/3 次，等待 2s）…"},
      {"Queued", "排队等待中"},
      {"Running ANALYZE TABLE on db.t", "正在对 db.t 执行 ANALYZE TABLE"},
      {"Creating target table shop.orders", "正在创建目标表 shop.orders"},
      {"Retrying ANALYZE TABLE (2/3)...", "正在重试 ANALYZE TABLE（第 2/3 次）…"},
      {"No-key stream interrupted \u2014 retrying cleanly (1/2)...", "无键数据流中断 — 正在完整重试（第 1/2 次）…"},
      {"Interrupted by server restart \u2014 click Resume to continue", "服务重启导致中断 — 点击继续以恢复"},
      {"Something unknown", "Something unknown"},
      {"Completed (12 rows ready in 1s) extra", "Completed (12 rows ready in 1s) extra"},
      {"Network blip on target - auto-reconnecting (2/5, wait 4s)...",
       "Network blip on target - auto-reconnecting (2/5, wait 4s)..."},
      {"", ""},
  };
  for (const auto& [phase, want] : zh_cases) {
    EXPECT_EQ(TranslateTransferPhase(phase, Lang::kZhCN), want) << phase;
    EXPECT_EQ(TranslateTransferPhase(phase, Lang::kEnUS), phase);
  }
}

// Collects the verbs of a text in order ("%%" is not a verb).
std::vector<std::string> Verbs(std::string_view s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A "%" at the very end has no verb letter after it; skipping it also keeps s[i + 1] within
    // the text.
    if (s[i] != '%' || i + 1 >= s.size()) continue;
    if (s[i + 1] == '%') {
      // Steps over the second "%" so that it cannot start a verb of its own: in "%%d" the d is
      // plain text.
      ++i;
      continue;
    }
    out.emplace_back(s.substr(i, 2));
    ++i;
  }
  return out;
}

// Verbs must agree in order, not just in number, because both texts are formatted with the same
// argument list. A translation that swapped "%s" and "%d" would print "%!d(string=...)".
TEST(Catalogue, EveryKeyHasBothLanguagesWithSamePlaceholders) {
  auto cat = Catalogue();
  // Stopping on a wrong size also guarantees that front() and back() at the end have an entry to
  // read.
  ASSERT_EQ(cat.size(), 318u);
  std::set<std::string_view> keys;
  for (const Entry& e : cat) {
    EXPECT_TRUE(keys.insert(e.key).second) << "duplicate " << e.key;
    EXPECT_FALSE(e.en.empty()) << e.key;
    EXPECT_FALSE(e.zh.empty()) << e.key;
    EXPECT_EQ(Verbs(e.en), Verbs(e.zh)) << e.key;
    EXPECT_TRUE(HasKey(e.key));
    EXPECT_EQ(English(e.key), e.en);
  }
  // Groups stand in their fixed order, each contiguous.
  const std::vector<std::string_view> groups = {"common",  "auth",  "conn",     "db",       "query",
                                                "history", "fav",   "tablefav", "activity", "table",
                                                "redis",   "mongo", "chart",    "transfer"};
  std::vector<std::string_view> seen;
  for (const Entry& e : cat) {
    // The group is the part before the first dot, so "transfer.phase.nokey_retrying" counts as
    // "transfer".
    auto g = e.key.substr(0, e.key.find('.'));
    // Only a change of group is recorded. A group split in two would therefore appear twice, as in
    // conn, db, conn, and fail the comparison.
    if (seen.empty() || seen.back() != g) seen.push_back(g);
  }
  EXPECT_EQ(seen, groups);
  EXPECT_EQ(cat.front().key, "common.success");
  EXPECT_EQ(cat.back().key, "transfer.phase.nokey_retrying");
}

}  // namespace
}  // namespace korvane::i18n
