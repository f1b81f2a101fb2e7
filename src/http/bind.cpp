/*
 * Turns request body text into JsonValue trees and converts those trees to C++ scalars, nlohmann
 * values or JSON text. ParseJson repairs the text first (invalid UTF-8, then lone surrogate
 * escapes), then lets Builder assemble the tree from parser events. The bind_detail functions are
 * the leaf decoders that the Schema templates call for each member; they write their output only
 * on success and report errors in Go's wording. Numbers stay text until a decoder knows the target
 * type, so range checks work on the exact digits.
 */
#include "http/bind.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "http/ctx.hpp"
#include "jsonout/writer.hpp"

namespace korvane::http {
namespace {

// The deepest nesting a request body may have (the limit Go's decoder uses).
constexpr std::size_t kMaxJsonDepth = 10000;

// Builds JsonValue trees from nlohmann's SAX events, keeping member order,
// repeated keys and the numbers' own text.
class Builder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return Put(JsonValue{}); }
  bool boolean(bool v) override {
    JsonValue j;
    j.kind = JsonValue::Kind::kBool;
    j.boolean = v;
    return Put(std::move(j));
  }
  bool number_integer(number_integer_t v) override { return Number(std::to_string(v)); }
  // An integer too large for 64 bits arrives at number_float instead, with its source text, so
  // 18446744073709551616 keeps all its digits.
  bool number_unsigned(number_unsigned_t v) override { return Number(std::to_string(v)); }
  bool number_float(number_float_t, const string_t& s) override { return Number(s); }
  bool string(string_t& v) override {
    JsonValue j;
    j.kind = JsonValue::Kind::kString;
    j.text = std::move(v);
    return Put(std::move(j));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    if (TooDeep()) return false;
    JsonValue j;
    j.kind = JsonValue::Kind::kObject;
    stack_.push_back(std::move(j));
    // Opens this object's key slot; key() fills it and Put empties it for each member in turn.
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    keys_.back() = std::move(k);
    return true;
  }
  bool end_object() override { return Pop(); }
  bool start_array(std::size_t) override {
    if (TooDeep()) return false;
    JsonValue j;
    j.kind = JsonValue::Kind::kArray;
    stack_.push_back(std::move(j));
    // Arrays have no keys but still take a slot, because Pop removes one entry from both stacks
    // whatever the container is.
    keys_.emplace_back();
    return true;
  }
  bool end_array() override { return Pop(); }
  // Keeps the position and text for ParseJson, since sax_parse itself reports failure only as
  // false.
  bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception& ex) override {
    error_pos_ = pos;
    error_ = ex.what();
    return false;
  }

  // Stays empty until the outermost value is complete, so a half-built tree is never handed out.
  std::optional<JsonValue> root;
  std::string error_;
  std::size_t error_pos_ = 0;

 private:
  // Nesting is bounded as Go's decoder bounds it: deeper values would cost
  // a stack frame per level when the tree is destroyed, and a small body
  // could end the process.
  bool TooDeep() {
    // The stack holds the containers still open: the 10000th may open, the 10001st is refused.
    // Scalars do not count.
    if (stack_.size() < kMaxJsonDepth) return false;
    error_ = "exceeded max depth";
    return true;
  }
  bool Number(std::string text) {
    JsonValue j;
    j.kind = JsonValue::Kind::kNumber;
    j.text = std::move(text);
    return Put(std::move(j));
  }
  // Attaches a finished value to the innermost open container, or makes it the root when none is
  // open.
  bool Put(JsonValue v) {
    if (stack_.empty()) {
      root = std::move(v);
      return true;
    }
    JsonValue& top = stack_.back();
    if (top.kind == JsonValue::Kind::kObject) {
      top.members.emplace_back(std::move(keys_.back()), std::move(v));
    } else {
      top.items.push_back(std::move(v));
    }
    return true;
  }
  // A container joins its parent only when it closes. It must leave the stack before Put runs, or
  // Put would take it for its own parent.
  bool Pop() {
    JsonValue v = std::move(stack_.back());
    stack_.pop_back();
    keys_.pop_back();
    return Put(std::move(v));
  }

  std::vector<JsonValue> stack_;
  // Parallel to stack_: entry i is the pending member key of container i.
  std::vector<std::string> keys_;
};

// Reads four hex digits at `i`, in either case: "00e9" gives 233. Answers -1 when fewer than four
// characters remain or one is not a hex digit, a value no surrogate range matches.
int Hex4(std::string_view s, std::size_t i) {
  if (i + 4 > s.size()) return -1;
  int v = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    const char c = s[k];
    v <<= 4;
    if (c >= '0' && c <= '9') {
      v |= c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v |= c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v |= c - 'A' + 10;
    } else {
      return -1;
    }
  }
  return v;
}

