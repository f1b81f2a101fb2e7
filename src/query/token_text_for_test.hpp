#pragma once

// Texts made of random tokens for differential tests: a fixed-seed xorshift,
// so every run (and every failure) sees the same texts.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace korvane::query {

class TokenText {
 public:
  TokenText(std::vector<std::string> tokens, uint64_t seed) : tokens_(std::move(tokens)), seed_(seed) {}

  uint64_t Next() {
    seed_ ^= seed_ << 13;
    seed_ ^= seed_ >> 7;
    seed_ ^= seed_ << 17;
    return seed_;
  }

  /// A text of between `min_len` and `min_len + spread - 1` tokens.
  std::string Make(int min_len, int spread) {
    std::string text;
    const int len = min_len + static_cast<int>(Next() % static_cast<uint64_t>(spread));
    for (int k = 0; k < len; ++k) text += tokens_[Next() % tokens_.size()];
    return text;
  }

 private:
  std::vector<std::string> tokens_;
  uint64_t seed_;
};

}  // namespace korvane::query
