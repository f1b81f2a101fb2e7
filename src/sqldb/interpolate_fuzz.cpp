// Parameters written into MySQL statement text: the text and the values come
// from requests. Each value must land as one literal, never as SQL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sqldb/mysql.hpp"

namespace {

// The escaping MySQL's client library does for a single-quoted literal.
std::string Escape(std::string_view s) {
  std::string out;
  for (char ch : s) {
    switch (ch) {
      case '\0': out += "\\0"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '"': out += "\\\""; break;
      case '\x1a': out += "\\Z"; break;
      default: out += ch;
    }
  }
  return out;
}

}  // namespace

// Input: a flags byte, then the statement text, then after a NUL byte the
// values, NUL-separated; the flags pick backslash-free quoting and which
// values go as numbers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane::sqldb;
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t cut = in.find('\0');
  const std::string_view sql = in.substr(0, cut);
  std::vector<Arg> args;
  if (cut != std::string_view::npos) {
    std::string_view rest = in.substr(cut + 1);
    for (int i = 0; i < 16; ++i) {
      const std::size_t end = rest.find('\0');
      const std::string_view v = rest.substr(0, end);
      switch (((flags >> 1) + i) & 3) {
        case 0: args.emplace_back(std::string(v)); break;
        case 1: args.emplace_back(static_cast<long long>(v.size()) - 3); break;
        case 2: args.emplace_back(nullptr); break;
        default: args.emplace_back(static_cast<double>(v.size()) / 7); break;
      }
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  (void)InterpolateParams(sql, args, (flags & 1) != 0, Escape);
  return 0;
}
