#include "mongo/relaxed_json.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "base/strings.hpp"
#include "mongo/extjson.hpp"
#include "mongo/statement.hpp"

namespace korvane::mongo {
namespace {

std::unexpected<Error> Bad(std::string msg) { return Fail(ErrorCode::kInvalidArgument, std::move(msg)); }

struct Frame {
  char kind;
  bool expect_key;
};

// The Extended JSON member of a constructor, or "" when it has none.
std::string_view ConstructorMember(std::string_view name) {
  if (name == "Date" || name == "ISODate") return "$date";
  if (name == "ObjectId" || name == "ObjectID") return "$oid";
  if (name == "NumberInt") return "$numberInt";
  if (name == "NumberLong") return "$numberLong";
  if (name == "NumberDecimal") return "$numberDecimal";
  return {};
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// ASCII bytes the rewrite copies unchanged without a decision: digits,
// signs, dots, blanks and other punctuation (not quotes, brackets, commas,
// colons, slashes, or anything that starts a word).
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x7f; ++c) t[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = false;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = false;
  for (unsigned char c : std::string_view("$_\"',:[]{}/")) t[c] = false;
  t['\t'] = t['\r'] = t['\n'] = true;
  return t;
}();

// The rune at s[i] (a single invalid byte reads as itself, length 1).
size_t RuneAt(std::string_view s, size_t i, char32_t& r) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    r = c;
    return 1;
  }
  const size_t n = DecodeRune(s, i, r);
  if (n == 0) {
    r = 0xFFFD;
    return 1;
  }
  return n;
}

// A quoted string at s[0] appended in its JSON form: ReadQuoted and
// AppendJSONString in one pass, with plain runs copied whole. The index just
// after the closing quote.
Result<size_t> AppendQuotedAsJSON(std::string& out, std::string_view s) {
  const size_t mark = out.size();
  const char q = s[0];
  out += '"';
  size_t i = 1;
  while (i < s.size()) {
    size_t j = i;
    while (j < s.size()) {
      const unsigned char c = static_cast<unsigned char>(s[j]);
      if (c == static_cast<unsigned char>(q) || c == '\\' || c == '"' || c < 0x20) break;
      ++j;
    }
    out.append(s.substr(i, j - i));
    i = j;
    if (i >= s.size()) break;
    const char c = s[i];
    if (c == q) {
      out += '"';
      return i + 1;
    }
    if (c == '\\') {
      // An escape: the general reader decodes it, the writer re-encodes it.
      size_t k = i + 2;
      if (i + 1 < s.size() && s[i + 1] == 'u') k = std::min(s.size(), i + 6);
      std::string one(1, q);
      one.append(s.substr(i, k - i));
      one += q;
      auto r = ReadQuoted(one);
      if (!r) {
        out.resize(mark);
        // The same error the whole string would give.
        auto whole = ReadQuoted(s);
        return Fail(whole ? r.error() : whole.error());
      }
      std::string piece;
      AppendJSONString(piece, r->text);
      out.append(piece, 1, piece.size() - 2);
      i = k;
      continue;
    }
    // A double quote inside single quotes, or a control character.
    std::string piece;
    AppendJSONString(piece, std::string_view(&s[i], 1));
    out.append(piece, 1, piece.size() - 2);
    ++i;
  }
  out.resize(mark);
  return Bad("unterminated string");
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(s.substr(run));
  out += '"';
}

Result<Regex> ReadRegex(std::string_view s) {
  if (s.empty() || s[0] != '/') return Bad("expected regex");
  Regex out;
  size_t i = 1;
  for (;;) {
    if (i >= s.size()) return Bad("unterminated regex");
    const char c = s[i];
    if (c == '\\') {
      if (i + 1 >= s.size()) return Bad("unterminated regex");
      out.pattern += c;
      out.pattern += s[i + 1];
      i += 2;
      continue;
    }
    if (c == '/') break;
    out.pattern += c;
    ++i;
  }
  ++i;  // the closing slash
  while (i < s.size() && (s[i] == 'i' || s[i] == 'm' || s[i] == 'x' || s[i] == 's')) out.flags += s[i++];
  out.consumed = i;
  return out;
}

Result<Rewritten> WriteConstructor(std::string_view name, std::string_view text, size_t paren) {
  auto call = ParseArgs(text.substr(paren));
  if (!call) return Fail(call.error());
  if (call->args.size() != 1) return Bad(std::string(name) + " expects 1 argument");
  auto arg = ArgToString(call->args[0]);
  if (!arg) return Bad(std::string(name) + ": " + arg.error().message());
  const std::string_view member = ConstructorMember(name);
  if (member.empty()) return Bad("unsupported constructor " + std::string(name));
  Rewritten out;
  out.json += '{';
  AppendJSONString(out.json, member);
  out.json += ':';
  AppendJSONString(out.json, *arg);
  out.json += '}';
  out.end = text.size() - call->rest.size();
  return out;
}

