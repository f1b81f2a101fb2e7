/*
 * Checks chart SQL and turns its $__ macros into MySQL expressions for a time window. ValidateSQL
 * works on the raw text: it splits it into statements, strips the comments and demands one SELECT
 * or WITH that has a time filter and a time group macro. ExpandMacros does not validate; it
 * replaces the macro calls, then the window variables, and refuses any macro name still left. The
 * splitter and the stripper share the quote rules and comment tests, and must stay in step, since
 * the check relies on both reading the text alike.
 */
#include "chart/chart_sql.hpp"

#include <re2/re2.h>

#include "chart/text.hpp"

namespace korvane::chart {
namespace {

constexpr int64_t kDaySeconds = 86400;

// The arguments end at the first ")", so a nested call such as $__timeGroup(DATE(ts)) yields
// "DATE(ts", which QuoteIdent then refuses.
const RE2& FuncMacroRe() {
  static const RE2 re(R"(\$__(timeFilter|unixTimeFilter|timeGroup|unixTimeGroup)\(([^)]*)\))");
  return re;
}
const RE2& AnyMacroRe() {
  static const RE2 re(R"((\$__[A-Za-z]+))");
  return re;
}
// Plain names only: "ts" matches, while "t.ts" and "1st" do not.
const RE2& IdentRe() {
  static const RE2 re(R"(^[A-Za-z_][A-Za-z0-9_]*$)");
  return re;
}
const RE2& IntoFileRe() {
  static const RE2 re(R"((?i)\bINTO\s+(OUTFILE|DUMPFILE)\b)");
  return re;
}

ProtoError InvalidChartSQL() {
  return ProtoErrorf(response::codes::kChartInvalidSQL, "chart sql must be a single SELECT or WITH statement");
}
ProtoError NotSimpleIdent() {
  return ProtoErrorf(response::codes::kChartInvalidMacroArg, "macro argument must be a simple identifier");
}

// "--" opens a line comment only when a blank, a line break or the end follows.
bool DashCommentAt(std::string_view t, size_t i) {
  if (i + 1 >= t.size() || t[i] != '-' || t[i + 1] != '-') return false;
  if (i + 2 == t.size()) return true;
  const char f = t[i + 2];
  return f == ' ' || f == '\t' || f == '\n' || f == '\r';
}

// Length of an executable-comment marker ("!" or "M!") at t[i], or 0.
size_t ExecMarkerAt(std::string_view t, size_t i) {
  if (i < t.size() && t[i] == '!') return 1;
  if (i + 1 < t.size() && t[i] == 'M' && t[i + 1] == '!') return 2;
  return 0;
}

// Quote and escape state shared by the splitter and the stripper.
struct QuoteState {
  // At most one of the three quote flags is set, because Feed flips one only while the other two
  // are off. A backslash escapes inside ' and " but is an ordinary character inside backticks.
  bool single = false, dbl = false, tick = false, escape = false;

  bool Outside() const { return !single && !dbl && !tick; }

