/*
 * Wrappers around the percent coder choose its settings for paths and queries. ParseQuery splits
 * the raw text before it decodes, so an escaped "%26" or "%3D" stays data inside a key or value.
 */
#include "http/url.hpp"

#include "base/strings.hpp"

namespace korvane::http {
std::optional<std::string> UnescapePath(std::string_view s) { return PercentUnescape(s, false); }
std::optional<std::string> UnescapeQuery(std::string_view s) { return PercentUnescape(s, true); }

std::string EscapeQuery(std::string_view s) { return PercentEscape(s, {}, true); }

// Go's PathEscape keeps the sub-delimiters a segment may hold but escapes
// "/", ";", "," and "?", which carry meaning between segments.
std::string EscapePathSegment(std::string_view s) { return PercentEscape(s, "$&+:=@"); }

std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view raw) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!raw.empty()) {
    std::string_view pair;
    const auto amp = raw.find('&');
    if (amp == std::string_view::npos) {
      pair = raw;
      raw = {};
    } else {
      pair = raw.substr(0, amp);
      raw.remove_prefix(amp + 1);
    }
    // Tests the whole undecoded pair, value included: "a=1;b=2&c=3" yields only c=3, while "%3B"
    // passes.
    if (pair.find(';') != std::string_view::npos) continue;  // Go refuses ";" separators
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    // Without "=", eq is npos and the whole pair is the key: "flag" gives ("flag", "").
    auto k = UnescapeQuery(pair.substr(0, eq));
    auto v = UnescapeQuery(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    if (!k || !v) continue;
    out.emplace_back(std::move(*k), std::move(*v));
  }
  return out;
}

}  // namespace korvane::http
