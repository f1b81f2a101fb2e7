#include "redisutil/settings.hpp"

#include <nlohmann/json.hpp>

#include "base/strings.hpp"
#include "jsonout/writer.hpp"
#include "redisutil/redisutil.hpp"
#include "store/store.hpp"
#include "tunnel/tunnel.hpp"

namespace korvane::redisutil {
namespace {

Error NotFound() {
  return Error::Keyed(ErrorCode::kNotFound, "conn.not_found", {}, "connection not found");
}

// Unseals `sealed` unless it is empty.
Result<std::string> OpenSecret(const std::string& sealed, const Unseal& unseal) {
  if (sealed.empty()) return std::string();
  return unseal(sealed);
}

constexpr std::string_view kSelectStored =
    "SELECT name, COALESCE(NULLIF(type, ''), 'mysql'), host, port, username, COALESCE(password_enc, ''), "
    "database_name, charset, environment, network, COALESCE(redis_mode, 'standalone'), COALESCE(redis_db, 0), "
    "COALESCE(redis_addrs, ''), COALESCE(sentinel_master, ''), COALESCE(use_tls, 0), "
    "COALESCE(tls_skip_verify, 0), ssh_enabled, ssh_host, ssh_port, ssh_username, "
    "COALESCE(ssh_password_enc, ''), COALESCE(ssh_passphrase_enc, ''), COALESCE(ssh_private_key_enc, ''), "
    "ssh_private_key_path, ssh_auth_method, COALESCE(mongo_auth_method, ''), COALESCE(mongo_key_path, '') "
    "FROM connections WHERE id = ?";

// Unseals `sealed` into `field` when the field is empty and something is saved.
Status FillSecret(std::string& field, std::string_view sealed, const Unseal& unseal) {
  if (!field.empty() || sealed.empty()) return {};
  auto v = unseal(sealed);
  if (!v) return Fail(v.error());
  field = std::move(*v);
  return {};
}

// Columns read without a substitute: a NULL there fails the read.
constexpr int kStrictColumns[] = {0, 2, 3, 4, 6, 7, 8, 9, 16, 17, 18, 19, 23, 24};

}  // namespace

Status NormalizeRedisSettings(std::string& type, std::string& mode, int& port, const std::string& host,
                              const std::string& sentinel_master, const std::vector<std::string>& addrs) {
  if (type.empty()) type = "mysql";
  if (type != "redis") return {};
  if (mode.empty()) mode = "standalone";
  if (port == 0) port = mode == "sentinel" ? 26379 : 6379;
  if (mode == "sentinel") {
    if (TrimAsciiSpace(sentinel_master).empty()) return Fail(ErrorCode::kInvalidArgument, "sentinel master name is required");
    if (addrs.empty() && host.empty()) {
      return Fail(ErrorCode::kInvalidArgument, "at least one sentinel address is required");
    }
  }
  if (mode == "cluster" && addrs.empty() && host.empty()) {
    return Fail(ErrorCode::kInvalidArgument, "at least one cluster seed address is required");
  }
  return {};
}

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
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_array()) return {};
  std::vector<std::string> out;
  for (const auto& e : j) {
    if (e.is_null()) {
      out.emplace_back();  // a null entry decodes as an empty text
    } else if (e.is_string()) {
      out.push_back(e.get<std::string>());
    } else {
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

Result<StoredConnection> LoadStoredConnection(const ContextPtr& ctx, store::DB& db, int64_t id) {
  auto row = db.QueryRow(ctx, kSelectStored, {id});
  if (!row || row->size() < 27) return Fail(NotFound());
  const store::Row& r = *row;
  for (int i : kStrictColumns) {
    if (r[static_cast<size_t>(i)].null()) return Fail(NotFound());
  }
  StoredConnection s;
  s.id = id;
  s.name = r[0].Text();
  s.type = r[1].Text();
  s.host = r[2].Text();
  s.port = static_cast<int>(r[3].Int());
  s.username = r[4].Text();
  s.password_enc = r[5].Text();
  s.database = r[6].Text();
  s.charset = r[7].Text();
  s.environment = r[8].Text();
  s.network = r[9].Text();
  s.redis_mode = r[10].Text();
  s.redis_db = static_cast<int>(r[11].Int());
  s.redis_addrs_json = r[12].Text();
  s.sentinel_master = r[13].Text();
  s.use_tls = r[14].Int() != 0;
  s.tls_skip_verify = r[15].Int() != 0;
  s.ssh_enabled = r[16].Int() != 0;
  s.ssh_host = r[17].Text();
  s.ssh_port = static_cast<int>(r[18].Int());
  s.ssh_username = r[19].Text();
  s.ssh_password_enc = r[20].Text();
  s.ssh_passphrase_enc = r[21].Text();
  s.ssh_key_enc = r[22].Text();
  s.ssh_key_path = r[23].Text();
  s.ssh_auth_method = r[24].Text();
  s.mongo_auth_method = r[25].Text();
  s.mongo_key_path = r[26].Text();
  return s;
}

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

Result<Config> LoadRedisConfig(const ContextPtr& ctx, store::DB& db, int64_t id,
                                      std::string_view override_pass, const Unseal& unseal) {
  auto row = LoadStoredConnection(ctx, db, id);
  if (!row) return Fail(row.error());
  std::string password;
  if (!override_pass.empty()) {
    password = std::string(override_pass);
  } else {
    auto p = OpenSecret(row->password_enc, unseal);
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

Result<Config> BuildRedisConfigFromPayload(const ContextPtr& ctx, store::DB& db, const RedisPayload& req,
                                                  std::optional<int64_t> existing_id, const Unseal& unseal) {
  std::string password = req.password;
  SshPayload ssh = req.ssh;
  if (existing_id) {
    auto row = LoadStoredConnection(ctx, db, *existing_id);
    if (!row) return Fail(row.error());
    if (row->type != "redis") return Fail(ErrorCode::kInvalidArgument, "stored connection type mismatch");
    if (auto s = FillSecret(password, row->password_enc, unseal); !s) return Fail(s.error());
    if (auto s = tunnel::FillSecrets(ssh, SSHOf(*row), unseal); !s) return Fail(s.error());
  }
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
  out.command = FormatCLICommand(cfg);
  // A test is bounded by its own 15 s, not by the browser's request.
  auto r = Test(Context::Background(), cfg);
  out.duration_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Context::Clock::now() - start).count();
  if (!r) {
    out.detail = r.error().message();
    return out;
  }
  out.ok = true;
  out.master_addr = r->master_addr;
  return out;
}

std::string ActivityTarget(const Config& cfg) { return cfg.host + ":" + std::to_string(cfg.port); }

}  // namespace korvane::redisutil
