#pragma once

// Shaping of result values by column type, shared by the console run (JSON
// reply) and the query export (CSV/JSON download). Values stay exact:
// integers beyond 2^53 and DECIMALs travel as decimal text, never through a
// double; binary data becomes a blob marker; zero dates keep the server's text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "exportfile/exportfile.hpp"
#include "sqldb/sqldb.hpp"

namespace korvane::query {

/// Largest integer a JSON reader holds exactly in a double (2^53 - 1).
inline constexpr int64_t kMaxSafeInteger = 9007199254740991;
/// Bytes of a blob shown in its `hex` preview.
inline constexpr size_t kBlobHexPreview = 32;

/// Whether an upper-cased type name holds binary data: names containing BLOB,
/// BINARY or GEOMETRY, and BIT, POINT, LINESTRING, POLYGON.
[[nodiscard]] bool IsBinaryColumnType(std::string_view upper_type_name);

/// How the values of one result column are shaped; built once per result set.
struct ColumnShape {
  enum class Family {
    kPlain,     ///< values as they come (text, or the driver's own kind)
    kInt,       ///< MySQL integer columns: the server's text parsed
    kFloat32,   ///< MySQL FLOAT: 32-bit precision
    kDouble,    ///< MySQL DOUBLE
    kDate,      ///< date only
    kDateTime,  ///< date and time
  };
  Family family = Family::kPlain;
  bool is_unsigned = false;
  bool binary = false;  ///< IsBinaryColumnType of the type name
  bool sqlite = false;
};

/// The shape of a column from its metadata.
[[nodiscard]] ColumnShape ShapeOf(const sqldb::Column& col, sqldb::Driver driver);
[[nodiscard]] std::vector<ColumnShape> ShapesOf(const std::vector<sqldb::Column>& cols, sqldb::Driver driver);

/// One shaped value. `text` points into the driver's row buffer or into the
/// scratch string handed to FormatValueWithType.
struct Value {
  enum class Kind { kNull, kInt, kUint, kDouble, kFloat, kText, kBlob };
  Kind kind = Kind::kNull;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  float f = 0;
  std::string_view text;  ///< kText: the text; kBlob: the bytes
};

/// Shapes one cell of column `shape`. `scratch` receives texts that have to
/// be built (dates, large SQLite integers); it must live as long as the value.
[[nodiscard]] Value FormatValueWithType(const sqldb::Cell& cell, const ColumnShape& shape, std::string& scratch);

/// Appends the value as the console's JSON: numbers, text, null, and the blob
/// marker {"blob":true,"hex":"0x...","size":n} (hex of the first 32 bytes).
/// NaN and infinities are null.
void AppendValueJson(std::string& out, const Value& v);

/// The value as a cell of the export writer (the blob marker without hex).
[[nodiscard]] exportfile::Cell ToExportCell(const Value& v);

/// Go's float32 JSON form: the shortest text that reads back to the same
/// 32-bit value, plain for 1e-6 <= |v| < 1e21, else with an exponent.
[[nodiscard]] std::string FormatFloat32(float v);

/// A MySQL date/time text as the console shows it: the fraction without its
/// trailing zeros (none when zero); zero dates and anything unexpected as given.
[[nodiscard]] std::string_view TrimDateTimeFraction(std::string_view text);

}  // namespace korvane::query