Result<std::string> RelaxJSON(std::string_view text) {
  text = TrimUnicodeSpace(text);
  if (text.empty()) return std::string("null");
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  std::vector<Frame> stack;
  const auto in_key = [&] { return !stack.empty() && stack.back().expect_key; };
  size_t i = 0;
  // Everything the rewrite keeps is copied in runs: text[run, i) is still to go out.
  size_t run = 0;
  const auto flush = [&] { out.append(text.substr(run, i - run)); };
  while (i < text.size()) {
    const char c = text[i];
    const unsigned char uc = static_cast<unsigned char>(c);
    // Runs of plain ASCII that need no decision (digits, signs, dots, blanks).
    if (kPlain[uc]) {
      size_t j = i + 1;
      while (j < text.size()) {
        const char d = text[j];
        if (kPlain[static_cast<unsigned char>(d)]) {
          ++j;
        } else if ((d == 'e' || d == 'E') && IsDigit(text[j - 1]) &&
                   ((j + 1 < text.size() && IsDigit(text[j + 1])) ||
                    (j + 2 < text.size() && (text[j + 1] == '+' || text[j + 1] == '-') && IsDigit(text[j + 2])))) {
          // Exponent notation stays a number (1e3, 2.5E-4).
          j += 2;
        } else {
          break;
        }
      }
      i = j;
      continue;
    }
    switch (c) {
      case '"':
      case '\'': {
        flush();
        auto end = AppendQuotedAsJSON(out, text.substr(i));
        if (!end) return Fail(end.error());
        i += *end;
        run = i;
        continue;
      }
      case ',': {
        size_t j = SkipSpace(text, i + 1);
        if (j < text.size() && (text[j] == '}' || text[j] == ']')) {
          flush();  // a trailing comma, dropped
          run = ++i;
          continue;
        }
        if (!stack.empty() && stack.back().kind == '{') stack.back().expect_key = true;
        ++i;
        continue;
      }
      case ':':
        if (!stack.empty()) stack.back().expect_key = false;
        ++i;
        continue;
      case '[':
        stack.push_back({'[', false});
        ++i;
        continue;
      case ']':
        if (stack.empty() || stack.back().kind != '[') return Bad("unbalanced ]");
        stack.pop_back();
        ++i;
        continue;
      case '{':
        stack.push_back({'{', true});
        ++i;
        continue;
      case '}':
        if (stack.empty() || stack.back().kind != '{') return Bad("unbalanced }");
        stack.pop_back();
        ++i;
        continue;
      case '/': {
        if (in_key()) return Bad("unexpected /");
        auto re = ReadRegex(text.substr(i));
        if (!re) return Fail(re.error());
        flush();
        out += "{\"$regex\":";
        AppendJSONString(out, re->pattern);
        out += ",\"$options\":";
        AppendJSONString(out, re->flags);
        out += '}';
        i += re->consumed;
        run = i;
        continue;
      }
      default: break;
    }
    char32_t r = uc;
    const size_t rlen = RuneAt(text, i, r);
    if ((uc >= 0x80 && UnicodeSpaceAt(text, i) > 0) || !IsIdentStart(r)) {
      i += rlen;  // copied as it stands
      continue;
    }
    const size_t wlen = ReadIdent(text.substr(i));
    std::string_view name = text.substr(i, wlen);
    size_t after = i + wlen;
    if (name == "new") {
      const size_t j = SkipSpace(text, after);
      const size_t n = ReadIdent(text.substr(j));
      if (n > 0) {
        const size_t k = SkipSpace(text, j + n);
        if (k < text.size() && text[k] == '(') {
          name = text.substr(j, n);
          after = j + n;
        }
      }
    }
    const size_t paren = SkipSpace(text, after);
    if (paren < text.size() && text[paren] == '(') {
      if (in_key()) return Bad("unexpected function " + std::string(name));
      auto v = WriteConstructor(name, text, paren);
      if (!v) return Fail(v.error());
      flush();
      out.append(v->json);
      i = run = v->end;
      continue;
    }
    if (in_key()) {
      // An identifier holds no quote, backslash or control character: no escapes.
      flush();
      out += '"';
      out.append(name);
      out += '"';
      run = after;
    } else if (name == "null" || name == "true" || name == "false") {
      // copied as it stands
    } else if (name == "undefined") {
      flush();
      out += "null";
      run = after;
    } else {
      return Bad("unexpected identifier " + std::string(name));
    }
    i = after;
  }
  if (!stack.empty()) return Bad("unbalanced JSON");
  flush();
  return out;
}

Result<Doc> DecodeDoc(std::string_view text) {
  if (TrimUnicodeSpace(text).empty()) return Doc();
  auto json = RelaxJSON(text);
  if (!json) return Fail(json.error());
  auto doc = ReadExtJSON(*json, ExtJSONTop::kDocument);
  if (!doc) return Bad("invalid document: " + doc.error().message());
  return doc;
}

Result<Doc> DecodeArray(std::string_view text) {
  auto json = RelaxJSON(text);
  if (!json) return Fail(json.error());
  auto doc = ReadExtJSON(*json, ExtJSONTop::kArray);
  if (!doc) return Bad("invalid array: " + doc.error().message());
  return doc;
}

}  // namespace korvane::mongo
