#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace korvane::webui {

/// One file of the built client as the executable carries it: the bytes as
/// built and, when it saves space, a gzip twin made at build time.
struct EmbeddedFile {
  const char* name;          // relative to the client root: "index.html", "assets/x.js"
  const char* content_type;  // from the extension
  const char* etag;          // strong validator, quoted
  const unsigned char* data;
  std::size_t size;
  const unsigned char* gzip;  // nullptr when no twin is stored
  std::size_t gzip_size;
};

/// Every embedded file, sorted by name (generated at build time).
std::span<const EmbeddedFile> EmbeddedFiles();

/// A read-only tree over a sorted file list; the default tree is the embedded one.
class FileTree {
 public:
  FileTree();
  explicit FileTree(std::span<const EmbeddedFile> files) : files_(files) {}

  /// The file of that exact name, or nullptr.
  const EmbeddedFile* Find(std::string_view name) const;
  /// True when some file lies below `name` ("assets" for "assets/x.js").
  bool IsDirectory(std::string_view name) const;
  std::span<const EmbeddedFile> files() const { return files_; }

 private:
  std::span<const EmbeddedFile> files_;
};

}  // namespace korvane::webui
