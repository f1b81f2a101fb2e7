/*
 * Renders catalogue texts by key and language, and maps finished English text back to a key so
 * that it can be shown in Chinese. Whole messages are found through a reverse index, and transfer
 * phases that carry values through regular expressions; both end in GetText. The index and the
 * patterns are built on first use and only read afterwards, so threads share them without a lock.
 * Errors made by NewError carry key and arguments beside the English text, which lets
 * LocalizeError render them again in another language.
 */
#include "i18n/i18n.hpp"

#include <re2/re2.h>

#include <memory>
#include <unordered_map>

namespace korvane::i18n {

// Defined in catalogue.cpp.
std::span<const Entry> CatalogueTable();

namespace {

// Holds views and pointers into CatalogueTable(), so its entries must stay in place as long as the
// program runs.
struct Tables {
  std::unordered_map<std::string_view, const Entry*> by_key;
  std::unordered_map<std::string_view, std::string_view> en_to_key;
};

const Tables& Get() {
  static const Tables tables = [] {
    Tables t;
    auto cat = CatalogueTable();
    t.by_key.reserve(cat.size());
    t.en_to_key.reserve(cat.size());
    for (const Entry& e : cat) {
      t.by_key.emplace(e.key, &e);
      // A text with verbs never equals a finished message, where values stand in their place;
      // Patterns() covers such phases.
      if (e.en.find('%') != std::string_view::npos) continue;
      t.en_to_key.emplace(e.en, e.key);  // emplace keeps the first key met
    }
    return t;
  }();
  return tables;
}

// Says how a captured group becomes a FmtArg. kInt gives an int64_t, as a %d verb needs; a string
// there would print as "%!d(string=...)".
enum class ArgKind { kText, kInt, kSide };

// kinds[i] describes capture group i + 1, so each expression needs as many groups as kinds. The
// unique_ptr lets the struct move into a vector, as RE2 itself cannot be copied.
struct PhasePattern {
  std::unique_ptr<RE2> re;
  std::string_view key;
  std::vector<ArgKind> kinds;
};

const std::vector<PhasePattern>& Patterns() {
  static const std::vector<PhasePattern> patterns = [] {
    using K = ArgKind;
    struct Raw {
      const char* re;
      std::string_view key;
      std::vector<ArgKind> kinds;
    };
    // The expressions must follow the English phase wording exactly, or the phase stays English.
    // Those with \xE2\x80\x94, the UTF-8 em dash, are ordinary literals because a raw string would
    // not interpret the escapes.
    const Raw raw[] = {
        {R"(^Running ANALYZE TABLE on (.+)$)", "transfer.phase.analyzing", {K::kText}},
        {R"(^Completed \((\d+) rows ready in (.+)\)$)", "transfer.phase.completed", {K::kInt, K::kText}},
        {R"(^Creating target table ([^.]+)\.(.+)$)", "transfer.phase.creating_table", {K::kText, K::kText}},
        {R"(^Reconnecting to (source|target) \((\d+)/(\d+), retry in ([^)]+)\)\.\.\.$)",
         "transfer.phase.reconnecting",
         {K::kSide, K::kText, K::kText, K::kText}},
        {R"(^Retrying ANALYZE TABLE \((\d+)/(\d+)\)\.\.\.$)", "transfer.phase.retrying_analyze", {K::kText, K::kText}},
        {"^Network blip on (source|target) \xE2\x80\x94 auto-reconnecting \\((\\d+)/(\\d+), wait ([^)]+)\\)\\.\\.\\.$",
         "transfer.phase.network_blip",
         {K::kSide, K::kText, K::kText, K::kText}},
        {"^No-key stream interrupted \xE2\x80\x94 retrying cleanly \\((\\d+)/(\\d+)\\)\\.\\.\\.$",
         "transfer.phase.nokey_retrying",
         {K::kText, K::kText}},
    };
    std::vector<PhasePattern> out;
    for (const Raw& r : raw) {
      RE2::Options opt;
      opt.set_dot_nl(false);
      out.push_back({std::make_unique<RE2>(r.re, opt), r.key, r.kinds});
    }
    return out;
  }();
  return patterns;
}

}  // namespace

std::span<const Entry> Catalogue() { return CatalogueTable(); }

std::string_view LangName(Lang lang) { return lang == Lang::kEnUS ? "en-US" : "zh-CN"; }

// Only the first two letters count: "EN_gb" is English, and everything else, empty input included,
// is Chinese.
Lang ParseLang(std::string_view raw) {
  std::string_view t = TrimAsciiSpace(raw);
  return EqualFoldAscii(t.substr(0, 2), "en") ? Lang::kEnUS : Lang::kZhCN;
}

// Reads just the start of the header, without weights: "zh-CN,en;q=0.9" gives Chinese.
Lang FromHeader(std::string_view header_value) {
  std::string_view t = TrimAsciiSpace(header_value);
  if (t.empty()) return Lang::kZhCN;
  return ParseLang(t);
}

bool HasKey(std::string_view key) { return Get().by_key.contains(key); }

// An unknown key comes back as the caller's own view, so the result may live no longer than key.
std::string_view English(std::string_view key) {
  const auto& m = Get().by_key;
  auto it = m.find(key);
  return it == m.end() ? key : it->second->en;
}

// An unknown key is returned as the text, and a missing translation falls back to English. Without
// arguments Format is skipped, so a "%" in the text stays as it is.
std::string GetText(std::string_view key, Lang lang, const std::vector<FmtArg>& args) {
  const auto& m = Get().by_key;
  auto it = m.find(key);
  if (it == m.end()) return std::string(key);
  std::string_view text = lang == Lang::kEnUS ? it->second->en : it->second->zh;
  if (text.empty()) text = it->second->en;
  if (args.empty()) return std::string(text);
  return Format(text, args);
}

std::string T(Lang lang, std::string_view key, const std::vector<FmtArg>& args) { return GetText(key, lang, args); }

std::optional<std::string_view> KeyOfEnglish(std::string_view text) {
  const auto& m = Get().en_to_key;
  auto it = m.find(text);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

std::string TranslateLiteral(std::string_view message, Lang lang) {
  if (lang == Lang::kEnUS || message.empty()) return std::string(message);
  if (auto key = KeyOfEnglish(message)) return GetText(*key, lang);
  return std::string(message);
}

// The key takes precedence; the stored message is looked up only for errors without one.
std::string LocalizeError(Lang lang, const Error& err) {
  if (!err.key().empty()) return GetText(err.key(), lang, err.args());
  return TranslateLiteral(err.message(), lang);
}

// Tries the exact index first, then the patterns in order; an unmatched phase is returned
// unchanged. "Completed (12 rows ready in 3s)" yields the integer 12 and the text "3s".
std::string TranslateTransferPhase(std::string_view phase, Lang lang) {
  if (lang == Lang::kEnUS || phase.empty()) return std::string(phase);
  if (auto key = KeyOfEnglish(phase)) return GetText(*key, lang);
  re2::StringPiece input(phase.data(), phase.size());
  for (const PhasePattern& p : Patterns()) {
    const int n = p.re->NumberOfCapturingGroups();
    // Slot 0 receives the whole match, hence one more than the number of groups.
    std::vector<re2::StringPiece> groups(static_cast<size_t>(n) + 1);
    if (!p.re->Match(input, 0, input.size(), RE2::ANCHOR_BOTH, groups.data(), n + 1)) continue;
    std::vector<FmtArg> args;
    for (size_t i = 0; i < p.kinds.size(); ++i) {
      std::string g(groups[i + 1].data(), groups[i + 1].size());
      switch (p.kinds[i]) {
        case ArgKind::kInt: {
          int64_t v = 0;
          // INT64_MAX has 19 digits, so longer input cannot fit unless zero-padded, and is kept as
          // text.
          bool ok = !g.empty() && g.size() <= 19;
          for (char c : g) {
            if (!ok) break;
            // Checks before multiplying, so v never overflows. At v = 922337203685477580 a final 7
            // passes and an 8 fails.
            if (v > (INT64_MAX - (c - '0')) / 10) ok = false;
            else v = v * 10 + (c - '0');
          }
          if (ok) args.emplace_back(v);
          else args.emplace_back(std::move(g));  // too large for 64 bits: keep the digits
          break;
        }
        // Chinese words suffice here because English returned at the top.
        case ArgKind::kSide: args.emplace_back(std::string(g == "source" ? "源端" : "目标端")); break;
        case ArgKind::kText: args.emplace_back(std::move(g)); break;
      }
    }
    return GetText(p.key, lang, args);
  }
  return std::string(phase);
}

Error NewError(ErrorCode code, std::string key, std::vector<FmtArg> args) {
  // Must run before key and args are moved into the Error.
  std::string english = GetText(key, Lang::kEnUS, args);
  return Error::Keyed(code, std::move(key), std::move(args), std::move(english));
}

Error NewError(std::string key, std::vector<FmtArg> args) {
  return NewError(ErrorCode::kUnknown, std::move(key), std::move(args));
}

std::unexpected<Error> FailKey(std::string key) { return Fail(NewError(ErrorCode::kInternal, std::move(key))); }

// The caller sees the text of key, while the cause goes into the detail: message "timeout" with
// detail "host a" becomes "timeout: host a". Native code and SQLSTATE are carried over.
std::unexpected<Error> FailKey(std::string key, const Error& cause) {
  const std::string detail = cause.detail().empty() ? cause.message() : cause.message() + ": " + cause.detail();
  return Fail(
      NewError(ErrorCode::kInternal, std::move(key)).WithNative(cause.native(), cause.sqlstate()).WithDetail(detail));
}

}  // namespace korvane::i18n
