#pragma once

// Relaxed Extended JSON (version 2) read into ordered BSON and written back
// from it. Our own reader: the driver's accepts a top-level array as a
// document, turns integers beyond 64 bits into 0 and crashes on some
// malformed texts, and statement arguments come straight from users.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "mongo/bson_doc.hpp"

namespace korvane::mongo {

/// What the text must hold at its top level.
enum class ExtJSONTop {
  kDocument,  ///< an object (null reads as the empty document)
  kArray,     ///< an array, read as a BSON array (null reads as the empty array)
};

/// Deepest nesting of objects and arrays the reader accepts.
inline constexpr int kMaxExtJSONDepth = 200;

/// Reads one JSON text; type wrappers ($oid, $date, $numberLong, $regex with
/// $options, $binary, ...) become their BSON types, keys keep their order.
[[nodiscard]] Result<Doc> ReadExtJSON(std::string_view json, ExtJSONTop top);

/// Relaxed Extended JSON of a document (or, with `as_array`, of a BSON
/// array), compact, without HTML escaping.
[[nodiscard]] std::string WriteExtJSON(const bson_t* doc, bool as_array = false);
/// Relaxed Extended JSON of one value.
void AppendExtJSONValue(std::string& out, const bson_iter_t& it);

/// Milliseconds since the epoch of an ISO-8601 date ("2024-01-02",
/// "2024-01-02T03:04:05.1Z", "...+02:00"; no zone means UTC); false when
/// the text is no such date.
[[nodiscard]] bool ParseISODate(std::string_view s, int64_t& ms);
/// RFC 3339 in UTC of a BSON date, fraction only when not zero, trailing zeros dropped.
[[nodiscard]] std::string FormatDate(int64_t ms);

}  // namespace korvane::mongo
