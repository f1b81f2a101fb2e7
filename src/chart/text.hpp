#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::chart {

/// Strips leading and trailing Unicode white space (the set Go's TrimSpace uses).
std::string_view TrimSpace(std::string_view s);

/// ASCII-only case mapping; SQL keywords and bucket names are ASCII.
std::string AsciiUpper(std::string_view s);
std::string AsciiLower(std::string_view s);

/// True when a equals b ignoring ASCII letter case.
bool EqualFoldAscii(std::string_view a, std::string_view b);

/// `s` between double quotes with Go's %q escapes.
std::string GoQuote(std::string_view s);

/// Shortest text of `v` that reads back to the same value, in Go's %v form:
/// exponent form (1e+06, 1e-05) when the decimal exponent is below -4 or at
/// least 21 for JSON (`json_form`), or at least 6 otherwise. `single` formats
/// the shortest float32 text.
void AppendGoFloat(std::string& out, double v, bool json_form, bool single = false);
std::string GoFloat(double v, bool single = false);

/// Reads a decimal integer the way strconv.ParseInt(s, 10, 64) does: optional
/// sign, digits only; false on anything else or overflow.
bool ParseInt64(std::string_view s, int64_t& out);

/// Reads a floating-point number the way strconv.ParseFloat(s, 64) does
/// (decimal and exponent forms, hex floats, Inf/Infinity/NaN in any case).
/// False for bad syntax and for values out of range.
bool ParseFloat64(std::string_view s, double& out);

}  // namespace korvane::chart
