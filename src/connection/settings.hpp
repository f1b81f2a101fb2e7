#pragma once

// Checks and defaults of the MySQL, SSH, panel-mode, SQLite, Redis and
// MongoDB fields of a create, update or test request; the SSH secrets a
// saved connection keeps; and the adapter settings built from a saved
// connection or from an unsaved test request. No envelope is written here:
// every function answers an error whose text the caller puts in its reply.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "connection/repository.hpp"
#include "connection/saved_connection.hpp"
#include "mongoutil/config.hpp"
#include "mysqlutil/mysqlutil.hpp"
#include "redisutil/config.hpp"
#include "sqliteutil/sqliteutil.hpp"
#include "store/store.hpp"
#include "tunnel/tunnel.hpp"

namespace korvane::connection {

/// Seals and opens secrets with the installation's key.
struct Secrets {
  std::string key;
  [[nodiscard]] Result<std::string> Seal(std::string_view plain) const;
  [[nodiscard]] Result<std::string> Open(std::string_view sealed) const;
};

/// Which reply code a failed type rule maps to.
enum class RuleFailure { kBadRequest /*10100*/, kSSH /*10104*/, kNetwork /*10105*/ };
struct RuleError {
  RuleFailure kind;
  Error error;
};

/// The type rules of create, update and test: type defaults, per-type checks
/// (MySQL port/charset/user, Redis, SQLite file, MongoDB modes). With
/// `full` (create and update) also the environment default and the network
/// check; the SSH check always runs for the types that tunnel.
/// `internal_db_path` is the metadata store's own file.
[[nodiscard]] std::expected<void, RuleError> ApplyTypeRules(ConnRequest& req, const std::string& internal_db_path,
                                                            bool full);

/// Empty becomes "online"; only "online" and "offline" pass.
[[nodiscard]] Status NormalizeNetwork(std::string& network);
/// With SSH on: host and user required, port 0 → 22 (1..65535), method
/// "password" (default) or "private_key".
[[nodiscard]] Status NormalizeSSHRequest(ConnRequest& req);
/// Trims the path; port 0, user "-" when empty, no database, charset or SSH.
[[nodiscard]] Status NormalizeSQLiteRequest(ConnRequest& req);
/// Refuses an empty path, the metadata store's file (by path and by file
/// identity), a directory, and a new file in a missing directory.
[[nodiscard]] Status ValidateSQLiteFile(std::string_view path, const std::string& internal_db_path);
/// MongoDB modes (standalone, replicaSet, sharded, loadBalanced, firestore).
[[nodiscard]] Status NormalizeMongoRequest(ConnRequest& req);

/// What to write: empty secrets keep the stored ones, a key path replaces a
/// pasted key and the other way round, SSH off clears all four. Errors: the
/// sealing's, "SSH private key or key file path is required", "SSH password is required".
[[nodiscard]] Result<SSHStorage> ResolveSSHStorage(const ConnRequest& req, const SSHStorage& stored,
                                                   const Secrets& secrets);
/// A new password sealed, else the stored column (nullopt for NULL); the
/// store's error unchanged.
[[nodiscard]] Result<std::optional<std::string>> GetPasswordEnc(store::DB& db, int64_t id,
                                                                std::string_view new_password, const Secrets& secrets);

/// The MySQL settings of a saved connection, secrets in clear ("not a mysql
/// connection", "connection not found", unsealing errors).
[[nodiscard]] Result<mysqlutil::ConnConfig> LoadConnConfig(store::DB& db, int64_t id, const Secrets& secrets);
/// The MySQL settings of a test request; `existing_id` fills empty secrets.
[[nodiscard]] Result<mysqlutil::ConnConfig> BuildConnConfigFromPayload(store::DB& db, const ConnRequest& req,
                                                                       std::optional<int64_t> existing_id,
                                                                       const Secrets& secrets);
/// The SQLite file of a saved connection ("not a sqlite connection").
[[nodiscard]] Result<sqliteutil::ConnConfig> LoadSQLiteConfig(store::DB& db, int64_t id);

/// The Redis settings of a saved connection (the caller made sure it is "redis").
[[nodiscard]] Result<redisutil::Config> LoadRedisConfig(store::DB& db, int64_t id, std::string_view override_pass,
                                                        const Secrets& secrets);
/// The Redis settings of a test request.
[[nodiscard]] Result<redisutil::Config> BuildRedisConfigFromPayload(store::DB& db, const ConnRequest& req,
                                                                    std::optional<int64_t> existing_id,
                                                                    const Secrets& secrets);

/// The MongoDB settings of a saved connection ("not a mongodb connection").
[[nodiscard]] Result<mongoutil::Config> LoadMongoConfig(store::DB& db, int64_t id, std::string_view override_pass,
                                                        const Secrets& secrets);
/// The MongoDB settings of a test request.
[[nodiscard]] Result<mongoutil::Config> BuildMongoConfigFromPayload(store::DB& db, const ConnRequest& req,
                                                                    std::optional<int64_t> existing_id,
                                                                    const Secrets& secrets);

}  // namespace korvane::connection