  // Feeds one character that is not a comment opener; true when it was
  // consumed by the escape rules (it is copied either way).
  void Feed(char c) {
    if (escape) {
      escape = false;
      return;
    }
    if (c == '\\' && (single || dbl)) {
      escape = true;
      return;
    }
    // A doubled quote needs no case of its own: in 'a''b' the second quote closes the string and
    // the third opens it again.
    if (c == '\'' && !dbl && !tick) single = !single;
    else if (c == '"' && !single && !tick) dbl = !dbl;
    else if (c == '`' && !single && !dbl) tick = !tick;
  }
};

void Flush(std::vector<std::string>& out, std::string& cur) {
  const std::string_view t = TrimUnicodeSpace(cur);
  // Pieces with no SQL in them are dropped, so "SELECT 1; -- end" counts as one statement.
  if (!t.empty() && !IsCommentOnly(t)) out.emplace_back(t);
  cur.clear();
}

// The window includes its start and excludes its end, so adjacent windows share no row. For `ts`,
// 5 and 9 the result is `ts` >= FROM_UNIXTIME(5) AND `ts` < FROM_UNIXTIME(9).
std::string FilterText(std::string_view col, int64_t a, std::string_view col2, int64_t b, bool unix_form) {
  std::string s(col);
  s += unix_form ? " >= " : " >= FROM_UNIXTIME(";
  s += std::to_string(a);
  s += unix_form ? " AND " : ") AND ";
  s += col2;
  s += unix_form ? " < " : " < FROM_UNIXTIME(";
  s += std::to_string(b);
  if (!unix_form) s += ")";
  return s;
}

ProtoResult<std::string> ExpandCall(std::string_view name, std::string_view raw_args, int64_t from, int64_t to,
                                    int64_t interval, bool force_interval) {
  auto args = ParseMacroArgs(raw_args);
  if (!args) return std::unexpected(args.error());
  auto col = QuoteIdent(args->ident);
  if (!col) return std::unexpected(col.error());
  const std::string& c = *col;

  if (name == "timeFilter" || name == "unixTimeFilter") {
    // ParseMacroArgs sets a positive bucket whenever it accepts a second argument, so this tests
    // whether one was given.
    if (args->bucket > 0) {
      return std::unexpected(
          ProtoErrorf(response::codes::kChartInvalidMacroArg, "$__" + std::string(name) + " only takes a column name"));
    }
    return FilterText(c, from, c, to, name == "unixTimeFilter");
  }

  int64_t size = 0;
  bool day = false;
  // A forced interval beats the macro's own bucket, which beats the plain interval. For
  // $__timeGroup(ts, 1h) and an interval of 60 the size is 60 when forced and 3600 when not.
  if (force_interval && interval >= 1) {
    size = interval;
    day = interval == kDaySeconds;
  } else if (args->bucket > 0) {
    size = args->bucket;
    day = args->calendar_day;
  } else if (interval == kDaySeconds) {
    day = true;
  } else {
    // The size becomes a divisor below, so it must be at least 1.
    size = interval < 1 ? 1 : interval;
  }

  const std::string n = std::to_string(size);
  if (name == "timeGroup") {
    // DATE cuts at midnight in the session's time zone; rounding down to multiples of 86400 would
    // cut at midnight UTC.
    if (day) return "FROM_UNIXTIME(UNIX_TIMESTAMP(DATE(" + c + ")))";
    return "FROM_UNIXTIME(FLOOR(UNIX_TIMESTAMP(" + c + ") / " + n + ") * " + n + ")";
  }
  if (day) return "UNIX_TIMESTAMP(DATE(FROM_UNIXTIME(" + c + ")))";
  return "FLOOR(" + c + " / " + n + ") * " + n;
}

// One left-to-right pass replacing $__from, $__to and $__interval.
std::string ReplaceWindowVars(std::string_view s, int64_t from, int64_t to, int64_t interval) {
  std::string out;
  out.reserve(s.size() + 32);
  size_t i = 0;
  while (i < s.size()) {
    const size_t p = s.find("$__", i);
    if (p == std::string_view::npos) break;
    out.append(s, i, p - i);
    const std::string_view rest = s.substr(p + 3);
    if (rest.starts_with("from")) {
      out += std::to_string(from);
      i = p + 3 + 4;
    } else if (rest.starts_with("to")) {
      out += std::to_string(to);
      i = p + 3 + 2;
    } else if (rest.starts_with("interval")) {
      out += std::to_string(interval);
      i = p + 3 + 8;
    } else {
      // Other names keep their "$__", so the last check in ExpandMacros can find and report them.
      out += "$__";
      i = p + 3;
    }
  }
  out.append(s.substr(i));
  return out;
}

}  // namespace

// Semicolons inside quotes and ordinary comments don't split, but one inside an executable comment
// does. Comments stay in the returned pieces.
std::vector<std::string> SplitSQLStatements(std::string_view t) {
  std::vector<std::string> out;
  std::string cur;
  QuoteState q;
  bool line = false, block = false, exec = false;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (line) {
      cur += c;
      if (c == '\n') line = false;
      continue;
    }
    if (block) {
      cur += c;
      if (c == '*' && i + 1 < t.size() && t[i + 1] == '/') {
        cur += '/';
        ++i;
        block = false;
      }
      continue;
    }
    if (q.Outside() && !q.escape) {
      if (DashCommentAt(t, i) || c == '#') {
        line = true;
        cur += c;
        continue;
      }
      if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
        // An executable comment's content is SQL the server runs: scan it as code.
        if (!exec && ExecMarkerAt(t, i + 2) > 0) exec = true;
        else block = true;
        cur += "/*";
        ++i;
        continue;
      }
      if (exec && c == '*' && i + 1 < t.size() && t[i + 1] == '/') {
        exec = false;
        cur += "*/";
        ++i;
        continue;
      }
      if (c == ';') {
        Flush(out, cur);
        continue;
      }
    }
    q.Feed(c);
    cur += c;
  }
  Flush(out, cur);
  return out;
}

