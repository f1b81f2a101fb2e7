// Go-style formatting of catalogue texts.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "i18n/i18n.hpp"

namespace korvane::i18n {
namespace {

const char* TypeName(const FmtArg& a) {
  switch (a.index()) {
    case 0: return "int";
    case 1: return "uint64";
    case 2: return "float64";
    case 3: return "bool";
    default: return "string";
  }
}

// Decodes one UTF-8 rune at s[i]; returns its length, or 0 for an invalid byte.
size_t DecodeRune(std::string_view s, size_t i, char32_t& r) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) { r = c; return 1; }
  size_t n;
  char32_t min;
  if ((c & 0xE0) == 0xC0) { n = 2; r = c & 0x1F; min = 0x80; }
  else if ((c & 0xF0) == 0xE0) { n = 3; r = c & 0x0F; min = 0x800; }
  else if ((c & 0xF8) == 0xF0) { n = 4; r = c & 0x07; min = 0x10000; }
  else return 0;
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    r = (r << 6) | (cc & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
  return n;
}

// Close to Go's unicode.IsPrint for the runes that matter in messages:
// controls, format characters, separators other than ASCII space, private use
// and non-characters are not printable.
bool IsPrintRune(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  if (r >= 0x80 && r <= 0xA0) return false;
  if (r == 0xAD || r == 0x1680 || r == 0x180E) return false;
  if (r >= 0x2000 && r <= 0x200F) return false;
  if (r >= 0x2028 && r <= 0x202F) return false;
  if (r >= 0x205F && r <= 0x206F) return false;
  if (r == 0x3000 || r == 0xFEFF) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;
  if ((r & 0xFFFE) == 0xFFFE) return false;
  if (r >= 0xF0000) return false;
  return true;
}

void AppendHex(std::string& out, const char* fmt, unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, fmt, v);
  out += buf;
}

}  // namespace

std::string GoQuote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    size_t n = DecodeRune(s, i, r);
    if (n == 0) {
      AppendHex(out, "\\x%02x", static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    switch (r) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (IsPrintRune(r)) {
          out.append(s.substr(i, n));
        } else if (r < 0x80) {
          AppendHex(out, "\\x%02x", static_cast<unsigned>(r));
        } else if (r < 0x10000) {
          AppendHex(out, "\\u%04x", static_cast<unsigned>(r));
        } else {
          AppendHex(out, "\\U%08x", static_cast<unsigned>(r));
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

// Go's %v of a float64: the shortest digits that read back to the same value,
// in exponent form when the exponent is below -4 or at least 6.
std::string GoFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  char buf[64];
  int prec = 1;
  for (; prec <= 17; ++prec) {
    std::snprintf(buf, sizeof buf, "%.*e", prec - 1, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  // buf holds d.ddde±XX with the shortest digits.
  std::string e(buf);
  size_t epos = e.find('e');
  std::string mant = e.substr(0, epos);
  int exp = std::atoi(e.c_str() + epos + 1);
  bool neg = mant[0] == '-';
  if (neg) mant.erase(0, 1);
  std::string digits;
  for (char c : mant) if (c != '.') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = neg ? "-" : "";
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (digits.size() > 1) { out += '.'; out += digits.substr(1); }
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    out += eb;
  } else if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
  } else {
    int intlen = exp + 1;
    if (static_cast<int>(digits.size()) <= intlen) {
      out += digits;
      out.append(static_cast<size_t>(intlen) - digits.size(), '0');
    } else {
      out += digits.substr(0, static_cast<size_t>(intlen));
      out += '.';
      out += digits.substr(static_cast<size_t>(intlen));
    }
  }
  return out;
}

namespace {

std::string ValueText(const FmtArg& a) {
  switch (a.index()) {
    case 0: return std::to_string(std::get<int64_t>(a));
    case 1: return std::to_string(std::get<uint64_t>(a));
    case 2: return GoFloat(std::get<double>(a));
    case 3: return std::get<bool>(a) ? "true" : "false";
    default: return std::get<std::string>(a);
  }
}

std::string BadVerb(char verb, const FmtArg& a) {
  return std::string("%!") + verb + "(" + TypeName(a) + "=" + ValueText(a) + ")";
}

struct Spec {
  bool minus = false, plus = false, zero = false, space = false, sharp = false;
  int width = -1;
  int prec = -1;
};

std::string Pad(std::string s, const Spec& sp, bool numeric) {
  if (sp.width < 0) return s;
  // Width counts runes.
  size_t runes = 0;
  for (unsigned char c : s) if ((c & 0xC0) != 0x80) ++runes;
  if (runes >= static_cast<size_t>(sp.width)) return s;
  size_t pad = static_cast<size_t>(sp.width) - runes;
  if (sp.minus) return s + std::string(pad, ' ');
  if (sp.zero && numeric) {
    size_t at = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    return s.insert(at, std::string(pad, '0'));
  }
  return std::string(pad, ' ') + s;
}

std::string FormatOne(char verb, const Spec& sp, const FmtArg& a) {
  switch (verb) {
    case 'v':
      if (a.index() == 2 && sp.prec >= 0) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*g", sp.prec, std::get<double>(a));
        return Pad(buf, sp, true);
      }
      return Pad(ValueText(a), sp, a.index() <= 2);
    case 's':
    case 'w':
      if (a.index() != 4) return BadVerb(verb, a);
      {
        std::string s = std::get<std::string>(a);
        if (sp.prec >= 0) {
          size_t runes = 0, i = 0;
          for (; i < s.size(); ++i) {
            if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
              if (runes == static_cast<size_t>(sp.prec)) break;
              ++runes;
            }
          }
          s.resize(i);
        }
        return Pad(std::move(s), sp, false);
      }
    case 'q':
      if (a.index() == 4) return Pad(GoQuote(std::get<std::string>(a)), sp, false);
      return BadVerb(verb, a);
    case 'd':
      if (a.index() == 0 || a.index() == 1) {
        std::string s = ValueText(a);
        if (sp.plus && s[0] != '-') s.insert(0, "+");
        return Pad(std::move(s), sp, true);
      }
      return BadVerb(verb, a);
    case 'x':
    case 'X': {
      std::string s;
      char buf[32];
      const char* f = verb == 'x' ? "%" PRIx64 : "%" PRIX64;
      if (a.index() == 0) {
        int64_t v = std::get<int64_t>(a);
        uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        std::snprintf(buf, sizeof buf, f, mag);
        s = (v < 0 ? "-" : "") + std::string(buf);
      } else if (a.index() == 1) {
        std::snprintf(buf, sizeof buf, f, std::get<uint64_t>(a));
        s = buf;
      } else if (a.index() == 4) {
        for (unsigned char c : std::get<std::string>(a)) {
          std::snprintf(buf, sizeof buf, verb == 'x' ? "%02x" : "%02X", c);
          s += buf;
        }
      } else {
        return BadVerb(verb, a);
      }
      return Pad(std::move(s), sp, a.index() != 4);
    }
    case 'f':
    case 'F':
    case 'e':
    case 'g':
      if (a.index() != 2) return BadVerb(verb, a);
      {
        char buf[512];
        char f[8] = {'%', '.', '*', verb == 'F' ? 'f' : verb, 0};
        int prec = sp.prec >= 0 ? sp.prec : (verb == 'g' ? -1 : 6);
        if (verb == 'g' && prec < 0) return Pad(GoFloat(std::get<double>(a)), sp, true);
        std::snprintf(buf, sizeof buf, f, prec, std::get<double>(a));
        return Pad(buf, sp, true);
      }
    case 't':
      if (a.index() == 3) return Pad(ValueText(a), sp, false);
      return BadVerb(verb, a);
    default:
      return BadVerb(verb, a);
  }
}

}  // namespace

