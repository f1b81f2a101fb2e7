#pragma once

// The Redis settings of a saved connection: checks and defaults of a create,
// update or test request, the address-list column codec, the stored row the
// Redis and MongoDB loaders start from, and the client settings built from a
// saved connection or from an unsaved test request. Plain functions: the
// connection service passes its store and its unsealing function.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "redisutil/config.hpp"
#include "tunnel/settings.hpp"

namespace korvane::redisutil {

/// Checks and completes the Redis fields of a request. Only type "redis" is
/// looked at (an empty type becomes "mysql" first): an empty mode becomes
/// "standalone" (other modes stay as given); port 0 becomes 26379 in
/// sentinel mode, else 6379. Errors: "sentinel master name is required",
/// "at least one sentinel address is required", "at least one cluster seed
/// address is required".
[[nodiscard]] Status NormalizeRedisSettings(std::string& type, std::string& mode, int& port, const std::string& host,
                                            const std::string& sentinel_master, const std::vector<std::string>& addrs);

/// The `redis_addrs` column text: "" for an empty list, else a compact JSON array.
std::string EncodeRedisAddrs(const std::vector<std::string>& addrs);
/// The list of a `redis_addrs` text; empty for "", for text that is not a JSON
/// array of texts, and for [].
std::vector<std::string> DecodeRedisAddrs(std::string_view text);
/// The decoded list when it has entries; else, with a host, the one address
/// host:port (6379 for port 0, an IPv6 host in brackets); else empty.
std::vector<std::string> ParseRedisAddrs(std::string_view json_text, const std::string& host, int port);

/// One `connections` row as the Redis and MongoDB loaders read it (sealed
/// secrets only; empty when NULL).
struct StoredConnection {
  int64_t id = 0;
  std::string name, type, host;
  int port = 0;
  std::string username, password_enc, database, charset, environment, network;
  std::string redis_mode;
  int redis_db = 0;
  std::string redis_addrs_json, sentinel_master, mongo_auth_method, mongo_key_path;
  bool use_tls = false, tls_skip_verify = false, ssh_enabled = false;
  std::string ssh_host;
  int ssh_port = 0;
  std::string ssh_username, ssh_password_enc, ssh_passphrase_enc, ssh_key_enc, ssh_key_path, ssh_auth_method;
};

/// Tunnel settings, SSH request keys and unsealing (tunnel/settings.hpp).
using TunnelConfigPtr = tunnel::ConfigPtr;
using SshPayload = tunnel::Request;
using Unseal = tunnel::Unseal;

/// The SSH columns of a stored row.
tunnel::Stored SSHOf(const StoredConnection& row);

/// Settings of a saved connection's row (the caller has checked it is
/// "redis"). The password is `override_pass` when not empty, else the stored one.
[[nodiscard]] Result<Config> RedisConfigOf(const StoredConnection& row, std::string_view override_pass,
                                           const Unseal& unseal);

/// The Redis keys of a create/test request, after NormalizeRedisSettings and
/// the SSH checks.
struct RedisPayload {
  std::string mode, host;
  int port = 0;
  std::vector<std::string> addrs;
  std::string sentinel_master, username, password;
  int db = 0;
  bool use_tls = false, tls_skip_verify = false;
  SshPayload ssh;
};

/// Settings of an unsaved test request. With `saved` (the row of the
/// request's id), every secret the request leaves empty comes from it
/// ("stored connection type mismatch" when it is not a Redis connection).
[[nodiscard]] Result<Config> RedisConfigOfRequest(const RedisPayload& req, const StoredConnection* saved,
                                                  const Unseal& unseal);

/// What a test of Redis settings answers: the preview command, how long it
/// took, the sentinel's master address, or the failure's text.
struct TestOutcome {
  bool ok = false;
  std::string command;      // FormatCLICommand, password masked
  int64_t duration_ms = 0;  // whole milliseconds since `start`
  std::string master_addr;  // sentinel mode; "" otherwise
  std::string detail;       // the error text on failure
};

/// Runs the test of `cfg` and shapes its outcome; `start` is when the
/// caller's clock started.
TestOutcome RunTest(const Config& cfg, Context::Clock::time_point start);

/// The activity entry's target of a test or connect: host ":" port as stored.
std::string ActivityTarget(const Config& cfg);

}  // namespace korvane::redisutil
