/*
 * Binds the JSON bodies of the connections API to ConnRequest and writes the list reply from
 * ConnectionDTO. Create and update bodies go through RequestSchema; test bodies go through
 * TestRequestSchema, which extends a copy of it with one key. Both schemas are built on first use
 * and then shared unchanged for the rest of the program. Requests carry secrets inwards as plain
 * text, while WriteJson answers only with flags that say whether a secret is stored.
 */
#include "connection/saved_connection.hpp"

namespace korvane::connection {

// Only `name` and `host` must be present. Blank values of the others are settled later by
// ApplyTypeRules, where an empty type becomes "mysql" and a MySQL port of 0 becomes 3306. `id` is
// left out on purpose of this schema: it belongs to test bodies alone.
const http::Schema<ConnRequest>& RequestSchema() {
  static const auto s = http::Schema<ConnRequest>("CreateRequest")
                            .Field("name", &ConnRequest::name, http::Required())
                            .Field("type", &ConnRequest::type)
                            .Field("host", &ConnRequest::host, http::Required())
                            .Field("port", &ConnRequest::port)
                            .Field("username", &ConnRequest::username)
                            .Field("password", &ConnRequest::password)
                            .Field("database", &ConnRequest::database)
                            .Field("charset", &ConnRequest::charset)
                            .Field("environment", &ConnRequest::environment)
                            .Field("network", &ConnRequest::network)
                            .Field("color", &ConnRequest::color)
                            .Field("groupName", &ConnRequest::group_name)
                            .Field("redisMode", &ConnRequest::redis_mode)
                            .Field("redisDb", &ConnRequest::redis_db)
                            .Field("redisAddrs", &ConnRequest::redis_addrs)
                            .Field("sentinelMaster", &ConnRequest::sentinel_master)
                            .Field("mongoMode", &ConnRequest::mongo_mode)
                            .Field("mongoHosts", &ConnRequest::mongo_hosts)
                            .Field("mongoReplicaSet", &ConnRequest::mongo_replica_set)
                            .Field("mongoAuthMethod", &ConnRequest::mongo_auth_method)
                            .Field("mongoKeyPath", &ConnRequest::mongo_key_path)
                            .Field("useTls", &ConnRequest::use_tls)
                            .Field("tlsSkipVerify", &ConnRequest::tls_skip_verify)
                            .Field("sshEnabled", &ConnRequest::ssh_enabled)
                            .Field("sshHost", &ConnRequest::ssh_host)
                            .Field("sshPort", &ConnRequest::ssh_port)
                            .Field("sshUsername", &ConnRequest::ssh_username)
                            .Field("sshAuthMethod", &ConnRequest::ssh_auth_method)
                            .Field("sshPassword", &ConnRequest::ssh_password)
                            .Field("sshPassphrase", &ConnRequest::ssh_passphrase)
                            .Field("sshPrivateKey", &ConnRequest::ssh_private_key)
                            .Field("sshPrivateKeyPath", &ConnRequest::ssh_private_key_path);
  return s;
}

const http::Schema<ConnRequest>& TestRequestSchema() {
  static const auto s = [] {
    // Plain `auto` drops the const reference and makes a copy, so the move and the added `id`
    // touch this copy only. Extending the shared schema instead would make create and update
    // bodies bind `id` too.
    auto base = RequestSchema();
    return std::move(base).Field("id", &ConnRequest::id);
  }();
  return s;
}

void WriteJson(jsonout::Writer& w, const ConnectionDTO& d) {
  w.BeginObject();
  w.Field("id", d.id);
  w.Field("name", d.name);
  w.Field("type", d.type);
  w.Field("host", d.host);
  w.Field("port", d.port);
  w.Field("username", d.username);
  w.Field("database", d.database);
  w.Field("charset", d.charset);
  w.Field("environment", d.environment);
  w.Field("network", d.network);
  w.Field("color", d.color);
  w.Field("groupName", d.group_name);
  w.Field("redisMode", d.redis_mode);
  w.Field("redisDb", d.redis_db);
  w.Field("redisAddrs", d.redis_addrs);
  w.Field("sentinelMaster", d.sentinel_master);
  w.Field("mongoMode", d.mongo_mode);
  w.Field("mongoHosts", d.mongo_hosts);
  w.Field("mongoReplicaSet", d.mongo_replica_set);
  w.Field("mongoAuthMethod", d.mongo_auth_method);
  w.Field("mongoKeyPath", d.mongo_key_path);
  w.Field("hasMongoKey", d.has_mongo_key);
  w.Field("useTls", d.use_tls);
  w.Field("tlsSkipVerify", d.tls_skip_verify);
  // Passwords, passphrases and keys appear in the reply as has... flags; the DTO has no member for
  // their contents. The key file paths are written as text. A new secret column needs a flag here,
  // not its value.
  w.Field("hasPassword", d.has_password);
  w.Field("sshEnabled", d.ssh_enabled);
  w.Field("sshHost", d.ssh_host);
  w.Field("sshPort", d.ssh_port);
  w.Field("sshUsername", d.ssh_username);
  w.Field("sshAuthMethod", d.ssh_auth_method);
  w.Field("hasSshPassword", d.has_ssh_password);
  w.Field("hasSshPassphrase", d.has_ssh_passphrase);
  w.Field("hasSshPrivateKey", d.has_ssh_private_key);
  w.Field("sshPrivateKeyPath", d.ssh_private_key_path);
  // ListRows leaves this text empty, so a caller that wants a status shown must set it before
  // writing.
  w.Field("status", d.status);
  w.EndObject();
}

}  // namespace korvane::connection
