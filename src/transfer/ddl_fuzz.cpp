// Fuzz target: CREATE TABLE texts as a server returns them through the
// target-name rewrite and the foreign-key strip, and stored cursor JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "transfer/inspect.hpp"
#include "transfer/records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const int64_t p = korvane::transfer::FindTopLevelOpenParen(text);
  if (p >= static_cast<int64_t>(text.size()) || (p >= 0 && text[static_cast<size_t>(p)] != '(')) std::abort();
  for (bool strip : {false, true}) {
    if (auto r = korvane::transfer::RewriteCreateTableDDL(text, "t", "t__restore", strip)) {
      // The new name is always written in backticks in the header.
      if (r->ddl.find("`t__restore`") == std::string::npos) std::abort();
    }
  }
  (void)korvane::transfer::StripForeignKeyLines(text);
  // A cursor that decodes encodes back to a text that decodes to it again.
  if (auto c = korvane::transfer::UnmarshalTypedValues(text); c && !c->empty()) {
    auto again = korvane::transfer::UnmarshalTypedValues(korvane::transfer::MarshalTypedValues(*c));
    if (!again || *again != *c) std::abort();
  }
  (void)korvane::transfer::UnmarshalColumnSpecs(text);
  return 0;
}
