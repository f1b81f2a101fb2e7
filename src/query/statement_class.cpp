#include "query/statement_class.hpp"

#include <re2/re2.h>

#include <array>
#include <cstring>

#include "base/strings.hpp"
#include "query/splitter.hpp"
#include "query/text_util.hpp"

namespace korvane::query {

namespace {

using detail::IsDashComment;

const RE2& TrailingLimitRe() {
  static const RE2 re(R"((?i)\s+LIMIT\s+\d+\s*(?:,\s*\d+|\s+OFFSET\s+\d+)?\s*$)");
  return re;
}
const RE2& LeadingWordRe() {
  static const RE2 re(R"(^\s*\(*\s*([A-Z]+))");
  return re;
}
const RE2& CteDmlRe() {
  static const RE2 re(R"((?i)\)\s*(INSERT|UPDATE|DELETE|REPLACE)\b)");
  return re;
}

// Offset of the end of the quoted text that opens at `i` (MySQL rules:
// backslash escapes inside '...' and "...", none inside `...`), or the text's
// size when it is not closed. A doubled quote closes and reopens, which ends
// in the same place.
size_t SkipQuoted(std::string_view s, size_t i) {
  const char q = s[i];
  const size_t n = s.size();
  ++i;
  while (i < n) {
    const char c = s[i];
    if (c == '\\' && q != '`') {
      i += 2;
      continue;
    }
    ++i;
    if (c == q) return i;
  }
  return n;
}

// Whether "/*" at `i` opens an executable comment, and how long its marker is
// ("/*!" or "/*M!" plus version digits). Only MariaDB and MySQL run them.
size_t ExecutableMarkerLength(std::string_view s, size_t i) {
  size_t k = i + 2;
  if (k < s.size() && s[k] == 'M' && k + 1 < s.size() && s[k + 1] == '!') {
    ++k;
  }
  if (k >= s.size() || s[k] != '!') return 0;
  ++k;
  while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k;
  return k - i;
}

enum class ExecMode {
  kKeep,    // "/*!" stays in the text (StripSQLComments)
  kUnwrap,  // "/*!" and "/*M!" give their content (ExecutableText)
};

std::string Strip(std::string_view s, ExecMode mode) {
  std::string out;
  out.reserve(s.size());
  const size_t n = s.size();
  size_t i = 0;
  int exec_depth = 0;  // inside an unwrapped executable comment
  while (i < n) {
    const char c = s[i];
    if (c == '\'' || c == '"' || c == '`') {
      const size_t end = SkipQuoted(s, i);
      out.append(s.substr(i, end - i));
      i = end;
      continue;
    }
    if (IsDashComment(s, i) || c == '#') {
      const size_t nl = s.find('\n', i);
      if (nl == std::string_view::npos) break;  // removed at the end of the text
      out.push_back(' ');
      i = nl + 1;
      continue;
    }
    if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      if (i + 2 < n && s[i + 2] == '!' && mode == ExecMode::kKeep) {
        out.push_back('/');
        ++i;
        continue;
      }
      if (mode == ExecMode::kUnwrap) {
        if (const size_t marker = ExecutableMarkerLength(s, i); marker > 0) {
          out.push_back(' ');
          i += marker;
          ++exec_depth;
          continue;
        }
      }
      // "/*/" does not close the comment: the search starts behind "/*".
      const size_t close = s.find("*/", i + 2);
      out.push_back(' ');
      i = close == std::string_view::npos ? n : close + 2;
      continue;
    }
    if (exec_depth > 0 && c == '*' && i + 1 < n && s[i + 1] == '/') {
      out.push_back(' ');
      i += 2;
      --exec_depth;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

// Upper case as Go's strings.ToUpper maps it for what the keyword tests can
// see: ASCII letters, plus the two letters whose upper case is ASCII
// (U+0131 dotless i -> I, U+017F long s -> S).
std::string UpperForKeywords(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= 'a' && c <= 'z') {
      out.push_back(static_cast<char>(c - 'a' + 'A'));
    } else if (c == '\xC4' && i + 1 < s.size() && s[i + 1] == '\xB1') {
      out.push_back('I');
      ++i;
    } else if (c == '\xC5' && i + 1 < s.size() && s[i + 1] == '\xBF') {
      out.push_back('S');
      ++i;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Upper-cased executable text with every run of white space made one blank
// and the ends trimmed, for prefix tests that should not depend on layout.
std::string NormalizedKeywords(std::string_view statement) {
  const std::string upper = UpperForKeywords(TrimUnicodeSpace(ExecutableText(statement)));
  std::string out;
  out.reserve(upper.size());
  bool space = false;
  for (size_t i = 0; i < upper.size();) {
    if (const size_t k = detail::SpaceAt(upper, i); k > 0) {
      space = true;
      i += k;
      continue;
    }
    if (space && !out.empty()) out.push_back(' ');
    space = false;
    out.push_back(upper[i]);
    ++i;
  }
  return out;
}

bool IsWordByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// `text` begins with the words of `prefix` and the last one ends there.
bool StartsWithWords(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  return text.size() == prefix.size() || !IsWordByte(text[prefix.size()]);
}

}  // namespace

std::string StripSQLComments(std::string_view text) { return Strip(text, ExecMode::kKeep); }

std::string ExecutableText(std::string_view statement) { return Strip(statement, ExecMode::kUnwrap); }

bool IsCommentOnly(std::string_view s) {
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    if (const size_t k = detail::SpaceAt(s, i); k > 0) {
      i += k;
      continue;
    }
    const char c = s[i];
    if (IsDashComment(s, i) || c == '#') {
      const size_t nl = s.find('\n', i);
      if (nl == std::string_view::npos) return true;
      i = nl + 1;
      continue;
    }
    if (c == '/' && i + 1 < n && s[i + 1] == '*' && !(i + 2 < n && s[i + 2] == '!')) {
      const size_t close = s.find("*/", i + 2);
      if (close == std::string_view::npos) return true;
      i = close + 2;
      continue;
    }
    return false;  // code, quoted text or an executable comment
  }
  return true;
}

bool IsSelectLike(std::string_view statement) {
  static constexpr std::array<std::string_view, 14> kSelectWords = {
      "SELECT",   "SHOW",  "DESC",   "DESCRIBE", "EXPLAIN", "CALL",    "CHECK",
      "CHECKSUM", "TABLE", "VALUES", "PRAGMA",   "REPAIR",  "ANALYZE", "OPTIMIZE"};
  // The server runs what stands inside executable comments, so the keyword
  // is looked for there too ("/*!40001 SELECT ... */").
  const std::string upper = UpperForKeywords(TrimUnicodeSpace(ExecutableText(statement)));
  if (upper.empty()) return false;
  std::string word;
  if (!RE2::PartialMatch(upper, LeadingWordRe(), &word)) return false;
  for (std::string_view w : kSelectWords) {
    if (word == w) return true;
  }
  if (word == "WITH") return !RE2::PartialMatch(upper, CteDmlRe());
  return false;
}

std::string StripTrailingLimit(std::string_view statement) {
  const std::string stripped = StripSQLComments(statement);
  std::string_view t = TrimUnicodeSpace(stripped);
  while (!t.empty() && t.back() == ';') t.remove_suffix(1);
  std::string out(TrimUnicodeSpace(t));
  RE2::Replace(&out, TrailingLimitRe(), "");
  return std::string(TrimUnicodeSpace(out));
}

bool MayMutateSessionState(std::string_view statement) {
  static constexpr std::array<std::string_view, 7> kPrefixes = {
      "USE", "SET", "BEGIN", "START TRANSACTION", "LOCK", "CREATE TEMPORARY", "PREPARE"};
  const std::string t = NormalizedKeywords(statement);
  for (std::string_view p : kPrefixes) {
    if (StartsWithWords(t, p)) return true;
  }
  // FLUSH TABLES ... WITH READ LOCK and ... FOR EXPORT hold table locks on
  // the session; GET_LOCK holds a named lock until the session ends.
  if (StartsWithWords(t, "FLUSH") &&
      (t.find("WITH READ LOCK") != std::string::npos || t.find("FOR EXPORT") != std::string::npos)) {
    return true;
  }
  return t.find("GET_LOCK") != std::string::npos;
}

bool IsShowWarnings(std::string_view statement) {
  const std::string upper = UpperForKeywords(TrimUnicodeSpace(StripSQLComments(statement)));
  return upper.starts_with("SHOW WARNINGS") || upper.starts_with("SHOW ERRORS");
}

}  // namespace korvane::query
