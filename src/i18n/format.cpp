// Go-style formatting of catalogue texts.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "i18n/i18n.hpp"

namespace korvane::i18n {
namespace {

// The index cases here and below follow the order of FmtArg's alternatives: int64_t, uint64_t,
// double, bool, string. Reordering the variant would mislabel values and make std::get throw.
const char* TypeName(const FmtArg& a) {
  switch (a.index()) {
    case 0: return "int";
    case 1: return "uint64";
    case 2: return "float64";
    case 3: return "bool";
    default: return "string";
  }
}

std::string ValueText(const FmtArg& a) {
  switch (a.index()) {
    case 0: return std::to_string(std::get<int64_t>(a));
    case 1: return std::to_string(std::get<uint64_t>(a));
    case 2: return GoFloat(std::get<double>(a));
    case 3: return std::get<bool>(a) ? "true" : "false";
    default: return std::get<std::string>(a);
  }
}

// A mismatch shows up in the text instead of failing: 'd' with the string "abc" gives
// "%!d(string=abc)".
std::string BadVerb(char verb, const FmtArg& a) {
  return std::string("%!") + verb + "(" + TypeName(a) + "=" + ValueText(a) + ")";
}

// -1 means that no width or precision was given, which differs from an explicit 0: "%.0s" prints
// nothing, "%s" the whole string.
struct Spec {
  bool minus = false, plus = false, zero = false, space = false, sharp = false;
  int width = -1;
  int prec = -1;
};

// Never shortens s. The minus flag wins over zero, and zero fill applies to numbers only.
std::string Pad(std::string s, const Spec& sp, bool numeric) {
  if (sp.width < 0) return s;
  // Width counts runes.
  size_t runes = 0;
  // Skips UTF-8 continuation bytes (10xxxxxx), so a three-byte Chinese character counts as one.
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++runes;
  if (runes >= static_cast<size_t>(sp.width)) return s;
  size_t pad = static_cast<size_t>(sp.width) - runes;
  if (sp.minus) return s + std::string(pad, ' ');
  if (sp.zero && numeric) {
    // Zeros go after the sign: "-5" at width 4 becomes "-005".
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
          // Stops at the lead byte of the first rune beyond the precision, so no character is cut
          // in half. For two three-byte characters and "%.1s", i stops at 3.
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
        // Negating as unsigned keeps INT64_MIN defined, since its magnitude does not fit int64_t.
        // -255 prints as "-ff".
        uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        std::snprintf(buf, sizeof buf, f, mag);
        s = (v < 0 ? "-" : "") + std::string(buf);
      } else if (a.index() == 1) {
        std::snprintf(buf, sizeof buf, f, std::get<uint64_t>(a));
        s = buf;
      } else if (a.index() == 4) {
        // Strings are dumped byte by byte, two digits each: "AB" gives "4142". The unsigned char
        // keeps bytes above 0x7F from being sign-extended.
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
        // Builds a C format such as "%.*f", with the precision passed as an argument.
        char f[8] = {'%', '.', '*', verb == 'F' ? 'f' : verb, 0};
        // f and e default to six decimals. A g without a precision keeps -1 and goes to GoFloat,
        // because C's %g would round to six significant digits.
        int prec = sp.prec >= 0 ? sp.prec : (verb == 'g' ? -1 : 6);
        if (verb == 'g' && prec < 0) return Pad(GoFloat(std::get<double>(a)), sp, true);
        std::snprintf(buf, sizeof buf, f, prec, std::get<double>(a));
        return Pad(buf, sp, true);
      }
    case 't':
      if (a.index() == 3) return Pad(ValueText(a), sp, false);
      return BadVerb(verb, a);
    default: return BadVerb(verb, a);
  }
}

}  // namespace

// Arguments are used strictly left to right. Too few or too many never throw but leave a mark: "%d
// of %d" with only 3 gives "3 of %!d(MISSING)".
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
    // Flags come in any order and may repeat. A leading 0 is taken here as a flag, so "%05d" means
    // zero fill and width 5.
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
      // A "." without digits means precision 0.
      sp.prec = 0;
      while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') sp.prec = sp.prec * 10 + (fmt[i++] - '0');
    }
    // The text ended inside a verb: "50%" gives "50%!(NOVERB)". The break still reaches the check
    // for unused arguments.
    if (i >= fmt.size()) {
      out += "%!(NOVERB)";
      break;
    }
    // The verb is one rune.
    char32_t r;
    size_t n = DecodeRune(fmt, i, r);
    // Guarantees progress, so undecodable bytes cannot stall the loop.
    if (n == 0) n = 1;
    std::string_view verb_text = fmt.substr(i, n);
    i += n;
    // Tested before the argument check because "%%" uses no argument.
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
    // FormatOne takes a single char, so a multi-byte verb is reported here; it still uses up its
    // argument.
    if (n > 1) {
      out += "%!";
      out.append(verb_text);
      out += std::string("(") + TypeName(args[argi]) + "=" + ValueText(args[argi]) + ")";
      ++argi;
      continue;
    }
    out += FormatOne(verb_text[0], sp, args[argi++]);
  }
  // "%d" with 1 and 2 gives "1%!(EXTRA int=2)".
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