bool IsCommentOnly(std::string_view stmt) { return TrimUnicodeSpace(StripSQLComments(stmt)).empty(); }

std::string StripSQLComments(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  QuoteState q;
  bool exec = false;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (q.Outside() && !q.escape) {
      if (DashCommentAt(t, i) || c == '#') {
        const size_t nl = t.find('\n', i);
        if (nl == std::string_view::npos) break;  // a comment to the end leaves nothing
        out += ' ';
        i = nl;
        continue;
      }
      if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
        if (const size_t m = ExecMarkerAt(t, i + 2); !exec && m > 0) {
          // Keep the content; drop "/*!" or "/*M!" and the version digits.
          exec = true;
          out += ' ';
          i += 2 + m;
          while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
          --i;
          continue;
        }
        const size_t end = t.find("*/", i + 2);
        out += ' ';
        if (end == std::string_view::npos) break;
        i = end + 1;
        continue;
      }
      if (exec && c == '*' && i + 1 < t.size() && t[i + 1] == '/') {
        exec = false;
        out += ' ';
        ++i;
        continue;
      }
    }
    q.Feed(c);
    out += c;
  }
  return out;
}

std::optional<ProtoError> ValidateSQL(std::string_view text) {
  const auto stmts = SplitSQLStatements(text);
  // Zero statements are refused too, which covers text that is empty or holds only comments.
  if (stmts.size() != 1) return InvalidChartSQL();
  // Comments go first, so the check sees the first word the server would run, even inside an
  // executable comment.
  const std::string upper = AsciiUpper(TrimUnicodeSpace(StripSQLComments(stmts[0])));
  if (!upper.starts_with("SELECT") && !upper.starts_with("WITH")) return InvalidChartSQL();
  if (RE2::PartialMatch(upper, IntoFileRe())) {
    return ProtoErrorf(response::codes::kChartInvalidSQL, "INTO OUTFILE/DUMPFILE is not allowed");
  }
  // The names must match in case and be followed directly by "(", as in FuncMacroRe. Their
  // arguments are checked only in ExpandMacros.
  if (text.find("$__timeFilter(") == std::string_view::npos &&
      text.find("$__unixTimeFilter(") == std::string_view::npos) {
    return ProtoErrorf(response::codes::kChartTimeFilterRequired,
                       "chart sql must include $__timeFilter or $__unixTimeFilter");
  }
  if (text.find("$__timeGroup(") == std::string_view::npos &&
      text.find("$__unixTimeGroup(") == std::string_view::npos) {
    return ProtoErrorf(response::codes::kChartTimeGroupRequired,
                       "chart sql must include $__timeGroup or $__unixTimeGroup");
  }
  return std::nullopt;
}

