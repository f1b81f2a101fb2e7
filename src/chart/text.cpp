/*
 * Turns text into a double under Go's syntax rules. The text is split into a sign and then a
 * special word, a hex form or a decimal form; the shape is checked by hand before converting,
 * since strtod and from_chars both accept a valid prefix followed by junk. out is written only
 * just before returning true, so a refused text leaves the caller's value as it was.
 */
#include "chart/text.hpp"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace korvane::chart {

bool ParseFloat64(std::string_view s, double& out) {
  if (s.empty()) return false;
  std::string_view body = s;
  bool neg = false;
  if (body[0] == '+' || body[0] == '-') {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body.empty()) return false;
  if (EqualFoldAscii(body, "inf") || EqualFoldAscii(body, "infinity")) {
    out = neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  if (EqualFoldAscii(body, "nan")) {
    if (s[0] == '+' || s[0] == '-') return false;  // Go refuses a signed NaN
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  // A bare "0x" is not hex here: it reaches the decimal scan, which stops at the 'x' and fails.
  const bool hex = body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
  if (hex) {
    // Go wants a 'p' exponent in a hex float; strtod does the rounding.
    bool mant = false, dot = false;
    size_t i = 2;
    for (; i < body.size(); ++i) {
      const char c = body[i];
      if (std::isxdigit(static_cast<unsigned char>(c))) {
        mant = true;
      } else if (c == '.' && !dot) {
        dot = true;
      } else {
        break;
      }
    }
    // The exponent is required: "0x1.8" is refused, while "0x1.8p1" goes on and gives 1.5 * 2 = 3.
    if (!mant || i >= body.size() || (body[i] != 'p' && body[i] != 'P')) return false;
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    if (i >= body.size()) return false;
    for (; i < body.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(body[i]))) return false;
    }
    const std::string copy(s);
    errno = 0;
    const double v = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(v)) return false;
    out = v;
    return true;
  }
  // Decimal: digits[.digits][e[sign]digits], at least one mantissa digit.
  size_t i = 0;
  bool mant = false;
  while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, mant = true;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, mant = true;
  }
  // "5." and ".5" pass, a lone "." does not.
  if (!mant) return false;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    const size_t d0 = i;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i;
    if (i == d0) return false;
  }
  if (i != body.size()) return false;
  double v = 0;
  // The sign has to be gone by now because from_chars refuses a leading '+'.
  auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // from_chars reports underflow too; Go rounds that to zero or a subnormal.
    const std::string copy(body);
    v = std::strtod(copy.c_str(), nullptr);
    // "1e400" becomes infinity and is refused; "1e-400" becomes 0 and is kept.
    if (std::isinf(v)) return false;
  } else if (ec != std::errc() || p != body.data() + body.size()) {
    return false;
  }
  // Negating last keeps the sign of zero, so "-0" gives -0.0.
  out = neg ? -v : v;
  return true;
}

}  // namespace korvane::chart
