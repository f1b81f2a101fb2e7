#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvane::tunnel {
struct Config;
}

namespace korvane::mongoutil {

/// Settings of one MongoDB (or Firestore) connection, as the connection
/// service hands them over. Field meanings depend on `mode`.
struct Config {
  std::string mode;                // "standalone" (or empty), "replicaSet", "sharded", "loadBalanced", "firestore"
  std::string host;                // standalone host or whole URI; SRV host; Firestore database UID
  int port = 0;                    // standalone port, 0 means 27017
  std::vector<std::string> hosts;  // "host:port" seeds or mongos routers
  std::string replica_set;         // replica set name; Firestore location
  std::string username;
  std::string password;     // Firestore token auth: the access token
  std::string auth_source;  // "admin" when empty; Firestore database ID
  std::string auth_method;  // Firestore: "scram", "accessToken", "serviceAccount"
  std::string service_account_json;
  std::string service_account_path;
  bool use_tls = false;
  bool tls_skip_verify = false;
  // Set when the connection goes through an SSH tunnel that is enabled and valid.
  std::shared_ptr<const tunnel::Config> ssh;
};

}  // namespace korvane::mongoutil
