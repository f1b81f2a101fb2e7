/*
 * Pulls values out of the text of a Redis INFO reply. Both parsers hand a callback to one line
 * splitter, and the callback's return value decides whether the walk goes on.
 */
#include "redis/info.hpp"

#include "base/strings.hpp"

namespace korvane::redis {
namespace {

template <class Fn>
void ForEachLine(std::string_view text, Fn fn) {
  size_t start = 0;
  // With "<=" an empty text, or one that ends in a newline, yields a last empty line, which both
  // callbacks pass over.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    if (!fn(TrimUnicodeSpace(text.substr(start, nl - start)))) return;
    start = nl + 1;
  }
}

}  // namespace

std::string ParseInfoField(std::string_view info, std::string_view field) {
  std::string out;
  ForEachLine(info, [&](std::string_view line) {
    // The colon test keeps field "role" from matching a line such as "role_x:1".
    if (line.size() > field.size() && line.substr(0, field.size()) == field && line[field.size()] == ':') {
      out = std::string(line.substr(field.size() + 1));
      return false;
    }
    return true;
  });
  return out;
}

std::map<int64_t, int64_t> ParseKeyspace(std::string_view info) {
  std::map<int64_t, int64_t> out;
  ForEachLine(info, [&](std::string_view line) {
    if (line.substr(0, 2) != "db") return true;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    // In "db3:keys=12" the colon is at 3, so the index text is "3". The colon cannot come before
    // position 2, as the line begins with "db".
    auto index = ParseDecimalInt64(line.substr(2, colon - 2));
    if (!index) return true;
    std::string_view rest = line.substr(colon + 1);
    size_t start = 0;
    while (start <= rest.size()) {
      size_t comma = rest.find(',', start);
      if (comma == std::string_view::npos) comma = rest.size();
      const std::string_view part = rest.substr(start, comma - start);
      if (part.substr(0, 5) == "keys=") {
        if (auto n = ParseDecimalInt64(part.substr(5))) out[*index] = *n;
      }
      start = comma + 1;
    }
    return true;
  });
  return out;
}

}  // namespace korvane::redis
