// Console scripts and dumps: the splitter in both modes (the first byte picks
// MySQL or SQLite rules), its callback form and positions. Every statement
// must be a non-empty span of the text it reports.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "query/splitter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane::query;
  if (size < 1) return 0;
  const bool mysql = (data[0] & 1) != 0;
  const std::string_view script(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto r = SplitSQLStatements(script, mysql);
  const std::string_view text = r.Text();
  for (std::size_t i = 0; i < r.size(); ++i) {
    const Statement& s = r[i];
    if (s.text.empty() || s.offset + s.text.size() > text.size() || text.data() + s.offset != s.text.data()) {
      std::abort();
    }
    (void)r.PositionOf(i);
  }
  std::size_t n = 0;
  ForEachStatement(script, mysql, [&](const Statement& s) {
    if (s.text.empty() || s.offset + s.text.size() > script.size()) std::abort();
    return ++n < 10000;
  });
  for (std::size_t at = 0; at < script.size(); at += 1 + script.size() / 8) {
    if (auto d = MatchDelimiterDirective(script, at); d && d->next > script.size()) std::abort();
  }
  (void)PositionAt(script, script.size());
  return 0;
}
