/*
 * Converts Extended JSON text to BSON and back, and ISO dates to epoch milliseconds and back.
 * Reading is a recursive descent in which Reader moves one cursor over the text and appends values
 * straight into the parent bson_t. An object whose first key names a type wrapper is first read
 * into a JVal tree, because its full shape decides which BSON value it becomes. Writing goes the
 * other way: AppendDocument walks an iterator and AppendExtJSONValue writes each element, the two
 * calling each other for nested values. The date functions share a pair of day-count conversions
 * that work in UTC.
 */
#include "mongo/extjson.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "base/strings.hpp"
#include "jsonout/writer.hpp"
#include "mongo/relaxed_json.hpp"

namespace korvane::mongo {
namespace {

std::unexpected<Error> Bad(std::string msg) { return Fail(ErrorCode::kInvalidArgument, std::move(msg)); }

// Unlike std::isdigit, this ignores the locale and accepts a negative char without undefined
// behaviour.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// ---- dates ----

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the end of the year. January and
  // February thus belong to the year before: 1970-01-01 is worked out with y = 1969.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down: year -1
  // falls in era -1, and yoe stays within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // March is month 0 here and January month 10, so 1 January gives (153 * 10 + 2) / 5 = 306.
  // Adding -3 to an unsigned wraps around to the right result.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the era is 4 and doe is 135080, so 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil. Day 0 gives doe 135080, yoe 369, doy 306 and mp 10, which becomes
// day 1, month 1, and year 1969 + 1 = 1970 after the last line moves January back to its calendar
// year.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out the leap days before the division, so even the last day of an era,
  // 146096, gives 145999 / 365 = 399 and not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Reads exactly n digits and fails if the text ends first. On failure v may hold part of the
// number, so callers must not use it.
bool Digits(std::string_view s, size_t at, size_t n, int& v) {
  if (at + n > s.size()) return false;
  v = 0;
  for (size_t k = 0; k < n; ++k) {
    if (!IsDigit(s[at + k])) return false;
    v = v * 10 + (s[at + k] - '0');
  }
  return true;
}

// ---- a small value tree, for objects that may be type wrappers ----

struct JVal {
  enum class Kind { kString, kNumber, kObject, kArray, kTrue, kFalse, kNull };
  // Tree relies on this default: for a null literal it returns the value untouched.
  Kind kind = Kind::kNull;
  // Numbers stay as text so that each wrapper can apply its own range check without a detour
  // through double, which would lose digits of large integers.
  std::string text;  // string value or number text
  // Kept in source order with duplicates. The first member decides which wrapper is meant, and a
  // repeated key still counts toward the size checks.
  std::vector<std::pair<std::string, JVal>> members;
  std::vector<JVal> elems;

