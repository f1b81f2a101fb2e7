/*
 * Runs whole multipart bodies through ParseMultipartForm and MultipartReader without a socket.
 * Post builds the request head, TrickleTransport supplies the body in pieces of at most a chosen
 * size, and a Ctx ties the two together for the parser. The cases cover delimiters split across
 * reads, spilling to disk, error texts and skipping unread parts.
 */
#include "http/multipart.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace korvane::http {
namespace {

// Hands the body out a few bytes at a time, so delimiters fall across reads.
class TrickleTransport final : public Transport {
 public:
  TrickleTransport(std::string body, std::size_t step) : body_(std::move(body)), step_(step) {}
  Result<std::size_t> ReadBody(char* buf, std::size_t n) override {
    // pos_ stays at or below the body's size, so the subtraction can't wrap. With step 7 and 3
    // bytes left, k is 3; the next call returns 0, which stands for the end of the body.
    const std::size_t k = std::min({n, step_, body_.size() - pos_});
    std::copy_n(body_.data() + pos_, k, buf);
    pos_ += k;
    return k;
  }
  Status Write(std::string_view) override { return {}; }

 private:
  std::string body_;
  std::size_t step_;
  std::size_t pos_ = 0;
};

Request Post(std::string content_type) {
  Request r;
  r.method = "POST";
  r.path = r.raw_path = "/upload";
  r.has_body = true;
  r.headers.push_back({"Content-Type", std::move(content_type)});
  return r;
}

// The file's content holds a line that starts like the delimiter but breaks off a letter early,
// and it ends in blank lines. Both must survive as content. One delimiter also carries trailing
// spaces, and text surrounds the parts at both ends.
const std::string kBody =
    "preamble line\r\n"
    "--b0undary\r\n"
    "Content-Disposition: form-data; name=\"continueOnError\"\r\n\r\n"
    "1\r\n"
    "--b0undary  \r\n"
    "Content-Disposition: form-data; name=\"file\"; filename=\"C:dir/x.sql\"\r\n"
    "Content-Type: application/octet-stream\r\n\r\n"
    "SELECT 1;\r\n--b0undar not yet\r\n\r\n"
    "\r\n--b0undary\r\n"
    "Content-Disposition: form-data; name=\"empty\"\r\n\r\n"
    "\r\n--b0undary--\r\n"
    "epilogue";

TEST(Multipart, PartsAcrossSmallReads) {
  for (std::size_t step : {1u, 3u, 7u, 64u, 100000u}) {
    SCOPED_TRACE(step);
    TrickleTransport t(kBody, step);
    Ctx c(Post("multipart/form-data; boundary=b0undary"), t);
    auto form = ParseMultipartForm(c, 1 << 20);
    ASSERT_TRUE(form) << form.error().message();
    EXPECT_EQ(form->Value("continueOnError"), "1");
    EXPECT_EQ(form->Value("empty"), "");
    // Value returns "" for a missing field too, so only this lookup shows that the empty part was
    // recorded.
    ASSERT_NE(form->values.find("empty"), form->values.end());
    const FormFile* f = form->File("file");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->filename, "x.sql");
    EXPECT_EQ(f->content_type, "application/octet-stream");
    EXPECT_EQ(f->ReadAll().value(), "SELECT 1;\r\n--b0undar not yet\r\n\r\n");
    EXPECT_TRUE(f->TempPath().empty());
  }
}

TEST(Multipart, LargeFileGoesToDiskAndIsRemoved) {
  const std::string content(300000, 'z');
  const std::string body =
      "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big\"\r\n\r\n" + content + "\r\n--B--\r\n";
  // Declared outside the block so the path outlives the form, whose destruction must remove the
  // file.
  std::filesystem::path tmp;
  {
    TrickleTransport t(body, 4096);
    Ctx c(Post("multipart/form-data; boundary=\"B\""), t);
    auto form = ParseMultipartForm(c, 1000);
    ASSERT_TRUE(form) << form.error().message();
    const FormFile* f = form->File("file");
    ASSERT_NE(f, nullptr);
    tmp = f->TempPath();
    ASSERT_FALSE(tmp.empty());
    EXPECT_TRUE(std::filesystem::exists(tmp));
    EXPECT_EQ(f->size, content.size());
    EXPECT_EQ(f->ReadAll().value(), content);
  }
  EXPECT_FALSE(std::filesystem::exists(tmp));
}

TEST(Multipart, MalformedBodiesAndTypes) {
  // In order: content with no closing delimiter, no body at all, and a header line without a
  // colon.
  const std::pair<const char*, const char*> cases[] = {
      {"--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nno end", "multipart: NextPart: unexpected EOF"},
      {"", "multipart: NextPart: EOF"},
      {"--B\r\nbroken header\r\n\r\nx\r\n--B--", "multipart: NextPart: malformed MIME header line: broken header"},
  };
  for (const auto& [body, want] : cases) {
    TrickleTransport t(body, 5);
    Ctx c(Post("multipart/form-data; boundary=B"), t);
    auto form = ParseMultipartForm(c);
    ASSERT_FALSE(form) << body;
    EXPECT_EQ(form.error().message(), want);
  }
  TrickleTransport t("{}", 5);
  Ctx c(Post("application/json"), t);
  EXPECT_EQ(ParseMultipartForm(c).error().message(), "request Content-Type isn't multipart/form-data");
  EXPECT_FALSE(MultipartBoundary("multipart/form-data"));
  EXPECT_EQ(MultipartBoundary("Multipart/Form-Data; charset=x; boundary=\"a b\""), std::optional<std::string>("a b"));
}

TEST(Multipart, StreamingReadOfParts) {
  TrickleTransport t(kBody, 11);
  Ctx c(Post("multipart/form-data; boundary=b0undary"), t);
  MultipartReader r(c, "b0undary");
  std::vector<std::string> names;
  for (;;) {
    auto p = r.NextPart();
    ASSERT_TRUE(p) << p.error().message();
    // The outer result carries a failure, the inner optional the end of the parts, so both need a
    // test.
    if (!*p) break;
    names.push_back((*p)->name);  // contents skipped unread
  }
  EXPECT_EQ(names, (std::vector<std::string>{"continueOnError", "file", "empty"}));
}

}  // namespace
}  // namespace korvane::http
