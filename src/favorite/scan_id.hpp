#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane::favorite {

/// Reads a path id the way a formatted scan reads one integer: leading white
/// space skipped, optional sign, base prefixes (0b, 0o, 0x, and a leading 0 for
/// octal), underscores between digits; reading stops at the first character
/// that cannot continue the number and the rest is ignored ("12abc" is 12,
/// "08" is 0). nullopt when there is no number, it exceeds 64 bits, or it is
/// not above 0.
std::optional<int64_t> ScanPathID(std::string_view text);

}  // namespace korvane::favorite
