#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::http {

/// Percent-decoding of a path ("+" stays "+"); nullopt on a malformed escape.
std::optional<std::string> UnescapePath(std::string_view s);
/// Percent-decoding of a query component ("+" is a blank); nullopt on a malformed escape.
std::optional<std::string> UnescapeQuery(std::string_view s);
/// Escapes a query component (Go's QueryEscape: blank as "+").
std::string EscapeQuery(std::string_view s);
/// Escapes a path segment (Go's PathEscape).
std::string EscapePathSegment(std::string_view s);
/// Parses "a=1&b=2&a=3" in order as Go's ParseQuery does: pairs with a
/// malformed escape or a ";" in the key are dropped.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view raw);

}  // namespace korvane::http
