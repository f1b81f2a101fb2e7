/*
 * Merges character sets with the collation rows that belong to them and puts both in display
 * order. BuildCharsetList files the rows under their sets by name, then settles each set's default
 * and sorts its collations, and sorts the sets last; WriteJson prints one finished item.
 */
#include "database/charsets.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <string_view>

#include "base/strings.hpp"
#include "jsonout/writer.hpp"

namespace korvane::database {

namespace {

// Rank of the sets users pick most; unranked sets come after all of them.
int Rank(std::string_view name) {
  static constexpr std::array<std::string_view, 8> kOrder = {"utf8mb4", "utf8mb3", "utf8",  "gb18030",
                                                             "gbk",     "latin1",  "ascii", "binary"};
  const std::string lower = AsciiLower(name);
  for (size_t i = 0; i < kOrder.size(); ++i)
    if (lower == kOrder[i]) return static_cast<int>(i) + 1;
  // 0 means unranked, not first, so a caller must test for it before comparing ranks.
  return 0;
}

}  // namespace

void WriteJson(jsonout::Writer& w, const CharsetItem& c) {
  w.BeginObject();
  w.Field("name", c.name);
  w.Field("description", c.description);
  w.Field("defaultCollation", c.default_collation);
  w.Field("collations", c.collations);
  w.EndObject();
}

std::vector<CharsetItem> BuildCharsetList(std::vector<CharsetItem> sets, const std::vector<CollationRow>& collations) {
  std::map<std::string, size_t, std::less<>> index;
  // The stored positions hold because sets is not reordered until all rows are filed. Of two sets
  // with the same name, the first gets the rows.
  for (size_t i = 0; i < sets.size(); ++i) index.emplace(sets[i].name, i);
  for (const auto& row : collations) {
    // A collation without a set of its own (MariaDB's uca1400 family) is skipped, not an end.
    if (!row.charset) continue;
    auto it = index.find(*row.charset);
    if (it == index.end()) continue;
    CharsetItem& set = sets[it->second];
    // A default the set already carries wins over the flagged row.
    if (EqualFoldAscii(row.is_default, "Yes") && set.default_collation.empty()) set.default_collation = row.name;
    set.collations.push_back(row.name);
  }
  for (auto& set : sets) {
    if (set.default_collation.empty() && !set.collations.empty())
      set.default_collation = *std::min_element(set.collations.begin(), set.collations.end());
    // Refers to the set's own field, not to a list element, so sorting the list cannot change it.
    const std::string& def = set.default_collation;
    std::stable_sort(set.collations.begin(), set.collations.end(), [&def](const std::string& a, const std::string& b) {
      const bool da = a == def;
      const bool db = b == def;
      if (da != db) return da;
      return a < b;
    });
  }
  std::stable_sort(sets.begin(), sets.end(), [](const CharsetItem& a, const CharsetItem& b) {
    const int ra = Rank(a.name);
    const int rb = Rank(b.name);
    // Ranked sets go before unranked ones: gbk (5) comes ahead of big5 (0).
    if ((ra > 0) != (rb > 0)) return ra > 0;
    if (ra > 0) return ra < rb;
    return a.name < b.name;
  });
  return sets;
}

}  // namespace korvane::database
