#include "gcloud/gcloud.hpp"
#include "gcloud/fake_token_endpoint.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

namespace korvane::gcloud {
namespace {

namespace fs = std::filesystem;

// A scratch directory that holds a fake `gcloud` placed first on PATH.
class FakeGcloud {
 public:
  // The process id and the counter together keep directories apart, both between fakes of one run
  // and between test processes running at once.
  explicit FakeGcloud(const std::string& script) {
    dir_ = fs::temp_directory_path() / ("korvane-gcloud-" + std::to_string(getpid()) + "-" + std::to_string(++n_));
    fs::create_directories(dir_);
    // The temporary stream closes at the end of this statement, so the script is complete and no
    // longer open for writing when it is executed.
    std::ofstream(dir_ / "gcloud") << "#!/bin/sh\n" << script << "\n";
    fs::permissions(dir_ / "gcloud", fs::perms::owner_all);
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The old PATH stays behind the new directory because the scripts themselves need tools such
    // as sleep, head and tr.
    setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
  }
  ~FakeGcloud() {
    setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(dir_);
  }

 private:
  static inline int n_ = 0;
  fs::path dir_;
  std::string old_path_;
};

TEST(Base64UrlTest, UrlAlphabetWithoutPadding) {
  // Bytes fb ff split into the six-bit values 62, 63 and 60, giving "-_8"; these inputs reach the
  // two characters that differ from plain Base64.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xfb\xff", "-_8"}, {"\xff\xfe\xfd", "__79"}};
  for (const auto& [in, want] : cases) EXPECT_EQ(Base64Url(in), want);
}

TEST(PrintAccessTokenTest, Outcomes) {
  struct Case {
    const char* name;
    const char* script;
    const char* want;  // token, or error text prefix
    bool ok;
  };
  const std::string long_err(700, 'e');
  const Case cases[] = {
      {"trailing_newline", "echo 'ya29.tok'", "ya29.tok", true},
      {"first_word_only", "printf '  ya29.a more words\\nline2\\n'", "ya29.a", true},
      {"empty", "echo '   '", "gcloud auth print-access-token returned an empty token", false},
      {"stderr_detail", "echo 'not logged in' >&2; exit 1", "gcloud auth print-access-token failed: not logged in",
       false},
      {"exit_status", "exit 3", "gcloud auth print-access-token failed: exit status 3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one loop pass, so PATH is restored before the next case installs its own script.
    FakeGcloud fake(c.script);
    auto got = PrintAccessToken(Context::Background());
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      // The whole message is compared, so the newline that echo adds to stderr must have been
      // trimmed from the detail.
      EXPECT_EQ(got.error().message(), c.want);
    }
  }
  {
    // Writes 700 letters to stderr; the message may carry only the first 500 of them.
    FakeGcloud fake("head -c 700 /dev/zero | tr '\\0' e >&2; exit 1");
    auto got = PrintAccessToken(Context::Background());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "gcloud auth print-access-token failed: " + std::string(500, 'e'));
  }
}

TEST(PrintAccessTokenTest, KilledWhenContextEnds) {
  FakeGcloud fake("sleep 30; echo late");
  auto ctx = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(200));
  const auto start = std::chrono::steady_clock::now();
  auto got = PrintAccessToken(ctx);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "gcloud auth print-access-token failed: signal: killed");
  // The script would sleep for 30 seconds, so finishing in under 10 shows that the call did not
  // wait for it after the 200 ms deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(PrintAccessTokenTest, MissingTool) {
  const std::string old = std::getenv("PATH");
  setenv("PATH", "/nonexistent", 1);
  auto got = PrintAccessToken(Context::Background());
  // Restored before the assertions, since a failing ASSERT leaves the function at once and would
  // keep the broken PATH for later tests.
  setenv("PATH", old.c_str(), 1);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message().rfind("gcloud auth print-access-token failed: ", 0), 0u);
}

TEST(ServiceAccountTest, KeyRefusals) {
  auto ctx = Context::Background();
  EXPECT_EQ(ServiceAccountTokenSource(ctx, "", "").error().message(), "service account key is required");
  EXPECT_EQ(ServiceAccountTokenSource(ctx, "", "{not json").error().message(), "service account key must be JSON");
  EXPECT_EQ(ServiceAccountTokenSource(ctx, "/nonexistent/key.json", "")
                .error()
                .message()
                .rfind("service account key file: ", 0),
            0u);
  const auto p = fs::temp_directory_path() / ("korvane-bad-key-" + std::to_string(getpid()) + ".json");
  std::ofstream(p) << "nope";
  EXPECT_EQ(ServiceAccountTokenSource(ctx, p.string(), "").error().message(), "service account key file is not JSON");
  fs::remove(p);
  // Well-formed JSON of the wrong type gets past the syntax check, so this reaches the later check
  // of the key's content.
  EXPECT_EQ(ServiceAccountTokenSource(ctx, "", R"({"type":"user"})")
                .error()
                .message()
                .rfind("invalid service account key: ", 0),
            0u);
}

TEST(ServiceAccountTest, FetchesSignedTokenAndReusesIt) {
  FakeTokenEndpoint ep;
  nlohmann::json key{{"type", "service_account"},
                     {"client_email", "sa@proj.iam.gserviceaccount.com"},
                     {"private_key", MakeRsaPemForTest()},
                     {"private_key_id", "k1"},
                     {"token_uri", ep.url()}};
  // The path names no real file; success shows that it is not read when an inline key is given.
  auto src = ServiceAccountTokenSource(Context::Background(), "/ignored/when/inline", key.dump());
  ASSERT_TRUE(src.has_value()) << src.error().message();
  auto t1 = (*src)->GetToken(Context::Background());
  ASSERT_TRUE(t1.has_value()) << t1.error().message();
  EXPECT_EQ(t1->access_token, "tok-1");
  auto t2 = (*src)->GetToken(Context::Background());
  ASSERT_TRUE(t2.has_value());
  EXPECT_EQ(t2->access_token, "tok-1");
  // Two GetToken calls but one request: the second answer came from the token the source had kept.
  EXPECT_EQ(ep.requests(), 1);
  const std::string body = ep.last_body();
  // The body is form-encoded, so each colon of the grant type appears as %3A.
  EXPECT_NE(body.find("grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer"), std::string::npos);
  EXPECT_NE(body.find("assertion="), std::string::npos);
}

}  // namespace
}  // namespace korvane::gcloud