ProtoResult<MacroArgs> ParseMacroArgs(std::string_view raw) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t comma = raw.find(',', start);
    parts.push_back(raw.substr(start, comma == std::string_view::npos ? raw.npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // The loop adds at least one part even for an empty text, so parts[0] exists.
  if (TrimUnicodeSpace(parts[0]).empty()) return std::unexpected(NotSimpleIdent());
  if (parts.size() > 2) {
    return std::unexpected(ProtoErrorf(response::codes::kChartInvalidMacroArg, "macro takes at most two arguments"));
  }
  MacroArgs out;
  out.ident = std::string(TrimUnicodeSpace(parts[0]));
  if (parts.size() == 1) return out;

  const std::string_view second = TrimUnicodeSpace(parts[1]);
  std::string b = AsciiLower(second);
  // Outer quotes are dropped after lowering the case, so '1H' and 1h mean the same.
  const size_t first = b.find_first_not_of("'\"");
  const size_t last = b.find_last_not_of("'\"");
  b = first == std::string::npos ? std::string() : b.substr(first, last - first + 1);

  if (b == "s" || b == "1s" || b == "sec" || b == "second") {
    out.bucket = 1;
  } else if (b == "1m" || b == "min" || b == "minute") {
    out.bucket = 60;
  } else if (b == "h" || b == "1h" || b == "hour") {
    out.bucket = 3600;
  } else if (b == "d" || b == "1d" || b == "day") {
    out.bucket = kDaySeconds;
    out.calendar_day = true;
  } else if (auto n = ParseDecimalInt64(b); n && *n > 0) {
    out.bucket = *n;
    // 86400 written as a number is a calendar day as well, just like "1d".
    out.calendar_day = *n == kDaySeconds;
  } else {
    // The error shows the argument as typed, trimmed but with its case and quotes kept.
    const std::string arg(second);
    return std::unexpected(ProtoErrorKey(response::codes::kChartInvalidMacroArg, "chart.invalid_time_bucket", {arg},
                                         "invalid time bucket " + GoQuote(arg)));
  }
  return out;
}

// Backticks already around the name are removed, the bare name is checked and new ones are added:
// ts and `ts` both give `ts`.
ProtoResult<std::string> QuoteIdent(std::string_view raw) {
  std::string_view s = TrimUnicodeSpace(raw);
  const size_t first = s.find_first_not_of('`');
  if (first == std::string_view::npos) return std::unexpected(NotSimpleIdent());
  s = TrimUnicodeSpace(s.substr(first, s.find_last_not_of('`') - first + 1));
  if (!RE2::FullMatch(s, IdentRe())) return std::unexpected(NotSimpleIdent());
  std::string out;
  out.reserve(s.size() + 2);
  out += '`';
  out += s;
  out += '`';
  return out;
}

ProtoResult<std::string> ExpandMacros(std::string_view text, int64_t from, int64_t to, int64_t interval,
                                      bool force_interval) {
  std::string pass1;
  pass1.reserve(text.size() + 64);
  std::optional<ProtoError> failure;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece m[3];
  size_t pos = 0;
  while (pos < text.size() && FuncMacroRe().Match(input, pos, text.size(), RE2::UNANCHORED, m, 3)) {
    // The match points into text, so the pointer difference is its offset.
    const auto start = static_cast<size_t>(m[0].data() - text.data());
    pass1.append(text, pos, start - pos);
    const std::string_view whole(m[0].data(), m[0].size());
    // The first error is the one returned; later calls are copied unexpanded.
    if (!failure) {
      auto r = ExpandCall(std::string_view(m[1].data(), m[1].size()), std::string_view(m[2].data(), m[2].size()), from,
                          to, interval, force_interval);
      if (r) {
        pass1 += *r;
      } else {
        failure = r.error();
        pass1 += whole;
      }
    } else {
      pass1 += whole;
    }
    pos = start + m[0].size();
  }
  if (failure) return std::unexpected(*failure);
  pass1.append(text.substr(pos));

  // Variables come after the calls, so one used as an argument is not yet a number:
  // $__timeGroup(ts, $__interval) fails as an invalid bucket.
  std::string out = ReplaceWindowVars(pass1, from, to, interval);
  re2::StringPiece left;
  // Catches misspelt names, such as $__timefilter with a small f, before the text goes back to the
  // caller.
  if (RE2::PartialMatch(out, AnyMacroRe(), &left)) {
    const std::string name(left.data(), left.size());
    return std::unexpected(
        ProtoErrorKey(response::codes::kChartUnknownMacro, "chart.unknown_macro", {name}, "unknown macro " + name));
  }
  return out;
}

}  // namespace korvane::chart
