/*
 * Reads shell-style scripts into statements: a method, its collection, its arguments and the find
 * modifiers. SplitStatements cuts a script into pieces; ParseStatement takes one piece, finds the
 * method, then passes the call to ParseArgs, what follows it to ParseChain, and the result to
 * ValidateStatement. Arguments stay raw text at this stage: the scan knows brackets, quotes and
 * commas but not JSON, so a malformed document can still pass. Errors raised here carry
 * kInvalidArgument and a message.
 */
#include "mongo/statement.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "base/strings.hpp"

namespace korvane::mongo {
namespace {

// The order does not matter, as the lookup is a linear search. A new method also needs a branch in
// ValidateStatement, which otherwise accepts it with any number of arguments.
constexpr std::array<std::string_view, 14> kKnownOps = {
    "find",      "findOne",    "count",     "countDocuments", "aggregate", "insertOne",    "insertMany",
    "updateOne", "updateMany", "deleteOne", "deleteMany",     "drop",      "dropDatabase", "createCollection"};

std::unexpected<Error> Bad(std::string msg) { return Fail(ErrorCode::kInvalidArgument, std::move(msg)); }

// Bytes a call's argument scan stops at; every other byte is passed over in bulk.
// Bytes the script splitter must look at.
constexpr std::array<bool, 256> kSplitStops = [] {
  // Each character the switch in SplitStatements handles must be listed here, or the bulk skip
  // runs past it.
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("()[]{};\r\n\"'")) t[c] = true;
  return t;
}();

// Semicolons and line breaks are absent because inside a call they are ordinary text; the comma is
// added because it separates arguments.
constexpr std::array<bool, 256> kArgStops = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("()[]{},\"'")) t[c] = true;
  return t;
}();

std::string_view Trim(std::string_view s) { return TrimUnicodeSpace(s); }

// substr clamps to the length of s, so a text shorter than the prefix compares unequal instead of
// reading past its end.
bool HasPrefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Unicode letters beyond ASCII, by the C library's UTF-8 character classes
// (a locale object of our own, so the process locale never matters).
bool IsUnicodeLetter(char32_t r) {
  // Created once, on first use, and kept for the life of the process. If the locale cannot be
  // created, every letter beyond ASCII is refused and identifiers are ASCII only.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc && iswalpha_l(static_cast<wint_t>(r), loc);
}

// Walks a quoted string starting at s[i] (the quote) the splitter's way;
// the index just after its closing quote, or npos when it never closes.
size_t SkipString(std::string_view s, size_t i) {
  const char q = s[i];
  const size_t n = s.size();
  for (size_t j = i + 1; j < n; ++j) {
    // Runs without the quote or a backslash go by in bulk.
    const void* hit = std::memchr(s.data() + j, q, n - j);
    const size_t stop = hit ? static_cast<size_t>(static_cast<const char*>(hit) - s.data()) : n;
    const void* esc = std::memchr(s.data() + j, '\\', stop - j);
    // No backslash before the nearest quote means that quote is the closing one; with no quote
    // left, the string never ends.
    if (!esc) return hit ? stop + 1 : std::string_view::npos;
    // The loop's ++j then steps past the escaped byte. In 'a\'b' the first quote found is at 3,
    // but the backslash at 2 moves j to 3 and on to 4, so the quote at 5 closes the string and 6
    // is returned.
    j = static_cast<size_t>(static_cast<const char*>(esc) - s.data()) + 1;  // the escaped byte
  }
  return std::string_view::npos;
}

// The rest after a line break begins a new statement when, past blanks and
// line breaks, it starts with "db." or "getCollection(".
bool StartsStatement(std::string_view rest) {
  size_t i = 0;
  while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t' || rest[i] == '\r' || rest[i] == '\n')) ++i;
  rest.remove_prefix(i);
  return HasPrefix(rest, "db.") || HasPrefix(rest, "getCollection(");
}

