/*
 * Reads and writes the rows of the connections table and maps them to the structs that the
 * settings, list and copy code work with. Mapping goes by position: each SELECT fixes an order and
 * the code below it indexes by that order, so a column added to the SQL must be added to the
 * mapping too. InsertRow and UpdateRow share the order of ArgsOf; ListRows and ReadRowForCopy
 * share kRowColumns. Secrets pass through sealed, as they are stored. Statements run on one
 * background context, so a caller cannot cancel them or give them a deadline.
 */
#include "connection/repository.hpp"

#include "base/strings.hpp"
#include "redisutil/settings.hpp"

namespace korvane::connection {
namespace {

// The static is built on the first call, which the language makes thread-safe, and does not depend
// on the order in which other files set up their globals.
const ContextPtr& Bg() {
  static const ContextPtr ctx = Context::Background();
  return ctx;
}

// Lets the list say that a secret is stored without handing it out. NULL and empty text both count
// as no secret.
bool HasText(const store::Value& v) { return !v.null() && !v.Text().empty(); }

// The 29 columns, the 29 markers and the values of ArgsOf must stay in the same order. A swapped
// pair of text columns would raise no error and store values in the wrong place.
constexpr std::string_view kInsertSQL =
    "INSERT INTO connections (name, type, host, port, username, password_enc, database_name, charset, "
    "environment, network, color, group_name, redis_mode, redis_db, redis_addrs, sentinel_master, use_tls, "
    "tls_skip_verify, ssh_enabled, ssh_host, ssh_port, ssh_username, ssh_password_enc, ssh_passphrase_enc, "
    "ssh_private_key_enc, ssh_private_key_path, ssh_auth_method, mongo_auth_method, mongo_key_path) VALUES "
    "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// Takes the 29 values of ArgsOf and then the id as the 30th. Every column is overwritten, the
// sealed secrets included, so a caller that wants to keep a stored secret must put it into the
// RowValues first.
constexpr std::string_view kUpdateSQL =
    "UPDATE connections SET name=?, type=?, host=?, port=?, username=?, password_enc=?, database_name=?, "
    "charset=?, environment=?, network=?, color=?, group_name=?, redis_mode=?, redis_db=?, redis_addrs=?, "
    "sentinel_master=?, use_tls=?, tls_skip_verify=?, ssh_enabled=?, ssh_host=?, ssh_port=?, ssh_username=?, "
    "ssh_password_enc=?, ssh_passphrase_enc=?, ssh_private_key_enc=?, ssh_private_key_path=?, "
    "ssh_auth_method=?, mongo_auth_method=?, mongo_key_path=?, updated_at=CURRENT_TIMESTAMP WHERE id=?";

// Columns shared by the list and the duplicate read, after the leading ones.
constexpr std::string_view kRowColumns =
    "name, COALESCE(NULLIF(type, ''), 'mysql'), host, port, username, password_enc, database_name, charset, "
    "environment, network, COALESCE(color, ''), COALESCE(group_name, ''), COALESCE(redis_mode, 'standalone'), "
    "COALESCE(redis_db, 0), COALESCE(redis_addrs, ''), COALESCE(sentinel_master, ''), COALESCE(use_tls, 0), "
    "COALESCE(tls_skip_verify, 0), ssh_enabled, ssh_host, ssh_port, ssh_username, ssh_password_enc, "
    "ssh_passphrase_enc, ssh_private_key_enc, ssh_private_key_path, ssh_auth_method, "
    "COALESCE(mongo_auth_method, ''), COALESCE(mongo_key_path, '')";

// The order here is the binding order of kInsertSQL and kUpdateSQL. Flags are written as the
// integers 0 and 1, which the reads turn back with a test against 0.
sqldb::Args ArgsOf(const RowValues& v) {
  return {v.name,
          v.type,
          v.host,
          v.port,
          v.username,
          v.password_enc,
          v.database,
          v.charset,
          v.environment,
          v.network,
          v.color,
          v.group_name,
          v.redis_mode,
          v.redis_db,
          v.redis_addrs,
          v.sentinel_master,
          int64_t{v.use_tls ? 1 : 0},
          int64_t{v.tls_skip_verify ? 1 : 0},
          int64_t{v.ssh_enabled ? 1 : 0},
          v.ssh_host,
          v.ssh_port,
          v.ssh_username,
          v.ssh_password_enc,
          v.ssh_passphrase_enc,
          v.ssh_private_key_enc,
          v.ssh_private_key_path,
          v.ssh_auth_method,
          v.mongo_auth_method,
          v.mongo_key_path};
}

// Lets a DTO tell "no address list" (nullopt) from a list with entries; an empty list is never
// passed on.
std::optional<std::vector<std::string>> NullableList(std::vector<std::string> l) {
  if (l.empty()) return std::nullopt;
  return l;
}

}  // namespace

Error NotFoundError() { return Error::Keyed(ErrorCode::kNotFound, "conn.not_found", {}, "connection not found"); }

// Keeps a missing row apart from a failed read: only the first becomes the keyed not-found error,
// while the other keeps its cause under the prefix "read connection".
Error LookupError(const Error& read) {
  if (store::IsNoRows(read)) return NotFoundError();
  return read.Wrap("read connection");
}

Result<ConnectionBrief> GetConnectionBrief(store::DB& db, int64_t id) {
  // NULLIF turns empty text into NULL and COALESCE then fills in the default, so a type of '' and
  // a type of NULL both read as 'mysql'.
  auto row = db.QueryRow(Bg(),
                         "SELECT id, name, COALESCE(NULLIF(type, ''), 'mysql'), "
                         "COALESCE(NULLIF(environment, ''), 'Development'), COALESCE(NULLIF(network, ''), 'online') "
                         "FROM connections WHERE id = ?",
                         {id});
  if (!row) return std::unexpected(LookupError(row.error()));
  // A row whose name is NULL is reported as not found, not as a brief with a blank name.
  if (row->size() < 5 || (*row)[1].null()) return std::unexpected(NotFoundError());
  const auto& r = *row;
  return ConnectionBrief{r[0].Int(), r[1].Text(), r[2].Text(), r[3].Text(), r[4].Text()};
}

namespace {

// Has 27 columns and leaves out color and group_name, so its positions differ from kRowColumns
// after network: redis_mode is index 10 here and 12 there. Columns wrapped in COALESCE may be NULL
// in the table; the others are checked through kStrictColumns.
constexpr std::string_view kSelectStored =
    "SELECT name, COALESCE(NULLIF(type, ''), 'mysql'), host, port, username, COALESCE(password_enc, ''), "
    "database_name, charset, environment, network, COALESCE(redis_mode, 'standalone'), COALESCE(redis_db, 0), "
    "COALESCE(redis_addrs, ''), COALESCE(sentinel_master, ''), COALESCE(use_tls, 0), "
    "COALESCE(tls_skip_verify, 0), ssh_enabled, ssh_host, ssh_port, ssh_username, "
    "COALESCE(ssh_password_enc, ''), COALESCE(ssh_passphrase_enc, ''), COALESCE(ssh_private_key_enc, ''), "
    "ssh_private_key_path, ssh_auth_method, COALESCE(mongo_auth_method, ''), COALESCE(mongo_key_path, '') "
    "FROM connections WHERE id = ?";

// Columns of kSelectStored read without a substitute: a NULL there fails the read.
constexpr int kStrictColumns[] = {0, 2, 3, 4, 6, 7, 8, 9, 16, 17, 18, 19, 23, 24};

}  // namespace

Result<redisutil::StoredConnection> ReadStoredConnection(store::DB& db, int64_t id) {
  auto row = db.QueryRow(Bg(), kSelectStored, {id});
  if (!row) return std::unexpected(LookupError(row.error()));
  // The mapping below reads up to index 26, so a shorter row must not get past this point.
  if (row->size() < 27) return std::unexpected(NotFoundError());
  const store::Row& r = *row;
  // One NULL in a strict column rejects the whole row as not found. For example, a NULL ssh_host
  // (index 17) does so even when ssh_enabled is 0.
  for (int i : kStrictColumns) {
    if (r[static_cast<size_t>(i)].null()) return std::unexpected(NotFoundError());
  }
  redisutil::StoredConnection s;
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
  // The address list stays raw JSON text here and the secrets stay sealed; decoding and unsealing
  // are left to the code that builds the settings.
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

Status WriteFirestoreToken(store::DB& db, int64_t id, const std::string& sealed_token) {
  // The method in the WHERE clause guards against a change made while a token was being fetched:
  // if the connection now uses "scram", no row matches and its password is not overwritten by the
  // token. An update that matches no row still returns success.
  auto r = db.Exec(Bg(), "UPDATE connections SET password_enc = ? WHERE id = ? AND COALESCE(mongo_auth_method, '') = ?",
                   {sealed_token, id, "accessToken"});
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<std::string> GetConnectionType(store::DB& db, int64_t id) {
  auto row = db.QueryRow(Bg(), "SELECT COALESCE(NULLIF(type, ''), 'mysql') FROM connections WHERE id = ?", {id});
  if (!row) return std::unexpected(LookupError(row.error()));
  if (row->empty()) return std::unexpected(NotFoundError());
  return (*row)[0].Text();
}

// Used for the sealed columns, so that an empty secret is carried as no value and not as empty
// text.
std::optional<std::string> NullStr(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

Result<std::vector<ConnectionDTO>> ListRows(store::DB& db) {
  // The id comes first, so each index is one higher than in ReadRowForCopy: host is r[3] here and
  // r[2] there.
  auto t = db.QueryAll(Bg(), "SELECT id, " + std::string(kRowColumns) + " FROM connections ORDER BY id");
  // The store's own error is replaced by a fixed keyed one, so its details do not reach the
  // caller.
  if (!t)
    return std::unexpected(Error::Keyed(ErrorCode::kInternal, "conn.list_failed", {}, "failed to list connections"));
  std::vector<ConnectionDTO> out;
  out.reserve(t->rows.size());
  for (const auto& r : t->rows) {
    // Thirty is the id plus the 29 shared columns. A NULL name or host fails the whole list, not
    // just that entry.
    if (r.size() < 30 || r[1].null() || r[3].null()) {
      return std::unexpected(Error::Keyed(ErrorCode::kInternal, "conn.read_failed", {}, "failed to read connection"));
    }
    ConnectionDTO d;
    d.id = r[0].Int();
    d.name = r[1].Text();
    d.type = r[2].Text();
    d.host = r[3].Text();
    d.port = r[4].Int();
    d.username = r[5].Text();
    d.has_password = HasText(r[6]);
    d.database = r[7].Text();
    d.charset = r[8].Text();
    d.environment = r[9].Text();
    // Defaults like this one, and those for ssh_port (0 becomes 22) and ssh_auth_method (empty
    // becomes "password"), apply to the returned entry only; the row keeps its stored value.
    d.network = r[10].Text().empty() ? "online" : r[10].Text();
    d.color = r[11].Text();
    d.group_name = r[12].Text();
    d.redis_mode = r[13].Text();
    d.redis_db = r[14].Int();
    auto addrs = redisutil::DecodeRedisAddrs(r[15].Text());
    // The list is copied, not moved, because a MongoDB entry uses addrs again for mongo_hosts
    // below.
    d.redis_addrs = NullableList(addrs);
    d.sentinel_master = r[16].Text();
    d.use_tls = r[17].Int() != 0;
    d.tls_skip_verify = r[18].Int() != 0;
    d.ssh_enabled = r[19].Int() != 0;
    d.ssh_host = r[20].Text();
    d.ssh_port = r[21].Int() == 0 ? 22 : r[21].Int();
    d.ssh_username = r[22].Text();
    d.has_ssh_password = HasText(r[23]);
    d.has_ssh_passphrase = HasText(r[24]);
    d.has_ssh_private_key = HasText(r[25]);
    d.ssh_private_key_path = r[26].Text();
    d.ssh_auth_method = r[27].Text().empty() ? "password" : r[27].Text();
    // MongoDB rows keep their settings in the Redis columns: the mode in redis_mode, the hosts in
    // redis_addrs and the replica set name in sentinel_master. Entries of other types leave the
    // mongo fields at their defaults.
    if (d.type == kTypeMongo) {
      const std::string method = r[28].Text();
      const std::string key_path = r[29].Text();
      d.mongo_mode = d.redis_mode.empty() ? "standalone" : d.redis_mode;
      d.mongo_hosts = NullableList(addrs);
      d.mongo_replica_set = d.sentinel_master;
      // A stored "oidc" is listed as "scram"; other methods are listed as stored.
      d.mongo_auth_method = method == "oidc" ? "scram" : method;
      // A Firestore row without a method is classified by its username: "access_token" gives
      // "accessToken", anything else "scram". This needs mongo_mode to be set already, and must
      // come before has_mongo_key, which looks at the method.
      if (d.mongo_mode == "firestore" && d.mongo_auth_method.empty()) {
        d.mongo_auth_method = d.username == "access_token" ? "accessToken" : "scram";
      }
      d.mongo_key_path = key_path;
      // A key exists either as a non-blank path or, for a service account, in the sealed password
      // column. A path of two spaces with method "scram" gives false even when a password is
      // stored.
      d.has_mongo_key =
          !TrimAsciiSpace(key_path).empty() || (d.mongo_auth_method == "serviceAccount" && d.has_password);
    }
    out.push_back(std::move(d));
  }
  return out;
}

Result<int64_t> InsertRow(store::DB& db, const RowValues& v) {
  auto r = db.Exec(Bg(), kInsertSQL, ArgsOf(v));
  if (!r) return std::unexpected(r.error());
  return r->last_insert_id;
}

Result<int64_t> UpdateRow(store::DB& db, int64_t id, const RowValues& v) {
  auto args = ArgsOf(v);
  // The id has to come last, as the WHERE marker follows the 29 column markers.
  args.emplace_back(id);
  auto r = db.Exec(Bg(), kUpdateSQL, args);
  if (!r) return std::unexpected(r.error());
  // The count is 0 when no row has this id, which is not an error here; the caller has to look at
  // it.
  return r->rows_affected;
}

// Returns values that InsertRow can write again as a new row. Secrets stay sealed, so copying
// needs no key, and the list's display defaults are not applied: an ssh_port of 0 stays 0. The
// substitutes in kRowColumns do apply, so an empty type is copied as 'mysql'.
Result<RowValues> ReadRowForCopy(store::DB& db, int64_t id) {
  auto row = db.QueryRow(Bg(), "SELECT " + std::string(kRowColumns) + " FROM connections WHERE id = ?", {id});
  if (!row) return std::unexpected(LookupError(row.error()));
  if (row->size() < 29 || (*row)[0].null() || (*row)[2].null()) return std::unexpected(NotFoundError());
  const auto& r = *row;
  RowValues v;
  v.name = r[0].Text();
  v.type = r[1].Text();
  v.host = r[2].Text();
  v.port = r[3].Int();
  v.username = r[4].Text();
  v.password_enc = NullStr(r[5].Text());
  v.database = r[6].Text();
  v.charset = r[7].Text();
  v.environment = r[8].Text();
  v.network = r[9].Text();
  v.color = r[10].Text();
  v.group_name = r[11].Text();
  v.redis_mode = r[12].Text();
  v.redis_db = r[13].Int();
  v.redis_addrs = r[14].Text();
  v.sentinel_master = r[15].Text();
  v.use_tls = r[16].Int() != 0;
  v.tls_skip_verify = r[17].Int() != 0;
  v.ssh_enabled = r[18].Int() != 0;
  v.ssh_host = r[19].Text();
  v.ssh_port = r[20].Int();
  v.ssh_username = r[21].Text();
  v.ssh_password_enc = NullStr(r[22].Text());
  v.ssh_passphrase_enc = NullStr(r[23].Text());
  v.ssh_private_key_enc = NullStr(r[24].Text());
  v.ssh_private_key_path = r[25].Text();
  v.ssh_auth_method = r[26].Text();
  v.mongo_auth_method = r[27].Text();
  v.mongo_key_path = r[28].Text();
  return v;
}

int64_t CountByName(store::DB& db, std::string_view name) {
  auto row = db.QueryRow(Bg(), "SELECT COUNT(1) FROM connections WHERE name = ?", {name});
  // A failed read also gives 0, so 0 means that no match was seen, not that the name is certainly
  // free.
  if (!row || row->empty()) return 0;
  return (*row)[0].Int();
}

Status DeleteWithDependents(store::DB& db, int64_t id) {
  // Each statement takes the connection id as its single argument, which lets one loop run them
  // all. The connection row goes last, after the rows that refer to it.
  static constexpr std::string_view kStatements[] = {
      "DELETE FROM table_favorites WHERE connection_id = ?", "DELETE FROM charts WHERE connection_id = ?",
      "DELETE FROM query_favorites WHERE connection_id = ?", "DELETE FROM query_history WHERE connection_id = ?",
      "DELETE FROM activity_log WHERE connection_id = ?",    "DELETE FROM connections WHERE id = ?",
  };
  // All the deletes share one transaction: either the connection and its dependent rows go
  // together, or nothing changes.
  auto tx = db.Begin(Bg());
  if (!tx) return std::unexpected(tx.error());
  for (auto sql : kStatements) {
    // A failure leaves the transaction to roll back when `tx` goes.
    if (auto r = tx->Exec(Bg(), sql, {id}); !r) return std::unexpected(r.error());
  }
  return tx->Commit();
}

Result<SSHStorage> ReadSSHStorage(store::DB& db, int64_t id) {
  auto row = db.QueryRow(Bg(),
                         "SELECT ssh_password_enc, ssh_passphrase_enc, ssh_private_key_enc, ssh_private_key_path "
                         "FROM connections WHERE id = ?",
                         {id});
  // Unlike the reads that go through LookupError, this passes on the store's error as it is, so a
  // caller can still test it with store::IsNoRows.
  if (!row) return std::unexpected(row.error());
  const auto& r = *row;
  return SSHStorage{r[0].Text(), r[1].Text(), r[2].Text(), r[3].Text()};
}

Result<std::optional<std::string>> ReadPasswordEnc(store::DB& db, int64_t id) {
  auto row = db.QueryRow(Bg(), "SELECT password_enc FROM connections WHERE id = ?", {id});
  if (!row) return std::unexpected(row.error());
  // The column stays optional here, where ReadStoredConnection folds NULL into empty text. A
  // missing row is an error, not an empty optional.
  return (*row)[0].OptText();
}

Result<TypeAndPassword> ReadTypeAndPassword(store::DB& db, int64_t id) {
  auto row =
      db.QueryRow(Bg(), "SELECT COALESCE(NULLIF(type, ''), 'mysql'), password_enc FROM connections WHERE id = ?", {id});
  if (!row) return std::unexpected(LookupError(row.error()));
  // The type has its default filled in by the SQL, while the sealed password is handed on as an
  // optional.
  return TypeAndPassword{(*row)[0].Text(), (*row)[1].OptText()};
}

Result<MySQLRow> ReadMySQLRow(store::DB& db, int64_t id) {
  auto row =
      db.QueryRow(Bg(),
                  "SELECT name, host, port, username, password_enc, database_name, charset, COALESCE(use_tls, 0), "
                  "COALESCE(tls_skip_verify, 0), ssh_enabled, ssh_host, ssh_port, ssh_username, ssh_password_enc, "
                  "ssh_passphrase_enc, ssh_private_key_enc, ssh_private_key_path, ssh_auth_method "
                  "FROM connections WHERE id = ?",
                  {id});
  if (!row) return std::unexpected(LookupError(row.error()));
  // Of the 18 columns only host and username are tested for NULL here, a shorter list than
  // kStrictColumns, so a row can pass this read and fail ReadStoredConnection.
  if (row->size() < 18 || (*row)[1].null() || (*row)[3].null()) return std::unexpected(NotFoundError());
  const auto& r = *row;
  MySQLRow m;
  // Index 0 is the name and index 5 the database name, which is why host starts at 1 and charset
  // is read from 6.
  m.host = r[1].Text();
  m.port = static_cast<int>(r[2].Int());
  m.username = r[3].Text();
  m.password_enc = r[4].OptText();
  m.charset = r[6].Text();
  m.use_tls = r[7].Int() != 0;
  m.tls_skip_verify = r[8].Int() != 0;
  m.ssh_enabled = r[9].Int() != 0;
  m.ssh_host = r[10].Text();
  m.ssh_port = static_cast<int>(r[11].Int());
  m.ssh_username = r[12].Text();
  m.ssh_password_enc = r[13].OptText();
  m.ssh_passphrase_enc = r[14].OptText();
  m.ssh_key_enc = r[15].OptText();
  m.ssh_key_path = r[16].Text();
  m.ssh_auth_method = r[17].Text();
  return m;
}

Result<std::string> ReadSQLitePath(store::DB& db, int64_t id) {
  // SQLite connections keep their file path in the host column. The type is not checked here, so
  // the caller must already know that the id belongs to one; for another type this would return a
  // host name.
  auto row = db.QueryRow(Bg(), "SELECT host FROM connections WHERE id = ?", {id});
  if (!row) return std::unexpected(LookupError(row.error()));
  if ((*row)[0].null()) return std::unexpected(NotFoundError());
  return (*row)[0].Text();
}

}  // namespace korvane::connection