// A \u escape of a lone surrogate reads as U+FFFD in Go; the parser would
// refuse the whole body. Rewrites those escapes (inside strings only).
std::optional<std::string> FixSurrogateEscapes(std::string_view s) {
  if (s.find("\\u") == std::string_view::npos) return std::nullopt;
  std::string out;
  bool changed = false;
  bool in_string = false;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      out.push_back(c);
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = false;
      out.push_back(c);
      ++i;
      continue;
    }
    if (c != '\\' || i + 1 >= s.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    if (s[i + 1] != 'u') {
      out.append(s.substr(i, 2));
      i += 2;
      continue;
    }
    const int cp = Hex4(s, i + 2);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 12 <= s.size() && s.compare(i + 6, 2, "\\u") == 0) {
      const int lo = Hex4(s, i + 8);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        out.append(s.substr(i, 12));
        i += 12;
        continue;
      }
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      out += "\\ufffd";
      changed = true;
      i += 6;
      continue;
    }
    // Ordinary and malformed escapes alike: the digits are copied by later passes, and a malformed
    // one is left for the parser to refuse.
    out.append(s.substr(i, 2));
    i += 2;
  }
  if (!changed) return std::nullopt;
  return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Recurses once per nesting level, so for parsed trees the depth is held by kMaxJsonDepth. Numbers
// go out as raw text to avoid rounding through a double.
void DumpInto(jsonout::Writer& w, const JsonValue& v) {
  switch (v.kind) {
    case JsonValue::Kind::kNull: w.Null(); break;
    case JsonValue::Kind::kBool: w.Bool(v.boolean); break;
    case JsonValue::Kind::kNumber: w.RawJson(v.text); break;
    case JsonValue::Kind::kString: w.String(v.text); break;
    case JsonValue::Kind::kArray:
      w.BeginArray();
      for (const auto& e : v.items) DumpInto(w, e);
      w.EndArray();
      break;
    case JsonValue::Kind::kObject:
      w.BeginObject();
      for (const auto& [k, e] : v.members) {
        w.Key(k);
        DumpInto(w, e);
      }
      w.EndObject();
      break;
  }
}

// Judges spelling, not value: "1.0" and "1e3" are not integers here, so the integer decoders
// refuse them although they are whole numbers.
bool IsIntegerText(std::string_view t) { return t.find_first_of(".eE") == std::string_view::npos; }

}  // namespace

Result<JsonValue> ParseJson(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  if (i == text.size()) return Fail(ErrorCode::kInvalidArgument, "EOF");
  // Owns any repaired text. `input` points either at the caller's text or at this string, so it
  // must be set again after each change and outlive the parse.
  std::string clean;
  std::string_view input = text;
  if (!ValidUtf8(text)) {
    clean = SanitizeUtf8(text);
    input = clean;
  }
  if (auto fixed = FixSurrogateEscapes(input)) {
    clean = std::move(*fixed);
    input = clean;
  }
  Builder b;
  // strict=false: like a streaming decoder, stop after the first value.
  const bool ok = nlohmann::json::sax_parse(input.begin(), input.end(), &b, nlohmann::json::input_format_t::json,
                                            /*strict=*/false);
  if (!ok || !b.root) {
    if (b.error_ == "exceeded max depth") return Fail(ErrorCode::kInvalidArgument, b.error_);
    if (b.error_pos_ >= input.size()) return Fail(ErrorCode::kInvalidArgument, "unexpected EOF");
    std::string msg = b.error_;
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." → the part after the position.
    if (auto p = msg.find(": "); p != std::string::npos) msg = msg.substr(p + 2);
    return Fail(ErrorCode::kInvalidArgument, msg.empty() ? "invalid JSON" : msg);
  }
  return std::move(*b.root);
}

const JsonValue* JsonValue::Find(std::string_view key) const {
  const JsonValue* exact = nullptr;
  const JsonValue* folded = nullptr;
  // Scans to the end on purpose, as later members replace earlier ones. With {"A":1,"a":2,"A":3},
  // "a" finds 2 and "A" finds 3; without the middle member, "a" would find 3.
  for (const auto& [k, v] : members) {
    if (k == key) {
      exact = &v;
    } else if (EqualFoldAscii(k, key)) {
      folded = &v;
    }
  }
  return exact ? exact : folded;
}

nlohmann::ordered_json JsonValue::ToNlohmann() const {
  switch (kind) {
    case Kind::kNull: return nullptr;
    case Kind::kBool: return boolean;
    case Kind::kString: return text;
    case Kind::kNumber: {
      if (IsIntegerText(text)) {
        // strtoll and strtoull set errno on overflow but do not clear it on success, so an old
        // error would otherwise look like a new one.
        errno = 0;
        char* end = nullptr;
        if (text[0] == '-') {
          const long long v = std::strtoll(text.c_str(), &end, 10);
          if (errno == 0) return static_cast<int64_t>(v);
        } else {
          const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
          if (errno == 0) return static_cast<uint64_t>(v);
        }
      }
      // Fractions, exponents and integers beyond 64 bits end here: 18446744073709551615 still fits
      // uint64, one more becomes a double.
      return std::strtod(text.c_str(), nullptr);
    }
    case Kind::kArray: {
      auto a = nlohmann::ordered_json::array();
      for (const auto& e : items) a.push_back(e.ToNlohmann());
      return a;
    }
    case Kind::kObject: {
      auto o = nlohmann::ordered_json::object();
      // A repeated key overwrites the value but keeps the place of its first appearance.
      for (const auto& [k, e] : members) o[k] = e.ToNlohmann();
      return o;
    }
  }
  return nullptr;
}

