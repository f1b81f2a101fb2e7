#pragma once

// The connections repository: every statement on the metadata store's
// `connections` table lives here and nowhere else. Other components learn
// of a saved connection through these reads (or connection::Service), never
// through SQL of their own. Secrets come and go only sealed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "connection/saved_connection.hpp"
#include "redisutil/settings.hpp"
#include "store/store.hpp"

namespace korvane::connection {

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

/// The four SSH storage values of a row.
struct SSHStorage {
  std::string pass_enc, passphrase_enc, key_enc, key_path;
};
/// The stored four (NULL read as empty); the store's error ("no rows") unchanged.
[[nodiscard]] Result<SSHStorage> ReadSSHStorage(store::DB& db, int64_t id);
/// The sealed password (nullopt for NULL); the store's error unchanged.
[[nodiscard]] Result<std::optional<std::string>> ReadPasswordEnc(store::DB& db, int64_t id);

/// The stored type ("mysql" when empty) and sealed password of a row.
struct TypeAndPassword {
  std::string type;
  std::optional<std::string> password_enc;
};
/// NotFoundError() without the row.
[[nodiscard]] Result<TypeAndPassword> ReadTypeAndPassword(store::DB& db, int64_t id);

/// The columns the MySQL loader reads (secrets sealed, NULL as nullopt).
struct MySQLRow {
  std::string host;
  int port = 0;
  std::string username;
  std::optional<std::string> password_enc;
  std::string charset;
  bool use_tls = false, tls_skip_verify = false, ssh_enabled = false;
  std::string ssh_host;
  int ssh_port = 0;
  std::string ssh_username;
  std::optional<std::string> ssh_password_enc, ssh_passphrase_enc, ssh_key_enc;
  std::string ssh_key_path, ssh_auth_method;
};
/// NotFoundError() without the row or with a NULL host or username.
[[nodiscard]] Result<MySQLRow> ReadMySQLRow(store::DB& db, int64_t id);
/// The SQLite file path (kept in `host`); NotFoundError() without it.
[[nodiscard]] Result<std::string> ReadSQLitePath(store::DB& db, int64_t id);

}  // namespace korvane::connection
