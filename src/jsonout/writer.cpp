/*
 * Produces JSON by appending to a string: free functions encode strings, floats and times, and
 * Writer joins them with commas and colons. Each key or value first passes through Sep(), which
 * relies on a stack with one flag per open container and on the mark Key() leaves behind. Begin
 * and End calls must pair up, since an End pops the flag its Begin pushed. WriteNlohmann walks a
 * tree recursively through the same Writer, so its strings and numbers come out in the same form.
 */
#include "jsonout/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "base/strings.hpp"

namespace korvane::jsonout {
namespace {

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t start = 0;
  std::size_t i = 0;
  auto flush = [&] { out.append(s.data() + start, i - start); };
  while (i < s.size()) {
    // Plain char may be signed, and bytes from 0x80 up would then compare as negative, below 0x20.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&' && c < 0x80) {
      ++i;
      continue;
    }
    if (c < 0x80) {
      flush();
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
      }
      ++i;
      start = i;
      continue;
    }
    const std::size_t n = Utf8SequenceLength(s, i);
    if (n == 0) {
      flush();
      out += "\xEF\xBF\xBD";  // U+FFFD for each invalid byte
      // Moving on by a single byte lets decoding resume at once, so a valid character right after
      // a broken byte is kept.
      ++i;
      start = i;
      continue;
    }
    // U+2028 and U+2029 break JavaScript string literals.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      // The mask 0xFE accepts both A8 and A9 as third byte; the exact value then selects the
      // escape.
      flush();
      out += (static_cast<unsigned char>(s[i + 2]) == 0xA8) ? "\\u2028" : "\\u2029";
      i += 3;
      start = i;
      continue;
    }
    i += n;
  }
  flush();
  out.push_back('"');
}

std::string FormatFloat(double v) {
  if (std::isnan(v) || std::isinf(v)) return "null";
  char buf[64];
  const double a = std::fabs(v);
  // Zero is excluded because it lies below 1e-6 and would otherwise be written with an exponent.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    // "1e-07" → "1e-7": the exponent carries no leading zeros.
    const auto e = s.find('e');
    if (e != std::string::npos && e + 2 < s.size()) {
      // Starts at the first exponent digit, behind the e and its sign; the loop leaves at least
      // one digit standing.
      std::size_t d = e + 2;
      while (d + 1 < s.size() && s[d] == '0') s.erase(d, 1);
    }
    return s;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string FormatTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns / 1000000000;
  int64_t frac = ns % 1000000000;
  // Division truncates toward zero, so times before 1970 can leave a negative remainder. A quarter
  // second before the epoch gives 0 and -250000000, which becomes -1 and 750000000 and prints as
  // 1969-12-31T23:59:59.75Z.
  if (frac < 0) {
    frac += 1000000000;
    secs -= 1;
  }
  const std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string s(buf);
  if (frac != 0) {
    char f[16];
    // Padding to nine digits keeps the decimal place: 120 ms gives .120000000, trimmed to .12. As
    // frac is not zero, trimming stops at a digit.
    std::snprintf(f, sizeof f, ".%09lld", static_cast<long long>(frac));
    std::string fs(f);
    while (fs.back() == '0') fs.pop_back();
    s += fs;
  }
  s += 'Z';
  return s;
}

// After a key the colon is already out, so the mark is just cleared. Otherwise a comma is written
// unless this is the container's first item; at top level nothing is added.
void Writer::Sep() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_->push_back(',');
    first_.back() = false;
  }
}

void Writer::BeginObject() {
  // Has to run before the push, so that the enclosing container decides about the comma.
  Sep();
  out_->push_back('{');
  first_.push_back(true);
}
void Writer::EndObject() {
  out_->push_back('}');
  first_.pop_back();
}
void Writer::BeginArray() {
  Sep();
  out_->push_back('[');
  first_.push_back(true);
}
void Writer::EndArray() {
  out_->push_back(']');
  first_.pop_back();
}
void Writer::Key(std::string_view k) {
  Sep();
  AppendString(*out_, k);
  out_->push_back(':');
  after_key_ = true;
}
void Writer::Null() {
  Sep();
  *out_ += "null";
}
void Writer::Bool(bool v) {
  Sep();
  *out_ += v ? "true" : "false";
}
void Writer::Int(int64_t v) {
  Sep();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_->append(buf, r.ptr);
}
void Writer::Uint(uint64_t v) {
  Sep();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_->append(buf, r.ptr);
}
void Writer::Double(double v) {
  Sep();
  *out_ += FormatFloat(v);
}
void Writer::String(std::string_view v) {
  Sep();
  AppendString(*out_, v);
}
// The text is neither checked nor escaped, so the caller must pass one complete JSON value.
void Writer::RawJson(std::string_view json) {
  Sep();
  *out_ += json;
}
void Writer::Time(std::chrono::system_clock::time_point t) {
  Sep();
  AppendString(*out_, FormatTime(t));
}

namespace {
// One template serves both nlohmann types; key order simply follows the object's own iteration.
template <class J>
void WriteAny(Writer& w, const J& v) {
  switch (v.type()) {
    case nlohmann::detail::value_t::null:
    case nlohmann::detail::value_t::discarded: w.Null(); break;
    case nlohmann::detail::value_t::boolean: w.Bool(v.template get<bool>()); break;
    case nlohmann::detail::value_t::number_integer: w.Int(v.template get<int64_t>()); break;
    case nlohmann::detail::value_t::number_unsigned: w.Uint(v.template get<uint64_t>()); break;
    case nlohmann::detail::value_t::number_float: w.Double(v.template get<double>()); break;
    case nlohmann::detail::value_t::string: w.String(v.template get_ref<const std::string&>()); break;
    case nlohmann::detail::value_t::array:
      w.BeginArray();
      for (const auto& e : v) WriteAny(w, e);
      w.EndArray();
      break;
    case nlohmann::detail::value_t::object:
      w.BeginObject();
      for (auto it = v.begin(); it != v.end(); ++it) {
        w.Key(it.key());
        WriteAny(w, it.value());
      }
      w.EndObject();
      break;
    case nlohmann::detail::value_t::binary: {
      // Byte strings as standard Base64, as a Go []byte encodes.
      const auto& b = v.get_binary();
      w.String(Base64Encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size())));
      break;
    }
  }
}
}  // namespace

void WriteNlohmann(Writer& w, const nlohmann::json& v) { WriteAny(w, v); }
void WriteNlohmann(Writer& w, const nlohmann::ordered_json& v) { WriteAny(w, v); }

}  // namespace korvane::jsonout
