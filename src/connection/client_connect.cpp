#include "connection/client_connect.hpp"

#include "redisutil/redisutil.hpp"

namespace korvane::connection {

korvane::Status ConnectRedis(Manager& m, int64_t id, const redisutil::Config& cfg) {
  return m.Connect(
      id, Type::kRedis,
      [&]() -> Result<Installed> {
        auto o = redisutil::Open(Context::Background(), cfg);
        if (!o) return std::unexpected(o.error());
        Installed inst;
        inst.redis = o->client;
        // Closes the client and then its tunnel.
        inst.close_client = o->close;
        return inst;
      },
      [](const Installed& i) { return redisutil::Ping(Context::Background(), *i.redis); });
}

korvane::Status ConnectMongo(Manager& m, int64_t id, const mongoutil::Config& cfg, const MongoInstalled& on_installed) {
  auto st = m.Connect(
      id, Type::kMongo,
      [&]() -> Result<Installed> {
        auto o = mongoutil::Open(cfg);
        if (!o) return Fail(Error(o.error().code(), mongoutil::ScrubSecrets(o.error().message(), cfg)));
        Installed inst;
        inst.mongo = o->client;
        // Disconnects the client (within 5 s) and closes its tunnel.
        inst.cleanup = o->close;
        return inst;
      },
      [&cfg](const Installed& i) -> korvane::Status {
        auto p = mongoutil::Ping(*i.mongo);
        if (!p) return Fail(Error(p.error().code(), mongoutil::ScrubSecrets(p.error().message(), cfg)));
        return {};
      },
      [&](const std::shared_ptr<Entry>& e) {
        // The bounded ping ran on a client of its own: connect the one the
        // first browse will use now, so it does not pay the handshake.
        e->installed.mongo->Warm();
        if (on_installed) on_installed(e, cfg);
      });
  return st;
}

Result<redisutil::ClientPtr> GetRedis(const Manager& m, int64_t id) { return m.GetRedis(id); }

Result<mongoutil::ClientPtr> GetMongo(const Manager& m, int64_t id) { return m.GetMongo(id); }

}  // namespace korvane::connection
