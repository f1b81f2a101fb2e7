#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/strings.hpp"

namespace korvane::chart {

/// Reads a floating-point number the way strconv.ParseFloat(s, 64) does
/// (decimal and exponent forms, hex floats, Inf/Infinity/NaN in any case).
/// False for bad syntax and for values out of range.
bool ParseFloat64(std::string_view s, double& out);

}  // namespace korvane::chart
