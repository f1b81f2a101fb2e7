/*
 * Checks the static file replies against a three-file tree held in memory, then checks the tree
 * really built into the program. The fixture's Get() packs its arguments into a request and calls
 * Serve(), so no socket or server process is involved. Each test reads the status, headers, body
 * and served path of the returned reply. Only the last test depends on the built client.
 */
#include "webui/static_server.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvane::webui {
namespace {

// The table below uses sizeof minus one to leave out the terminating NUL. The script is 26 bytes
// long, and the numbers in ByteRanges depend on that. The GZ- texts are markers, not real gzip
// data: they show by content which of the two representations was picked.
const unsigned char kIndexData[] = "<!doctype html><div id=app></div>";
const unsigned char kIndexGz[] = "GZ-INDEX";
const unsigned char kJsData[] = "console.log('hello world')";
const unsigned char kJsGz[] = "GZ-JS";
const unsigned char kSvgData[] = "<svg/>";

// Sorted by name, as the generator writes it.
const EmbeddedFile kFixture[] = {
    {"assets/app-1234.js", "text/javascript; charset=utf-8", "\"js\"", kJsData, sizeof(kJsData) - 1, kJsGz,
     sizeof(kJsGz) - 1},
    {"favicon.svg", "image/svg+xml", "\"svg\"", kSvgData, sizeof(kSvgData) - 1, nullptr, 0},
    {"index.html", "text/html; charset=utf-8", "\"idx\"", kIndexData, sizeof(kIndexData) - 1, kIndexGz,
     sizeof(kIndexGz) - 1},
};

// Gives the first header with exactly this spelling. An absent header reads as "", so comparing
// with "" in the tests means "not sent".
std::string Header(const StaticReply& r, std::string_view name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return "";
}

class StaticServerTest : public ::testing::Test {
 protected:
  // The path comes first here because nearly every test varies it, while the braces below must
  // follow the field order of StaticRequest, which starts with the method.
  StaticReply Get(std::string_view path, std::string_view method = "GET", std::string_view ae = "",
                  std::string_view range = "", std::string_view inm = "") {
    return server_.Serve({method, path, ae, range, inm});
  }
  // The tree holds only a span, so the fixture array has to outlive the server; it has static
  // storage.
  StaticServer server_{FileTree(kFixture)};
};

TEST_F(StaticServerTest, ApiPathsAreNotFoundWhateverTheMethod) {
  for (auto method : {"GET", "PATCH", "POST", "DELETE"}) {
    auto r = Get("/api/v1/nothing", method);
    EXPECT_EQ(r.outcome, StaticOutcome::kApiNotFound) << method;
    EXPECT_EQ(r.status, 404);
  }
}

TEST_F(StaticServerTest, StartPageStandsInForEveryOtherPath) {
  // The /api/ prefix is exact and lower case; anything else is a client route.
  for (auto path : {"/", "/api", "/API/v1/x", "/workspace", "/login", "/assets/missing.js", "/favicon.svg/", "/assets/",
                    "/./favicon.svg", "/a/../favicon.svg", "/assets//app-1234.js"}) {
    // One path goes out as POST to show that the fallback does not look at the method. The paths
    // fail for different reasons: "/assets/missing.js" is a valid name that is not in the tree,
    // while "/a/../favicon.svg" is refused by ValidName().
    auto r = Get(path, path == std::string_view("/login") ? "POST" : "GET");
    EXPECT_EQ(r.outcome, StaticOutcome::kFile) << path;
    EXPECT_EQ(r.status, 200) << path;
    // Building the view from a bare pointer measures up to the NUL that the array still has, which
    // equals the size in the table.
    EXPECT_EQ(r.body, std::string_view(reinterpret_cast<const char*>(kIndexData))) << path;
    EXPECT_EQ(Header(r, "Content-Type"), "text/html; charset=utf-8") << path;
    // The substituted path is reported, not the requested one.
    EXPECT_EQ(r.served_path, "/") << path;
    EXPECT_EQ(Header(r, "Cache-Control"), "no-cache") << path;
  }
}

TEST_F(StaticServerTest, NamedFileIsServedWithItsType) {
  auto r = Get("/favicon.svg");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(Header(r, "Content-Type"), "image/svg+xml");
  EXPECT_EQ(r.body, "<svg/>");
  EXPECT_EQ(r.served_path, "/favicon.svg");
  EXPECT_EQ(Header(r, "Last-Modified"), "");
  EXPECT_EQ(Header(r, "Vary"), "");  // no twin, nothing varies
}

TEST_F(StaticServerTest, Redirects) {
  auto r = Get("/index.html");
  EXPECT_EQ(r.outcome, StaticOutcome::kRedirect);
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(Header(r, "Location"), "./");

  // "/assets" is no file, but a name below it exists, so it is treated as a directory.
  r = Get("/assets");
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(Header(r, "Location"), "assets/");
  // ...and the redirected request gets the start page.
  r = Get("/assets/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.served_path, "/");
}

TEST_F(StaticServerTest, GzipTwinFollowsAcceptEncodingAndIsNeverDoubleCompressed) {
  // "gzip;q=0, *" is the telling row: the explicit refusal beats the wildcard that would otherwise
  // allow gzip.
  struct Case {
    const char* accept;
    bool gzip;
  } cases[] = {
      {"", false}, {"gzip", true},   {"deflate, gzip;q=0.5", true}, {"gzip;q=0", false}, {"br", false},
      {"*", true}, {"*;q=0", false}, {"gzip;q=0, *", false},        {"GZIP", true},      {"identity", false},
  };
  for (const auto& c : cases) {
    auto r = Get("/assets/app-1234.js", "GET", c.accept);
    EXPECT_EQ(r.status, 200) << c.accept;
    // Expected in every row, also where the plain bytes are served.
    EXPECT_EQ(Header(r, "Vary"), "Accept-Encoding") << c.accept;
    if (c.gzip) {
      EXPECT_EQ(Header(r, "Content-Encoding"), "gzip") << c.accept;
      EXPECT_EQ(r.body, "GZ-JS") << c.accept;
      EXPECT_EQ(Header(r, "ETag"), "\"js-gz\"") << c.accept;
      EXPECT_EQ(Header(r, "Content-Length"), "5") << c.accept;
    } else {
      EXPECT_EQ(Header(r, "Content-Encoding"), "") << c.accept;
      EXPECT_EQ(r.body, "console.log('hello world')") << c.accept;
      EXPECT_EQ(Header(r, "ETag"), "\"js\"") << c.accept;
    }
    // The content type is the file's, not the encoding's.
    EXPECT_EQ(Header(r, "Content-Type"), "text/javascript; charset=utf-8");
  }
}

TEST_F(StaticServerTest, HashedAssetsAreImmutableTheRestRevalidates) {
  // The rule goes by the "assets/" prefix of the name alone; the start page must stay revalidated
  // so that a new build's script names are picked up.
  EXPECT_EQ(Header(Get("/assets/app-1234.js"), "Cache-Control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(Header(Get("/favicon.svg"), "Cache-Control"), "no-cache");
  EXPECT_EQ(Header(Get("/"), "Cache-Control"), "no-cache");
}

TEST_F(StaticServerTest, ConditionalRequests) {
  auto r = Get("/", "GET", "", "", "\"idx\"");
  EXPECT_EQ(r.outcome, StaticOutcome::kNotModified);
  EXPECT_EQ(r.status, 304);
  EXPECT_TRUE(r.body.empty());
  // The gzip representation has its own validator.
  EXPECT_EQ(Get("/", "GET", "gzip", "", "\"idx\"").status, 200);
  // Passes on the second list entry, after its W/ prefix is dropped; the first entry alone would
  // give 200.
  EXPECT_EQ(Get("/", "GET", "gzip", "", "\"other\", W/\"idx-gz\"").status, 304);
  EXPECT_EQ(Get("/favicon.svg", "GET", "", "", "*").status, 304);
}

TEST_F(StaticServerTest, HeadIsAnsweredLikeGet) {
  // The reply writer drops the body of a HEAD reply but keeps its length.
  auto r = Get("/favicon.svg", "HEAD");
  EXPECT_EQ(r.status, 200);
  // "<svg/>" is 6 bytes.
  EXPECT_EQ(r.body.size(), 6u);
  EXPECT_EQ(Header(r, "Content-Length"), "6");
  r = Get("/assets/app-1234.js", "HEAD", "gzip");
  EXPECT_EQ(r.body, "GZ-JS");
  EXPECT_EQ(Header(r, "Content-Encoding"), "gzip");
}

TEST_F(StaticServerTest, ByteRanges) {
  // An empty content_range means that the header must be absent, as for the two-part range, which
  // gets the whole file with status 200.
  struct Case {
    const char* range;
    int status;
    const char* body;
    const char* content_range;
  } cases[] = {
      {"bytes=0-6", 206, "console", "bytes 0-6/26"},
      {"bytes=20-", 206, "orld')", "bytes 20-25/26"},
      {"bytes=-6", 206, "orld')", "bytes 20-25/26"},
      {"bytes=20-999", 206, "orld')", "bytes 20-25/26"},
      {"bytes=-999", 206, "console.log('hello world')", "bytes 0-25/26"},
      {"bytes=26-", 416, "", "bytes */26"},
      {"bytes=5-2", 416, "", "bytes */26"},
      {"items=0-1", 416, "", "bytes */26"},
      {"bytes=0-1,4-5", 200, "console.log('hello world')", ""},
  };
  for (const auto& c : cases) {
    // Ranges are served from the identity bytes even when gzip is accepted.
    auto r = Get("/assets/app-1234.js", "GET", "gzip", c.range);
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(Header(r, "Content-Range"), c.content_range) << c.range;
    EXPECT_EQ(Header(r, "Content-Encoding"), "") << c.range;
    // A 416 reply carries an error text as its body, so the empty body in those rows is not
    // compared.
    if (c.status != 416) {
      EXPECT_EQ(r.body, std::string_view(c.body)) << c.range;
    }
  }
}

TEST(ValidNameTest, Table) {
  EXPECT_TRUE(ValidName("index.html"));
  EXPECT_TRUE(ValidName("assets/a.js"));
  // The rows cover an empty element at the start, middle and end, and dot elements both alone and
  // inside a path.
  for (auto bad : {"", "/x", "x/", "a//b", ".", "..", "a/./b", "a/../b", "assets/"})
    EXPECT_FALSE(ValidName(bad)) << bad;
}

TEST(EmbeddedTreeTest, CarriesTheBuiltClient) {
  FileTree tree;
  const EmbeddedFile* index = tree.Find("index.html");
  // Has to be an ASSERT: the next line dereferences the pointer.
  ASSERT_NE(index, nullptr) << "the client build put no index.html into the program";
  std::string_view html(reinterpret_cast<const char*>(index->data), index->size);
  EXPECT_NE(html.find("<div id=\"app\"></div>"), std::string_view::npos);
  EXPECT_NE(html.find("/assets/index-"), std::string_view::npos);
  ASSERT_NE(tree.Find("favicon.svg"), nullptr);
  EXPECT_STREQ(tree.Find("favicon.svg")->content_type, "image/svg+xml");
  EXPECT_TRUE(tree.IsDirectory("assets"));
  // Every script has a smaller gzip twin, and the names are sorted for lookup.
  std::string_view prev;
  for (const auto& f : tree.files()) {
    // Strictly less, so a duplicate name fails as well as a wrong order. The empty start value
    // sorts before any real name.
    EXPECT_LT(prev, std::string_view(f.name));
    prev = f.name;
    // Scripts of 1024 bytes or less may go without a twin.
    if (std::string_view(f.name).ends_with(".js") && f.size > 1024) {
      EXPECT_NE(f.gzip, nullptr) << f.name;
      EXPECT_LT(f.gzip_size, f.size) << f.name;
    }
  }
  // The start page refers only to files the program carries.
  StaticServer server;
  for (size_t pos = html.find("/assets/"); pos != std::string_view::npos; pos = html.find("/assets/", pos + 1)) {
    auto end = html.find('"', pos);
    // Cuts from after the leading slash up to the closing quote, because tree names have no
    // leading slash: "/assets/x.js" is looked up as "assets/x.js".
    std::string_view ref = html.substr(pos + 1, end - pos - 1);
    EXPECT_NE(tree.Find(ref), nullptr) << ref;
  }
}

}  // namespace
}  // namespace korvane::webui