std::string Format(std::string_view fmt, const std::vector<FmtArg>& args) {
  std::string out;
  out.reserve(fmt.size() + 16);
  size_t argi = 0;
  for (size_t i = 0; i < fmt.size();) {
    char c = fmt[i];
    if (c != '%') {
      size_t next = fmt.find('%', i);
      if (next == std::string_view::npos) next = fmt.size();
      out.append(fmt.substr(i, next - i));
      i = next;
      continue;
    }
    ++i;
    Spec sp;
    for (; i < fmt.size(); ++i) {
      char f = fmt[i];
      if (f == '-') sp.minus = true;
      else if (f == '+') sp.plus = true;
      else if (f == '0') sp.zero = true;
      else if (f == ' ') sp.space = true;
      else if (f == '#') sp.sharp = true;
      else break;
    }
    if (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
      sp.width = 0;
      while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') sp.width = sp.width * 10 + (fmt[i++] - '0');
    }
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      sp.prec = 0;
      while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') sp.prec = sp.prec * 10 + (fmt[i++] - '0');
    }
    if (i >= fmt.size()) {
      out += "%!(NOVERB)";
      break;
    }
    // The verb is one rune.
    char32_t r;
    size_t n = DecodeRune(fmt, i, r);
    if (n == 0) n = 1;
    std::string_view verb_text = fmt.substr(i, n);
    i += n;
    if (verb_text == "%") {
      out += '%';
      continue;
    }
    if (argi >= args.size()) {
      out += "%!";
      out.append(verb_text);
      out += "(MISSING)";
      continue;
    }
    if (n > 1) {
      out += "%!";
      out.append(verb_text);
      out += std::string("(") + TypeName(args[argi]) + "=" + ValueText(args[argi]) + ")";
      ++argi;
      continue;
    }
    out += FormatOne(verb_text[0], sp, args[argi++]);
  }
  if (argi < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = argi; k < args.size(); ++k) {
      if (k > argi) out += ", ";
      out += TypeName(args[k]);
      out += '=';
      out += ValueText(args[k]);
    }
    out += ')';
  }
  return out;
}

}  // namespace korvane::i18n
