#pragma once

// BSON values shaped into JSON-safe table cells for the browser: documents
// become rows, their keys the columns.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <bson/bson.h>

#include "jsonout/writer.hpp"
#include "mongo/bson_doc.hpp"

namespace korvane::mongo {

/// Largest integer a browser's number type holds exactly (2^53 - 1).
inline constexpr int64_t kMaxSafeInteger = 9007199254740991LL;

/// One cell: null, a boolean, an exact integer, a double or a text.
struct Cell {
  std::variant<std::nullptr_t, bool, int64_t, double, std::string> v;
  template <class T>
  Cell(T x) : v(std::move(x)) {}  // NOLINT: a cell is any of its values
};

/// The cell of one BSON value (64-bit integers beyond 2^53 - 1 as text,
/// dates in RFC 3339, object ids as hex, binary as Base64, documents and
/// arrays as their relaxed Extended JSON).
[[nodiscard]] Cell FormatValue(const bson_iter_t& it);
/// A cell's plain text form (digits of a number, the text of a string).
[[nodiscard]] std::string CellText(const Cell& c);
void WriteJson(jsonout::Writer& w, const Cell& c);

/// Documents as a table: columns in order of first appearance with _id in
/// front; a missing key is a null cell, a repeated key keeps its last value.
struct Table {
  std::vector<std::string> columns;
  std::vector<std::vector<Cell>> rows;
};
[[nodiscard]] Table DocsToTable(const std::vector<Doc>& docs);

}  // namespace korvane::mongo
