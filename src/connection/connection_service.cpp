/*
 * Serves the connections API: handlers check the id or body, then work on the store for saved rows
 * and on the manager for live clients. Create and Update share one path from binding and type
 * rules through a set of columns and sealed secrets to the row write. Testing and connecting go
 * through an adapter chosen by the connection's type, which keeps most engine differences out of
 * the handlers. Update and Delete also drop the live client. The constructor hands the manager a
 * callback into this service, through which refreshed Firestore tokens are sealed and stored.
 */
#include "connection/connection_service.hpp"

#include <map>

#include <nlohmann/json.hpp>

#include "base/strings.hpp"
#include "connection/adapter.hpp"
#include "connection/firestore_refresh.hpp"
#include "gcloud/gcloud.hpp"
#include "i18n/request.hpp"
#include "mongoutil/uri.hpp"
#include "redisutil/redisutil.hpp"
#include "redisutil/settings.hpp"
#include "response/response.hpp"
#include "route/route.hpp"

namespace korvane::connection {

namespace codes = response::codes;

namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

constexpr std::string_view kCategory = "connection";
constexpr auto kGcloudTimeout = std::chrono::seconds(30);

// The steady clock keeps a change of the system time out of the result. The cast drops fractions,
// so 1.9 ms gives 1.
int64_t MillisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The test reply, shared by TestPayload and Test.
void ReplyTest(http::Ctx& c, const Adapter& t, const TestRun& run, int64_t duration) {
  // The adapter chooses both the field name and its text, so the shape of the reply depends on the
  // type.
  auto [key, preview] = t.Preview();
  json data = json::object();
  data["duration"] = duration;
  data[key] = preview;
  if (run.ok) {
    // A successful Redis test sends this field even when the address is empty; other types do not
    // have it.
    if (t.type() == Type::kRedis) data["masterAddr"] = run.master_addr;
    response::OK(c, data);
    return;
  }
  data["detail"] = run.detail;
  response::FailWith(c, codes::kConnConnectFailed, t.FailureMessage(), response::DataOf(data));
}

// 404 only when the connection is missing; a failing store answers 500 with its cause.
void ReplyLookupFailure(http::Ctx& c, const Error& e) {
  if (e.Is(ErrorCode::kNotFound)) return response::Fail(c, codes::kConnNotFound);
  response::FailFrom(c, codes::kInternal, e);
}

// Answers the request and returns false, so that BindRequest can pass the result straight on.
bool ReplyRuleError(http::Ctx& c, const RuleError& e) {
  // A failure that is neither SSH nor network is reported as bad settings.
  const response::Code& code = e.kind == RuleFailure::kSSH       ? codes::kConnBadSSH
                               : e.kind == RuleFailure::kNetwork ? codes::kConnBadNetwork
                                                                 : codes::kConnBadSettings;
  response::FailFrom(c, code, e.error);
  return false;
}

// Binds a connection body with `schema` and applies the type rules; false
// after answering 400.
bool BindRequest(http::Ctx& c, const http::Schema<ConnRequest>& schema, const std::string& store_path, bool full,
                 ConnRequest& req) {
  // The reply is already written when binding fails, so callers must return without writing
  // another.
  if (!route::BindOrReject(c, req, schema, codes::kConnInvalidRequest)) return false;
  if (auto r = ApplyTypeRules(req, store_path, full); !r) return ReplyRuleError(c, r.error());
  return true;
}

}  // namespace

std::optional<int64_t> ParseID(http::Ctx& c) { return route::ConnectionID(c, codes::kInvalidID); }

Service::Service(store::DB& db, const config::Config& cfg, Manager& manager, activity::Service& activity)
    : db_(db), cfg_(cfg), manager_(manager), activity_(activity), refresher_(manager) {
  // The saver holds this. refresher_ is the last member, so it is destroyed first and joins the
  // refresh threads while the members the saver uses still exist.
  manager_.SetFirestoreTokenStore(
      [this](int64_t id, const std::string& token) { return SaveFirestoreToken(id, token); });
}

