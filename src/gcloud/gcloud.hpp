#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"

namespace korvane::gcloud {

/// Runs `gcloud auth print-access-token` from the search path, killed when
/// `ctx` ends; answers the first word of its output.
/// Fails with "gcloud auth print-access-token failed: <detail>" or
/// "gcloud auth print-access-token returned an empty token".
[[nodiscard]] Result<std::string> PrintAccessToken(const ContextPtr& ctx);

/// An OAuth access token and when it stops working.
struct Token {
  std::string access_token;
  std::chrono::system_clock::time_point expiry;
};

/// A source of access tokens; implementations are safe for concurrent use.
class TokenSource {
 public:
  virtual ~TokenSource() = default;
  [[nodiscard]] virtual Result<Token> GetToken(const ContextPtr& ctx) = 0;
};
using TokenSourcePtr = std::shared_ptr<TokenSource>;

/// Access tokens for the cloud-platform scope from a service-account key
/// (inline JSON wins over the file path). The source reuses a token until it
/// is about to expire.
[[nodiscard]] Result<TokenSourcePtr> ServiceAccountTokenSource(const ContextPtr& ctx, std::string_view key_path,
                                                               std::string_view inline_key);

/// Signs `data` with an RSA private key in PEM form (RS256: SHA-256, PKCS#1 v1.5).
[[nodiscard]] Result<std::string> SignRS256(std::string_view pem_key, std::string_view data);
/// Base64 URL alphabet without padding.
std::string Base64Url(std::string_view data);

}  // namespace korvane::gcloud
