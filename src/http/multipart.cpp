#include "http/multipart.hpp"

namespace korvane::http {

struct FormFile::Store {
  std::string data;
  std::filesystem::path path;
};
Result<std::string> FormFile::ReadAll() const { return store_ ? store_->data : std::string(); }
std::filesystem::path FormFile::TempPath() const { return store_ ? store_->path : std::filesystem::path(); }
std::string_view Form::Value(std::string_view) const { return {}; }
const FormFile* Form::File(std::string_view) const { return nullptr; }
std::optional<std::string> MultipartBoundary(std::string_view) { return std::nullopt; }
struct MultipartReader::Impl {};
MultipartReader::MultipartReader(Ctx&, std::string) {}
MultipartReader::~MultipartReader() = default;
Result<std::optional<MultipartReader::PartHeader>> MultipartReader::NextPart() { return std::nullopt; }
Result<std::size_t> MultipartReader::Read(char*, std::size_t) { return std::size_t{0}; }
Result<Form> MultipartReader::ReadForm(uint64_t, std::filesystem::path) { return Form{}; }
Result<Form> ParseMultipartForm(Ctx&, uint64_t) { return Fail("not implemented"); }

}  // namespace korvane::http
