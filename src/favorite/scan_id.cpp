#include "favorite/scan_id.hpp"

#include "base/strings.hpp"

namespace korvane::favorite {

std::optional<int64_t> ScanPathID(std::string_view s) {
  const auto v = ScanGoInt64(s);
  if (!v || *v <= 0) return std::nullopt;  // zero or negative: never a valid id
  return v;
}

}  // namespace korvane::favorite
