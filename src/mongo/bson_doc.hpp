#pragma once

// An owned BSON document (or array) for the MongoDB browser.

#include <bson/bson.h>

#include <utility>

namespace korvane::mongo {

/// Owns one heap bson_t; movable, never null.
class Doc {
 public:
  Doc() : b_(bson_new()) {}
  /// Takes ownership of a heap document from bson_new / bson_copy.
  explicit Doc(bson_t* b) : b_(b) {}
  Doc(Doc&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
  Doc& operator=(Doc&& o) noexcept {
    if (this != &o) {
      if (b_) bson_destroy(b_);
      b_ = std::exchange(o.b_, nullptr);
    }
    return *this;
  }
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;
  ~Doc() {
    if (b_) bson_destroy(b_);
  }

  bson_t* get() const { return b_; }
  bool empty() const { return bson_count_keys(b_) == 0; }

 private:
  // A raw pointer: bson_t's alignment attribute does not survive template arguments.
  bson_t* b_;
};

}  // namespace korvane::mongo
