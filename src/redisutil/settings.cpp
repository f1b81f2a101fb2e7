/*
 * Turns the Redis fields of a stored row or a test request into the Config that the client code
 * takes, and runs a connection test with it. NormalizeRedisSettings fills defaults and checks a
 * request, and the address functions convert between a list and its column text. RedisConfigOf and
 * RedisConfigOfRequest then settle the secrets and the tunnel first and build the Config last, so
 * a secret that cannot be opened ends the call early.
 */
#include "redisutil/settings.hpp"

#include <nlohmann/json.hpp>

#include "base/strings.hpp"
#include "jsonout/writer.hpp"
#include "redisutil/redisutil.hpp"
#include "tunnel/tunnel.hpp"

namespace korvane::redisutil {

// Writes the defaults through type, mode and port before the checks run, so after a failure they
// may already be changed. Mode names are compared exactly: "Cluster" is kept, skips the seed check
// and gets port 6379.
Status NormalizeRedisSettings(std::string& type, std::string& mode, int& port, const std::string& host,
                              const std::string& sentinel_master, const std::vector<std::string>& addrs) {
  if (type.empty()) type = "mysql";
  if (type != "redis") return {};
  if (mode.empty()) mode = "standalone";
  if (port == 0) port = mode == "sentinel" ? 26379 : 6379;
  if (mode == "sentinel") {
    // Trimming serves the check only; the name itself is not changed.
    if (TrimAsciiSpace(sentinel_master).empty())
      return Fail(ErrorCode::kInvalidArgument, "sentinel master name is required");
    // A host alone is enough, since ParseRedisAddrs later turns it into a one-entry list.
    if (addrs.empty() && host.empty()) {
      return Fail(ErrorCode::kInvalidArgument, "at least one sentinel address is required");
    }
  }
  if (mode == "cluster" && addrs.empty() && host.empty()) {
    return Fail(ErrorCode::kInvalidArgument, "at least one cluster seed address is required");
  }
  return {};
}

// An empty list becomes "" rather than "[]"; DecodeRedisAddrs reads both as empty.
std::string EncodeRedisAddrs(const std::vector<std::string>& addrs) {
  if (addrs.empty()) return {};
  std::string out = "[";
  for (size_t i = 0; i < addrs.size(); ++i) {
    if (i) out += ',';
    jsonout::AppendString(out, addrs[i]);
  }
  out += ']';
  return out;
}

std::vector<std::string> DecodeRedisAddrs(std::string_view text) {
  text = TrimAsciiSpace(text);
  if (text.empty()) return {};
  // With exceptions turned off, bad JSON comes back as a discarded value instead of a throw.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_array()) return {};
  std::vector<std::string> out;
  for (const auto& e : j) {
    if (e.is_null()) {
      out.emplace_back();  // a null entry decodes as an empty text
    } else if (e.is_string()) {
      out.push_back(e.get<std::string>());
    } else {
      // One entry of another type rejects the whole list: ["a", 1] gives an empty list, not {"a"}.
      return {};
    }
  }
  return out;
}

std::vector<std::string> ParseRedisAddrs(std::string_view json_text, const std::string& host, int port) {
  auto list = DecodeRedisAddrs(json_text);
  if (!list.empty()) return list;
  if (host.empty()) return {};
  // An IPv6 host is bracketed, or "::1:6379" would not split again.
  return {JoinHostPort(host, port == 0 ? 6379 : port)};
}

// The *_enc columns are copied still sealed; opening them is left to the tunnel functions, which
// get the unseal function.
tunnel::Stored SSHOf(const StoredConnection& row) {
  tunnel::Stored s;
  s.enabled = row.ssh_enabled;
  s.host = row.ssh_host;
  s.port = row.ssh_port;
  s.username = row.ssh_username;
  s.auth_method = row.ssh_auth_method;
  s.password_enc = row.ssh_password_enc;
  s.passphrase_enc = row.ssh_passphrase_enc;
  s.key_enc = row.ssh_key_enc;
  s.key_path = row.ssh_key_path;
  return s;
}

Result<Config> RedisConfigOf(const StoredConnection& stored, std::string_view override_pass, const Unseal& unseal) {
  const StoredConnection* row = &stored;
  std::string password;
  // With an override the stored password is not opened at all, so one that cannot be unsealed does
  // not block the call. The tunnel's secrets are still resolved below.
  if (!override_pass.empty()) {
    password = std::string(override_pass);
  } else {
    auto p = tunnel::OpenSecret(row->password_enc, unseal);
    if (!p) return Fail(p.error());
    password = std::move(*p);
  }
  auto ssh = tunnel::FromStored(SSHOf(*row), unseal);
  if (!ssh) return Fail(ssh.error());

  Config c;
  c.mode = row->redis_mode;
  c.host = row->host;
  c.port = row->port;
  c.addrs = DecodeRedisAddrs(row->redis_addrs_json);
  // The empty text makes ParseRedisAddrs go straight to host and port: "db" with port 0 gives
  // "db:6379". The list stays empty only when the host is empty too.
  if (c.addrs.empty()) c.addrs = ParseRedisAddrs("", row->host, row->port);
  c.sentinel_master = row->sentinel_master;
  c.username = row->username;
  c.password = std::move(password);
  c.db = row->redis_db;
  c.use_tls = row->use_tls;
  c.tls_skip_verify = row->tls_skip_verify;
  c.ssh = std::move(*ssh);
  return c;
}

Result<Config> RedisConfigOfRequest(const RedisPayload& req, const StoredConnection* saved, const Unseal& unseal) {
  // Working copies, because the request is const and the fill steps below write into them.
  std::string password = req.password;
  SshPayload ssh = req.ssh;
  if (saved) {
    const StoredConnection* row = saved;
    // Checked before a secret is opened, so a row of another type is refused with its secrets
    // still sealed.
    if (row->type != "redis") return Fail(ErrorCode::kInvalidArgument, "stored connection type mismatch");
    if (auto s = tunnel::FillSecret(password, row->password_enc, unseal); !s) return Fail(s.error());
    if (auto s = tunnel::FillSecrets(ssh, SSHOf(*row), unseal); !s) return Fail(s.error());
  }
  // Must follow the fill above, or secrets the request left empty would be missing from the tunnel
  // settings.
  auto tunnel_cfg = tunnel::FromRequest(ssh, ssh.password, ssh.private_key, ssh.private_key_path);
  if (!tunnel_cfg) return Fail(tunnel_cfg.error());

  Config c;
  c.mode = req.mode;
  c.host = req.host;
  c.port = req.port;
  c.addrs = !req.addrs.empty() ? req.addrs : ParseRedisAddrs("", req.host, req.port);
  c.sentinel_master = req.sentinel_master;
  c.username = req.username;
  c.password = std::move(password);
  c.db = req.db;
  c.use_tls = req.use_tls;
  c.tls_skip_verify = req.tls_skip_verify;
  c.ssh = std::move(*tunnel_cfg);
  return c;
}

TestOutcome RunTest(const Config& cfg, Context::Clock::time_point start) {
  TestOutcome out;
  // Set before the test runs, so a failed outcome carries the command too.
  out.command = FormatCLICommand(cfg);
  // A test is bounded by its own 15 s, not by the browser's request.
  auto r = Test(Context::Background(), cfg);
  // Taken before the result is looked at, so failures are timed as well. The cast truncates: 1.9
  // ms counts as 1.
  out.duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Context::Clock::now() - start).count();
  if (!r) {
    out.detail = r.error().message();
    return out;
  }
  out.ok = true;
  out.master_addr = r->master_addr;
  return out;
}

// A plain join for display: unlike ParseRedisAddrs it adds no brackets and no default port, so
// port 0 shows as ":0".
std::string ActivityTarget(const Config& cfg) { return cfg.host + ":" + std::to_string(cfg.port); }

}  // namespace korvane::redisutil