// Empty parts are kept, so "a..b" gives three, and the result has at least one part even for an
// empty text.
std::vector<std::string_view> SplitDots(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Joins parts from `from` up to, but not including, `to`. For db.a.b.find the range 1 to 3 gives
// "a.b".
std::string JoinDots(const std::vector<std::string_view>& parts, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += '.';
    out += parts[i];
  }
  return out;
}

// The caller has matched a prefix ending in "(", so the find below succeeds. The text holds two
// calls: the first gives the collection name, the second the method and its arguments.
Result<Statement> ParseGetCollection(std::string_view raw) {
  auto call = ParseArgs(raw.substr(raw.find('(')));
  if (!call) return Fail(call.error());
  if (call->args.size() != 1) return Bad("getCollection expects 1 argument");
  // The name is decoded like a string literal, so it may hold dots or blanks that the plain
  // db.name form would split or refuse.
  auto name = ArgToString(call->args[0]);
  if (!name || Trim(*name).empty()) return Bad("getCollection expects a collection name");
  std::string_view rest = Trim(call->rest);
  if (rest.empty() || rest[0] != '.') return Bad("expected a method after getCollection");
  rest = Trim(rest.substr(1));
  const size_t paren = rest.find('(');
  if (paren == std::string_view::npos) return Bad("expected method call");
  const std::string_view method = Trim(rest.substr(0, paren));
  // These two act on the database, so they make no sense after a collection has been chosen.
  if (!IsKnownOp(method) || method == "dropDatabase" || method == "createCollection") {
    return Bad("unsupported method " + std::string(method));
  }
  auto margs = ParseArgs(rest.substr(paren));
  if (!margs) return Fail(margs.error());
  Statement st;
  st.raw = std::string(raw);
  st.collection = std::move(*name);
  st.op = std::string(method);
  st.args = std::move(margs->args);
  if (auto s = ParseChain(margs->rest, st); !s) return Fail(s.error());
  if (auto s = ValidateStatement(st); !s) return Fail(s.error());
  return st;
}

}  // namespace

bool IsKnownOp(std::string_view op) { return std::find(kKnownOps.begin(), kKnownOps.end(), op) != kKnownOps.end(); }

// Splits at semicolons, and at line breaks that a new statement follows, but only outside brackets
// and strings. A line starting with ".limit(5)" therefore still belongs to the statement above it.
Result<std::vector<std::string>> SplitStatements(std::string_view script) {
  // Only the separators themselves are dropped, so each statement is a
  // slice of the script between two of them.
  std::vector<std::string> out;
  size_t start = 0;
  // One count serves the three kinds of bracket; whether they pair up correctly is not checked
  // here.
  int depth = 0;
  const auto flush = [&](size_t end) {
    const std::string_view t = Trim(script.substr(start, end - start));
    if (!t.empty()) out.emplace_back(t);
    // Moves on even when the slice was blank. This is what makes ";;" and a "\r\n" pair harmless:
    // the second separator just closes an empty slice.
    start = end + 1;
  };
  const size_t n = script.size();
  for (size_t i = 0; i < n; ++i) {
    while (i < n && !kSplitStops[static_cast<unsigned char>(script[i])]) ++i;
    if (i >= n) break;
    const char c = script[i];
    switch (c) {
      case '"':
      case '\'':
        // Inside a string: only the closing quote and escapes matter.
        for (++i; i < n && script[i] != c; ++i) {
          // An escape skips the next byte, so an escaped quote does not end the string. A
          // backslash at the very end leaves i at n, which is reported as unterminated below.
          if (script[i] == '\\' && ++i >= n) break;
        }
        if (i >= n) return Bad("unterminated string");
        break;
      case '(':
      case '[':
      case '{': ++depth; break;
      case ')':
      case ']':
      case '}':
        // A stray closing bracket must not push the depth below zero, or later separators would no
        // longer be seen at depth 0.
        if (depth > 0) --depth;
        break;
      case ';':
        if (depth == 0) flush(i);
        break;
      case '\r':
      case '\n':
        if (depth == 0 && StartsStatement(script.substr(i + 1))) flush(i);
        break;
      default: break;
    }
  }
  // The last statement needs no separator. After a final semicolon start equals n and nothing is
  // left to flush.
  if (start < n) flush(n);
  if (out.empty()) return Bad("empty script");
  if (out.size() > kMaxStatements) return Bad("too many statements");
  return out;
}

