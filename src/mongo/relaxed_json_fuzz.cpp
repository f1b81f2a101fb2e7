// Fuzz target: relaxed shell JSON through the rewrite, the Extended JSON
// reader and writer, and cell rendering. What the writer produces must read
// back and write again to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "mongo/extjson.hpp"
#include "mongo/relaxed_json.hpp"
#include "mongo/render.hpp"

namespace {

void RoundTrip(const korvane::mongo::Doc& d, bool as_array) {
  const std::string once = korvane::mongo::WriteExtJSON(d.get(), as_array);
  auto again = korvane::mongo::ReadExtJSON(
      once, as_array ? korvane::mongo::ExtJSONTop::kArray : korvane::mongo::ExtJSONTop::kDocument);
  if (!again) std::abort();
  if (korvane::mongo::WriteExtJSON(again->get(), as_array) != once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto json = korvane::mongo::RelaxJSON(text);
  if (!json) return 0;
  if (auto doc = korvane::mongo::ReadExtJSON(*json, korvane::mongo::ExtJSONTop::kDocument)) {
    RoundTrip(*doc, false);
    std::vector<korvane::mongo::Doc> docs;
    docs.push_back(std::move(*doc));
    const auto table = korvane::mongo::DocsToTable(docs);
    if (table.rows.size() != 1 || table.rows[0].size() != table.columns.size()) std::abort();
    for (const auto& cell : table.rows[0]) (void)korvane::mongo::CellText(cell);
  }
  if (auto arr = korvane::mongo::ReadExtJSON(*json, korvane::mongo::ExtJSONTop::kArray)) RoundTrip(*arr, true);
  (void)korvane::mongo::DecodeDoc(text);
  return 0;
}
