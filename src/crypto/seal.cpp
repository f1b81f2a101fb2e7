/*
 * Seals text with AES-256-GCM and opens it again, together with the hashing, random and Base64
 * helpers this needs. Encrypt turns the secret into a key, draws a nonce, writes nonce, ciphertext
 * and tag into one buffer and encodes it. Decrypt takes the steps backwards and cuts the buffer at
 * the same offsets, so a change to the layout or key derivation must be made on both sides and
 * leaves texts sealed earlier unreadable. Nothing is kept between calls, and failures come back as
 * Result errors.
 */
#include "crypto/seal.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>

#include "base/strings.hpp"

namespace korvane::crypto {
namespace {

constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

// Lets CipherCtx free the context on early error returns as well as on success.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

std::unexpected<Error> SecretRequired() { return Fail(ErrorCode::kInvalidArgument, std::string(kSecretKeyRequired)); }

std::unexpected<Error> Corrupt(size_t at) {
  return Fail(ErrorCode::kInvalidArgument, "illegal base64 data at input byte " + std::to_string(at));
}

const auto* U8(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
auto* U8(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// Value 0 to 63 in the standard alphabet: 'b' gives 27, '7' gives 59. The rest give -1, including
// '=' and line breaks, so Base64Decode has to handle those itself.
int DecodeChar(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::array<uint8_t, 32> Sha256(std::string_view data) {
  std::array<uint8_t, 32> out{};
  SHA256(U8(data), data.size(), out.data());
  return out;
}

// The 32-byte digest is exactly the key length AES-256 takes.
std::array<uint8_t, 32> DeriveKey(std::string_view secret) { return Sha256(secret); }

std::string HexEncode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  AppendLowerHex(out, bytes);
  return out;
}

std::string Sha256Hex(std::string_view data) {
  auto d = Sha256(data);
  return HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  if (n > 0 && RAND_bytes(U8(out), static_cast<int>(n)) != 1) {
    return Fail(ErrorCode::kInternal, "crypto/rand: failed to read random data");
  }
  return out;
}

// Follows Go's StdEncoding quantum by quantum so the error offsets agree.
Result<std::string> Base64Decode(std::string_view src) {
  std::string out;
  out.reserve(src.size() / 4 * 3);
  size_t si = 0;
  while (true) {
    int dbuf[4] = {0, 0, 0, 0};
    size_t dlen = 4;
    size_t j = 0;
    for (; j < 4; ++j) {
      if (si == src.size()) {
        // Ending between quanta is the normal finish; empty input leaves here as an empty string.
        if (j == 0) return out;
        return Corrupt(si - j);  // a partial quantum without padding
      }
      char c = src[si++];
      if (c == '\n' || c == '\r') {
        // Cancels the loop's ++j so a line break takes no slot; at j == 0 the unsigned value wraps
        // and the increment brings it back to 0.
        --j;
        continue;
      }
      int v = DecodeChar(c);
      if (v >= 0) {
        dbuf[j] = v;
        continue;
      }
      if (c != '=') return Corrupt(si - 1);
      // Padding.
      if (j == 0 || j == 1) return Corrupt(si - 1);
      if (j == 2) {
        // "==" expected: skip newlines, then the second '='.
        while (si < src.size() && (src[si] == '\n' || src[si] == '\r')) ++si;
        // "Zg=" ends here and reports offset 3, its length.
        if (si == src.size()) return Corrupt(src.size());
        if (src[si] != '=') return Corrupt(si - 1);
        ++si;
      }
      while (si < src.size() && (src[si] == '\n' || src[si] == '\r')) ++si;
      if (si < src.size()) return Corrupt(si);  // data after padding
      // j counts the characters before the padding: 2 carry one byte, 3 carry two.
      dlen = j;
      break;
    }
    // Four 6-bit values make 24 bits: "Zm9v" is 25, 38, 61, 47, giving 0x666F6F, "foo". With
    // padding the spare low bits are dropped unchecked, so "Zh==" decodes to "f" just as "Zg=="
    // does.
    uint32_t val = (uint32_t(dbuf[0]) << 18) | (uint32_t(dbuf[1]) << 12) | (uint32_t(dbuf[2]) << 6) | uint32_t(dbuf[3]);
    out += static_cast<char>(val >> 16);
    if (dlen >= 3) out += static_cast<char>((val >> 8) & 0xFF);
    if (dlen == 4) out += static_cast<char>(val & 0xFF);
    if (dlen < 4) return out;
  }
}

Result<std::string> Encrypt(std::string_view plaintext, std::string_view secret) {
  // Checked first, because SHA-256 would turn an empty secret into a key without complaint.
  if (secret.empty()) return SecretRequired();
  auto key = DeriveKey(secret);
  auto nonce = RandomBytes(kNonceSize);
  if (!nonce) return Fail(nonce.error());

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // OpenSSL's default IV length for GCM is 12 bytes, equal to kNonceSize, so no length is set.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), U8(*nonce)) != 1) {
    return Fail(ErrorCode::kInternal, "crypto/cipher: AES-256-GCM set-up failed");
  }
  std::string sealed = *nonce;
  // GCM ciphertext is as long as its plaintext: 5 bytes of text need 12 + 5 + 16 = 33.
  sealed.resize(kNonceSize + plaintext.size() + kTagSize);
  int len = 0;
  if (!plaintext.empty() && EVP_EncryptUpdate(ctx.get(), U8(sealed) + kNonceSize, &len, U8(plaintext),
                                              static_cast<int>(plaintext.size())) != 1) {
    return Fail(ErrorCode::kInternal, "crypto/cipher: AES-256-GCM seal failed");
  }
  int fin = 0;
  // The tag can be fetched only after the final call has run.
  if (EVP_EncryptFinal_ex(ctx.get(), U8(sealed) + kNonceSize + len, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, U8(sealed) + kNonceSize + plaintext.size()) != 1) {
    return Fail(ErrorCode::kInternal, "crypto/cipher: AES-256-GCM seal failed");
  }
  return Base64Encode(sealed);
}

Result<std::string> Decrypt(std::string_view sealed_text, std::string_view secret) {
  if (secret.empty()) return SecretRequired();
  auto raw = Base64Decode(sealed_text);
  if (!raw) return Fail(raw.error());
  auto key = DeriveKey(secret);
  if (raw->size() < kNonceSize) return Fail(ErrorCode::kInvalidArgument, "ciphertext too short");
  // With 12 to 27 bytes there is a nonce but no room for a full tag, which counts as failed
  // authentication.
  if (raw->size() < kNonceSize + kTagSize) return Fail(ErrorCode::kPermissionDenied, std::string(kAuthFailed));

  const std::string& b = *raw;
  // Cannot wrap below zero after the size checks above; 0 means an empty text was sealed.
  const size_t ct_len = b.size() - kNonceSize - kTagSize;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), U8(b)) != 1) {
    return Fail(ErrorCode::kInternal, "crypto/cipher: AES-256-GCM set-up failed");
  }
  std::string plain(ct_len, '\0');
  int len = 0;
  if (ct_len > 0 && EVP_DecryptUpdate(ctx.get(), U8(plain), &len, U8(b) + kNonceSize, static_cast<int>(ct_len)) != 1) {
    return Fail(ErrorCode::kPermissionDenied, std::string(kAuthFailed));
  }
  // The control call takes a non-const pointer, hence a copy of the last 16 bytes.
  std::string tag = b.substr(kNonceSize + ct_len);
  int fin = 0;
  // The expected tag must be set before the final call, which does the comparison.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, U8(tag)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), U8(plain) + len, &fin) != 1) {
    // Never hand out bytes that failed authentication.
    return Fail(ErrorCode::kPermissionDenied, std::string(kAuthFailed));
  }
  return plain;
}

}  // namespace korvane::crypto