std::string JsonValue::Dump() const {
  jsonout::Writer w;
  DumpInto(w, *this);
  return w.Take();
}

std::string_view JsonValue::KindName() const {
  switch (kind) {
    case Kind::kNull: return "null";
    case Kind::kBool: return "bool";
    case Kind::kNumber: return "number";
    case Kind::kString: return "string";
    case Kind::kArray: return "array";
    case Kind::kObject: return "object";
  }
  return "value";
}

std::size_t CountRunes(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t k = Utf8SequenceLength(s, i);
    // An invalid byte yields length 0; stepping by one keeps the loop moving and counts that byte
    // as one character. The bytes 61 c3 a9 ff count as 3.
    i += k == 0 ? 1 : k;
    ++n;
  }
  return n;
}

// Defined here so that the BindJSON template in the header can manage with a forward declaration
// of Ctx.
Result<std::string> ReadBodyForBind(Ctx& c) { return c.ReadAllBody(); }

namespace bind_detail {

Error TypeError(const JsonValue& v, std::string_view path, std::string_view type) {
  std::string what(v.KindName());
  // Numbers also show their text, as in "cannot unmarshal number 1.5 into Go struct field
  // InitRequest.port of type int".
  if (v.kind == JsonValue::Kind::kNumber) what += " " + v.text;
  return Error(ErrorCode::kInvalidArgument, "json: cannot unmarshal " + what + " into Go struct field " +
                                                std::string(path) + " of type " + std::string(type));
}

Error RuleError(std::string_view path, std::string_view tag) {
  // "Key: 'InitRequest.username' Error:Field validation for 'username' failed on the 'required' tag"
  std::string field(path);
  if (auto p = field.rfind('.'); p != std::string::npos) field = field.substr(p + 1);
  return Error(ErrorCode::kInvalidArgument, "Key: '" + std::string(path) + "' Error:Field validation for '" + field +
                                                "' failed on the '" + std::string(tag) + "' tag");
}

Status DecodeString(const JsonValue& v, std::string& out, std::string_view path) {
  // Null counts as success and leaves `out` as it was, so a default set beforehand survives.
  if (v.IsNull()) return {};
  if (v.kind != JsonValue::Kind::kString) return Fail(TypeError(v, path, "string"));
  out = v.text;
  return {};
}

Status DecodeBool(const JsonValue& v, bool& out, std::string_view path) {
  if (v.IsNull()) return {};
  if (v.kind != JsonValue::Kind::kBool) return Fail(TypeError(v, path, "bool"));
  out = v.boolean;
  return {};
}

// `lo` and `hi` are the limits of the member's own type, so 40000 for a 16-bit member fails here
// rather than being cut by the caller's cast. Null is a type error at this level; DecodeValue
// returns before the call for it.
Status DecodeInt(const JsonValue& v, int64_t lo, int64_t hi, int64_t& out, std::string_view path,
                 std::string_view type) {
  if (v.kind != JsonValue::Kind::kNumber || !IsIntegerText(v.text)) return Fail(TypeError(v, path, type));
  errno = 0;
  char* end = nullptr;
  const long long x = std::strtoll(v.text.c_str(), &end, 10);
  // On overflow strtoll answers the nearest int64 limit, which would pass the range test of a
  // 64-bit member; ERANGE is what catches it.
  if (errno == ERANGE || x < lo || x > hi) return Fail(TypeError(v, path, type));
  out = x;
  return {};
}

Status DecodeUint(const JsonValue& v, uint64_t hi, uint64_t& out, std::string_view path, std::string_view type) {
  // The minus sign is refused up front because strtoull accepts it and wraps: "-1" would read as
  // 18446744073709551615.
  if (v.kind != JsonValue::Kind::kNumber || !IsIntegerText(v.text) || v.text[0] == '-') {
    return Fail(TypeError(v, path, type));
  }
  errno = 0;
  char* end = nullptr;
  const unsigned long long x = std::strtoull(v.text.c_str(), &end, 10);
  if (errno == ERANGE || x > hi) return Fail(TypeError(v, path, type));
  out = x;
  return {};
}

Status DecodeDouble(const JsonValue& v, double& out, std::string_view path) {
  if (v.kind != JsonValue::Kind::kNumber) return Fail(TypeError(v, path, "float64"));
  errno = 0;
  const double x = std::strtod(v.text.c_str(), nullptr);
  // ERANGE can also mean underflow, so infinity is tested too: 1e400 is refused, while 1e-400 is
  // accepted as a value at or next to zero.
  if (errno == ERANGE && std::isinf(x)) return Fail(TypeError(v, path, "float64"));
  out = x;
  return {};
}

}  // namespace bind_detail
}  // namespace korvane::http
