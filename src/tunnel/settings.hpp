#pragma once

// The SSH settings of a saved connection or of a request, turned into a
// tunnel Config: the key from its file or the pasted text, secrets unsealed
// through the caller's function. Shared by every engine that tunnels.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "tunnel/tunnel.hpp"

namespace korvane::tunnel {

/// Tunnel settings as the loaders make them: null when SSH is off.
using ConfigPtr = std::shared_ptr<const Config>;

/// Opens a sealed secret (the installation's key); its errors are passed on unchanged.
using Unseal = std::function<Result<std::string>(std::string_view sealed)>;

/// `sealed` unsealed; "" when nothing is saved.
[[nodiscard]] Result<std::string> OpenSecret(const std::string& sealed, const Unseal& unseal);
/// Unseals `sealed` into `field` when the field is empty and something is saved.
[[nodiscard]] Status FillSecret(std::string& field, std::string_view sealed, const Unseal& unseal);

/// The SSH keys of a request (its `sshPayload`), secrets in clear.
struct Request {
  bool enabled = false;
  std::string host;
  int port = 0;
  std::string username, auth_method, password, passphrase, private_key, private_key_path;
};

/// The SSH columns of a saved connection, secrets sealed (empty when none).
struct Stored {
  bool enabled = false;
  std::string host;
  int port = 0;
  std::string username, auth_method;
  std::string password_enc, passphrase_enc, key_enc, key_path;
};

/// A key path that is not blank wins and its file is read ("read SSH private
/// key file: %w"); otherwise the pasted key as it is.
[[nodiscard]] Result<std::string> ResolvePrivateKey(std::string_view pasted, std::string_view path);

/// Settings of stored columns (known_hosts path left empty); null when SSH
/// is off. The key comes from the key file when one is named, else from the
/// sealed pasted key, whatever the auth method.
[[nodiscard]] Result<ConfigPtr> FromStored(const Stored& row, const Unseal& unseal);

/// Fills the secrets a request leaves empty from the saved columns: the
/// password, the passphrase and, when the request names no key at all, the
/// saved key path or else the saved pasted key. Unsealing errors unchanged.
[[nodiscard]] Status FillSecrets(Request& ssh, const Stored& saved, const Unseal& unseal);

/// Settings of request fields; null when SSH is off.
[[nodiscard]] Result<ConfigPtr> FromRequest(const Request& ssh, std::string_view password, std::string_view pasted_key,
                                            std::string_view key_path);

}  // namespace korvane::tunnel
