#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "redisutil/reply.hpp"

namespace korvane::redisutil {

/// Incremental RESP2/RESP3 reply parser. Bytes go in as they arrive; each
/// complete reply comes out once. Replies of any practical depth (nested
/// maps of COMMAND DOCS) are read without recursion; a partly read reply
/// keeps what it has, so a large reply is parsed once however it is split.
class RespReader {
 public:
  /// Deepest nesting accepted; deeper replies are a protocol error (no
  /// server sends them, and the tree is walked recursively later).
  static constexpr size_t kMaxDepth = 1000;

  void Feed(const char* data, size_t n);
  /// The next complete reply; nullopt until enough bytes have arrived; an
  /// error ("protocol error: ...") when the bytes are not RESP. After an
  /// error the reader is unusable (its connection must be closed).
  [[nodiscard]] Result<std::optional<Reply>> Next();

 private:
  struct Frame {
    Reply* node;
    size_t remaining;
    bool attribute;  // an attribute map: dropped once read
  };
  // Adds a finished item to its parent (or makes it the answer); true when
  // the top-level reply is complete.
  bool Place(Reply&& item, size_t children, bool attribute);
  bool Unwind();
  void Compact();

  std::string buf_;
  size_t pos_ = 0;
  std::vector<Frame> stack_;
  Reply root_;
  bool done_ = false;  // root_ holds a finished reply
  bool failed_ = false;
};

}  // namespace korvane::redisutil
