// Fuzz target: scripts through the splitter and the statement parser.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mongo/statement.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto texts = korvane::mongo::SplitStatements(text)) {
    if (texts->empty() || texts->size() > korvane::mongo::kMaxStatements) std::abort();
    for (const auto& t : *texts) {
      auto st = korvane::mongo::ParseStatement(t);
      if (!st) continue;
      // A parsed statement is always one the runner knows and passes its own checks.
      if (!korvane::mongo::IsKnownOp(st->op) || !korvane::mongo::ValidateStatement(*st)) std::abort();
      if (st->limit < 0 || st->skip < 0) std::abort();
      for (const auto& a : st->args) (void)korvane::mongo::ArgToString(a);
    }
  }
  // The shared character routines on the raw input.
  (void)korvane::mongo::ParseStatement(text);
  if (!text.empty() && text[0] == '(') (void)korvane::mongo::ParseArgs(text);
  if (!text.empty() && (text[0] == '"' || text[0] == '\'')) {
    if (auto q = korvane::mongo::ReadQuoted(text); q && q->end > text.size()) std::abort();
  }
  if (korvane::mongo::ReadIdent(text) > text.size()) std::abort();
  return 0;
}