Result<Statement> ParseStatement(std::string_view text) {
  std::string_view raw = Trim(text);
  while (!raw.empty() &&
         (raw.back() == ';' || raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\r' || raw.back() == '\n')) {
    raw.remove_suffix(1);
  }
  // The loop strips ASCII blanks and semicolons only, so other Unicode white space in front of a
  // semicolon is still there.
  raw = Trim(raw);
  if (raw.empty()) return Bad("empty statement");
  // Tested before the search for a parenthesis, as "use shop" has none and would get a less
  // helpful message.
  if (IsUseStatement(raw)) return Bad("use is not supported; select the database in the toolbar");
  // Handled apart because the first parenthesis here belongs to getCollection, which the general
  // path would take for the method.
  if (HasPrefix(raw, "db.getCollection(") || HasPrefix(raw, "getCollection(")) return ParseGetCollection(raw);

  const size_t paren = raw.find('(');
  if (paren == std::string_view::npos) return Bad("expected method call");
  const std::string_view head = Trim(raw.substr(0, paren));
  if (head.empty() || head.find_first_of(" \t\r\n") != std::string_view::npos) return Bad("invalid method call");
  const auto parts = SplitDots(head);
  if (parts.size() < 2) return Bad("expected db.collection.method()");
  // The method is the last part, so whatever stands between db and it is the collection, dots
  // included.
  const std::string_view method = parts.back();
  if (!IsKnownOp(method)) return Bad("unsupported method " + std::string(method));

  Statement st;
  st.raw = std::string(raw);
  st.op = std::string(method);
  if (method == "dropDatabase" || method == "createCollection") {
    // Exactly "db" and the method: db.x.dropDatabase() is refused rather than its middle part
    // ignored.
    if (parts.size() != 2 || parts[0] != "db") return Bad("expected db." + st.op + "()");
  } else {
    if (parts[0] == "db") {
      if (parts.size() < 3) return Bad("expected db.collection." + st.op + "()");
      st.collection = JoinDots(parts, 1, parts.size() - 1);
    } else {
      // The db prefix is optional: users.find() reads collection "users".
      st.collection = JoinDots(parts, 0, parts.size() - 1);
    }
    // Reached by texts such as ".find()", where the part in front of the method is empty.
    if (st.collection.empty()) return Bad("collection is required");
  }
  auto call = ParseArgs(raw.substr(paren));
  if (!call) return Fail(call.error());
  st.args = std::move(call->args);
  if (auto s = ParseChain(call->rest, st); !s) return Fail(s.error());
  if (auto s = ValidateStatement(st); !s) return Fail(s.error());
  return st;
}

Status ValidateStatement(const Statement& st) {
  const std::string& op = st.op;
  const size_t n = st.args.size();
  if (op == "drop" || op == "dropDatabase") {
    if (n != 0) return Bad(op + " expects no arguments");
  } else if (op == "find" || op == "findOne" || op == "count" || op == "countDocuments" || op == "deleteOne" ||
             op == "deleteMany") {
    if (n > 1) return Bad(op + " expects at most 1 argument");
  } else if (op == "insertOne" || op == "insertMany" || op == "aggregate" || op == "createCollection") {
    if (n != 1) return Bad(op + " expects 1 argument");
  } else if (op == "updateOne" || op == "updateMany") {
    if (n != 2) return Bad(op + " expects 2 arguments");
  }
  // has_limit is tested rather than the limit itself, so an explicit limit(0) also counts as a
  // modifier. For skip only a value above zero counts.
  const bool modified = st.has_limit || st.skip > 0 || !st.sort.empty() || !st.projection.empty();
  if (modified && op != "find" && op != "findOne") {
    return Bad(".limit/.skip/.sort/.projection are only valid on find");
  }
  return {};
}

// Reads one parenthesised call at the start of s. "({a: 1, b: 2}, 3).limit(1)" gives the arguments
// "{a: 1, b: 2}" and "3", and the rest ".limit(1)". The comma inside the braces is at depth 2 and
// does not split.
Result<CallArgs> ParseArgs(std::string_view s) {
  if (s.empty() || s[0] != '(') return Bad("expected (");
  CallArgs out;
  int depth = 0;
  size_t start = 1;
  // Starts at the opening parenthesis itself, which raises the depth to 1; start already points
  // past it.
  for (size_t i = 0; i < s.size(); ++i) {
    while (i < s.size() && !kArgStops[static_cast<unsigned char>(s[i])]) ++i;
    if (i >= s.size()) break;
    const char c = s[i];
    if (c == '"' || c == '\'') {
      const size_t end = SkipString(s, i);
      if (end == std::string_view::npos) break;
      // The loop's ++i then lands just after the closing quote.
      i = end - 1;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (--depth < 0) return Bad("unbalanced parenthesis");
      if (depth == 0 && c == ')') {
        const std::string_view last = Trim(s.substr(start, i - start));
        if (!last.empty()) {
          out.args.emplace_back(last);
        } else if (!out.args.empty()) {
          return Bad("empty argument");
        }
        out.rest = s.substr(i + 1);
        return out;
      }
    } else if (c == ',' && depth == 1) {
      out.args.emplace_back(Trim(s.substr(start, i - start)));
      start = i + 1;
    }
  }
  return Bad("unterminated call");
}

// Reads the calls after the method one by one until the text is used up, writing into st as it
// goes. On an error st may be partly filled, and a modifier given twice keeps its last value.
Status ParseChain(std::string_view rest, Statement& st) {
  for (rest = Trim(rest); !rest.empty(); rest = Trim(rest)) {
    if (rest[0] != '.') return Bad("unexpected trailing input");
    rest = Trim(rest.substr(1));
    const size_t n = ReadIdent(rest);
    if (n == 0) return Bad("expected chain method");
    const std::string name(rest.substr(0, n));
    rest = Trim(rest.substr(n));
    if (rest.empty() || rest[0] != '(') return Bad("expected () after " + name);
    auto call = ParseArgs(rest);
    if (!call) return Fail(call.error());
    if (call->args.size() != 1) return Bad(name + " expects 1 argument");
    const std::string& arg = call->args[0];
    if (name == "limit" || name == "skip") {
      const auto v = ParseDecimalInt64(Trim(arg));
      if (!v || *v < 0) return Bad("invalid " + name);
      if (name == "limit") {
        st.limit = *v;
        // Kept beside the value so that limit(0) differs from no limit at all.
        st.has_limit = true;
      } else {
        st.skip = *v;
      }
    } else if (name == "sort") {
      // Stored as written; the document is not decoded here.
      st.sort = arg;
    } else if (name == "project" || name == "projection") {
      st.projection = arg;
    } else {
      return Bad("unsupported chain ." + name + "()");
    }
    // Continues after the closing parenthesis of this call, so each turn consumes at least a dot,
    // a name and an argument list.
    rest = call->rest;
  }
  return {};
}

bool IsUseStatement(std::string_view s) {
  const size_t b = SkipSpace(s, 0);
  // Most statements start with "db.": only a word of three letters can be "use".
  if (s.size() - b < 3 || !EqualFoldAscii(s.substr(b, 3), "use")) return false;
  size_t e = b;
  while (e < s.size() && UnicodeSpaceAt(s, e) == 0) ++e;
  // Compares the whole first word again, since the check above saw three letters only: "USE shop"
  // matches, "users.find()" does not.
  return EqualFoldAscii(s.substr(b, e - b), "use");
}

Result<std::string> ArgToString(std::string_view arg) {
  arg = Trim(arg);
  if (arg.empty()) return Bad("empty string");
  // Unquoted text is returned as it stands, with no escapes decoded.
  if (arg[0] != '"' && arg[0] != '\'') return std::string(arg);
  auto q = ReadQuoted(arg);
  if (!q) return Fail(q.error());
  // Only white space may follow the closing quote, so 'a' b is refused.
  if (!Trim(arg.substr(q->end)).empty()) return Bad("invalid string");
  return std::move(q->text);
}

// Decodes the string literal at the start of s. end is the index just after the closing quote;
// what follows is left for the caller to judge.
Result<Quoted> ReadQuoted(std::string_view s) {
  if (s.empty() || (s[0] != '"' && s[0] != '\'')) return Bad("expected string");
  const char q = s[0];
  Quoted out;
  size_t i = 1;
  while (i < s.size()) {
    // Plain runs are copied in one go.
    size_t j = i;
    while (j < s.size() && s[j] != q && s[j] != '\\') ++j;
    out.text.append(s.substr(i, j - i));
    i = j;
    if (i >= s.size()) break;
    if (s[i] == q) {
      out.end = i + 1;
      return out;
    }
    // A backslash.
    if (i + 1 >= s.size()) return Bad("bad escape");
    const char e = s[i + 1];
    i += 2;
    switch (e) {
      case 'n': out.text += '\n'; break;
      case 'r': out.text += '\r'; break;
      case 't': out.text += '\t'; break;
      case 'u': {
        if (s.size() - i < 4) return Bad("bad unicode escape");
        char32_t r = 0;
        for (size_t k = 0; k < 4; ++k) {
          const int d = HexDigitValue(s[i + k]);
          if (d < 0) return Bad("bad unicode escape");
          // Builds the value one hex digit at a time: 0041 goes 0, 0, 4, 65, which is "A".
          r = r * 16 + static_cast<char32_t>(d);
        }
        i += 4;
        if (r >= 0xD800 && r <= 0xDFFF) r = 0xFFFD;  // a lone surrogate has no UTF-8 form
        AppendRune(out.text, r);
        break;
      }
      default:
        // Quotes, slash and backslash stand for themselves; so does any
        // other byte, the backslash dropped.
        out.text += e;
    }
  }
  return Bad("unterminated string");
}

bool IsIdentStart(char32_t r) {
  if (r < 0x80) return r == '$' || r == '_' || (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  return IsUnicodeLetter(r);
}

bool IsIdentCont(char32_t r) {
  if (r < 0x80) return IsIdentStart(r) || (r >= '0' && r <= '9');
  return IsUnicodeLetter(r);
}

// Length in bytes of the identifier at the start of s, or 0 if there is none: "limit(5)" gives 5,
// "5a" gives 0.
size_t ReadIdent(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t r = c;
    size_t n = 1;
    if (c >= 0x80) {
      n = DecodeRune(s, i, r);
      // Bytes that do not decode end the identifier instead of raising an error.
      if (n == 0) break;
    }
    if (i == 0 ? !IsIdentStart(r) : !IsIdentCont(r)) break;
    i += n;
  }
  return i;
}

// Advances by the byte length of each space, as Unicode spaces can take several bytes. Returns
// s.size() when nothing else follows.
size_t SkipSpace(std::string_view s, size_t i) {
  while (i < s.size()) {
    const size_t n = UnicodeSpaceAt(s, i);
    if (n == 0) break;
    i += n;
  }
  return i;
}

}  // namespace korvane::mongo
