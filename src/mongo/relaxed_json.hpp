#pragma once

// Relaxed shell JSON: the dialect of statement arguments (bare keys, single
// quotes, trailing commas, /regex/flags, ObjectId(...), new ISODate(...)...)
// rewritten in one left-to-right pass into relaxed Extended JSON, which the
// Extended JSON reader (extjson.hpp) turns into ordered BSON. Everything the
// rewrite need not change is copied, so numbers, white space and key order
// reach the reader as written.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "mongo/bson_doc.hpp"

namespace korvane::mongo {

/// The Extended JSON text of a relaxed shell JSON text; a blank text gives "null".
[[nodiscard]] Result<std::string> RelaxJSON(std::string_view text);

/// A constructor call `name(...)` whose "(" is at `text[paren]`: its
/// Extended JSON value and the index just after the closing parenthesis.
struct Rewritten {
  std::string json;
  size_t end = 0;
};
[[nodiscard]] Result<Rewritten> WriteConstructor(std::string_view name, std::string_view text, size_t paren);

/// A /pattern/flags literal at the start of `s`.
struct Regex {
  std::string pattern;
  std::string flags;
  size_t consumed = 0;
};
[[nodiscard]] Result<Regex> ReadRegex(std::string_view s);

/// Appends `s` as a JSON string: quotes and backslashes escaped, control
/// characters in JSON's escape forms, everything else unchanged.
void AppendJSONString(std::string& out, std::string_view s);

/// A filter, update, document, sort or projection; a blank text is the empty document.
[[nodiscard]] Result<Doc> DecodeDoc(std::string_view text);
/// A pipeline or the documents of insertMany (a BSON array).
[[nodiscard]] Result<Doc> DecodeArray(std::string_view text);

}  // namespace korvane::mongo
