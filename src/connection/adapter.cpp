#include "connection/adapter.hpp"

#include "base/strings.hpp"
#include "connection/client_connect.hpp"
#include "connection/connection_service.hpp"
#include "mongoutil/uri.hpp"
#include "redisutil/redisutil.hpp"
#include "redisutil/settings.hpp"

namespace korvane::connection {
namespace {

// Keeps a loaded or built configuration in `cfg`; the error when there is none.
template <class Config>
Status Assign(Config& cfg, Result<Config> r) {
  if (!r) return std::unexpected(r.error());
  cfg = std::move(*r);
  return {};
}

// A test's outcome from a plain status: its message is the detail.
TestRun FromStatus(const Status& st) {
  TestRun out;
  out.ok = st.has_value();
  if (!st) out.detail = st.error().message();
  return out;
}

class MySQLAdapter final : public Adapter {
 public:
  Type type() const override { return Type::kMySQL; }
  Status Load(const Service& s, int64_t id) override { return Assign(cfg_, s.LoadConnConfig(id)); }
  Status Build(store::DB& db, const Secrets& secrets, const ConnRequest& req,
               std::optional<int64_t> existing) override {
    return Assign(cfg_, BuildConnConfigFromPayload(db, req, existing, secrets));
  }
  TestRun Test(Clock::time_point) const override { return FromStatus(mysqlutil::TestConnection(cfg_)); }
  Status Connect(Service& s, int64_t id) const override { return s.manager().ConnectMySQL(id, cfg_); }
  std::pair<std::string, std::string> Preview() const override { return {"sql", mysqlutil::FormatTestSQL(cfg_)}; }
  std::string ActivityTarget() const override { return cfg_.database; }
  std::string ConnectDetail() const override {
    return cfg_.username + "@" + cfg_.host + ":" + std::to_string(cfg_.port);
  }
  std::string_view FailureMessage() const override { return "MySQL connection failed"; }

 private:
  mysqlutil::ConnConfig cfg_;
};

class SQLiteAdapter final : public Adapter {
 public:
  Type type() const override { return Type::kSQLite; }
  Status Load(const Service& s, int64_t id) override { return Assign(cfg_, LoadSQLiteConfig(s.db(), id)); }
  Status Build(store::DB&, const Secrets&, const ConnRequest& req, std::optional<int64_t>) override {
    cfg_.file_path = req.host;
    return {};
  }
  TestRun Test(Clock::time_point) const override { return FromStatus(sqliteutil::TestConnection(cfg_)); }
  Status Connect(Service& s, int64_t id) const override { return s.manager().ConnectSQLite(id, cfg_); }
  std::pair<std::string, std::string> Preview() const override { return {"sql", sqliteutil::FormatTestSQL(cfg_)}; }
  std::string ActivityTarget() const override { return cfg_.file_path; }
  std::string_view FailureMessage() const override { return "SQLite connection failed"; }

 private:
  sqliteutil::ConnConfig cfg_;
};

class RedisAdapter final : public Adapter {
 public:
  Type type() const override { return Type::kRedis; }
  Status Load(const Service& s, int64_t id) override { return Assign(cfg_, s.LoadRedisConfig(id)); }
  Status Build(store::DB& db, const Secrets& secrets, const ConnRequest& req,
               std::optional<int64_t> existing) override {
    return Assign(cfg_, BuildRedisConfigFromPayload(db, req, existing, secrets));
  }
  TestRun Test(Clock::time_point start) const override {
    auto r = redisutil::RunTest(cfg_, start);
    return TestRun{r.ok, r.master_addr, r.detail};
  }
  Status Connect(Service& s, int64_t id) const override { return ConnectRedis(s.manager(), id, cfg_); }
  std::pair<std::string, std::string> Preview() const override {
    return {"command", redisutil::FormatCLICommand(cfg_)};
  }
  std::string ActivityTarget() const override { return redisutil::ActivityTarget(cfg_); }
  std::string_view FailureMessage() const override { return "Redis connection failed"; }

 private:
  redisutil::Config cfg_;
};

class MongoAdapter final : public Adapter {
 public:
  Type type() const override { return Type::kMongo; }
  Status Load(const Service& s, int64_t id) override { return Assign(cfg_, s.LoadMongoConfig(id)); }
  Status Build(store::DB& db, const Secrets& secrets, const ConnRequest& req,
               std::optional<int64_t> existing) override {
    return Assign(cfg_, BuildMongoConfigFromPayload(db, req, existing, secrets));
  }
  TestRun Test(Clock::time_point) const override {
    Status st = mongoutil::Test(cfg_);
    if (!st) st = Fail(Error(st.error().code(), mongoutil::ScrubSecrets(st.error().message(), cfg_)));
    return FromStatus(st);
  }
  // Through the service: it starts the Firestore token refresh.
  Status Connect(Service& s, int64_t id) const override { return s.ConnectMongo(id, cfg_); }
  std::pair<std::string, std::string> Preview() const override { return {"command", mongoutil::FormatCommand(cfg_)}; }
  // host[:port]; a whole URI is its masked form alone (a port after it would
  // only garble it), so no password reaches the log.
  std::string ActivityTarget() const override {
    if (mongoutil::IsURI(cfg_.host)) {
      auto masked = mongoutil::MaskURI(TrimAsciiSpace(cfg_.host));
      return masked ? *masked : std::string("mongodb://******");
    }
    std::string host = cfg_.host;
    if (cfg_.port != 0) host += ":" + std::to_string(cfg_.port);
    return host;
  }
  std::string_view FailureMessage() const override { return "MongoDB connection failed"; }

 private:
  mongoutil::Config cfg_;
};

}  // namespace

std::unique_ptr<Adapter> NewAdapter(Type t) {
  switch (t) {
    case Type::kMySQL: return std::make_unique<MySQLAdapter>();
    case Type::kSQLite: return std::make_unique<SQLiteAdapter>();
    case Type::kRedis: return std::make_unique<RedisAdapter>();
    case Type::kMongo: return std::make_unique<MongoAdapter>();
  }
  return std::make_unique<MySQLAdapter>();
}

std::unique_ptr<Adapter> AdapterForStored(std::string_view stored_type) {
  return NewAdapter(ParseType(stored_type).value_or(Type::kMySQL));
}

}  // namespace korvane::connection