  // Returns the first match. A value that is not an object has no members and yields null, so
  // callers may look keys up before they check the kind.
  const JVal* Get(std::string_view k) const {
    for (const auto& [name, v] : members) {
      if (name == k) return &v;
    }
    return nullptr;
  }
  bool IsString() const { return kind == Kind::kString; }
};

// Only these keys turn an object into a typed value. Others, such as $gt or $type, leave it an
// ordinary document, which is how query operators get through.
bool IsWrapperKey(std::string_view k) {
  static constexpr std::string_view kKeys[] = {
      "$oid",           "$date",    "$numberInt", "$numberLong", "$numberDouble",
      "$numberDecimal", "$binary",  "$uuid",      "$timestamp",  "$regularExpression",
      "$regex",         "$options", "$minKey",    "$maxKey",     "$undefined",
      "$symbol",        "$code"};
  for (auto w : kKeys) {
    if (k == w) return true;
  }
  return false;
}

// The whole text must be one integer that fits: "12x" and "9223372036854775808" both fail. A false
// result can still leave a value in v, as "12x" leaves 12, so test the result first.
bool ParseInt64(std::string_view s, int64_t& v) {
  if (s.empty()) return false;
  const char* b = s.data();
  if (*b == '+') return false;
  auto [p, ec] = std::from_chars(b, s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

// Holds a view of the text, which must outlive the Reader. Parse methods start at i_ and, on
// success, leave it just past what they read. When an error reaches the caller, i_ and depth_ stay
// where parsing stopped, so a Reader serves for one parse.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  // A bare null stands for the empty document or array. The document is returned only when nothing
  // but white space follows, so "{} x" is an error even though the object itself was fine.
  Result<Doc> Top(ExtJSONTop top) {
    Ws();
    Doc doc;
    if (Lit("null")) {
      // nothing: the empty document or array
    } else if (top == ExtJSONTop::kDocument) {
      if (Peek() != '{') return Err("expected a document");
      if (auto st = ObjectBody(doc.get()); !st) return Fail(st.error());
    } else {
      if (Peek() != '[') return Err("expected an array");
      if (auto st = ArrayBody(doc.get()); !st) return Fail(st.error());
    }
    Ws();
    if (i_ != s_.size()) return Err("unexpected text after the value");
    return doc;
  }

 private:
  // Returning NUL at the end spares callers a bounds check. A real NUL byte in the text looks the
  // same here, but the grammar has no place for it, and the error helpers tell the two apart by
  // comparing i_ with the size.
  char Peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  void Ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
  }
  // Matches whole words only, so "nullable" is not taken for null, and moves the cursor only on a
  // match.
  bool Lit(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    const size_t e = i_ + w.size();
    if (e < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[e])) || s_[e] == '_')) return false;
    i_ = e;
    return true;
  }
  std::unexpected<Error> Err(std::string_view what) const {
    if (i_ >= s_.size()) return Bad(std::string(what) + " at end of input");
    return Bad(std::string(what) + " at offset " + std::to_string(i_));
  }
  std::unexpected<Error> Unexpected() const {
    if (i_ >= s_.size()) return Bad("unexpected end of input");
    const unsigned char c = static_cast<unsigned char>(s_[i_]);
    // Bytes outside printable ASCII are shown in hex, so a stray control byte or half of a UTF-8
    // sequence doesn't end up raw in the message.
    std::string shown = c >= 0x20 && c < 0x7f ? std::string(1, static_cast<char>(c)) : "\\x" + [&] {
      std::string h;
      AppendLowerHex(h, std::string_view(&s_[i_], 1));
      return h;
    }();
    return Bad("invalid character '" + shown + "' at offset " + std::to_string(i_));
  }
  // Bounds the recursion, since each nested container uses more stack. Container takes the count
  // back down at the closing bracket; on an error it stays raised, as the parse ends there.
  Status Enter() {
    if (++depth_ > kMaxExtJSONDepth) return Err("nesting too deep");
    return {};
  }

  // A JSON string at s_[i_] == '"'.
  Result<std::string> String() {
    std::string out;
    ++i_;
    for (;;) {
      size_t j = i_;
      while (j < s_.size() && s_[j] != '"' && s_[j] != '\\' && static_cast<unsigned char>(s_[j]) >= 0x20) ++j;
      // Ordinary bytes are copied as one run, up to the next quote, backslash or control
      // character.
      out.append(s_.substr(i_, j - i_));
      i_ = j;
      if (i_ >= s_.size()) return Err("unterminated string");
      const char c = s_[i_];
      if (c == '"') {
        ++i_;
        return out;
      }
      if (c != '\\') return Err("control character in string");
      if (++i_ >= s_.size()) return Err("unterminated string");
      const char e = s_[i_++];
      switch (e) {
        case '"':
        case '\\':
        case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto r = Hex4();
          if (!r) return Fail(r.error());
          char32_t cp = *r;
          if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(i_, 2) == "\\u") {
            const size_t save = i_;
            i_ += 2;
            auto lo = Hex4();
            if (lo && *lo >= 0xDC00 && *lo <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
            } else {
              i_ = save;
            }
          }
          // A surrogate left alone has no UTF-8 form, so the replacement character takes its
          // place.
          if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
          korvane::AppendRune(out, cp);
          break;
        }
        // Steps back so that the reported offset is that of the bad letter.
        default: --i_; return Err("invalid escape in string");
      }
    }
  }
  // Moves the cursor only when all four digits are good. The subtraction can't wrap, because i_
  // never passes the end of the text.
  Result<char32_t> Hex4() {
    if (s_.size() - i_ < 4) return Err("invalid unicode escape");
    char32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      const int d = HexDigitValue(s_[i_ + k]);
      if (d < 0) return Err("invalid unicode escape");
      v = v * 16 + static_cast<char32_t>(d);
    }
    i_ += 4;
    return v;
  }

  // The text of a JSON number at i_ (checked against JSON's grammar).
  Result<std::string_view> NumberText(bool& integral) {
    const size_t b = i_;
    integral = true;
    if (Peek() == '-') ++i_;
    // A leading zero stands alone: for "01" this returns "0", and the caller then fails on the
    // "1".
    if (Peek() == '0') {
      ++i_;
    } else if (IsDigit(Peek())) {
      while (IsDigit(Peek())) ++i_;
    } else {
      return Unexpected();
    }
    if (Peek() == '.') {
      // The flag follows the spelling, not the value, so 1.0 and 1e2 both become doubles.
      integral = false;
      ++i_;
      if (!IsDigit(Peek())) return Unexpected();
      while (IsDigit(Peek())) ++i_;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      integral = false;
      ++i_;
      if (Peek() == '+' || Peek() == '-') ++i_;
      if (!IsDigit(Peek())) return Unexpected();
      while (IsDigit(Peek())) ++i_;
    }
    return s_.substr(b, i_ - b);
  }

  // Picks the narrowest integer type that fits: 7 becomes an int32 and 2147483648 an int64. An
  // integer beyond the int64 range is refused, not rounded to a double.
  Status AppendNumber(bson_t* parent, std::string_view key) {
    bool integral = true;
    auto text = NumberText(integral);
    if (!text) return Fail(text.error());
    if (integral) {
      int64_t v = 0;
      if (!ParseInt64(*text, v)) return Bad("number out of range: " + std::string(*text));
      if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()) {
        return Check(bson_append_int32(parent, key.data(), static_cast<int>(key.size()), static_cast<int32_t>(v)));
      }
      return Check(bson_append_int64(parent, key.data(), static_cast<int>(key.size()), v));
    }
    double d = 0;
    auto [p, ec] = std::from_chars(text->data(), text->data() + text->size(), d);
    // from_chars reports 1e400 as out of range, so a plain number can't turn into infinity.
    if (ec != std::errc() || p != text->data() + text->size()) {
      return Bad("number out of range: " + std::string(*text));
    }
    return Check(bson_append_double(parent, key.data(), static_cast<int>(key.size()), d));
  }

  // The bson_append functions return false when the document would grow past the size libbson
  // allows; this turns that into an error.
  static Status Check(bool ok) {
    if (!ok) return Bad("document too large");
    return {};
  }

  // One value appended under `key`.
  Status Value(bson_t* parent, std::string_view key) {
    Ws();
    const int klen = static_cast<int>(key.size());
    switch (Peek()) {
      case '{': {
        // Has to be decided before a child document is begun, because a wrapper is stored as a
        // single value under this key.
        if (IsWrapperStart()) return Wrapper(parent, key);
        bson_t child;
        if (!bson_append_document_begin(parent, key.data(), klen, &child)) return Bad("document too large");
        auto st = ObjectBody(&child);
        // Ends the child even when its body failed: libbson needs begin and end to be paired
        // before the parent is used again.
        bson_append_document_end(parent, &child);
        return st;
      }
      case '[': {
        bson_t child;
        if (!bson_append_array_begin(parent, key.data(), klen, &child)) return Bad("document too large");
        auto st = ArrayBody(&child);
        bson_append_array_end(parent, &child);
        return st;
      }
      case '"': {
        auto s = String();
        if (!s) return Fail(s.error());
        return Check(bson_append_utf8(parent, key.data(), klen, s->data(), static_cast<int>(s->size())));
      }
      default: break;
    }
    if (Lit("true")) return Check(bson_append_bool(parent, key.data(), klen, true));
    if (Lit("false")) return Check(bson_append_bool(parent, key.data(), klen, false));
    if (Lit("null")) return Check(bson_append_null(parent, key.data(), klen));
    if (Peek() == '-' || IsDigit(Peek())) return AppendNumber(parent, key);
    return Unexpected();
  }

  // The container at s_[i_] (an object or an array, ending with `close`):
  // `each` reads one member or element at i_; the brackets, the commas
  // and the nesting depth are kept here.
  template <class Each>
  Status Container(char close, Each&& each) {
    if (auto st = Enter(); !st) return st;
    ++i_;
    Ws();
    // The empty container is handled once, before the loop. After a comma another item must
    // follow, so in "[1,]" the callback meets the bracket and fails.
    if (Peek() == close) {
      ++i_;
      --depth_;
      return {};
    }
    for (;;) {
      if (auto st = each(); !st) return st;
      Ws();
      if (Peek() == ',') {
        ++i_;
        continue;
      }
      if (Peek() == close) {
        ++i_;
        --depth_;
        return {};
      }
      return Unexpected();
    }
  }

  // An object member's key and the colon after it; with `no_nul`, a key
  // holding a NUL byte (which BSON cannot store) is refused.
  Result<std::string> MemberKey(bool no_nul) {
    Ws();
    // At the end of the text the message says so, instead of asking for a key.
    if (Peek() != '"') return Peek() == '\0' ? Unexpected() : Err("expected a key");
    auto key = String();
    if (!key) return key;
    if (no_nul && key->find('\0') != std::string::npos) return Err("key contains a NUL byte");
    Ws();
    if (Peek() != ':') return Unexpected();
    ++i_;
    return key;
  }

  // The members of an object at s_[i_] == '{' appended to `doc`.
  Status ObjectBody(bson_t* doc) {
    return Container('}', [&]() -> Status {
      auto key = MemberKey(true);
      if (!key) return Fail(key.error());
      return Value(doc, *key);
    });
  }

  // BSON stores an array as a document with the keys "0", "1", "2" and so on, made here from a
  // counter. The key may point into buf, so buf has to live until Value has appended the element.
  Status ArrayBody(bson_t* arr) {
    char buf[16];
    uint32_t n = 0;
    return Container(']', [&]() -> Status {
      const char* key = nullptr;
      const size_t klen = bson_uint32_to_string(n++, &key, buf, sizeof buf);
      return Value(arr, std::string_view(key, klen));
    });
  }

  // True when the object at i_ begins with a type wrapper key.
  bool IsWrapperStart() {
    // Only looks ahead: the cursor is put back whatever is found. A malformed first key counts as
    // no wrapper here, and the normal read that follows reports its error.
    const size_t save = i_;
    ++i_;
    Ws();
    bool yes = false;
    if (Peek() == '"' && s_.substr(i_ + 1, 1) == "$") {
      auto k = String();
      yes = k && IsWrapperKey(*k);
    }
    i_ = save;
    return yes;
  }

  // A whole JSON value as a tree (objects that may be wrappers).
  Result<JVal> Tree() {
    // Accepts the same grammar as Value and shares Container with it, so the depth limit holds
    // here too.
    Ws();
    JVal v;
    const char c = Peek();
    if (c == '{') {
      v.kind = JVal::Kind::kObject;
      auto st = Container('}', [&]() -> Status {
        // Keys with a NUL byte are let through, since tree keys are not stored in BSON. The $regex
        // path that does store them reads the text again with the check on.
        auto key = MemberKey(false);
        if (!key) return Fail(key.error());
        auto m = Tree();
        if (!m) return Fail(m.error());
        v.members.emplace_back(std::move(*key), std::move(*m));
        return {};
      });
      if (!st) return Fail(st.error());
      return v;
    }
    if (c == '[') {
      v.kind = JVal::Kind::kArray;
      auto st = Container(']', [&]() -> Status {
        auto e = Tree();
        if (!e) return Fail(e.error());
        v.elems.push_back(std::move(*e));
        return {};
      });
      if (!st) return Fail(st.error());
      return v;
    }
    if (c == '"') {
      auto s = String();
      if (!s) return Fail(s.error());
      v.kind = JVal::Kind::kString;
      v.text = std::move(*s);
      return v;
    }
    if (Lit("true")) {
      v.kind = JVal::Kind::kTrue;
      return v;
    }
    if (Lit("false")) {
      v.kind = JVal::Kind::kFalse;
      return v;
    }
    if (Lit("null")) return v;
    if (c == '-' || IsDigit(c)) {
      bool integral = true;
      auto t = NumberText(integral);
      if (!t) return Fail(t.error());
      v.kind = JVal::Kind::kNumber;
      v.text = std::string(*t);
      return v;
    }
    return Unexpected();
  }

  // An object whose first key is a type wrapper key, appended as its BSON type.
  Status Wrapper(bson_t* parent, std::string_view key) {
    // Remembered for the $regex case below, which may have to read the object a second time.
    const size_t start = i_;
    const int depth = depth_;
    auto tree = Tree();
    if (!tree) return Fail(tree.error());
    const JVal& o = *tree;
    // There is a first member, because IsWrapperStart has already seen its key. These references
    // point into tree, which lives until the method returns.
    const std::string& w = o.members.front().first;
    const JVal& v = o.members.front().second;
    const char* k = key.data();
    const int kl = static_cast<int>(key.size());
    const auto bad = [&](std::string_view what) { return Bad("invalid " + std::string(what) + " value"); };
    // Most wrappers allow no second member, so {"$oid": "...", "a": 1} is an error and not a
    // document.
    const bool single = o.members.size() == 1;

    // {"$regex": "^a", "$options": "i"} becomes a regex value, while {"$regex": "^a"} alone stays
    // a document. The order of the two keys doesn't matter.
    if (w == "$regex" || w == "$options") {
      // The legacy form needs both, as strings; anything else is the query operator.
      const JVal* re = o.Get("$regex");
      const JVal* opt = o.Get("$options");
      if (o.members.size() == 2 && re && opt && re->IsString() && opt->IsString()) {
        // BSON keeps the pattern and the options as NUL-terminated strings, so a NUL inside either
        // would cut it short.
        if (re->text.find('\0') != std::string::npos || opt->text.find('\0') != std::string::npos) {
          return bad("$regex");
        }
        return Check(bson_append_regex_w_len(parent, k, kl, re->text.data(), static_cast<int>(re->text.size()),
                                             opt->text.c_str()));
      }
      // Goes back to the opening brace and reads the object again as a plain document, so that
      // values inside it get their own types. This must call ObjectBody and not Value, which would
      // find the wrapper key again and recurse without end.
      i_ = start;
      depth_ = depth;
      bson_t child;
      if (!bson_append_document_begin(parent, k, kl, &child)) return Bad("document too large");
      auto st = ObjectBody(&child);
      bson_append_document_end(parent, &child);
      return st;
    }
    if (w == "$oid") {
      // Checked first because bson_oid_init_from_string expects 24 hex digits and does no checking
      // itself.
      if (!single || !v.IsString() || v.text.size() != 24 || !bson_oid_is_valid(v.text.c_str(), 24)) {
        return bad("$oid");
      }
      bson_oid_t oid;
      bson_oid_init_from_string(&oid, v.text.c_str());
      return Check(bson_append_oid(parent, k, kl, &oid));
    }
    if (w == "$date") {
      int64_t ms = 0;
      bool ok = false;
      // The empty branch leaves ok false, so extra members are refused together with the wrong
      // shapes.
      if (!single) {
      } else if (v.IsString()) {
        // Digits alone, as in "1700000000000", fail as a date because there is no hyphen after the
        // year, and are then read as milliseconds.
        ok = ParseISODate(v.text, ms) || ParseInt64(v.text, ms);
      } else if (v.kind == JVal::Kind::kNumber) {
        ok = ParseInt64(v.text, ms);
      } else if (v.kind == JVal::Kind::kObject && v.members.size() == 1 && v.members[0].first == "$numberLong" &&
                 v.members[0].second.IsString()) {
        ok = ParseInt64(v.members[0].second.text, ms);
      }
      if (!ok) return bad("$date");
      return Check(bson_append_date_time(parent, k, kl, ms));
    }
    if (w == "$numberInt") {
      int64_t n = 0;
      // Parsed as 64 bits and then compared, so 2147483648 is refused instead of wrapping to a
      // negative number.
      if (!single || !v.IsString() || !ParseInt64(v.text, n) || n < std::numeric_limits<int32_t>::min() ||
          n > std::numeric_limits<int32_t>::max()) {
        return bad("$numberInt");
      }
      return Check(bson_append_int32(parent, k, kl, static_cast<int32_t>(n)));
    }
    if (w == "$numberLong") {
      int64_t n = 0;
      if (!single || !v.IsString() || !ParseInt64(v.text, n)) return bad("$numberLong");
      return Check(bson_append_int64(parent, k, kl, n));
    }
    if (w == "$numberDouble") {
      if (!single || !v.IsString()) return bad("$numberDouble");
      double d = 0;
      // These are the spellings AppendDouble writes for non-finite values, so they read back as
      // the same kind of value.
      if (v.text == "Infinity") {
        d = std::numeric_limits<double>::infinity();
      } else if (v.text == "-Infinity") {
        d = -std::numeric_limits<double>::infinity();
      } else if (v.text == "NaN") {
        d = std::numeric_limits<double>::quiet_NaN();
      } else {
        // Any other text must be a number from start to end: "1.5x" fails.
        auto [p, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), d);
        if (ec != std::errc() || p != v.text.data() + v.text.size()) return bad("$numberDouble");
      }
      return Check(bson_append_double(parent, k, kl, d));
    }
    if (w == "$numberDecimal") {
      bson_decimal128_t dec;
      if (!single || !v.IsString() || v.text.empty() || SkipAscii(v.text, 0) != v.text.size() ||
          !bson_decimal128_from_string_w_len(v.text.data(), static_cast<int>(v.text.size()), &dec)) {
        return bad("$numberDecimal");
      }
      return Check(bson_append_decimal128(parent, k, kl, &dec));
    }
    if (w == "$binary" || w == "$uuid") return Binary(parent, key, o);
    if (w == "$timestamp") {
      const JVal* t = v.Get("t");
      const JVal* in = v.Get("i");
      int64_t tv = 0, iv = 0;
      // Both parts must be plain integers from 0 to 4294967295. A quoted number, -1 or 1.0 is
      // refused, and the range check makes the casts below exact.
      if (!single || v.kind != JVal::Kind::kObject || v.members.size() != 2 || !t || !in ||
          t->kind != JVal::Kind::kNumber || in->kind != JVal::Kind::kNumber || !ParseInt64(t->text, tv) ||
          !ParseInt64(in->text, iv) || tv < 0 || iv < 0 || tv > UINT32_MAX || iv > UINT32_MAX) {
        return bad("$timestamp");
      }
      return Check(bson_append_timestamp(parent, k, kl, static_cast<uint32_t>(tv), static_cast<uint32_t>(iv)));
    }
    if (w == "$regularExpression") {
      const JVal* p = v.Get("pattern");
      const JVal* opt = v.Get("options");
      if (!single || v.kind != JVal::Kind::kObject || v.members.size() != 2 || !p || !opt || !p->IsString() ||
          !opt->IsString() || p->text.find('\0') != std::string::npos || opt->text.find('\0') != std::string::npos) {
        return bad("$regularExpression");
      }
      return Check(
          bson_append_regex_w_len(parent, k, kl, p->text.data(), static_cast<int>(p->text.size()), opt->text.c_str()));
    }
    if (w == "$minKey" || w == "$maxKey") {
      // Compared as text, so 1.0 is refused although it equals 1.
      if (!single || v.kind != JVal::Kind::kNumber || v.text != "1") return bad(w);
      return Check(w == "$minKey" ? bson_append_minkey(parent, k, kl) : bson_append_maxkey(parent, k, kl));
    }
    if (w == "$undefined") {
      if (!single || v.kind != JVal::Kind::kTrue) return bad(w);
      return Check(bson_append_undefined(parent, k, kl));
    }
    if (w == "$symbol") {
      if (!single || !v.IsString()) return bad(w);
      return Check(bson_append_symbol(parent, k, kl, v.text.data(), static_cast<int>(v.text.size())));
    }
    // $code
    if (!single || !v.IsString() || v.text.find('\0') != std::string::npos) return bad("$code");
    // Takes a NUL-terminated string, which is why code with a NUL inside is refused above.
    return Check(bson_append_code(parent, k, kl, v.text.c_str()));
  }

  // Handles three spellings: $uuid with its hyphenated text, $binary holding base64 and subType,
  // and the older $binary string next to a $type string. The last two meet in b64 and sub and
  // share the rest of the method.
  Status Binary(bson_t* parent, std::string_view key, const JVal& o) {
    const char* k = key.data();
    const int kl = static_cast<int>(key.size());
    std::string b64, sub;
    std::string bytes;
    int subtype = 0;
    if (o.members.front().first == "$uuid") {
      const JVal& v = o.members.front().second;
      if (o.members.size() != 1 || !v.IsString() || v.text.size() != 36) return Bad("invalid $uuid value");
      // Once the hyphens are known to be in place, the next loop can take digits in pairs: the
      // groups have 8, 4, 4, 4 and 12 digits, all even, which gives 16 bytes.
      for (size_t p = 0; p < 36; ++p) {
        if (p == 8 || p == 13 || p == 18 || p == 23) {
          if (v.text[p] != '-') return Bad("invalid $uuid value");
          continue;
        }
        if (HexDigitValue(v.text[p]) < 0) return Bad("invalid $uuid value");
      }
      for (size_t p = 0; p < 36;) {
        if (v.text[p] == '-') {
          ++p;
          continue;
        }
        bytes += static_cast<char>(HexDigitValue(v.text[p]) * 16 + HexDigitValue(v.text[p + 1]));
        p += 2;
      }
      return Check(bson_append_binary(parent, k, kl, BSON_SUBTYPE_UUID, reinterpret_cast<const uint8_t*>(bytes.data()),
                                      static_cast<uint32_t>(bytes.size())));
    }
    const JVal& v = o.members.front().second;
    if (o.members.size() == 1 && v.kind == JVal::Kind::kObject && v.members.size() == 2 && v.Get("base64") &&
        v.Get("subType") && v.Get("base64")->IsString() && v.Get("subType")->IsString()) {
      b64 = v.Get("base64")->text;
      sub = v.Get("subType")->text;
    } else if (o.members.size() == 2 && v.IsString() && o.Get("$type") && o.Get("$type")->IsString()) {
      b64 = v.text;
      sub = o.Get("$type")->text;
    } else {
      return Bad("invalid $binary value");
    }
    // One or two hex digits: "4" gives 4 and "80" gives 8 * 16 + 0 = 128. Two digits can't exceed
    // 255, so the subtype fits in its byte.
    if (sub.empty() || sub.size() > 2) return Bad("invalid $binary value");
    for (char c : sub) {
      const int d = HexDigitValue(c);
      if (d < 0) return Bad("invalid $binary value");
      subtype = subtype * 16 + d;
    }
    if (!Base64Decode(b64, bytes)) return Bad("invalid $binary value");
    return Check(bson_append_binary(parent, k, kl, static_cast<bson_subtype_t>(subtype),
                                    reinterpret_cast<const uint8_t*>(bytes.data()),
                                    static_cast<uint32_t>(bytes.size())));
  }

  // Strict decoding: the length must be a multiple of four, with padding included, and white space
  // is refused. Empty input succeeds with no bytes.
  static bool Base64Decode(std::string_view in, std::string& out) {
    const auto val = [](char c) -> int {
      if (c >= 'A' && c <= 'Z') return c - 'A';
      if (c >= 'a' && c <= 'z') return c - 'a' + 26;
      if (c >= '0' && c <= '9') return c - '0' + 52;
      if (c == '+') return 62;
      if (c == '/') return 63;
      return -1;
    };
    if (in.size() % 4 != 0) return false;
    out.clear();
    for (size_t p = 0; p < in.size(); p += 4) {
      int v[4];
      int pad = 0;
      for (int q = 0; q < 4; ++q) {
        const char c = in[p + q];
        // Padding is allowed only in the last two places of the last group.
        if (c == '=' && p + 4 == in.size() && q >= 2) {
          v[q] = 0;
          ++pad;
          continue;
        }
        // Once an equals sign has been seen, only another may follow, so "TQ=A" fails.
        if (pad) return false;
        v[q] = val(c);
        if (v[q] < 0) return false;
      }
      // "TQ==" has the values 19 and 16, so n is 5046272 and its top byte is 77, the letter M.
      // Each pad character drops one of the lower two bytes.
      const uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
      out += static_cast<char>(n >> 16);
      if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
      if (pad < 1) out += static_cast<char>(n & 0xFF);
    }
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
  int depth_ = 0;
};