void Service::RegisterRoutes(const http::Group& api, const http::Handler& guard) {
  // The guard belongs to the group, so a new route must be added to g, not to api, to run behind
  // it.
  auto g = api.NewGroup("/connections", {guard});
  // The handlers capture this, so the service must live as long as the router serves these routes.
  g.GET("", [this](http::Ctx& c) { List(c); });
  g.POST("", [this](http::Ctx& c) { Create(c); });
  g.POST("/test", [this](http::Ctx& c) { TestPayload(c); });
  g.PUT("/:id", [this](http::Ctx& c) { Update(c); });
  g.DELETE("/:id", [this](http::Ctx& c) { Delete(c); });
  g.POST("/:id/test", [this](http::Ctx& c) { Test(c); });
  g.POST("/:id/connect", [this](http::Ctx& c) { Connect(c); });
  g.POST("/:id/disconnect", [this](http::Ctx& c) { Disconnect(c); });
  g.POST("/:id/duplicate", [this](http::Ctx& c) { Duplicate(c); });
  g.POST("/firestore/access-token", [this](http::Ctx& c) { FirestoreAccessToken(c); });
}

// ---- saved connections ----

void Service::List(http::Ctx& c) {
  auto rows = ListRows(db_);
  if (!rows) return response::FailFrom(c, codes::kInternal, rows.error());
  // The status comes from the registry, where an id without an entry reads Disconnected. Ids are
  // looked up one at a time, so the list can mix states from slightly different moments.
  for (auto& d : *rows) d.status = manager_.StatusOf(d.id);
  response::OK(c, *rows);
}

