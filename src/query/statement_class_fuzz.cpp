// The questions the console asks of each statement before running it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "query/statement_class.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane::query;
  const std::string_view stmt(reinterpret_cast<const char*>(data), size);
  (void)StripSQLComments(stmt);
  (void)IsCommentOnly(stmt);
  (void)IsSelectLike(stmt);
  (void)StripTrailingLimit(stmt);
  (void)ExecutableText(stmt);
  (void)MayMutateSessionState(stmt);
  (void)IsShowWarnings(stmt);
  return 0;
}