// ---- writing ----

void AppendInt(std::string& out, int64_t v) {
  // The longest int64 takes 20 characters with its sign, so to_chars can't run out of room and its
  // error code isn't tested.
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, p);
}

// Doubles: shortest round-trip digits, ".0" on whole numbers so they read
// back as doubles; non-finite values in their wrapper.
void AppendDouble(std::string& out, double d) {
  if (std::isnan(d)) {
    out += R"({"$numberDouble":"NaN"})";
    return;
  }
  if (std::isinf(d)) {
    out += d > 0 ? R"({"$numberDouble":"Infinity"})" : R"({"$numberDouble":"-Infinity"})";
    return;
  }
  const std::string s = jsonout::FormatFloat(d);
  out += s;
  // 3 is written as 3.0. A number with an exponent needs nothing added, since NumberText already
  // counts it as not integral.
  if (s.find_first_of(".eE") == std::string::npos) out += ".0";
}

// BSON strings can hold bytes that are not valid UTF-8, so those are put through SanitizeUtf8
// before they are written.
void AppendString(std::string& out, const char* s, size_t n) {
  std::string_view v(s, n);
  if (ValidUtf8(v)) {
    AppendJSONString(out, v);
  } else {
    AppendJSONString(out, SanitizeUtf8(v));
  }
}

