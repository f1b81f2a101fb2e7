#pragma once

// Saved connections as the connections API sees them: the request record of
// create/update/test and the list reply. The store statements live in
// repository.hpp. Nothing in this file ever writes a secret into a reply.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "connection/connection_type.hpp"
#include "http/bind.hpp"
#include "jsonout/writer.hpp"

namespace korvane::connection {

/// The body of create, update and test (test also reads `id`). The SSH keys
/// are flat, as the client sends them.
struct ConnRequest {
  std::string name;
  std::string type;
  std::string host;
  int port = 0;
  std::string username;
  std::string password;
  std::string database;
  std::string charset;
  std::string environment;
  std::string network;
  std::string color;
  std::string group_name;
  std::string redis_mode;
  int redis_db = 0;
  std::vector<std::string> redis_addrs;
  std::string sentinel_master;
  std::string mongo_mode;
  std::vector<std::string> mongo_hosts;
  std::string mongo_replica_set;
  std::string mongo_auth_method;
  std::string mongo_key_path;
  bool use_tls = false;
  bool tls_skip_verify = false;
  // SSH tunnel.
  bool ssh_enabled = false;
  std::string ssh_host;
  int ssh_port = 0;
  std::string ssh_username;
  std::string ssh_auth_method;
  std::string ssh_password;
  std::string ssh_passphrase;
  std::string ssh_private_key;
  std::string ssh_private_key_path;
  /// Test of unsaved settings only: the saved connection whose secrets fill blanks.
  std::optional<int64_t> id;
};
using CreateRequest = ConnRequest;
using UpdateRequest = ConnRequest;
using TestRequest = ConnRequest;

/// Binding of create and update bodies (`name` and `host` required).
const http::Schema<ConnRequest>& RequestSchema();
/// Binding of test bodies: RequestSchema plus `id`.
const http::Schema<ConnRequest>& TestRequestSchema();

/// One element of the list reply; every key always present.
struct ConnectionDTO {
  int64_t id = 0;
  std::string name, type, host;
  int64_t port = 0;
  std::string username, database, charset, environment, network, color, group_name, redis_mode;
  int64_t redis_db = 0;
  std::optional<std::vector<std::string>> redis_addrs;
  std::string sentinel_master, mongo_mode;
  std::optional<std::vector<std::string>> mongo_hosts;
  std::string mongo_replica_set, mongo_auth_method, mongo_key_path;
  bool has_mongo_key = false;
  bool use_tls = false, tls_skip_verify = false, has_password = false;
  bool ssh_enabled = false;
  std::string ssh_host;
  int64_t ssh_port = 0;
  std::string ssh_username, ssh_auth_method;
  bool has_ssh_password = false, has_ssh_passphrase = false, has_ssh_private_key = false;
  std::string ssh_private_key_path;
  std::string status;
};
void WriteJson(jsonout::Writer& w, const ConnectionDTO& d);

/// What other services learn of a saved connection.
struct ConnectionBrief {
  int64_t id = 0;
  std::string name, type, environment, network;
};

}  // namespace korvane::connection
