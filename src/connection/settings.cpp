/*
 * Validates connection requests, works out which sealed secrets to store, and builds the driver
 * configurations for MySQL, SQLite, Redis and MongoDB. ApplyTypeRules rewrites a request in place,
 * filling defaults and rejecting bad values, while ResolveSSHStorage and GetPasswordEnc merge
 * typed secrets with the stored ciphertexts. The Load functions start from a saved row and open
 * its secrets; the FromPayload functions start from a request and borrow blank secrets from a
 * saved row when an id is given. The latter do not run ApplyTypeRules themselves. Store handle and
 * key are passed in by the caller, and failures come back as error values.
 */
#include "connection/settings.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/strings.hpp"
#include "crypto/seal.hpp"
#include "mongoutil/settings.hpp"
#include "mongoutil/uri.hpp"
#include "redisutil/settings.hpp"
#include "tunnel/settings.hpp"

namespace korvane::connection {
namespace {

namespace fs = std::filesystem;

// The unexpected value converts to a Status as well as to a Result of another type, so one helper
// serves both kinds of function here.
std::unexpected<Error> Invalid(std::string msg) { return Fail(ErrorCode::kInvalidArgument, std::move(msg)); }

// Go's error text of a failed stat: "stat <path>: <strerror>".
Error StatError(std::string_view path, int err) {
  // Only ENOENT becomes kNotFound; a refused permission, for instance, is kUnknown. The error
  // number is a parameter because errno may have changed by the time the text is built.
  return Error(err == ENOENT ? ErrorCode::kNotFound : ErrorCode::kUnknown,
               "stat " + std::string(path) + ": " + ErrnoText(err));
}

// Absolute, symbolic links resolved where they exist, lexically clean.
std::string ResolvedPath(const std::string& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  // An empty result means that the path could not be resolved. ValidateSQLiteFile must not take
  // two empty results for the same file.
  if (ec) return {};
  // weakly_canonical resolves the part of the path that exists and appends the rest, so a database
  // file not created yet can still be compared. If it fails, the absolute path is used with its
  // links unresolved.
  fs::path real = fs::weakly_canonical(abs, ec);
  if (ec) real = abs;
  return real.lexically_normal().string();
}

// The returned function holds a reference to the Secrets object, not a copy of the key. It may be
// passed down into a call, as done here, but must not outlive that object.
tunnel::Unseal UnsealOf(const Secrets& s) {
  return [&s](std::string_view sealed) { return s.Open(sealed); };
}

tunnel::Request SshOf(const ConnRequest& r) {
  tunnel::Request p;
  p.enabled = r.ssh_enabled;
  p.host = r.ssh_host;
  p.port = r.ssh_port;
  p.username = r.ssh_username;
  p.auth_method = r.ssh_auth_method;
  p.password = r.ssh_password;
  p.passphrase = r.ssh_passphrase;
  p.private_key = r.ssh_private_key;
  p.private_key_path = r.ssh_private_key_path;
  return p;
}

// Fills the SSH secrets a test request leaves empty from a saved connection.
Status FillSSHSecretsFromStored(store::DB& db, int64_t id, const Secrets& secrets, tunnel::Request& ssh) {
  auto stored = ReadSSHStorage(db, id);
  // The store's error passes through unmapped. Both callers read the same row beforehand, so a
  // missing connection has normally been reported before this point.
  if (!stored) return std::unexpected(stored.error());
  tunnel::Stored saved;
  saved.password_enc = stored->pass_enc;
  saved.passphrase_enc = stored->passphrase_enc;
  saved.key_enc = stored->key_enc;
  saved.key_path = stored->key_path;
  return tunnel::FillSecrets(ssh, saved, UnsealOf(secrets));
}

// Last step of both MySQL paths, saved and unsaved. The secrets must arrive opened, since nothing
// is unsealed here. Port 0 becomes 3306 and an empty charset "utf8mb4"; other values are taken as
// given, with no range check.
Result<mysqlutil::ConnConfig> ConnConfigFromSecrets(const std::string& host, int port, const std::string& username,
                                                    const std::string& password, const std::string& charset,
                                                    bool use_tls, bool tls_skip_verify, const tunnel::Request& ssh) {
  mysqlutil::ConnConfig cfg;
  cfg.host = host;
  cfg.port = port == 0 ? 3306 : port;
  cfg.username = username;
  cfg.password = password;
  cfg.charset = charset.empty() ? "utf8mb4" : charset;
  cfg.use_tls = use_tls;
  cfg.tls_skip_verify = tls_skip_verify;
  // Only a key connection reads its key: a password connection may keep a
  // key stored that is not used.
  const bool uses_key = ssh.auth_method == "private_key";
  // The variable bears the name of the namespace. Name look-up before `::` ignores variables, so
  // the initializer still reaches the namespace, but later lines of this function see the
  // variable.
  auto tunnel =
      tunnel::FromRequest(ssh, ssh.password, uses_key ? ssh.private_key : "", uses_key ? ssh.private_key_path : "");
  if (!tunnel) return std::unexpected(tunnel.error());
  cfg.ssh = std::move(*tunnel);
  return cfg;
}

// Counterpart of the copy back in NormalizeMongoRequest. A field added to one side must be added
// to the other, or changes made by the Mongo rules are lost.
mongoutil::MongoFields MongoFieldsOf(const ConnRequest& r) {
  mongoutil::MongoFields f;
  f.type = r.type;
  f.host = r.host;
  f.port = r.port;
  f.database = r.database;
  f.mode = r.mongo_mode;
  f.replica_set = r.mongo_replica_set;
  f.hosts = r.mongo_hosts;
  f.auth_method = r.mongo_auth_method;
  f.key_path = r.mongo_key_path;
  f.username = r.username;
  f.password = r.password;
  f.redis_mode = r.redis_mode;
  f.redis_addrs = r.redis_addrs;
  f.sentinel_master = r.sentinel_master;
  f.use_tls = r.use_tls;
  f.tls_skip_verify = r.tls_skip_verify;
  return f;
}

// A standalone whole-URI host without a password of its own gets the one
// kept sealed beside it.
void RestoreURIPassword(mongoutil::Config& cfg) {
  if ((cfg.mode.empty() || cfg.mode == "standalone") && mongoutil::IsURI(cfg.host) && !cfg.password.empty()) {
    cfg.host = mongoutil::WithURIPassword(cfg.host, cfg.password);
  }
}

}  // namespace

// The callers here seal only non-empty text, because a blank secret in a request means "keep what
// is stored".
Result<std::string> Secrets::Seal(std::string_view plain) const { return crypto::Encrypt(plain, key); }
// An empty stored value is no secret at all (older rows keep '' for none).
Result<std::string> Secrets::Open(std::string_view sealed) const {
  if (sealed.empty()) return std::string();
  return crypto::Decrypt(sealed, key);
}

Status NormalizeNetwork(std::string& network) {
  // The default comes before the check, so an empty text passes as "online". The comparison is
  // exact: "Online" is refused.
  if (network.empty()) network = "online";
  if (network != "online" && network != "offline") return Invalid("invalid network, must be online or offline");
  return {};
}

Status NormalizeSSHRequest(ConnRequest& req) {
  // With SSH off, the other SSH fields are neither checked nor changed.
  if (!req.ssh_enabled) return {};
  if (req.ssh_host.empty() || req.ssh_username.empty()) return Invalid("SSH host and username are required");
  // Must precede the range check: 0 means "not given" and becomes 22, while -1 or 70000 is
  // refused.
  if (req.ssh_port == 0) req.ssh_port = 22;
  if (req.ssh_port < 1 || req.ssh_port > 65535) return Invalid("invalid SSH port (must be 1-65535)");
  if (req.ssh_auth_method.empty()) req.ssh_auth_method = "password";
  if (req.ssh_auth_method != "password" && req.ssh_auth_method != "private_key") {
    return Invalid("invalid SSH auth method");
  }
  return {};
}

// For SQLite `host` holds the file path. Port, database, charset and the SSH fields have no
// meaning there and are reset, so values left over from another type are not carried along. An
// empty username becomes "-".
Status NormalizeSQLiteRequest(ConnRequest& req) {
  req.host = std::string(TrimAsciiSpace(req.host));
  if (req.host.empty()) return Invalid("database file path is required");
  req.port = 0;
  if (req.username.empty()) req.username = "-";
  req.database.clear();
  req.charset.clear();
  req.ssh_enabled = false;
  req.ssh_host.clear();
  req.ssh_port = 0;
  req.ssh_username.clear();
  req.ssh_auth_method.clear();
  req.ssh_password.clear();
  req.ssh_passphrase.clear();
  req.ssh_private_key.clear();
  req.ssh_private_key_path.clear();
  return {};
}

Status ValidateSQLiteFile(std::string_view path_in, const std::string& internal_db_path) {
  const std::string path(TrimAsciiSpace(path_in));
  if (path.empty()) return Invalid("database file path is required");
  // An in-memory database has no file, so the checks below do not apply. The name is matched in
  // any letter case.
  if (AsciiLower(path) == ":memory:") return {};
  if (!internal_db_path.empty()) {
    const std::string a = ResolvedPath(path);
    const std::string b = ResolvedPath(internal_db_path);
    // Both paths must have been resolved before they can match. Letter case is ignored, so
    // "/Data/App.db" counts as "/data/app.db" on every file system.
    bool same = !a.empty() && !b.empty() && AsciiLower(a) == AsciiLower(b);
    // The same file under another name (a hard link, a bind mount) is caught
    // by its identity.
    struct stat sa {
    }, sb{};
    // Needed only when the names differ. If either file cannot be examined, for instance because
    // it does not exist yet, the two count as different. Device and inode must both agree, as
    // inode numbers repeat across devices.
    if (!same && ::stat(path.c_str(), &sa) == 0 && ::stat(internal_db_path.c_str(), &sb) == 0) {
      same = sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    }
    if (same) return Invalid("cannot open Korvane's internal metadata database");
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Invalid("path is a directory, not a database file");
    return {};
  }
  // Saved at once, because the path handling and the second stat below may overwrite errno before
  // the error is built.
  const int err = errno;
  if (err == ENOENT) {
    // A missing file is accepted when its directory exists, so a new database can be named.
    // "new.db" has an empty parent and passes; "/data/sub/new.db" fails if "/data/sub" does not
    // exist. The error then still describes the file, not the directory.
    const std::string parent = fs::path(path).parent_path().string();
    struct stat pst {};
    if (parent.empty() || parent == "." || ::stat(parent.c_str(), &pst) == 0) return {};
  }
  return std::unexpected(StatError(path, err).Wrap("database file not accessible"));
}

// The Mongo rules work on a separate record that is copied back only on success, so a refused
// request keeps its former values. The type and the Redis-named fields take part too and may come
// back changed.
Status NormalizeMongoRequest(ConnRequest& req) {
  auto f = MongoFieldsOf(req);
  if (auto st = mongoutil::ApplyMongoSettings(f); !st) return st;
  req.type = f.type;
  req.host = f.host;
  req.port = f.port;
  req.database = f.database;
  req.mongo_mode = f.mode;
  req.mongo_replica_set = f.replica_set;
  req.mongo_hosts = f.hosts;
  req.mongo_auth_method = f.auth_method;
  req.mongo_key_path = f.key_path;
  req.username = f.username;
  req.password = f.password;
  req.redis_mode = f.redis_mode;
  req.redis_addrs = f.redis_addrs;
  req.sentinel_master = f.sentinel_master;
  req.use_tls = f.use_tls;
  req.tls_skip_verify = f.tls_skip_verify;
  return {};
}

// Order matters: the type is defaulted first because it picks the branch, and each branch fills
// its defaults before it checks them. The request is changed in place, so after a failure it may
// be partly rewritten. The RuleFailure value tells the caller which group of rules failed: type
// rules, network or SSH.
std::expected<void, RuleError> ApplyTypeRules(ConnRequest& req, const std::string& internal_db_path, bool full) {
  auto bad = [](Error e) { return std::unexpected(RuleError{RuleFailure::kBadRequest, std::move(e)}); };
  if (req.type.empty()) req.type = std::string(kTypeMySQL);
  if (req.type == kTypeMySQL) {
    // An omitted port arrives as 0, so it must become 3306 before the range check below, which
    // would refuse it.
    if (req.port == 0) req.port = 3306;
    if (req.port < 1 || req.port > 65535) {
      return bad(
          Error::Keyed(ErrorCode::kInvalidArgument, "conn.invalid_port_range", {}, "invalid port (must be 1-65535)"));
    }
    if (req.charset.empty()) req.charset = "utf8mb4";
    if (req.username.empty()) {
      return bad(
          Error::Keyed(ErrorCode::kInvalidArgument, "conn.mysql_user_required", {}, "username is required for mysql"));
    }
  } else if (req.type == kTypeRedis) {
    if (auto st = redisutil::NormalizeRedisSettings(req.type, req.redis_mode, req.port, req.host, req.sentinel_master,
                                                    req.redis_addrs);
        !st) {
      return bad(st.error());
    }
  } else if (req.type == kTypeSQLite) {
    if (auto st = NormalizeSQLiteRequest(req); !st) return bad(st.error());
    // Runs after the normalizing step, which has trimmed the path in `host`.
    if (auto st = ValidateSQLiteFile(req.host, internal_db_path); !st) return bad(st.error());
  } else if (req.type == kTypeMongo) {
    if (auto st = NormalizeMongoRequest(req); !st) return bad(st.error());
  } else {
    return bad(Error::Keyed(ErrorCode::kInvalidArgument, "conn.unsupported_type", {}, "unsupported connection type"));
  }
  // Without `full`, environment and network stay as sent and are not checked.
  if (full) {
    if (req.environment.empty()) req.environment = "Development";
    if (auto st = NormalizeNetwork(req.network); !st) {
      return std::unexpected(RuleError{RuleFailure::kNetwork, st.error()});
    }
  }
  // SQLite requests had their SSH fields cleared above, so there is nothing left to check.
  if (req.type != kTypeSQLite) {
    if (auto st = NormalizeSSHRequest(req); !st) return std::unexpected(RuleError{RuleFailure::kSSH, st.error()});
  }
  return {};
}

Result<SSHStorage> ResolveSSHStorage(const ConnRequest& req, const SSHStorage& stored, const Secrets& secrets) {
  // Switching SSH off returns four empty values, so saving the result drops the stored SSH secrets
  // as well.
  if (!req.ssh_enabled) return SSHStorage{};
  // Starts from the stored values, so a blank field in the request keeps its ciphertext and only
  // typed secrets are sealed anew.
  SSHStorage out = stored;
  if (!req.ssh_password.empty()) {
    auto s = secrets.Seal(req.ssh_password);
    if (!s) return std::unexpected(s.error());
    out.pass_enc = *s;
  }
  if (!req.ssh_passphrase.empty()) {
    auto s = secrets.Seal(req.ssh_passphrase);
    if (!s) return std::unexpected(s.error());
    out.passphrase_enc = *s;
  }
  const std::string path(TrimAsciiSpace(req.ssh_private_key_path));
  // A key is kept either as a path or as sealed text, and a new one of either kind clears the
  // other. With a sealed key stored and the path "/keys/id" sent, key_path becomes "/keys/id" and
  // key_enc is emptied. If both are sent, the path wins and the key text is ignored.
  if (!path.empty()) {
    out.key_path = path;
    out.key_enc.clear();
  } else if (!req.ssh_private_key.empty()) {
    auto s = secrets.Seal(req.ssh_private_key);
    if (!s) return std::unexpected(s.error());
    out.key_enc = *s;
    out.key_path.clear();
  }
  // Checked on the merged values, not on the request: an update with a blank key passes as long as
  // one is stored.
  if (req.ssh_auth_method == "private_key" && out.key_enc.empty() && out.key_path.empty()) {
    return Invalid("SSH private key or key file path is required");
  }
  if (req.ssh_auth_method == "password" && out.pass_enc.empty()) return Invalid("SSH password is required");
  return out;
}

// A typed password is sealed; a blank one returns the stored ciphertext untouched, without opening
// it. NULL stays nullopt. The row is read only in the blank case, so a missing row goes unnoticed
// here when a password is given.
Result<std::optional<std::string>> GetPasswordEnc(store::DB& db, int64_t id, std::string_view new_password,
                                                  const Secrets& secrets) {
  if (!new_password.empty()) {
    auto s = secrets.Seal(new_password);
    if (!s) return std::unexpected(s.error());
    return std::optional<std::string>(*s);
  }
  return ReadPasswordEnc(db, id);
}

Result<mysqlutil::ConnConfig> LoadConnConfig(store::DB& db, int64_t id, const Secrets& secrets) {
  auto type = GetConnectionType(db, id);
  if (!type) return std::unexpected(type.error());
  // Checked before the full read, so that a row of another type gets "not a mysql connection"
  // instead of an error about its columns.
  if (*type != kTypeMySQL) {
    return std::unexpected(Error::Keyed(ErrorCode::kInvalidArgument, "conn.not_mysql", {}, "not a mysql connection"));
  }
  auto row = ReadMySQLRow(db, id);
  if (!row) return std::unexpected(row.error());
  const MySQLRow& r = *row;
  std::string password;
  // NULL leaves the password empty, and an empty stored text opens to an empty password, so both
  // mean "none".
  if (r.password_enc) {
    auto p = secrets.Open(*r.password_enc);
    if (!p) return std::unexpected(p.error());
    password = *p;
  }
  tunnel::Request ssh;
  ssh.enabled = r.ssh_enabled;
  ssh.host = r.ssh_host;
  ssh.port = r.ssh_port;
  ssh.username = r.ssh_username;
  ssh.auth_method = r.ssh_auth_method;
  ssh.private_key_path = r.ssh_key_path;
  // Pairs a sealed column with the request field that takes its opened text. It refers to the row
  // and to `ssh`, both of which outlive the loop.
  struct Sealed {
    const std::optional<std::string>& v;
    std::string* out;
  };
  for (const Sealed& s : {Sealed{r.ssh_password_enc, &ssh.password}, Sealed{r.ssh_passphrase_enc, &ssh.passphrase},
                          Sealed{r.ssh_key_enc, &ssh.private_key}}) {
    // An absent secret leaves its field empty. One that is present but cannot be opened ends the
    // load, so no configuration is built with a secret silently missing.
    if (!s.v || s.v->empty()) continue;
    auto p = secrets.Open(*s.v);
    if (!p) return std::unexpected(p.error());
    *s.out = *p;
  }
  return ConnConfigFromSecrets(r.host, r.port, r.username, password, r.charset, r.use_tls, r.tls_skip_verify, ssh);
}

Result<mysqlutil::ConnConfig> BuildConnConfigFromPayload(store::DB& db, const ConnRequest& req,
                                                         std::optional<int64_t> existing_id, const Secrets& secrets) {
  std::string password = req.password;
  tunnel::Request ssh = SshOf(req);
  if (existing_id) {
    auto row = ReadTypeAndPassword(db, *existing_id);
    if (!row) return std::unexpected(row.error());
    // Secrets are borrowed only from a connection of the same type. Otherwise a MySQL test could
    // be run with the password of, say, a Redis connection.
    if (row->type != kTypeMySQL) return Invalid("stored connection type mismatch");
    // A typed password wins over the stored one, so a changed password can be tested before it is
    // saved.
    if (password.empty() && row->password_enc) {
      auto p = secrets.Open(*row->password_enc);
      if (!p) return std::unexpected(p.error());
      password = *p;
    }
    if (auto st = FillSSHSecretsFromStored(db, *existing_id, secrets, ssh); !st) return std::unexpected(st.error());
  }
  return ConnConfigFromSecrets(req.host, req.port, req.username, password, req.charset, req.use_tls,
                               req.tls_skip_verify, ssh);
}

Result<sqliteutil::ConnConfig> LoadSQLiteConfig(store::DB& db, int64_t id) {
  auto type = GetConnectionType(db, id);
  if (!type) return std::unexpected(type.error());
  if (*type != kTypeSQLite) return Invalid("not a sqlite connection");
  auto path = ReadSQLitePath(db, id);
  if (!path) return std::unexpected(path.error());
  return sqliteutil::ConnConfig{*path};
}

Result<redisutil::Config> LoadRedisConfig(store::DB& db, int64_t id, std::string_view override_pass,
                                          const Secrets& secrets) {
  auto row = ReadStoredConnection(db, id);
  if (!row) return std::unexpected(row.error());
  // The row is handed over still sealed, together with the function that opens its secrets.
  return redisutil::RedisConfigOf(*row, override_pass, UnsealOf(secrets));
}

Result<redisutil::Config> BuildRedisConfigFromPayload(store::DB& db, const ConnRequest& req,
                                                      std::optional<int64_t> existing_id, const Secrets& secrets) {
  redisutil::RedisPayload p;
  p.mode = req.redis_mode;
  p.host = req.host;
  p.port = req.port;
  p.addrs = req.redis_addrs;
  p.sentinel_master = req.sentinel_master;
  p.username = req.username;
  p.password = req.password;
  p.db = req.redis_db;
  p.use_tls = req.use_tls;
  p.tls_skip_verify = req.tls_skip_verify;
  p.ssh = SshOf(req);
  // Declared outside the block because a pointer to it is passed below and must stay valid during
  // that call. Without an id it stays empty and the pointer is null.
  std::optional<redisutil::StoredConnection> saved;
  if (existing_id) {
    auto row = ReadStoredConnection(db, *existing_id);
    if (!row) return std::unexpected(row.error());
    saved = std::move(*row);
  }
  return redisutil::RedisConfigOfRequest(p, saved ? &*saved : nullptr, UnsealOf(secrets));
}

Result<mongoutil::Config> LoadMongoConfig(store::DB& db, int64_t id, std::string_view override_pass,
                                          const Secrets& secrets) {
  auto row = ReadStoredConnection(db, id);
  if (!row) return std::unexpected(row.error());
  if (row->type != kTypeMongo) {
    return std::unexpected(
        Error::Keyed(ErrorCode::kInvalidArgument, "conn.not_mongodb", {}, "not a mongodb connection"));
  }
  std::string password(override_pass);
  // The override wins, and the stored password is then not opened at all.
  if (password.empty() && !row->password_enc.empty()) {
    auto p = secrets.Open(row->password_enc);
    if (!p) return std::unexpected(p.error());
    password = *p;
  }
  auto ssh = tunnel::FromStored(redisutil::SSHOf(*row), UnsealOf(secrets));
  if (!ssh) return std::unexpected(ssh.error());

  mongoutil::Config cfg;
  // MongoDB rows reuse Redis columns: the mode is in redis_mode, the host list in redis_addrs_json
  // and the replica set name in sentinel_master.
  cfg.mode = row->redis_mode.empty() ? "standalone" : row->redis_mode;
  if (cfg.mode == "firestore") {
    // A row without a method but with the username "access_token" is read as "accessToken".
    // BuildMongoConfigFromPayload sets that same username for this method, so the two texts must
    // stay equal.
    cfg.auth_method = row->mongo_auth_method.empty() && row->username == "access_token"
                          ? std::string("accessToken")
                          : mongoutil::NormalizeFirestoreAuth(row->mongo_auth_method);
  }
  cfg.use_tls = row->use_tls;
  cfg.tls_skip_verify = row->tls_skip_verify;
  cfg.port = row->port;
  // Firestore ignores the stored port and TLS flags: it is set to port 443 with TLS on and
  // certificate checks kept. This must follow the plain assignments above, which would undo it.
  if (cfg.mode == "firestore") {
    cfg.use_tls = true;
    cfg.tls_skip_verify = false;
    cfg.port = 443;
  }
  if (cfg.auth_method == "serviceAccount") {
    // For a service account the password slot holds the key JSON. It is used only when no key path
    // is stored, and the password is cleared in both cases so that the JSON is never passed on as
    // a login password.
    if (TrimAsciiSpace(row->mongo_key_path).empty() && !password.empty()) cfg.service_account_json = password;
    password.clear();
  }
  cfg.host = row->host;
  cfg.hosts = redisutil::DecodeRedisAddrs(row->redis_addrs_json);
  cfg.replica_set = row->sentinel_master;
  cfg.username = row->username;
  cfg.password = password;
  const std::string auth_source(TrimAsciiSpace(row->database));
  cfg.auth_source = auth_source.empty() ? "admin" : auth_source;
  cfg.service_account_path = row->mongo_key_path;
  cfg.ssh = *ssh;
  // Must come after mode, host and password are set, since it reads all three and may rewrite the
  // host.
  RestoreURIPassword(cfg);
  return cfg;
}

Result<mongoutil::Config> BuildMongoConfigFromPayload(store::DB& db, const ConnRequest& req,
                                                      std::optional<int64_t> existing_id, const Secrets& secrets) {
  std::string password = req.password;
  tunnel::Request ssh = SshOf(req);
  if (existing_id) {
    auto row = ReadStoredConnection(db, *existing_id);
    if (!row) return std::unexpected(row.error());
    if (row->type != kTypeMongo) return Invalid("stored connection type mismatch");
    if (password.empty() && !row->password_enc.empty()) {
      auto p = secrets.Open(row->password_enc);
      if (!p) return std::unexpected(p.error());
      password = *p;
    }
    // Follows the type check, so SSH secrets are not taken from a connection of another type
    // either.
    if (auto st = FillSSHSecretsFromStored(db, *existing_id, secrets, ssh); !st) return std::unexpected(st.error());
  }
  auto tunnel_cfg = tunnel::FromRequest(ssh, ssh.password, ssh.private_key, ssh.private_key_path);
  if (!tunnel_cfg) return std::unexpected(tunnel_cfg.error());

  mongoutil::Config cfg;
  const std::string db_name(TrimAsciiSpace(req.database));
  cfg.auth_source = db_name.empty() ? "admin" : db_name;
  // The Mongo-named field wins, then the Redis-named one, then the default. An empty mongo_mode
  // with a redis_mode of "firestore" gives "firestore". Hosts and replica set name fall back in
  // the same way below.
  cfg.mode = !req.mongo_mode.empty() ? req.mongo_mode : !req.redis_mode.empty() ? req.redis_mode : "standalone";
  cfg.port = req.port == 0 ? 27017 : req.port;
  cfg.use_tls = req.use_tls;
  cfg.tls_skip_verify = req.tls_skip_verify;
  if (cfg.mode == "firestore") {
    // The "admin" fallback above does not apply to Firestore: a blank database name leaves the
    // source empty, while a given name is kept.
    if (db_name.empty()) cfg.auth_source.clear();
    cfg.port = 443;
    cfg.use_tls = true;
    cfg.tls_skip_verify = false;
  }
  cfg.hosts = !req.mongo_hosts.empty() ? req.mongo_hosts : req.redis_addrs;
  cfg.replica_set = !req.mongo_replica_set.empty() ? req.mongo_replica_set : req.sentinel_master;
  cfg.host = req.host;
  cfg.username = req.username;
  cfg.auth_method = req.mongo_auth_method;
  if (cfg.mode == "firestore") {
    // The method has to be normalized before it is compared, both on the next line and in the
    // service account test below.
    cfg.auth_method = mongoutil::NormalizeFirestoreAuth(cfg.auth_method);
    if (cfg.auth_method == "accessToken") cfg.username = "access_token";
  }
  cfg.service_account_path = std::string(TrimAsciiSpace(req.mongo_key_path));
  if (cfg.auth_method == "serviceAccount") {
    // As in LoadMongoConfig, a key path takes precedence over JSON in the password. With the path
    // "/keys/sa.json" the password text is dropped; with a blank path it becomes the service
    // account JSON.
    if (cfg.service_account_path.empty() && !password.empty()) cfg.service_account_json = password;
    password.clear();
  }
  cfg.password = password;
  cfg.ssh = *tunnel_cfg;
  RestoreURIPassword(cfg);
  return cfg;
}

}  // namespace korvane::connection