// Declared ahead because the functions recurse: AppendDocument reaches AppendSub through
// AppendExtJSONValue, and AppendSub calls AppendDocument.
void AppendDocument(std::string& out, const bson_t* doc, bool as_array);

void AppendSub(std::string& out, const bson_iter_t& it, bool as_array) {
  uint32_t len = 0;
  const uint8_t* data = nullptr;
  if (as_array) {
    bson_iter_array(&it, &len, &data);
  } else {
    bson_iter_document(&it, &len, &data);
  }
  bson_t sub;
  // sub is only a view of bytes inside the parent, so nothing is copied and nothing needs
  // destroying. Bytes that are not a valid document come out as an empty container, which keeps
  // the JSON well formed.
  if (!data || !bson_init_static(&sub, data, len)) {
    out += as_array ? "[]" : "{}";
    return;
  }
  AppendDocument(out, &sub, as_array);
}

void AppendDocument(std::string& out, const bson_t* doc, bool as_array) {
  out += as_array ? '[' : '{';
  bson_iter_t it;
  bool first = true;
  if (bson_iter_init(&it, doc)) {
    while (bson_iter_next(&it)) {
      if (!first) out += ',';
      first = false;
      // Array keys are only the positions, which the order of the elements already shows, so they
      // are left out.
      if (!as_array) {
        AppendString(out, bson_iter_key(&it), bson_iter_key_len(&it));
        out += ':';
      }
      AppendExtJSONValue(out, it);
    }
  }
  out += as_array ? ']' : '}';
}

}  // namespace

