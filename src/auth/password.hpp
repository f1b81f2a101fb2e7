#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace korvane::auth {

/// bcrypt cost of every stored password.
inline constexpr int kBcryptCost = 10;
/// bcrypt reads at most this many bytes of a password.
inline constexpr size_t kMaxPasswordBytes = 72;

/// Why HashPassword refused a password (kInvalidArgument), as opposed to a
/// failure of the hashing itself (kInternal).
inline constexpr std::string_view kPasswordTooLong = "bcrypt: password length exceeds 72 bytes";
inline constexpr std::string_view kPasswordHasNul = "bcrypt: password contains a NUL byte";

/// The bcrypt ("$2b$10$...") hash of `password`. Refuses passwords over 72 bytes
/// and passwords holding a NUL byte (the C interface would cut them there).
[[nodiscard]] Result<std::string> HashPassword(std::string_view password);

/// True when `hash` has the bcrypt text form ($2a$/$2b$/$2y$, two-digit cost, 53 more characters).
bool IsBcryptHash(std::string_view hash);

/// True only when `password` matches `hash`. Any malformed hash, a password with
/// a NUL byte or over 72 bytes (it can never have been stored), or a hashing
/// failure is a mismatch. Compares in constant time.
bool CheckPassword(std::string_view hash, std::string_view password);

/// A valid cost-10 hash made once at start-up: a login for an unknown name is
/// compared against it so both cases cost the same time.
const std::string& EqualTimeHash();

}  // namespace korvane::auth
