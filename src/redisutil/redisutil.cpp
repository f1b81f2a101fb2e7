/*
 * Builds Redis clients for standalone, cluster and sentinel settings and checks that they answer.
 * Open runs in a fixed order: OpenTunnel yields a link or null, DialerOf turns it into a socket
 * dialer, and BuildClient gives that dialer to the client of the chosen mode. The client and the
 * link are then tied together in one close function. OpenAndPing and Test build on Open and call
 * that function when a step fails; Test calls it on success too. The address helpers at the end
 * supply defaults for the clients and for the displayed command line.
 */
#include "redisutil/redisutil.hpp"

#include <algorithm>
#include <mutex>

#include "base/strings.hpp"
#include "redisutil/clients.hpp"
#include "tunnel/tunnel.hpp"

namespace korvane::redisutil {
namespace {

// One budget for the whole of Test: opening, the PING and the sentinel questions share these 15
// seconds.
constexpr auto kTestTimeout = 15s;
constexpr auto kPingTimeout = 10s;
constexpr auto kClusterTimeout = 10s;

// One SSH connection of the tunnel component, as the client's dialer.
class SshLink final : public TunnelLink {
 public:
  explicit SshLink(tunnel::ClientPtr c) : client_(std::move(c)) {}
  Result<UniqueFd> Dial(const ContextPtr& ctx, const std::string& host, int port) override {
    auto fd = client_->Dial(ctx, host, port);
    if (!fd) return Fail(fd.error());
    return UniqueFd(*fd);
  }
  void Close() override { client_->Close(); }

