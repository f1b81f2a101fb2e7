#include "tunnel/settings.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "base/strings.hpp"

namespace korvane::tunnel {

Result<std::string> OpenSecret(const std::string& sealed, const Unseal& unseal) {
  if (sealed.empty()) return std::string();
  return unseal(sealed);
}

Status FillSecret(std::string& field, std::string_view sealed, const Unseal& unseal) {
  if (!field.empty() || sealed.empty()) return {};
  auto v = unseal(sealed);
  if (!v) return Fail(v.error());
  field = std::move(*v);
  return {};
}

Result<std::string> ResolvePrivateKey(std::string_view pasted, std::string_view path) {
  const std::string p(TrimAsciiSpace(path));
  if (p.empty()) return std::string(pasted);
  // A directory opens as a stream but reads nothing: refuse it as reading it would.
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return Fail(ErrorCode::kInvalidArgument, "read SSH private key file: read " + p + ": is a directory");
  }
  std::ifstream f{p, std::ios::binary};
  if (!f) {
    // "open PATH: no such file or directory"
    return Fail(ErrorCode::kInvalidArgument, "read SSH private key file: open " + p + ": " + ErrnoText(errno));
  }
  std::ostringstream ss;
  ss << f.rdbuf();
  if (f.bad()) return Fail(ErrorCode::kInvalidArgument, "read SSH private key file: read " + p + ": failed");
  return ss.str();
}

Result<ConfigPtr> FromStored(const Stored& row, const Unseal& unseal) {
  if (!row.enabled) return ConfigPtr();
  auto password = OpenSecret(row.password_enc, unseal);
  if (!password) return Fail(password.error());
  std::string key;
  if (!row.key_path.empty()) {
    auto k = ResolvePrivateKey("", row.key_path);
    if (!k) return Fail(k.error());
    key = std::move(*k);
  } else {
    auto k = OpenSecret(row.key_enc, unseal);
    if (!k) return Fail(k.error());
    key = std::move(*k);
  }
  auto passphrase = OpenSecret(row.passphrase_enc, unseal);
  if (!passphrase) return Fail(passphrase.error());
  auto s = std::make_shared<Config>();
  s->enabled = true;
  s->host = row.host;
  s->port = row.port;
  s->username = row.username;
  s->password = std::move(*password);
  s->passphrase = std::move(*passphrase);
  s->private_key = std::move(key);
  s->auth_method = row.auth_method;
  return ConfigPtr(std::move(s));
}

Status FillSecrets(Request& ssh, const Stored& saved, const Unseal& unseal) {
  if (auto s = FillSecret(ssh.password, saved.password_enc, unseal); !s) return s;
  if (auto s = FillSecret(ssh.passphrase, saved.passphrase_enc, unseal); !s) return s;
  if (!ssh.private_key.empty() || !ssh.private_key_path.empty()) return {};
  if (!saved.key_path.empty()) {
    ssh.private_key_path = saved.key_path;
    return {};
  }
  return FillSecret(ssh.private_key, saved.key_enc, unseal);
}

Result<ConfigPtr> FromRequest(const Request& ssh, std::string_view password, std::string_view pasted_key,
                              std::string_view key_path) {
  if (!ssh.enabled) return ConfigPtr();
  auto key = ResolvePrivateKey(pasted_key, key_path);
  if (!key) return Fail(key.error());
  auto s = std::make_shared<Config>();
  s->enabled = true;
  s->host = ssh.host;
  s->port = ssh.port;
  s->username = ssh.username;
  s->auth_method = ssh.auth_method;
  s->password = std::string(password);
  s->passphrase = ssh.passphrase;
  s->private_key = std::move(*key);
  return ConfigPtr(std::move(s));
}

}  // namespace korvane::tunnel
