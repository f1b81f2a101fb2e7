// Chart SQL: the check, the macro arguments and the macro expansion.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "chart/chart_sql.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane::chart;
  // The length travels with the view because the fuzzer's buffer has no terminating zero. Results
  // are dropped, so a run fails only by crashing, hanging or tripping a sanitizer.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)SplitSQLStatements(text);
  (void)IsCommentOnly(text);
  (void)StripSQLComments(text);
  (void)ParseMacroArgs(text);
  (void)QuoteIdent(text);
  (void)ValidateSQL(text);
  (void)ExpandMacros(text, 1700000000, 1700086400, 60, false);
  (void)ExpandMacros(text, 0, 1, 1, true);
  return 0;
}
