/*
 * Checks sealing and opening end to end, the exact error texts, and the Base64 and SHA-256 helpers
 * on fixed values. Round trips and tampering go through Encrypt and Decrypt, while a stored sealed
 * text pins the format itself, since a round trip alone would not notice both sides changing
 * together. Messages are compared in full, so rewording one in the code breaks a test here.
 */
#include "crypto/seal.hpp"

#include <gtest/gtest.h>

#include "base/strings.hpp"

namespace korvane::crypto {
namespace {

constexpr std::string_view kSecret = "installation-secret";

// 28 is nonce plus tag, and adding 2 before dividing rounds up to whole groups of three bytes: n =
// 0 gives 4 * (30 / 3) = 40.
size_t SealedLength(size_t n) { return 4 * ((n + 28 + 2) / 3); }

TEST(Seal, RoundTripsAnyText) {
  const std::string texts[] = {
      "", "p", "secret password", "pässwörd 密码 🔑", std::string("a\0b", 3), std::string(10000, 'x')};
  for (const auto& t : texts) {
    auto sealed = Encrypt(t, kSecret);
    ASSERT_TRUE(sealed) << sealed.error().message();
    EXPECT_EQ(sealed->size(), SealedLength(t.size()));
    auto opened = Decrypt(*sealed, kSecret);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(*opened, t);
  }
  EXPECT_EQ(Encrypt("", kSecret)->size(), 40u);
}

TEST(Seal, FreshNonceEachTime) {
  auto a = Encrypt("same", kSecret);
  auto b = Encrypt("same", kSecret);
  ASSERT_TRUE(a && b);
  // Under a repeated nonce, equal texts would seal to equal output.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->size(), b->size());
}

// Made independently (SHA-256 key, nonce 00..0b, AES-256-GCM): a stored value
// written by another implementation of the same form must open.
TEST(Seal, OpensKnownSealedText) {
  auto opened = Decrypt("AAGHCaTPQkzLOOnUcY7+l12IbP+ctdKxTLpTARia9a2uljPM8tK=", kSecret);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(*opened, "pässwörd");
}

TEST(Seal, TamperedOrForeignTextFails) {
  auto sealed = Encrypt("top secret", kSecret);
  ASSERT_TRUE(sealed);
  auto other = Decrypt(*sealed, "another secret");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), kAuthFailed);

  // Change each position in turn (nonce, ciphertext, tag): none may open.
  std::string raw = *Base64Decode(*sealed);
  for (size_t i = 0; i < raw.size(); ++i) {
    std::string bad = raw;
    // One flipped bit is enough: nonce and ciphertext both feed the tag, and a changed tag no
    // longer matches.
    bad[i] ^= 0x01;
    auto r = Decrypt(Base64Encode(bad), kSecret);
    EXPECT_FALSE(r) << "byte " << i;
  }
  // A truncated tag fails as authentication, not as a crash.
  auto cut = Decrypt(Base64Encode(raw.substr(0, 20)), kSecret);
  // 20 bytes cover the nonce but not the 28 needed for nonce and tag, so the second length check
  // answers.
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message(), kAuthFailed);
}

TEST(Seal, ErrorTexts) {
  EXPECT_EQ(Encrypt("x", "").error().message(), kSecretKeyRequired);
  // The Base64 is valid, yet the missing secret is reported first.
  EXPECT_EQ(Decrypt("AAAA", "").error().message(), kSecretKeyRequired);
  EXPECT_EQ(Decrypt("", kSecret).error().message(), "ciphertext too short");
  // Eight characters decode to 6 bytes, fewer than the nonce.
  EXPECT_EQ(Decrypt("AAAAAAAA", kSecret).error().message(), "ciphertext too short");
  // The space at offset 3 is the first character outside the alphabet.
  EXPECT_EQ(Decrypt("not base64!", kSecret).error().message(), "illegal base64 data at input byte 3");
}

TEST(Base64, DecodesLikeGo) {
  const std::pair<const char*, const char*> ok[] = {
      {"", ""}, {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"Zm9v\r\nYmFy", "foobar"}, {"Zm9vYg==\n", "foob"},
  };
  for (const auto& [in, want] : ok) {
    auto r = Base64Decode(in);
    ASSERT_TRUE(r) << in << ": " << r.error().message();
    EXPECT_EQ(*r, want) << in;
  }
  // "Zm9" reports where its unfinished group starts, "Zg==Zg==" the first byte after the padding.
  const std::pair<const char*, const char*> bad[] = {
      {"Zm9", "illegal base64 data at input byte 0"},  {"Zg=", "illegal base64 data at input byte 3"},
      {"Z===", "illegal base64 data at input byte 1"}, {"Zg==Zg==", "illegal base64 data at input byte 4"},
      {"Zm-v", "illegal base64 data at input byte 2"},
  };
  for (const auto& [in, want] : bad) {
    auto r = Base64Decode(in);
    ASSERT_FALSE(r) << in;
    EXPECT_EQ(r.error().message(), want) << in;
  }
  EXPECT_EQ(Base64Encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace korvane::crypto
