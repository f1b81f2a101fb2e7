#pragma once

// The character-set list of the administration routes: each set with its
// collations, default first, the common sets first.

#include <optional>
#include <string>
#include <vector>

namespace korvane::jsonout {
class Writer;
}

namespace korvane::database {

struct CharsetItem {
  std::string name;
  std::string description;
  std::string default_collation;
  std::vector<std::string> collations;
};
void WriteJson(jsonout::Writer& w, const CharsetItem& c);

/// One row of INFORMATION_SCHEMA.COLLATIONS in name order. MariaDB lists
/// collations that apply to several sets with a NULL set (`charset` unset).
struct CollationRow {
  std::string name;
  std::optional<std::string> charset;
  std::string is_default;
};

/// Fills each set's collations from `collations` (rows of unknown or NULL
/// sets skipped), picks defaults, orders each set's list default first then
/// by name, and orders the sets: utf8mb4, utf8mb3, utf8, gb18030, gbk,
/// latin1, ascii, binary, then the others by name.
[[nodiscard]] std::vector<CharsetItem> BuildCharsetList(std::vector<CharsetItem> sets,
                                                        const std::vector<CollationRow>& collations);

}  // namespace korvane::database
