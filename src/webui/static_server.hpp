#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "webui/assets.hpp"

namespace korvane::webui {

/// What the fallback handler needs of a request.
struct StaticRequest {
  std::string_view method;           // any method is served alike
  std::string_view path;             // decoded URL path, no query
  std::string_view accept_encoding;  // Accept-Encoding header, may be empty
  std::string_view range;            // Range header, may be empty
  std::string_view if_none_match;    // If-None-Match header, may be empty
};

enum class StaticOutcome {
  kFile,         // a file (or part of one) with `status` 200 or 206
  kApiNotFound,  // an /api/ path: the caller writes the 404 envelope
  kRedirect,     // `status` 301 with a Location header
  kNotModified,  // 304
  kBadRange,     // 416
  kMissing,      // no start page in the tree: plain 404
};

struct StaticReply {
  StaticOutcome outcome = StaticOutcome::kFile;
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  /// Bytes to send; points into the embedded data (never copied). Also set for
  /// HEAD: the reply writer takes the length from it and drops the bytes.
  std::string_view body;
  /// The path the file server answered: "/" when the start page stood in for
  /// an unknown name (the request log shows it).
  std::string served_path;
};

/// A name of the tree is valid when it has no leading or trailing "/" and no
/// empty, "." or ".." element.
bool ValidName(std::string_view name);

/// Picks gzip when the client accepts it with a non-zero quality.
bool AcceptsGzip(std::string_view accept_encoding);

/// The single-page client's fallback: /api/ paths are not found, a named file
/// is served, anything else gets the start page.
class StaticServer {
 public:
  StaticServer() = default;
  explicit StaticServer(FileTree tree) : tree_(tree) {}

  [[nodiscard]] StaticReply Serve(const StaticRequest& req) const;
  const FileTree& tree() const { return tree_; }

 private:
  StaticReply ServeFile(const StaticRequest& req, std::string_view url_path) const;
  FileTree tree_;
};

}  // namespace korvane::webui
