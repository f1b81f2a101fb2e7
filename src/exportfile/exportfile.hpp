#pragma once

// Streaming CSV/JSON download writer: headers first, then the file's head,
// one record per row, a flush every 500 rows and the tail. Memory stays
// bounded by one row. It knows nothing of databases: callers hand it one list
// of cell values per row (query export, table export).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace korvane::http {
class Ctx;
class StreamWriter;
}  // namespace korvane::http

namespace korvane::exportfile {

/// Rows between two flushes of the output.
inline constexpr int64_t kFlushEvery = 500;

/// A byte string: written as text when it is valid UTF-8, else as "0x" + hex.
struct Bytes {
  std::string_view data;
};

/// Binary data that is not exported, only its size ("<BLOB n>" in CSV,
/// {"blob":true,"size":n} in JSON).
struct BlobMarker {
  int64_t size = 0;
};

/// One cell: absent (SQL NULL), text, bytes, integers, floating point,
/// boolean or the blob marker. Views must stay valid during WriteRow.
using Cell = std::variant<std::monostate, std::string_view, Bytes, int64_t, uint64_t, double, float, bool, BlobMarker>;

/// Where the file goes: the HTTP reply, or a string in tests.
class Output {
 public:
  virtual ~Output() = default;
  /// Writes all of `data` or fails (the client went away).
  [[nodiscard]] virtual Status Write(std::string_view data) = 0;
  /// Passes buffered bytes on to the client.
  virtual void Flush() {}
};

/// Output into a chunked HTTP reply.
class StreamOutput final : public Output {
 public:
  explicit StreamOutput(http::StreamWriter& w) : w_(w) {}
  Status Write(std::string_view data) override;
  void Flush() override;

 private:
  http::StreamWriter& w_;
};

/// Output into a string (tests, benchmarks).
class StringOutput final : public Output {
 public:
  Status Write(std::string_view data) override {
    out.append(data);
    return {};
  }
  void Flush() override { ++flushes; }
  std::string out;
  int flushes = 0;
};

/// "json" when the trimmed text is json in any letter case, else "csv".
[[nodiscard]] std::string NormalizeFormat(std::string_view format);
/// The base name reduced to ASCII letters, digits, ".", "_" and "-", outer
/// dots removed, "export" when nothing is left, then "." and `ext`.
[[nodiscard]] std::string SafeFilename(std::string_view base, std::string_view ext);
/// Sets Content-Type, Content-Disposition and Cache-Control and sends the
/// headers with status 200 at once; the body goes to the returned stream.
http::StreamWriter& SetDownloadHeaders(http::Ctx& c, std::string_view format, std::string_view filename);

/// The CSV text of a cell.
[[nodiscard]] std::string CellString(const Cell& cell);
/// Appends the JSON encoding of a cell.
void AppendJsonValue(std::string& out, const Cell& cell);
/// Appends one CSV record: every field quoted, quotes doubled, CR LF at the end.
void AppendCSVRecord(std::string& out, std::span<const std::string_view> fields);

class Writer {
 public:
  /// Writes the file's head ("json": "[\n"; otherwise the UTF-8 mark and
  /// the header record). `out` must outlive the writer.
  [[nodiscard]] static Result<Writer> New(Output& out, std::string_view format, std::vector<std::string> columns);

  /// Writes one row; cell i belongs to column i, missing cells are absent,
  /// extra cells ignored. Flushes after every kFlushEvery-th row.
  [[nodiscard]] Status WriteRow(std::span<const Cell> cells);
  /// Marks the download failed: Close will leave the JSON array open.
  void Abort() { aborted_ = true; }
  void Flush() { out_->Flush(); }
  /// Ends the file (the JSON tail unless aborted) and flushes.
  [[nodiscard]] Status Close();

  int64_t Count() const { return count_; }
  bool IsJSON() const { return json_; }

 private:
  Writer(Output& out, bool json, std::vector<std::string> columns);

  Output* out_;
  bool json_ = false;
  std::vector<std::string> columns_;
  std::vector<std::string> json_keys_;  // encoded, quotes included
  bool json_first_ = true;
  bool aborted_ = false;
  int64_t count_ = 0;
  std::string row_;  // reused row buffer
};

}  // namespace korvane::exportfile
