#pragma once

// Saved connections: one row of the metadata store's `connections` table,
// the request record of create/update/test, the list reply, and the store
// statements of the connections API. Secrets are held here only sealed;
// nothing in this file ever writes one into a reply.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "connection/connection_type.hpp"
#include "http/bind.hpp"
#include "jsonout/writer.hpp"
#include "redisutil/settings.hpp"
#include "store/store.hpp"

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

/// "connection not found" (catalogue key conn.not_found).
Error NotFoundError();
/// The error of a failed read of one connection row: NotFoundError() when
/// the row is missing, else the store's own error (a locked or broken store
/// is not a missing connection).
Error LookupError(const Error& read);

/// Name, type ("mysql" when empty), environment ("Development" when empty)
/// and panel mode ("online" when empty); any failure is NotFoundError().
[[nodiscard]] Result<ConnectionBrief> GetConnectionBrief(store::DB& db, int64_t id);
/// The stored type, "mysql" when empty; NotFoundError() without the row.
[[nodiscard]] Result<std::string> GetConnectionType(store::DB& db, int64_t id);
/// The row as the Redis and MongoDB loaders start from it (sealed secrets);
/// NotFoundError() without the row or with a NULL where no default is read.
[[nodiscard]] Result<redisutil::StoredConnection> ReadStoredConnection(store::DB& db, int64_t id);
/// Writes a sealed Firestore token into the row while it uses the
/// "accessToken" method; no such row is no error.
[[nodiscard]] Status WriteFirestoreToken(store::DB& db, int64_t id, const std::string& sealed_token);

/// The values of one insert or update, in column order (secrets sealed).
struct RowValues {
  std::string name, type, host;
  int64_t port = 0;
  std::string username;
  std::optional<std::string> password_enc;
  std::string database, charset, environment, network, color, group_name, redis_mode;
  int64_t redis_db = 0;
  std::string redis_addrs, sentinel_master;
  bool use_tls = false, tls_skip_verify = false, ssh_enabled = false;
  std::string ssh_host;
  int64_t ssh_port = 0;
  std::string ssh_username;
  std::optional<std::string> ssh_password_enc, ssh_passphrase_enc, ssh_private_key_enc;
  std::string ssh_private_key_path, ssh_auth_method, mongo_auth_method, mongo_key_path;
};

/// The empty text as NULL, any other text as it is.
std::optional<std::string> NullStr(std::string_view s);

/// Every row in id order, as the list shows it (status left empty).
/// Errors carry the list's catalogue keys (conn.list_failed, conn.read_failed).
[[nodiscard]] Result<std::vector<ConnectionDTO>> ListRows(store::DB& db);
/// Inserts a row; the new id.
[[nodiscard]] Result<int64_t> InsertRow(store::DB& db, const RowValues& v);
/// Rewrites a row and its updated_at; the number of rows changed.
[[nodiscard]] Result<int64_t> UpdateRow(store::DB& db, int64_t id, const RowValues& v);
/// A row as Duplicate copies it (ciphertexts as stored, empty ones NULL).
[[nodiscard]] Result<RowValues> ReadRowForCopy(store::DB& db, int64_t id);
/// Rows that bear exactly this name (0 when the look-up fails).
int64_t CountByName(store::DB& db, std::string_view name);
/// Deletes the row and everything that refers to it (both panel modes) in
/// one transaction; transfer tasks stay.
[[nodiscard]] Status DeleteWithDependents(store::DB& db, int64_t id);

}  // namespace korvane::connection