Result<Doc> ReadExtJSON(std::string_view json, ExtJSONTop top) { return Reader(json).Top(top); }

// Takes a date alone, or a date with hours and minutes and optional seconds, fraction and zone.
// Without a zone the time is UTC. ms is written only on success, so a caller may go on to try
// another format with the same variable.
bool ParseISODate(std::string_view s, int64_t& ms) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  // The order matters: the size test has to come before s[4] and s[7] are read.
  if (!Digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
      !Digits(s, 8, 2, d)) {
    return false;
  }
  size_t i = 10;
  int64_t frac_ms = 0;
  int64_t offset_min = 0;
  if (i < s.size() && (s[i] == 'T' || s[i] == 't' || s[i] == ' ')) {
    ++i;
    if (!Digits(s, i, 2, h) || i + 2 >= s.size() || s[i + 2] != ':' || !Digits(s, i + 3, 2, mi)) return false;
    i += 5;
    if (i < s.size() && s[i] == ':') {
      if (!Digits(s, i + 1, 2, sec)) return false;
      i += 3;
      if (i < s.size() && s[i] == '.') {
        ++i;
        const size_t b = i;
        int64_t scale = 100;
        // The scale runs 100, 10, 1 and then 0, so ".5" adds 500 ms and ".1239" adds 123, with
        // later digits dropped.
        while (i < s.size() && IsDigit(s[i])) {
          frac_ms += (s[i] - '0') * scale;
          scale /= 10;
          ++i;
        }
        if (i == b) return false;
      }
    }
    if (i < s.size()) {
      if (s[i] == 'Z' || s[i] == 'z') {
        ++i;
      } else if (s[i] == '+' || s[i] == '-') {
        const int sign = s[i] == '-' ? -1 : 1;
        int oh = 0, om = 0;
        if (!Digits(s, i + 1, 2, oh)) return false;
        i += 3;
        if (i < s.size() && s[i] == ':') ++i;
        if (i < s.size()) {
          if (!Digits(s, i, 2, om)) return false;
          i += 2;
        }
        if (oh > 23 || om > 59) return false;
        offset_min = sign * (oh * 60 + om);
      }
    }
  }
  // Whatever the steps above did not consume makes the text invalid, such as an unknown zone
  // letter.
  if (i != s.size()) return false;
  static constexpr int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested before it is used as an index. The table allows 29 days for February, and
  // the leap test below then refuses 2023-02-29 but accepts 2024-02-29.
  if (mo < 1 || mo > 12 || d < 1 || d > kMonthDays[mo - 1] || h > 23 || mi > 59 || sec > 60) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mo == 2 && d == 29 && !leap) return false;
  if (sec == 60) sec = 59;  // a leap second reads as the second before it
  const int64_t days = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  // The offset is subtracted to reach UTC: 1970-01-01T01:30+01:00 is 5400000 - 3600000 = 1800000.
  ms = (((days * 24 + h) * 60 + mi) * 60 + sec) * 1000 + frac_ms - offset_min * 60000;
  return true;
}

