#pragma once

// Fields of INFO texts.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace korvane::redis {

/// The rest of the first trimmed line that begins with "field:"; "" when none.
std::string ParseInfoField(std::string_view info, std::string_view field);

/// Database index to key count from the keyspace section ("db3:keys=12,...");
/// lines that do not parse are skipped, a later "keys=" overrides an earlier.
std::map<int64_t, int64_t> ParseKeyspace(std::string_view info);

}  // namespace korvane::redis
