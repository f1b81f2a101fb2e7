// Multipart uploads: the input's first line is the Content-Type, the rest the
// body, handed out in reads of a size taken from the first byte so
// delimiters fall across reads.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/ctx.hpp"
#include "http/multipart.hpp"

namespace {

using namespace korvane::http;

class ChoppedTransport final : public Transport {
 public:
  ChoppedTransport(std::string_view body, std::size_t step) : body_(body), step_(step) {}
  korvane::Result<std::size_t> ReadBody(char* buf, std::size_t n) override {
    const std::size_t k = std::min({n, step_, body_.size() - pos_});
    std::copy_n(body_.data() + pos_, k, buf);
    pos_ += k;
    return k;
  }
  korvane::Status Write(std::string_view) override { return {}; }

 private:
  std::string_view body_;
  std::size_t step_;
  std::size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::size_t step = 1 + data[0] % 64;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t nl = in.find('\n');
  const std::string_view type = nl == std::string_view::npos ? in : in.substr(0, nl);
  const std::string_view body = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  (void)MultipartBoundary(type);
  Request req;
  req.method = "POST";
  req.has_body = true;
  req.headers.push_back({"Content-Type", std::string(type)});
  ChoppedTransport t(body, step);
  Ctx c(std::move(req), t);
  c.SetBodyLimit(1 << 20);
  // A small memory threshold so files also take the temporary-file path.
  if (auto form = ParseMultipartForm(c, 256)) {
    for (const auto& [field, files] : form->files) {
      for (const auto& f : files) (void)f.ReadAll();
    }
  }
  return 0;
}