namespace {

// Strips six ASCII blanks at both ends, whatever the locale, and keeps inner ones. Text made only
// of blanks becomes empty.
std::string Trimmed(std::string_view s) {
  auto sp = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// The columns of a checked request, secrets left out.
RowValues RowFromRequest(const ConnRequest& req) {
  // Create and Update must fill the password and SSH secret columns themselves before they write
  // the row.
  RowValues v;
  v.name = req.name;
  v.type = req.type;
  v.host = req.host;
  v.port = req.port;
  v.username = req.username;
  v.database = req.database;
  v.charset = req.charset;
  v.environment = req.environment;
  v.network = req.network;
  v.color = Trimmed(req.color);
  v.group_name = Trimmed(req.group_name);
  v.redis_mode = req.redis_mode;
  v.redis_db = req.redis_db;
  v.redis_addrs = redisutil::EncodeRedisAddrs(req.redis_addrs);
  v.sentinel_master = req.sentinel_master;
  v.use_tls = req.use_tls;
  v.tls_skip_verify = req.tls_skip_verify;
  v.ssh_enabled = req.ssh_enabled;
  v.ssh_host = req.ssh_host;
  v.ssh_port = req.ssh_port;
  v.ssh_username = req.ssh_username;
  // A request without a method is stored as password, even when SSH is off.
  v.ssh_auth_method = req.ssh_auth_method.empty() ? "password" : req.ssh_auth_method;
  v.mongo_auth_method = req.mongo_auth_method;
  v.mongo_key_path = req.mongo_key_path;
  return v;
}

// Copies the outcome of ResolveSSHStorage into the row, so it runs between that call and the row
// write. The three sealed values pass through NullStr, while the key path is stored as given.
void ApplySSH(RowValues& v, const SSHStorage& s) {
  v.ssh_password_enc = NullStr(s.pass_enc);
  v.ssh_passphrase_enc = NullStr(s.passphrase_enc);
  v.ssh_private_key_enc = NullStr(s.key_enc);
  v.ssh_private_key_path = s.key_path;
}
}  // namespace

void Service::Create(http::Ctx& c) {
  ConnRequest req;
  if (!BindRequest(c, RequestSchema(), db_.Path(), true, req)) return;
  RowValues v = RowFromRequest(req);
  // Without a password the column stays unset; an empty text is not sealed.
  if (!req.password.empty()) {
    auto sealed = secrets().Seal(req.password);
    if (!sealed) return response::FailFrom(c, codes::kConnSealFailed, sealed.error());
    v.password_enc = *sealed;
  }
  // A new row has no earlier SSH secrets, so the resolver starts from an empty set. Update passes
  // the row's current ones.
  auto ssh = ResolveSSHStorage(req, SSHStorage{}, secrets());
  if (!ssh) return response::FailFrom(c, codes::kConnSealFailed, ssh.error());
  ApplySSH(v, *ssh);
  // All sealing is done by now, so a sealing failure leaves no half-filled row behind.
  auto id = InsertRow(db_, v);
  if (!id) return response::Fail(c, codes::kConnCreateFailed, id.error());
  response::OKID(c, *id);
}

void Service::Update(http::Ctx& c) {
  auto id = ParseID(c);
  if (!id) return;
  ConnRequest req;
  if (!BindRequest(c, RequestSchema(), db_.Path(), true, req)) return;
  RowValues v = RowFromRequest(req);
  auto pass = GetPasswordEnc(db_, *id, req.password, secrets());
  if (!pass) {
    // A missing row and a failure to seal arrive through the same result. The first is picked out
    // so that it answers 404.
    if (store::IsNoRows(pass.error())) return response::Fail(c, codes::kConnNotFound);
    return response::FailFrom(c, codes::kConnSealFailed, pass.error());
  }
  v.password_enc = *pass;
  // A service-account key named by its file replaces one kept in the password column.
  if (req.type == kTypeMongo && req.mongo_mode == "firestore" && req.mongo_auth_method == "serviceAccount" &&
      !req.mongo_key_path.empty()) {
    // Must come after the assignment above, which would put the column's value back.
    v.password_enc.reset();
  }
  // The request alone does not decide the SSH columns: the resolver also needs what the row holds
  // now.
  auto stored = ReadSSHStorage(db_, *id);
  if (!stored) {
    if (store::IsNoRows(stored.error())) return response::Fail(c, codes::kConnNotFound);
    return response::FailFrom(c, codes::kConnLoadFailed, stored.error());
  }
  auto ssh = ResolveSSHStorage(req, *stored, secrets());
  if (!ssh) return response::FailFrom(c, codes::kConnSealFailed, ssh.error());
  ApplySSH(v, *ssh);
  auto changed = UpdateRow(db_, *id, v);
  if (!changed) return response::Fail(c, codes::kConnUpdateFailed, changed.error());
  // The reads above and this write are separate steps, so the row can vanish in between. Zero
  // changed rows then answers 404, and the registry is left alone.
  if (*changed == 0) return response::Fail(c, codes::kConnNotFound);
  // The next connect must use the new settings.
  manager_.Disconnect(*id);
  response::OK(c);
}

void Service::Delete(http::Ctx& c) {
  auto id = ParseID(c);
  if (!id) return;
  // The live client goes first, so the connection ends up disconnected even when the delete below
  // fails.
  manager_.Disconnect(*id);
  if (auto st = DeleteWithDependents(db_, *id); !st) return response::Fail(c, codes::kConnDeleteFailed, st.error());
  response::OK(c);
}

void Service::Duplicate(http::Ctx& c) {
  auto id = ParseID(c);
  if (!id) return;
  auto row = ReadRowForCopy(db_, *id);
  if (!row) return ReplyLookupFailure(c, row.error());
  const auto lang = i18n::FromRequest(c);
  // Each numbered candidate starts from this base and not from the previous candidate, so suffixes
  // do not pile up.
  const std::string base = row->name;
  std::string name = base + i18n::T(lang, "conn.copy_suffix");
  // Names are not unique: after 98 taken candidates the 99th is used unchecked.
  for (int64_t n = 2; n <= 99; ++n) {
    // Each pass checks the name made before it: n = 2 checks the plain suffix, n = 3 checks number
    // 2, and n = 99 checks number 98 before settling on 99.
    if (CountByName(db_, name) == 0) break;
    name = base + i18n::T(lang, "conn.copy_num_suffix", {n});
  }
  row->name = name;
  auto new_id = InsertRow(db_, *row);
  if (!new_id) return response::Fail(c, codes::kConnDuplicateFailed, new_id.error());
  // The name goes back with the id because the caller cannot know which suffix was free.
  response::OK(c, json{{"id", *new_id}, {"name", name}});
}

// ---- test, connect, disconnect ----

void Service::TestPayload(http::Ctx& c) {
  ConnRequest req;
  if (!BindRequest(c, TestRequestSchema(), db_.Path(), false, req)) return;
  // Timing starts after binding and the type rules, so the duration covers building the adapter
  // and the test itself.
  const auto start = Clock::now();
  std::optional<int64_t> existing;
  // An absent, zero or negative id means that the settings belong to no saved connection.
  if (req.id && *req.id > 0) existing = *req.id;
  // The type rules have refused every other type.
  auto t = NewAdapter(ParseType(req.type).value_or(Type::kMongo));
  if (auto built = t->Build(db_, secrets(), req, existing); !built) {
    return response::FailFrom(c, codes::kConnLoadFailed, built.error());
  }
  // Unlike Test, this path writes no activity entry.
  auto run = t->Test(start);
  ReplyTest(c, *t, run, MillisSince(start));
}

void Service::Test(http::Ctx& c) {
  auto id = ParseID(c);
  if (!id) return;
  auto type = GetConnectionType(db_, *id);
  if (!type) return ReplyLookupFailure(c, type.error());
  const auto start = Clock::now();
  auto t = AdapterForStored(*type);
  if (auto st = t->Load(*this, *id); !st) return response::FailFrom(c, codes::kConnLoadFailed, st.error());
  auto run = t->Test(start);
  // Taken before the activity entry is written, so that logging does not count towards the
  // duration.
  const int64_t duration = MillisSince(start);
  activity_.LogFrom(c, kCategory, "test", *id, TypeName(t->type()), t->ActivityTarget(), t->Preview().second, run.ok,
                    run.detail);
  ReplyTest(c, *t, run, duration);
}

void Service::Connect(http::Ctx& c) {
  auto id = ParseID(c);
  if (!id) return;
  auto type = GetConnectionType(db_, *id);
  if (!type) return ReplyLookupFailure(c, type.error());
  auto t = AdapterForStored(*type);
  if (auto st = t->Load(*this, *id); !st) return response::FailFrom(c, codes::kConnLoadFailed, st.error());
  auto [key, preview] = t->Preview();
  // A failure does not end the handler here: the attempt is logged either way, and only then is
  // the reply chosen.
  const korvane::Status st = t->Connect(*this, *id);
  const std::string err = st ? std::string() : st.error().message();
  activity_.LogFrom(c, kCategory, "connect", *id, TypeName(t->type()), t->ActivityTarget(), t->ConnectDetail(),
                    st.has_value(), err);
  json data = json::object();
  // MySQL gets no preview field in this reply, although the test reply has one for each type.
  if (t->type() != Type::kMySQL) data[key] = preview;
  if (st) {
    data["status"] = std::string(kStatusConnected);
    return response::OK(c, data);
  }
  data["detail"] = err;
  response::FailWith(c, codes::kConnConnectFailed, t->FailureMessage(), response::DataOf(data));
}

void Service::Disconnect(http::Ctx& c) {
  auto id = ParseID(c);
  if (!id) return;
  auto type = GetConnectionType(db_, *id);
  // A failed lookup does not stop the request. The log entry falls back to the MySQL name, and the
  // registry entry is removed all the same.
  const std::string scope = type ? *type : std::string(kTypeMySQL);
  activity_.LogFrom(c, kCategory, "disconnect", *id, scope, "", "", true, "");
  // Does nothing when the id has no entry, so a repeated request also answers OK.
  manager_.Disconnect(*id);
  response::OK(c, json{{"status", std::string(kStatusDisconnected)}});
}

void Service::FirestoreAccessToken(http::Ctx& c) {
  // Built on the request's context, so the time limit comes on top of the request's own end.
  auto ctx = Context::WithTimeout(c.Context(), kGcloudTimeout);
  auto token = gcloud::PrintAccessToken(ctx);
  if (!token) {
    return response::Fail(c, codes::kGcloudFailed, response::Detail(token.error().message()));
  }
  response::OK(c, json{{"token", *token}});
}

// ---- loaders and the token saver ----

Result<mysqlutil::ConnConfig> Service::LoadConnConfig(int64_t id) const {
  // The qualified name selects the free function; without it the call would find this member
  // instead. The other loaders do the same.
  return connection::LoadConnConfig(db_, id, secrets());
}

Result<redisutil::Config> Service::LoadRedisConfig(int64_t id, std::string_view override_pass) const {
  return connection::LoadRedisConfig(db_, id, override_pass, secrets());
}

Result<mongoutil::Config> Service::LoadMongoConfig(int64_t id, std::string_view override_pass) const {
  return connection::LoadMongoConfig(db_, id, override_pass, secrets());
}

korvane::Status Service::ConnectMongo(int64_t id, const mongoutil::Config& cfg) {
  return connection::ConnectMongo(manager_, id, cfg,
                                  [this, id](const std::shared_ptr<Entry>& e, const mongoutil::Config& installed) {
                                    // Passing on the installed entry ties the refresh to this
                                    // client, not to a later one under the same id.
                                    refresher_.Start(id, e, installed);
                                  });
}

korvane::Status Service::SaveFirestoreToken(int64_t id, const std::string& token) {
  // Sealing comes first, so a failure here writes nothing and the row keeps its stored token.
  auto sealed = secrets().Seal(token);
  if (!sealed) return std::unexpected(sealed.error());
  return WriteFirestoreToken(db_, id, *sealed);
}

}  // namespace korvane::connection