 private:
  tunnel::ClientPtr client_;
};

// An empty mode counts as standalone, so callers compare against one spelling only.
std::string ModeOf(const Config& cfg) { return cfg.mode.empty() ? "standalone" : cfg.mode; }

// The tunnel of one Open, or none; a null link means the settings ask for none.
Result<std::shared_ptr<TunnelLink>> OpenTunnel(const ContextPtr& ctx, const Config& cfg, const OpenOptions& opts) {
  if (!cfg.ssh) return std::shared_ptr<TunnelLink>();
  auto link = opts.tunnel ? opts.tunnel(ctx, *cfg.ssh) : OpenSshTunnel(ctx, *cfg.ssh);
  if (!link) return Fail(link.error().Wrap("ssh tunnel"));
  return *link;
}

// The returned function holds its own reference to the link, which therefore exists as long as any
// client options carry the dialer. A null link gives an empty dialer, meaning a direct connection.
SocketDialer DialerOf(const std::shared_ptr<TunnelLink>& link) {
  if (!link) return {};
  return [link](const ContextPtr& ctx, const std::string& host, int port) { return link->Dial(ctx, host, port); };
}

ConnOptions BaseOptions(const Config& cfg, const OpenOptions& opts, std::shared_ptr<TlsContext> tls,
                        SocketDialer dialer) {
  ConnOptions o;
  o.username = cfg.username;
  o.password = cfg.password;
  o.db = cfg.db;
  o.tls = std::move(tls);
  o.dialer = std::move(dialer);
  o.dial_timeout = opts.dial_timeout;
  o.io_timeout = opts.io_timeout;
  return o;
}

// Validates the settings and assembles the options without sending a command. It doesn't close the
// tunnel behind the dialer on failure; Open does that. Any mode other than "cluster" or "sentinel"
// ends in the standalone branch.
Result<ClientPtr> BuildClient(const Config& cfg, const OpenOptions& opts, const SocketDialer& dialer) {
  std::shared_ptr<TlsContext> tls;
  if (cfg.use_tls) {
    auto t = TlsContext::Make(cfg.tls_skip_verify);
    if (!t) return Fail(t.error());
    tls = *t;
  }
  PoolOptions pool;
  pool.max_conns = opts.pool_size;
  // Half the pool may stay idle: 16 gives 8. A pool of 1 would give 0 by integer division, so the
  // floor of 1 lets its only connection be kept for reuse.
  pool.max_idle = std::max<size_t>(1, opts.pool_size / 2);
  const std::string mode = ModeOf(cfg);

  if (mode == "cluster") {
    if (cfg.addrs.empty()) return Fail(ErrorCode::kInvalidArgument, "cluster mode requires at least one seed address");
    ClusterOptions co;
    co.seeds = cfg.addrs;
    co.node = BaseOptions(cfg, opts, tls, dialer);
    // Redis Cluster serves database 0 only, so a configured db must not reach the nodes.
    co.node.db = 0;
    co.node.dial_timeout = kClusterTimeout;
    co.node.io_timeout = kClusterTimeout;
    co.max_redirects = 8;
    if (cfg.addrs.size() == 1) {
      // One seed: everything goes through it (a proxy, a NAT or a tunnel).
      const std::string seed = cfg.addrs[0];
      co.force_addr = seed;
      // Copied after the timeouts are set, so the slot query uses the same credentials, TLS,
      // dialer and 10 second limits as the node connections.
      ConnOptions seed_opts = co.node;
      co.load_slots = [seed, seed_opts](const ContextPtr& ctx) -> Result<std::vector<SlotRange>> {
        std::vector<SlotRange> ranges;
        if (auto hp = ParseAddr(seed, 6379)) {
          ConnOptions o = seed_opts;
          o.host = hp->first;
          o.port = hp->second;
          o.io_timeout = seed_opts.io_timeout;
          if (auto c = Conn::Open(ctx, o)) {
            if (auto r = (*c)->Do(ctx, {"CLUSTER", "SLOTS"}); r && !r->IsError()) ranges = ParseClusterSlots(*r);
          }
        }
        // A seed that can't be parsed, can't be reached or refuses CLUSTER SLOTS ends here with an
        // empty list. All 16384 slots, 0 to 16383, are then mapped to the seed, so loading the map
        // doesn't fail.
        if (ranges.empty()) return std::vector<SlotRange>{SlotRange{0, 16383, seed, ""}};
        // The server reports its nodes' own addresses, which may not be reachable from here; each
        // range keeps its slots but points at the seed.
        for (auto& r : ranges) r.addr = seed;
        return ranges;
      };
    }
    return ClientPtr(MakeClusterClient(std::move(co), pool));
  }
  if (mode == "sentinel") {
    if (cfg.addrs.empty())
      return Fail(ErrorCode::kInvalidArgument, "sentinel mode requires at least one sentinel address");
    if (TrimAsciiSpace(cfg.sentinel_master).empty())
      return Fail(ErrorCode::kInvalidArgument, "sentinel master name is required");
    SentinelOptions so;
    so.master_name = cfg.sentinel_master;
    so.sentinels = cfg.addrs;
    so.master = BaseOptions(cfg, opts, tls, dialer);
    // Sentinels are asked without authentication; TLS as for the master.
    so.sentinel = BaseOptions(Config{}, opts, tls, dialer);
    return ClientPtr(MakeSentinelClient(std::move(so), pool));
  }
  auto hp = ParseAddr(StandaloneAddr(cfg), 6379);
  if (!hp) return Fail(hp.error());
  ConnOptions o = BaseOptions(cfg, opts, tls, dialer);
  o.host = hp->first;
  o.port = hp->second;
  return ClientPtr(MakeStandaloneClient(std::move(o), pool));
}

}  // namespace

Result<std::shared_ptr<TunnelLink>> OpenSshTunnel(const ContextPtr& ctx, const tunnel::Config& cfg) {
  // Settings that ask for no tunnel are not an error: the null link makes the client dial
  // directly.
  if (!cfg.EnabledAndValid()) return std::shared_ptr<TunnelLink>();
  auto client = tunnel::Dial(cfg, ctx ? ctx : Context::Background());
  if (!client) return Fail(client.error());
  return std::shared_ptr<TunnelLink>(std::make_shared<SshLink>(std::move(*client)));
}

Result<Opened> Open(const ContextPtr& ctx, const Config& cfg, const OpenOptions& opts) {
  auto link = OpenTunnel(ctx, cfg, opts);
  if (!link) return Fail(link.error());
  auto client = BuildClient(cfg, opts, DialerOf(*link));
  if (!client) {
    // The client was never built, so nothing else would close the tunnel that is already up.
    if (*link) (*link)->Close();
    return Fail(client.error());
  }
  Opened out;
  out.client = *client;
  // The function owns references to both objects and works even after the Opened is gone. The
  // client closes first because its connections run through the tunnel.
  out.close = [c = *client, l = *link] {
    c->Close();
    if (l) l->Close();
  };
  return out;
}

Status Ping(const ContextPtr& ctx, Client& client) {
  auto pctx = Context::WithTimeout(ctx ? ctx : Context::Background(), kPingTimeout);
  // Do turns an error reply such as NOAUTH into a failed result, so a server that answers but
  // refuses the login fails here as well.
  auto r = client.Do(pctx, {"PING"});
  if (!r) return Fail(r.error());
  return {};
}

Result<Opened> OpenAndPing(const ContextPtr& ctx, const Config& cfg, const OpenOptions& opts) {
  auto opened = Open(ctx, cfg, opts);
  if (!opened) return Fail(opened.error());
  if (auto s = Ping(ctx, *opened->client); !s) {
    opened->close();
    return Fail(s.error());
  }
  return opened;
}

Result<TestResult> Test(const ContextPtr& ctx, const Config& cfg, const OpenOptions& opts) {
  auto tctx = Context::WithTimeout(ctx ? ctx : Context::Background(), kTestTimeout);
  auto opened = Open(tctx, cfg, opts);
  if (!opened) return Fail(opened.error());
  // Closes the client and its tunnel on each return below, including the early one after a failed
  // PING.
  struct Closer {
    std::function<void()> f;
    ~Closer() { f(); }
  } closer{opened->close};

  if (auto r = opened->client->Do(tctx, {"PING"}); !r) return Fail(r.error());
  TestResult out;
  if (cfg.mode == "sentinel") {
    // Each sentinel is asked over its own tunnel, without AUTH or TLS; a
    // failure only leaves the master address empty.
    std::vector<std::shared_ptr<TunnelLink>> links;
    std::optional<Error> last;
    for (const auto& s : cfg.addrs) {
      ConnOptions base;
      base.dial_timeout = opts.dial_timeout;
      base.io_timeout = opts.io_timeout;
      if (cfg.ssh) {
        auto link = OpenTunnel(tctx, cfg, opts);
        if (!link) {
          last = link.error();
          continue;
        }
        // Links are collected and closed after the loop, so those of sentinels that gave no answer
        // are closed too.
        if (*link) links.push_back(*link);
        base.dialer = DialerOf(*link);
      }
      auto a = AskSentinels(tctx, cfg.sentinel_master, {s}, base);
      if (a) {
        out.master_addr = *a;
        break;
      }
    }
    for (auto& l : links) l->Close();
  }
  return out;
}

std::string StandaloneAddr(const Config& cfg) {
  // With no host the first address is used whole, and cfg.port is ignored.
  if (cfg.host.empty() && !cfg.addrs.empty()) return cfg.addrs.front();
  return JoinHostPort(cfg.host, cfg.port == 0 ? 6379 : cfg.port);
}

// Splits only when the port is unambiguous. "[::1]:6380" has its bracket at index 4 and a colon at
// 5, giving "::1" and "6380". "::1" has two colons and no brackets, so it is taken as a bare host
// with port "6379".
std::pair<std::string, std::string> SplitHostPort(std::string_view addr) {
  std::string a(TrimAsciiSpace(addr));
  if (a.empty()) return {"127.0.0.1", "6379"};
  std::string host, port;
  bool ok = false;
  if (a.front() == '[') {
    auto close = a.find(']');
    if (close != std::string::npos && close + 1 < a.size() && a[close + 1] == ':' &&
        a.find(':', close + 2) == std::string::npos) {
      host = a.substr(1, close - 1);
      port = a.substr(close + 2);
      ok = host.find('[') == std::string::npos;
    }
  } else if (auto colon = a.rfind(':'); colon != std::string::npos && a.find(':') == colon) {
    host = a.substr(0, colon);
    port = a.substr(colon + 1);
    ok = host.find_first_of("[]") == std::string::npos && port.find_first_of("[]") == std::string::npos;
  }
  if (!ok) return {a, "6379"};
  // Reached for a trailing colon: "redis1:" gives "redis1" and "6379".
  if (port.empty()) port = "6379";
  return {host, port};
}

std::string FormatCLICommand(const Config& cfg) {
  std::vector<std::string> w{"redis-cli"};
  if (!cfg.username.empty()) {
    w.push_back("-u");
    w.push_back(cfg.username);
  }
  auto [host, port] = SplitHostPort(cfg.addrs.empty() ? StandaloneAddr(cfg) : cfg.addrs.front());
  w.insert(w.end(), {"-h", host, "-p", port});
  if (!cfg.password.empty()) w.insert(w.end(), {"-a", "******"});
  if (cfg.use_tls) {
    w.push_back("--tls");
    if (cfg.tls_skip_verify) w.push_back("--insecure");
  }
  const std::string mode = ModeOf(cfg);
  if (mode == "cluster") {
    w.push_back("-c");
  } else if (mode == "sentinel") {
    w.push_back("--sentinel");
    if (!cfg.sentinel_master.empty()) w.insert(w.end(), {"--sentinel-master", cfg.sentinel_master});
  } else if (cfg.db > 0) {
    w.insert(w.end(), {"-n", std::to_string(cfg.db)});
  }
  std::string out;
  for (size_t i = 0; i < w.size(); ++i) {
    if (i) out += ' ';
    out += w[i];
  }
  return out;
}

}  // namespace korvane::redisutil
