#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "http/ctx.hpp"

namespace korvane::http {

/// The boundary of a "multipart/form-data; boundary=..." content type, or
/// nullopt when the type is not multipart/form-data or has no boundary.
std::optional<std::string> MultipartBoundary(std::string_view content_type);

/// One uploaded file of a parsed form: kept in memory while the form stays
/// under its memory threshold, else in a temporary file that is removed when
/// the last copy of this object goes away.
class FormFile {
 public:
  std::string field;         ///< form field name
  std::string filename;      ///< as sent by the client (not a safe path)
  std::string content_type;  ///< the part's Content-Type, "" when none
  uint64_t size = 0;

  /// The whole content (read back from the temporary file when it spilled).
  [[nodiscard]] Result<std::string> ReadAll() const;
  /// The temporary file holding the content; empty when it is in memory.
  std::filesystem::path TempPath() const;

 private:
  friend class MultipartReader;
  struct Store;
  std::shared_ptr<Store> store_;
};

/// A parsed multipart form: field values and files by field name, in order.
struct Form {
  std::map<std::string, std::vector<std::string>> values;
  std::map<std::string, std::vector<FormFile>> files;
  /// First value of a field; "" when missing.
  std::string_view Value(std::string_view name) const;
  /// First file of a field, or nullptr.
  const FormFile* File(std::string_view name) const;
};

/// Streaming multipart/form-data reader over a request body. Parts are read
/// in order; NextPart skips what is left of the previous one.
class MultipartReader {
 public:
  /// Reads the body of `c` (its body limit applies). `boundary` from MultipartBoundary.
  MultipartReader(Ctx& c, std::string boundary);
  ~MultipartReader();

  struct PartHeader {
    std::string name;  ///< form-data name
    std::optional<std::string> filename;
    std::string content_type;
    std::vector<HeaderField> headers;
  };
  /// The next part's header; nullopt after the last part. A malformed body fails
  /// ("multipart: NextPart: ...").
  [[nodiscard]] Result<std::optional<PartHeader>> NextPart();
  /// Reads up to `n` bytes of the current part's content; 0 at its end.
  [[nodiscard]] Result<std::size_t> Read(char* buf, std::size_t n);

  /// Reads the whole form: values and files; file contents stay in memory
  /// while the total is under `max_memory` (values count against it with 10 MiB
  /// more, as Go allows), then go to temporary files under `temp_dir`
  /// (the system's when empty).
  [[nodiscard]] Result<Form> ReadForm(uint64_t max_memory, std::filesystem::path temp_dir = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Parses the body of `c` as multipart/form-data with a 32 MiB memory threshold.
/// Fails with "request Content-Type isn't multipart/form-data" for other types.
[[nodiscard]] Result<Form> ParseMultipartForm(Ctx& c, uint64_t max_memory = 32ull << 20);

}  // namespace korvane::http