std::string FormatDate(int64_t ms) {
  int64_t days = ms / 86400000;
  int64_t rem = ms % 86400000;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 gives days 0 and rem
  // -1, which become day -1 and 86399999, printed as 1969-12-31T23:59:59.999Z.
  if (rem < 0) {
    rem += 86400000;
    --days;
  }
  int64_t y = 0;
  unsigned m = 0, d = 0;
  CivilFromDays(days, y, m, d);
  const int64_t secs = rem / 1000;
  const int frac = static_cast<int>(rem % 1000);
  char buf[64];
  // Years outside four digits are printed at their natural width. ParseISODate doesn't read those
  // back.
  if (y >= 0 && y <= 9999) {
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(y), m, d,
                  static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  } else {
    std::snprintf(buf, sizeof buf, "%lld-%02u-%02uT%02d:%02d:%02d", static_cast<long long>(y), m, d,
                  static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  }
  std::string out = buf;
  // Whole seconds get no fraction, and 500 ms is written as ".5". As frac isn't zero here, the
  // trimming loop stops at a digit before it reaches the point.
  if (frac) {
    char f[8];
    std::snprintf(f, sizeof f, ".%03d", frac);
    std::string fs = f;
    while (fs.back() == '0') fs.pop_back();
    out += fs;
  }
  out += 'Z';
  return out;
}

// Writes the value of the element the iterator stands on, without its key, so bson_iter_next must
// have succeeded first.
void AppendExtJSONValue(std::string& out, const bson_iter_t& it) {
  switch (bson_iter_type(&it)) {
    case BSON_TYPE_DOUBLE: AppendDouble(out, bson_iter_double(&it)); return;
    case BSON_TYPE_UTF8: {
      uint32_t n = 0;
      const char* s = bson_iter_utf8(&it, &n);
      AppendString(out, s, n);
      return;
    }
    case BSON_TYPE_DOCUMENT: AppendSub(out, it, false); return;
    case BSON_TYPE_ARRAY: AppendSub(out, it, true); return;
    case BSON_TYPE_BINARY: {
      bson_subtype_t sub;
      uint32_t n = 0;
      const uint8_t* data = nullptr;
      bson_iter_binary(&it, &sub, &n, &data);
      char st[4];
      // Always two hex digits, plus the terminator.
      std::snprintf(st, sizeof st, "%02x", static_cast<unsigned>(sub) & 0xFF);
      out += R"({"$binary":{"base64":")";
      out += Base64Encode(std::string_view(reinterpret_cast<const char*>(data), n));
      out += R"(","subType":")";
      out += st;
      out += "\"}}";
      return;
    }
    case BSON_TYPE_UNDEFINED: out += R"({"$undefined":true})"; return;
    case BSON_TYPE_OID: {
      // 24 hex digits and the terminator.
      char hex[25];
      bson_oid_to_string(bson_iter_oid(&it), hex);
      out += R"({"$oid":")";
      out += hex;
      out += "\"}";
      return;
    }
    case BSON_TYPE_BOOL: out += bson_iter_bool(&it) ? "true" : "false"; return;
    case BSON_TYPE_DATE_TIME: {
      const int64_t ms = bson_iter_date_time(&it);
      // Relaxed form for years 1970 to 9999, the canonical one otherwise.
      if (ms >= 0 && ms <= 253402300799999LL) {
        out += R"({"$date":")" + FormatDate(ms) + "\"}";
      } else {
        // Wrapper reads this nested form back through its $numberLong branch for dates, with the
        // milliseconds intact.
        out += R"({"$date":{"$numberLong":")";
        AppendInt(out, ms);
        out += "\"}}";
      }
      return;
    }
    case BSON_TYPE_NULL: out += "null"; return;
    case BSON_TYPE_REGEX: {
      const char* opts = nullptr;
      const char* re = bson_iter_regex(&it, &opts);
      out += R"({"$regularExpression":{"pattern":)";
      // The pattern has no stored length: BSON ends it with a NUL, so strlen measures it.
      AppendString(out, re, std::strlen(re));
      out += R"(,"options":)";
      AppendString(out, opts ? opts : "", opts ? std::strlen(opts) : 0);
      out += "}}";
      return;
    }
    case BSON_TYPE_DBPOINTER: {
      uint32_t n = 0;
      const char* coll = nullptr;
      const bson_oid_t* oid = nullptr;
      bson_iter_dbpointer(&it, &n, &coll, &oid);
      char hex[25];
      bson_oid_to_string(oid, hex);
      out += R"({"$dbPointer":{"$ref":)";
      AppendString(out, coll, n);
      out += R"(,"$id":{"$oid":")";
      out += hex;
      out += "\"}}}";
      return;
    }
    case BSON_TYPE_CODE: {
      uint32_t n = 0;
      const char* s = bson_iter_code(&it, &n);
      out += R"({"$code":)";
      AppendString(out, s, n);
      out += '}';
      return;
    }
    case BSON_TYPE_SYMBOL: {
      uint32_t n = 0;
      const char* s = bson_iter_symbol(&it, &n);
      out += R"({"$symbol":)";
      AppendString(out, s, n);
      out += '}';
      return;
    }
    case BSON_TYPE_CODEWSCOPE: {
      uint32_t n = 0, slen = 0;
      const uint8_t* scope = nullptr;
      const char* s = bson_iter_codewscope(&it, &n, &slen, &scope);
      out += R"({"$code":)";
      AppendString(out, s, n);
      out += R"(,"$scope":)";
      bson_t sdoc;
      // As in AppendSub, a scope that can't be viewed as a document is written as an empty one.
      if (scope && bson_init_static(&sdoc, scope, slen)) {
        AppendDocument(out, &sdoc, false);
      } else {
        out += "{}";
      }
      out += '}';
      return;
    }
    case BSON_TYPE_INT32: AppendInt(out, bson_iter_int32(&it)); return;
    case BSON_TYPE_TIMESTAMP: {
      uint32_t t = 0, inc = 0;
      bson_iter_timestamp(&it, &t, &inc);
      out += R"({"$timestamp":{"t":)" + std::to_string(t) + R"(,"i":)" + std::to_string(inc) + "}}";
      return;
    }
    // Written bare like an int32, so the width is not kept: an int64 of 5 is read back by
    // AppendNumber as an int32.
    case BSON_TYPE_INT64: AppendInt(out, bson_iter_int64(&it)); return;
    case BSON_TYPE_DECIMAL128: {
      bson_decimal128_t dec;
      bson_iter_decimal128(&it, &dec);
      char s[BSON_DECIMAL128_STRING];
      bson_decimal128_to_string(&dec, s);
      out += R"({"$numberDecimal":")";
      out += s;
      out += "\"}";
      return;
    }
    case BSON_TYPE_MAXKEY: out += R"({"$maxKey":1})"; return;
    case BSON_TYPE_MINKEY: out += R"({"$minKey":1})"; return;
    // A type not handled above still has to produce a value, or the key or comma already written
    // would leave broken JSON.
    default: out += "null"; return;
  }
}

// A top-level bson_t doesn't say whether it is an array, so the caller has to; the flag picks the
// brackets and drops the keys.
std::string WriteExtJSON(const bson_t* doc, bool as_array) {
  std::string out;
  AppendDocument(out, doc, as_array);
  return out;
}

}  // namespace korvane::mongo
