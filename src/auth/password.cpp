/*
 * Makes and checks bcrypt hashes through the system's crypt library. HashPassword builds a setting
 * from a random salt, while CheckPassword passes the stored hash as the setting, which repeats its
 * salt and cost, and compares the results. IsBcryptHash stands in both paths, so a malformed hash
 * is neither used nor returned.
 */
#include "auth/password.hpp"

#include <crypt.h>
#include <openssl/crypto.h>

#include <cstring>
#include <memory>

#include "crypto/seal.hpp"

namespace korvane::auth {
namespace {

bool HasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Runs crypt_r over its large scratch area, kept off the stack.
Result<std::string> Crypt(std::string_view password, const char* setting) {
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  std::string pw(password);  // NUL-terminated copy; NULs were refused above
  const char* out = crypt_r(pw.c_str(), setting, data.get());
  // Overwrite our copy of the password before it is freed.
  OPENSSL_cleanse(pw.data(), pw.size());
  // The library reports failure by a null pointer or by a string that starts with '*', which no
  // valid hash does.
  if (out == nullptr || out[0] == '*') {
    OPENSSL_cleanse(data.get(), sizeof(crypt_data));
    return Fail(ErrorCode::kInternal, "bcrypt: hashing failed");
  }
  // `out` can point into the scratch area, so it is copied before that area is wiped.
  std::string result(out);
  OPENSSL_cleanse(data.get(), sizeof(crypt_data));
  return result;
}

}  // namespace

bool IsBcryptHash(std::string_view h) {
  // 7 characters of prefix and 53 of salt and digest. Checking this first keeps the indexing below
  // in range.
  if (h.size() != 60) return false;
  if (h[0] != '$' || h[1] != '2' || (h[2] != 'a' && h[2] != 'b' && h[2] != 'y') || h[3] != '$') return false;
  if (h[4] < '0' || h[4] > '3' || h[5] < '0' || h[5] > '9' || h[6] != '$') return false;
  int cost = (h[4] - '0') * 10 + (h[5] - '0');
  // The digits alone would allow 00 to 39; bcrypt defines costs 4 to 31.
  if (cost < 4 || cost > 31) return false;
  for (size_t i = 7; i < h.size(); ++i) {
    char c = h[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '/';
    if (!ok) return false;
  }
  return true;
}

Result<std::string> HashPassword(std::string_view password) {
  if (password.size() > kMaxPasswordBytes) return Fail(ErrorCode::kInvalidArgument, std::string(kPasswordTooLong));
  if (HasNul(password)) return Fail(ErrorCode::kInvalidArgument, std::string(kPasswordHasNul));
  auto salt_bytes = crypto::RandomBytes(16);
  if (!salt_bytes) return Fail(salt_bytes.error());
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$2b$", kBcryptCost, salt_bytes->data(), static_cast<int>(salt_bytes->size()), setting,
                       sizeof setting) == nullptr) {
    return Fail(ErrorCode::kInternal, "bcrypt: cannot make a salt");
  }
  auto hash = Crypt(password, setting);
  if (!hash) return hash;
  if (!IsBcryptHash(*hash)) return Fail(ErrorCode::kInternal, "bcrypt: unexpected hash form");
  return hash;
}

bool CheckPassword(std::string_view hash, std::string_view password) {
  if (!IsBcryptHash(hash)) return false;
  // Still spend the hashing time on refused passwords, so their refusal is not quicker.
  bool refused = HasNul(password) || password.size() > kMaxPasswordBytes;
  std::string setting(hash);
  auto got = Crypt(refused ? std::string_view("\x01") : password, setting.c_str());
  if (!got || got->size() != hash.size()) return false;
  // Takes the same time wherever the first difference lies; the sizes were found equal above.
  bool same = CRYPTO_memcmp(got->data(), hash.data(), hash.size()) == 0;
  // Without `refused`, a hash of the substituted byte would accept every refused password.
  return same && !refused;
}

// Made once, on first use, which C++ guarantees also between threads. It goes through HashPassword
// and so has the cost of newly made hashes. The 24 random bytes give 48 hex digits, cut to 40,
// well within the length limit.
const std::string& EqualTimeHash() {
  static const std::string hash = [] {
    auto random = crypto::RandomBytes(24);
    std::string pw = random ? crypto::HexEncode(*random).substr(0, 40) : std::string("equal-time-placeholder");
    auto h = HashPassword(pw);
    // A fixed valid cost-10 hash if hashing is unavailable: the comparison's result is never used.
    return h ? *h : std::string("$2b$10$abcdefghijklmnopqrstuu5Yb0p1KcZ8u5tCq2fzl8y0Oi4QH6iqK");
  }();
  return hash;
}

}  // namespace korvane::auth
