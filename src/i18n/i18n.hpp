#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/strings.hpp"

namespace korvane::i18n {

/// Language of a reply. Chinese is the default for anything not English.
enum class Lang { kZhCN, kEnUS };

/// "zh-CN" or "en-US".
std::string_view LangName(Lang lang);

/// Trimmed and lower-cased; a text beginning with "en" is English, anything else Chinese.
Lang ParseLang(std::string_view raw);

/// Language from the first value of the X-Korvane-Lang request header (pass "" when the
/// header is missing): trimmed, empty gives Chinese, else ParseLang.
Lang FromHeader(std::string_view header_value);

/// One catalogue entry: key, English text, Chinese text (same placeholders, same order).
struct Entry {
  std::string_view key;
  std::string_view en;
  std::string_view zh;
};

/// The whole catalogue in its fixed order.
std::span<const Entry> Catalogue();

/// Go-style formatting of `fmt` with `args`: %s %d %v %q %w %x %f %% and Go's
/// error forms (%!d(MISSING), %!d(string=abc), %!(EXTRA string=x)).
std::string Format(std::string_view fmt, const std::vector<FmtArg>& args);
/// Go's %q and %v-of-float64 (see base/strings.hpp), under the names callers know.
using korvane::GoFloat;
using korvane::GoQuote;

/// The key's text in `lang` (falling back to English, then to the key itself),
/// formatted with `args` when there are any; without args the text is used unchanged.
std::string GetText(std::string_view key, Lang lang, const std::vector<FmtArg>& args = {});
/// Same as GetText, language first (the request-side shorthand).
std::string T(Lang lang, std::string_view key, const std::vector<FmtArg>& args = {});

/// The English text of a key (the key itself when unknown), unformatted.
std::string_view English(std::string_view key);
/// True when the key is in the catalogue.
bool HasKey(std::string_view key);

/// Key whose English text is exactly `text` (texts with "%" have none); when
/// several keys share a text the first in catalogue order wins.
std::optional<std::string_view> KeyOfEnglish(std::string_view text);

/// English message → the request's language when it equals a catalogue text exactly;
/// otherwise (and always for English) unchanged.
std::string TranslateLiteral(std::string_view message, Lang lang);
inline std::string TranslateLiteral(Lang lang, std::string_view message) { return TranslateLiteral(message, lang); }

/// An error's text for a reply: a keyed error gives its key's text with its arguments
/// in `lang` (wrapping context is dropped); any other error its message through
/// TranslateLiteral.
std::string LocalizeError(Lang lang, const Error& err);

/// Translates a stored transfer phase text (fixed texts and the seven patterned ones).
std::string TranslateTransferPhase(std::string_view phase, Lang lang);
inline std::string TranslateTransferPhase(Lang lang, std::string_view phase) {
  return TranslateTransferPhase(phase, lang);
}

/// A keyed error whose message is the key's English text formatted with `args`.
[[nodiscard]] Error NewError(ErrorCode code, std::string key, std::vector<FmtArg> args = {});
[[nodiscard]] Error NewError(std::string key, std::vector<FmtArg> args = {});

/// A failed step of our own store: an internal error with the step's key
/// (`return i18n::FailKey("fav.save_failed", r.error());`). The store's error
/// stays its cause: number, SQLSTATE and its text as the log-only detail.
[[nodiscard]] std::unexpected<Error> FailKey(std::string key);
[[nodiscard]] std::unexpected<Error> FailKey(std::string key, const Error& cause);

}  // namespace korvane::i18n
