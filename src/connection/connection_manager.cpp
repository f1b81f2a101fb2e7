#include "connection/connection_manager.hpp"

#include <mutex>
#include <vector>

namespace korvane::connection {
namespace {

// The entry of an opened MySQL or SQLite pool and what closes with it.
template <class Opened>
Result<Installed> SQLInstalled(Result<Opened> o) {
  if (!o) return std::unexpected(o.error());
  Installed inst;
  inst.sql = o->pool;
  inst.cleanup = o->cleanup;
  return inst;
}

}  // namespace

Error NotActiveError() { return Error::Keyed(ErrorCode::kUnavailable, "conn.not_active", {}, "connection not active"); }

Error SupersededError() { return Error(ErrorCode::kUnavailable, "connection superseded"); }

std::string Manager::StatusOf(int64_t id) const {
  std::shared_lock lock(mu_);
  auto it = pools_.find(id);
  return it == pools_.end() ? std::string(kStatusDisconnected) : it->second->status;
}

std::string Manager::ErrorOf(int64_t id) const {
  std::shared_lock lock(mu_);
  auto it = pools_.find(id);
  return it == pools_.end() ? std::string() : it->second->err;
}

std::string Manager::PoolType(int64_t id) const {
  auto t = TypeOf(id);
  return t ? std::string(TypeName(*t)) : std::string();
}

std::optional<Type> Manager::TypeOf(int64_t id) const {
  std::shared_lock lock(mu_);
  auto it = pools_.find(id);
  if (it == pools_.end()) return std::nullopt;
  return it->second->type;
}

const Entry* Manager::ConnectedEntry(int64_t id, Type type) const {
  auto it = pools_.find(id);
  if (it == pools_.end() || it->second->type != type || it->second->status != kStatusConnected) return nullptr;
  return it->second.get();
}

Result<sqldb::PoolPtr> Manager::GetDB(int64_t id) const {
  std::shared_lock lock(mu_);
  auto it = pools_.find(id);
  if (it == pools_.end() || !IsSQL(it->second->type)) return std::unexpected(NotActiveError());
  const Entry* e = ConnectedEntry(id, it->second->type);
  if (!e || !e->installed.sql) return std::unexpected(NotActiveError());
  return e->installed.sql;
}

Result<redisutil::ClientPtr> Manager::GetRedis(int64_t id) const {
  std::shared_lock lock(mu_);
  const Entry* e = ConnectedEntry(id, Type::kRedis);
  if (!e || !e->installed.redis) return std::unexpected(NotActiveError());
  return e->installed.redis;
}

Result<mongoutil::ClientPtr> Manager::GetMongo(int64_t id) const {
  std::shared_lock lock(mu_);
  const Entry* e = ConnectedEntry(id, Type::kMongo);
  if (!e || !e->installed.mongo) return std::unexpected(NotActiveError());
  return e->installed.mongo;
}

void Manager::Disconnect(int64_t id) {
  std::shared_ptr<Entry> old;
  {
    std::unique_lock lock(mu_);
    auto it = pools_.find(id);
    if (it == pools_.end()) return;
    old = it->second;
    ++old->refresh_gen;
    pools_.erase(it);
  }
  CloseEntry(old);
}

void Manager::CloseAll() {
  std::vector<std::shared_ptr<Entry>> all;
  {
    std::unique_lock lock(mu_);
    for (auto& [id, e] : pools_) {
      ++e->refresh_gen;
      all.push_back(e);
    }
    pools_.clear();
  }
  for (auto& e : all) CloseEntry(e);
}

void Manager::CloseInstalled(Type type, Installed& inst) {
  if (inst.sql) inst.sql->Close();
  if (type == Type::kRedis && inst.close_client) inst.close_client();
  if (inst.cleanup) {
    inst.cleanup();
  } else if (type != Type::kRedis && inst.close_client) {
    inst.close_client();
  }
}

void Manager::CloseEntry(const std::shared_ptr<Entry>& e) {
  if (!e) return;
  // The entry is out of the map: nobody else changes it any more.
  if (e->refresh_stop) {
    auto stop = std::move(e->refresh_stop);
    e->refresh_stop = nullptr;
    stop();
  }
  CloseInstalled(e->type, e->installed);
}

std::shared_ptr<Entry> Manager::BeginConnect(int64_t id, Type type) {
  auto placeholder = std::make_shared<Entry>();
  placeholder->type = type;
  placeholder->status = std::string(kStatusConnecting);
  std::shared_ptr<Entry> old;
  {
    std::unique_lock lock(mu_);
    auto it = pools_.find(id);
    if (it != pools_.end()) {
      old = it->second;
      ++old->refresh_gen;
      it->second = placeholder;
    } else {
      pools_.emplace(id, placeholder);
    }
  }
  CloseEntry(old);
  return placeholder;
}

bool Manager::FinishConnect(int64_t id, const std::shared_ptr<Entry>& placeholder, Installed& inst) {
  std::unique_lock lock(mu_);
  auto it = pools_.find(id);
  if (it == pools_.end() || it->second != placeholder) return false;
  placeholder->installed = std::move(inst);
  placeholder->status = std::string(kStatusConnected);
  placeholder->err.clear();
  return true;
}

void Manager::SetErrorIfCurrent(int64_t id, const std::shared_ptr<Entry>& placeholder, const std::string& msg) {
  std::unique_lock lock(mu_);
  auto it = pools_.find(id);
  if (it == pools_.end() || it->second != placeholder) return;
  placeholder->status = std::string(kStatusError);
  placeholder->err = msg;
}

korvane::Status Manager::Connect(int64_t id, Type type, const std::function<Result<Installed>()>& open,
                                 const std::function<korvane::Status(const Installed&)>& ping,
                                 const std::function<void(const std::shared_ptr<Entry>&)>& after_install) {
  auto placeholder = BeginConnect(id, type);
  auto inst = open();
  if (!inst) {
    SetErrorIfCurrent(id, placeholder, inst.error().message());
    return std::unexpected(inst.error());
  }
  if (auto st = ping(*inst); !st) {
    CloseInstalled(type, *inst);
    SetErrorIfCurrent(id, placeholder, st.error().message());
    return st;
  }
  if (!FinishConnect(id, placeholder, *inst)) {
    CloseInstalled(type, *inst);
    return std::unexpected(SupersededError());
  }
  if (after_install) after_install(placeholder);
  return {};
}

korvane::Status Manager::ConnectMySQL(int64_t id, const mysqlutil::ConnConfig& cfg) {
  return Connect(
      id, Type::kMySQL, [&] { return SQLInstalled(mysqlutil::Open(cfg)); },
      [](const Installed& i) { return mysqlutil::Ping(*i.sql); });
}

korvane::Status Manager::ConnectSQLite(int64_t id, const sqliteutil::ConnConfig& cfg) {
  return Connect(
      id, Type::kSQLite, [&] { return SQLInstalled(sqliteutil::Open(cfg)); },
      [](const Installed& i) { return sqliteutil::Ping(*i.sql); });
}

void Manager::SetFirestoreTokenStore(TokenSaver saver) {
  std::unique_lock lock(mu_);
  save_firestore_token_ = std::move(saver);
}

Manager::TokenSaver Manager::FirestoreTokenStore() const {
  std::shared_lock lock(mu_);
  return save_firestore_token_;
}

bool Manager::UpdateEntry(int64_t id, const std::shared_ptr<Entry>& expected, const std::function<void(Entry&)>& fn) {
  std::unique_lock lock(mu_);
  auto it = pools_.find(id);
  if (it == pools_.end() || (expected && it->second != expected)) return false;
  fn(*it->second);
  return true;
}

}  // namespace korvane::connection
