#include <charconv>
#include <mutex>

#include "redisutil/clients.hpp"

namespace korvane::redisutil {

Result<std::string> AskSentinels(const ContextPtr& ctx, const std::string& master_name,
                                 const std::vector<std::string>& sentinels, const ConnOptions& base) {
  std::optional<Error> last;
  for (const auto& s : sentinels) {
    if (ctx && ctx->Done()) return Fail(*ctx->Err());
    auto hp = ParseAddr(s, 26379);
    if (!hp) {
      last = hp.error();
      continue;
    }
    ConnOptions o = base;
    o.host = hp->first;
    o.port = hp->second;
    o.username.clear();
    o.password.clear();
    o.db = 0;
    auto c = Conn::Open(ctx, o);
    if (!c) {
      last = c.error();
      continue;
    }
    auto r = (*c)->Do(ctx, {"SENTINEL", "get-master-addr-by-name", master_name});
    if (!r) {
      last = r.error();
      continue;
    }
    if (r->IsError()) {
      last = ServerError(*r);
      continue;
    }
    // A nil reply (unknown master) moves on without touching the last error.
    if (r->IsArray() && r->elements.size() >= 2 && r->elements[0].IsText() && r->elements[1].IsText()) {
      // An IPv6 master is joined in brackets so the address splits again.
      int port = 0;
      auto [end, ec] =
          std::from_chars(r->elements[1].str.data(), r->elements[1].str.data() + r->elements[1].str.size(), port);
      if (ec == std::errc() && end == r->elements[1].str.data() + r->elements[1].str.size()) {
        return JoinHostPort(r->elements[0].str, port);
      }
      return r->elements[0].str + ":" + r->elements[1].str;
    }
  }
  if (last) return Fail(*last);
  return Fail(ErrorCode::kNotFound, "could not resolve sentinel master");
}

namespace {

// The master's address is looked up when a connection is dialled; a failed
// dial, or a reply saying the server is now a replica, forgets it.
class MasterResolver {
 public:
  explicit MasterResolver(SentinelOptions o) : opts_(std::move(o)) {}

  Result<std::unique_ptr<Conn>> Dial(const ContextPtr& ctx) {
    auto addr = Current(ctx, false);
    if (!addr) return Fail(addr.error());
    auto c = DialAt(ctx, *addr);
    if (c) return c;
    // The master may have moved: ask again once.
    auto fresh = Current(ctx, true);
    if (!fresh) return Fail(c.error());
    if (*fresh == *addr) return c;
    return DialAt(ctx, *fresh);
  }

  void Forget() {
    std::lock_guard lock(mu_);
    addr_.clear();
  }

  std::string Known() const {
    std::lock_guard lock(mu_);
    return addr_;
  }

 private:
  Result<std::string> Current(const ContextPtr& ctx, bool refresh) {
    {
      std::lock_guard lock(mu_);
      if (!refresh && !addr_.empty()) return addr_;
    }
    auto a = AskSentinels(ctx, opts_.master_name, opts_.sentinels, opts_.sentinel);
    if (!a) return Fail(a.error().Wrap("redis: all sentinels specified in configuration are unreachable"));
    std::lock_guard lock(mu_);
    addr_ = *a;
    return *a;
  }

  Result<std::unique_ptr<Conn>> DialAt(const ContextPtr& ctx, const std::string& addr) {
    auto hp = ParseAddr(addr, 6379);
    if (!hp) return Fail(hp.error());
    ConnOptions o = opts_.master;
    o.host = hp->first;
    o.port = hp->second;
    return Conn::Open(ctx, o);
  }

  SentinelOptions opts_;
  mutable std::mutex mu_;
  std::string addr_;
};

class SentinelClient final : public PoolClient {
 public:
  SentinelClient(std::shared_ptr<MasterResolver> r, std::shared_ptr<Pool> pool)
      : PoolClient("sentinel", "", std::move(pool)), resolver_(std::move(r)) {}

  // A READONLY reply comes from a master demoted by a failover: the command
  // did not run, so it goes once more to the master the sentinels name now.
  Result<Reply> DoRaw(const ContextPtr& ctx, const Args& args) override {
    auto r = PoolClient::DoRaw(ctx, args);
    if (r && IsReadOnly(*r)) return PoolClient::DoRaw(ctx, args);
    return r;
  }
  Result<Reply> Transaction(const ContextPtr& ctx, const std::vector<Args>& cmds) override {
    auto r = PoolClient::Transaction(ctx, cmds);
    if (!r && r.error().peer_code() == "READONLY") return PoolClient::Transaction(ctx, cmds);
    return r;
  }

 protected:
  std::string CurrentAddr() const override { return resolver_->Known(); }
  static bool IsReadOnly(const Reply& r) { return ErrorCodeOf(r) == "READONLY"; }
  bool Observe(const Reply& r) override { return IsReadOnly(r) && Demoted(); }
  bool ObserveError(const Error& e) override { return e.peer_code() == "READONLY" && Demoted(); }
  // The master turned replica: ask the sentinels again, drop what is idle.
  bool Demoted() {
    resolver_->Forget();
    pool_->DropIdle();
    return true;
  }

 private:
  std::shared_ptr<MasterResolver> resolver_;
};

}  // namespace

std::shared_ptr<Client> MakeSentinelClient(SentinelOptions opts, PoolOptions pool) {
  auto resolver = std::make_shared<MasterResolver>(std::move(opts));
  auto p = Pool::Make([resolver](const ContextPtr& ctx) { return resolver->Dial(ctx); }, pool);
  return std::make_shared<SentinelClient>(resolver, std::move(p));
}

}  // namespace korvane::redisutil
