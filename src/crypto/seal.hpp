#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace korvane::crypto {

/// Text of the error for sealing or unsealing without the installation's secret.
inline constexpr std::string_view kSecretKeyRequired = "secret key is required for encrypting sensitive data";
/// Text of the error for a sealed value that was changed or sealed under another key.
inline constexpr std::string_view kAuthFailed = "cipher: message authentication failed";

/// Seals `plaintext` with AES-256-GCM under the key derived from `secret`: Base64
/// (standard, padded) of nonce(12) ‖ ciphertext ‖ tag(16). A new random nonce each call.
[[nodiscard]] Result<std::string> Encrypt(std::string_view plaintext, std::string_view secret);

/// Opens a text made by Encrypt. Fails on an empty secret, bad Base64, fewer than
/// 12 bytes ("ciphertext too short") and any authentication failure.
[[nodiscard]] Result<std::string> Decrypt(std::string_view sealed, std::string_view secret);

/// The sealing key: SHA-256 of the secret's text.
std::array<uint8_t, 32> DeriveKey(std::string_view secret);

/// SHA-256 digest of `data`, as raw bytes and as lower-case hex.
std::array<uint8_t, 32> Sha256(std::string_view data);
std::string Sha256Hex(std::string_view data);

/// `n` bytes from the secure random source.
[[nodiscard]] Result<std::string> RandomBytes(size_t n);

/// Lower-case hex of bytes.
std::string HexEncode(std::string_view bytes);

/// Standard Base64 decoding as Go's StdEncoding does it (CR and LF skipped, padding
/// required); errors read "illegal base64 data at input byte N".
[[nodiscard]] Result<std::string> Base64Decode(std::string_view text);

}  // namespace korvane::crypto
