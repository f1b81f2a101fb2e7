#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace korvane::mongoutil {

/// The MongoDB-related fields of a create, update or test request, checked
/// and completed in place by ApplyMongoSettings. MongoDB keeps mode, host list
/// and replica set in the Redis columns, so those are written too.
struct MongoFields {
  std::string type;
  std::string host;
  int port = 0;
  std::string database;
  std::string mode;
  std::string replica_set;
  std::vector<std::string> hosts;
  std::string auth_method;
  std::string key_path;
  std::string username;
  std::string password;
  std::string redis_mode;
  std::vector<std::string> redis_addrs;
  std::string sentinel_master;
  bool use_tls = false;
  bool tls_skip_verify = false;
};

/// Checks and completes the fields for their deployment mode; only type
/// "mongodb" is touched (an empty type becomes "mysql"). Fails with the
/// mode's refusal; the fields may then be half-normalised.
[[nodiscard]] Status ApplyMongoSettings(MongoFields& f);

/// "scram", "accessToken" or "serviceAccount"; "scram" for anything else.
std::string NormalizeFirestoreAuth(std::string_view method);
/// Each entry as "host:port" (default port 27017), duplicates dropped.
[[nodiscard]] Result<std::vector<std::string>> NormalizeMongoHosts(const std::vector<std::string>& hosts);
[[nodiscard]] Result<std::string> NormalizeMongoAddr(std::string_view entry);
/// The bare host name of a pasted SRV host or URI.
[[nodiscard]] Result<std::string> NormalizeSRVHost(std::string_view host);

struct FirestoreTarget {
  std::string uid;
  std::string location;
  std::string database;
};
/// UID, location and database ID from the three fields, a pasted endpoint
/// host or URI filling what is left empty.
[[nodiscard]] Result<FirestoreTarget> NormalizeFirestore(std::string_view host, std::string_view location,
                                                         std::string_view database);

/// Takes the password out of a whole connection URI's user information;
/// answers the URI without it and the password (empty when there was none).
std::pair<std::string, std::string> SplitURIPassword(std::string_view uri);
/// Puts a password back into a whole URI that carries a user but no password.
std::string WithURIPassword(std::string_view uri, std::string_view password);

}  // namespace korvane::mongoutil
