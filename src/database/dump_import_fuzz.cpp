// Dump imports read the script piece by piece: whatever the bytes and
// wherever a piece ends (the first byte picks the piece size and where the
// source fails), the statements must be those of the whole-text split, in
// order, up to the failure.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "database/dump_import.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  if (size < 2) return 0;
  const size_t piece = 1 + (data[0] & 0x3f) * 7;
  const bool fail = (data[1] & 0x80) != 0;
  const std::string_view script(reinterpret_cast<const char*>(data) + 2, size - 2);
  const size_t fail_at = fail ? (data[1] & 0x7f) * script.size() / 127 : script.size() + 1;

  std::vector<std::string_view> whole;
  query::ForEachStatement(script, true, [&](const query::Statement& s) {
    whole.push_back(s.text);
    return true;
  });

  size_t pos = 0;
  database::StatementReader reader(
      [&](char* buf, size_t n) -> Result<size_t> {
        if (pos >= fail_at) return Fail(ErrorCode::kUnavailable, "unexpected EOF");
        // Short reads of varying size, as a socket gives them.
        const size_t k = std::min({n, script.size() - pos, 1 + (pos % 13)});
        std::memcpy(buf, script.data() + pos, k);
        pos += k;
        return k;
      },
      piece);
  size_t i = 0;
  for (;;) {
    auto next = reader.Next();
    if (!next) {
      if (!fail) std::abort();  // only an injected failure may end the reading
      break;
    }
    if (!*next) {
      if (fail && fail_at <= script.size()) std::abort();  // the failure was never reported
      if (i != whole.size()) std::abort();
      break;
    }
    // Before a failure, statements are whole ones, in the whole-text order.
    if (i >= whole.size() || **next != whole[i]) std::abort();
    ++i;
  }
  return 0;
}
