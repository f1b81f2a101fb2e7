// Table and column names from requests, quoted for SQLite and MySQL: the
// quoted form must read back as exactly the name, whatever it holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sqlcatalog/sqlcatalog.hpp"

namespace {

// The name a quoted identifier stands for; aborts when `q` is not one
// quoted identifier (an unpaired quote inside would end it early).
std::string Unquote(std::string_view q, char quote) {
  if (q.size() < 2 || q.front() != quote || q.back() != quote) std::abort();
  std::string out;
  for (std::size_t i = 1; i + 1 < q.size(); ++i) {
    if (q[i] == quote) {
      if (i + 2 >= q.size() || q[i + 1] != quote) std::abort();
      ++i;
    }
    out += q[i];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane::sqlcatalog;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (Unquote(QuoteIdent(in), '"') != in) std::abort();
  if (Unquote(QuoteMySQLIdent(in), '`') != in) std::abort();
  const std::size_t cut = in.find('\0');
  const std::string_view db = cut == std::string_view::npos ? std::string_view() : in.substr(0, cut);
  const std::string_view table = cut == std::string_view::npos ? in : in.substr(cut + 1);
  const std::string t = QuoteTable(db, table);
  if (db.empty() || db == "main") {
    if (Unquote(t, '"') != table) std::abort();
  } else {
    const std::string qdb = QuoteIdent(db);
    if (t.compare(0, qdb.size() + 1, qdb + ".") != 0 ||
        Unquote(std::string_view(t).substr(qdb.size() + 1), '"') != table) {
      std::abort();
    }
  }
  return 0;
}
