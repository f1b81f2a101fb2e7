// The grid's `filters` parameter and the names it carries: any text either
// is refused or gives a clause whose placeholders match its arguments, and
// a quoted name never ends its quotes early.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "table/grid.hpp"
#include "table/ident.hpp"
#include "table/meta.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane::table;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)IsValidIdentifier(text);
  (void)IsSafeColumnType(text);
  TableMeta meta;
  for (const char* n : {"id", "name", "a`b", "c\"d"}) {
    meta.column_set.insert(n);
    meta.col_types[n] = "varchar(10)";
  }
  auto filters = ParseFilters(text);
  if (!filters) return 0;
  for (const char* dialect : {"mysql", "sqlite"}) {
    auto where = BuildWhere(dialect, *filters, meta);
    if (!where) continue;
    // Placeholders outside quoted names must number the arguments.
    size_t marks = 0;
    char quote = 0;
    for (char ch : where->sql) {
      if (quote) {
        if (ch == quote) quote = 0;
      } else if (ch == '`' || ch == '"') {
        quote = ch;
      } else if (ch == '?') {
        ++marks;
      }
    }
    if (quote != 0 || marks != where->args.size() || where->arg_types.size() != marks) std::abort();
    (void)InterpolateSQL(where->sql, where->args, where->arg_types);
  }
  return 0;
}
