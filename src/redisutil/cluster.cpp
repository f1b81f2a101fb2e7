/*
 * Spreads Redis commands over the masters of a cluster. A command's first key is hashed to one of
 * 16384 slots, the slot map names the master for that slot, and a pool client kept per address
 * carries the call. The map is loaded on first use and corrected when a server answers MOVED,
 * while ASK diverts a single command and leaves the map alone. The map, the node table and the
 * closed flag share one mutex, which is released before network calls, and a second mutex lets one
 * reload run at a time.
 */
#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <mutex>
#include <thread>

#include "redisutil/clients.hpp"

namespace korvane::redisutil {
namespace {

// A power of two, which lets KeySlot take the remainder with a bit mask.
constexpr int kSlots = 16384;
// Counted from the start of the last reload, failed ones included: after a reload at 0.0 s, a
// MOVED at 0.4 s is skipped and one at 1.2 s may load again.
constexpr auto kReloadMinGap = 1s;  // a storm of MOVED replies reloads once

// Bitwise CRC16 with polynomial 0x1021, start value 0, high bit first. The servers compute the
// same sum, so a change here would send keys to the wrong master. "123456789" gives 0x31C3.
uint16_t Crc16(std::string_view s) {
  uint16_t crc = 0;
  for (unsigned char c : s) {
    crc ^= static_cast<uint16_t>(c) << 8;
    for (int i = 0; i < 8; ++i)
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

// The whole string must be a number that fits an int: "", "12x" and overflow give false. After
// "12x" `out` already holds 12, so read it only on true.
bool ParseInt(std::string_view s, int& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// "MOVED 3999 127.0.0.1:6381" / "ASK 3999 127.0.0.1:6381".
bool ParseRedirect(const Reply& r, bool& ask, int& slot, std::string& addr) {
  if (!r.IsError()) return false;
  std::string_view s = r.str;
  if (s.rfind("MOVED ", 0) == 0) {
    ask = false;
    s.remove_prefix(6);
  } else if (s.rfind("ASK ", 0) == 0) {
    ask = true;
    s.remove_prefix(4);
  } else {
    return false;
  }
  // "3999 a:6381" splits at the blank at index 4 into slot 3999 and "a:6381". A missing host
  // (":6381") is passed on as it is; callers that follow the redirect put the host in front.
  auto sp = s.find(' ');
  if (sp == std::string_view::npos || !ParseInt(s.substr(0, sp), slot)) return false;
  addr = std::string(s.substr(sp + 1));
  return !addr.empty();
}

// With both codes the server has refused the command without running it, so a repeat cannot run it
// twice.
bool IsRetryLater(const Reply& r) {
  const std::string_view code = ErrorCodeOf(r);
  return code == "TRYAGAIN" || code == "CLUSTERDOWN";
}

class ClusterClient final : public Client {
 public:
  ClusterClient(ClusterOptions o, PoolOptions p) : opts_(std::move(o)), pool_opts_(p) {}
  ~ClusterClient() override { Close(); }

  std::string Kind() const override { return "cluster"; }

  // Server errors come back as a Reply, not as a failed Result. Slot -1 stands for a command
  // without a key, which any master may answer.
  Result<Reply> DoRaw(const ContextPtr& ctx, const Args& args) override {
    if (auto s = EnsureSlots(ctx); !s) return Fail(s.error());
    const int ki = FirstKeyIndex(args);
    const int slot = ki >= 0 ? KeySlot(args[static_cast<size_t>(ki)]) : -1;
    std::string addr = slot >= 0 ? OwnerOf(slot) : AnyMaster();
    return Route(ctx, args, slot, std::move(addr));
  }

  // Nodes are served one after the other in address order, so the caller's order holds only among
  // commands for the same node. A failure at one node fails the whole call, even though groups
  // sent earlier have already run.
  Result<std::vector<Reply>> Pipeline(const ContextPtr& ctx, const std::vector<Args>& cmds) override {
    if (cmds.empty()) return std::vector<Reply>{};
    if (auto s = EnsureSlots(ctx); !s) return Fail(s.error());
    // Group by owner, keep each group's order, then put replies back in place.
    std::map<std::string, std::vector<size_t>> groups;
    std::vector<int> slots(cmds.size(), -1);
    for (size_t i = 0; i < cmds.size(); ++i) {
      const int ki = FirstKeyIndex(cmds[i]);
      slots[i] = ki >= 0 ? KeySlot(cmds[i][static_cast<size_t>(ki)]) : -1;
      // With commands 0 and 2 owned by a and 1 by b, the groups are a:[0,2] and b:[1]; the second
      // reply from a then lands in out[2].
      groups[slots[i] >= 0 ? OwnerOf(slots[i]) : AnyMaster()].push_back(i);
    }
    std::vector<Reply> out(cmds.size());
    for (auto& [addr, idx] : groups) {
      auto node = NodeFor(addr);
      if (!node) return Fail(node.error());
      std::vector<Args> batch;
      batch.reserve(idx.size());
      for (size_t i : idx) batch.push_back(cmds[i]);
      auto rs = (*node)->Pipeline(ctx, batch);
      if (!rs) return Fail(rs.error());
      for (size_t k = 0; k < idx.size(); ++k) out[idx[k]] = std::move((*rs)[k]);
    }
    // Commands that were redirected go again one by one.
    for (size_t i = 0; i < cmds.size(); ++i) {
      bool ask = false;
      int s = 0;
      std::string to;
      // DoRaw starts again from the slot map and follows redirects, including the ASKING step a
      // plain batch lacks. Such a command runs after the later commands of its group. Other error
      // replies stay in place for the caller.
      if (ParseRedirect(out[i], ask, s, to) || IsRetryLater(out[i])) {
        auto r = DoRaw(ctx, cmds[i]);
        if (!r) return Fail(r.error());
        out[i] = std::move(*r);
      }
    }
    return out;
  }

  // The first command with a key picks the node for the whole block. The slots of the other keys
  // are not compared here; that is left to the server.
  Result<Reply> Transaction(const ContextPtr& ctx, const std::vector<Args>& cmds) override {
    if (auto s = EnsureSlots(ctx); !s) return Fail(s.error());
    int slot = -1;
    for (const auto& c : cmds) {
      const int ki = FirstKeyIndex(c);
      if (ki >= 0) {
        slot = KeySlot(c[static_cast<size_t>(ki)]);
        break;
      }
    }
    // A MOVED while queueing aborts the block (nothing ran): go again at the
    // owner it names. (An ASK in mid-migration is answered as the error.)
    std::string addr = slot >= 0 ? OwnerOf(slot) : AnyMaster();
    // Only a starting value: the loop body runs at least once and overwrites it or returns.
    Result<Reply> r = Fail(ErrorCode::kInternal, "redis: transaction not run");
    for (size_t attempt = 0; attempt <= opts_.max_redirects; ++attempt) {
      auto node = NodeFor(addr);
      if (!node) return Fail(node.error());
      r = (*node)->Transaction(ctx, cmds);
      if (r) return r;
      if (r.error().peer_code() != "MOVED") return r;
      // The redirect's slot and address are the tail of the refused command's text.
      const std::string& m = r.error().message();
      const auto at = m.find("MOVED ");
      if (at == std::string::npos) return r;
      bool ask = false;
      int moved_slot = 0;
      std::string to;
      if (!ParseRedirect(Reply::Err(m.substr(at)), ask, moved_slot, to)) return r;
      // ":7001" means a port on the host that answered, so the host of the address just tried goes
      // in front.
      if (!to.empty() && to.front() == ':') to = HostOf(addr) + to;
      SetOwner(moved_slot, to);
      (void)Reload(ctx, false);
      addr = to;
    }
    return r;
  }

  Result<std::unique_ptr<Reserved>> Reserve(const ContextPtr&) override {
    return Fail(ErrorCode::kInvalidArgument, "redis: cluster clients reserve connections per node");
  }

  // Each address appears once, in the order of its lowest slot range. The list comes from the
  // loaded ranges, so a single slot moved by SetOwner shows up here only after a reload.
  Result<std::vector<std::string>> Masters(const ContextPtr& ctx) override {
    if (auto s = EnsureSlots(ctx); !s) return Fail(s.error());
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& r : ranges_) {  // sorted by start slot
      if (std::find(out.begin(), out.end(), r.addr) == out.end()) out.push_back(r.addr);
    }
    return out;
  }

  Result<std::shared_ptr<Client>> Node(const ContextPtr& ctx, const std::string& addr) override {
    auto masters = Masters(ctx);
    if (!masters) return Fail(masters.error());
    // NodeFor would create a pool for whatever address it is given, so unknown ones are turned
    // away first.
    if (std::find(masters->begin(), masters->end(), addr) == masters->end()) {
      return Fail(ErrorCode::kNotFound, "redis: unknown node " + addr);
    }
    auto n = NodeFor(addr);
    if (!n) return Fail(n.error());
    return std::static_pointer_cast<Client>(*n);
  }

  // Setting the flag and emptying the table under one lock means NodeFor cannot add a node
  // afterwards. The pools are closed after the lock is released, and a second call finds nothing
  // left to close.
  void Close() override {
    std::map<std::string, std::shared_ptr<PoolClient>> nodes;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      nodes.swap(nodes_);
    }
    for (auto& [a, n] : nodes) n->Close();
  }

 private:
  // Sends one command and follows redirects, at most max_redirects + 1 sends in all (9 by
  // default). When they run out, the last redirect or retry reply is returned as a normal Reply of
  // kind error.
  Result<Reply> Route(const ContextPtr& ctx, const Args& args, int slot, std::string addr) {
    bool asking = false;
    bool retried_dial = false;
    Result<Reply> last = Fail(ErrorCode::kUnavailable, "redis: too many cluster redirects");
    for (size_t attempt = 0; attempt <= opts_.max_redirects; ++attempt) {
      auto node = NodeFor(addr);
      if (!node) return Fail(node.error());
      Result<Reply> r;
      if (asking) {
        // ASKING holds for just the next command on the same connection, so both travel in one
        // pipeline. Reply 0 belongs to ASKING and reply 1 to the command.
        auto rs = (*node)->Pipeline(ctx, {{"ASKING"}, args});
        if (rs) {
          r = std::move((*rs)[1]);
        } else {
          r = Fail(rs.error());
        }
      } else {
        r = (*node)->DoRaw(ctx, args);
      }
      if (!r) {
        // A node that cannot be dialled may have failed over: reload once.
        // Other failures may have reached the server and are not repeated.
        if (ctx && ctx->Done()) return r;
        if (retried_dial || r.error().op() != "dial") return r;
        retried_dial = true;
        // Forced, because the map still names the dead node and the minimum gap must not suppress
        // the load. If the load fails too, the caller gets the original dial error.
        if (auto s = Reload(ctx, true); !s) return r;
        addr = slot >= 0 ? OwnerOf(slot) : AnyMaster();
        asking = false;
        continue;
      }
      bool ask = false;
      int moved_slot = 0;
      std::string to;
      if (ParseRedirect(*r, ask, moved_slot, to)) {
        if (!to.empty() && to.front() == ':') to = HostOf(addr) + to;  // "MOVED 1 :7001": same host
        if (!ask) {
          // The slot is corrected first because the reload may be skipped, when another is running
          // or the last began under a second ago. Later calls for this slot then still go to the
          // new owner.
          SetOwner(moved_slot, to);
          (void)Reload(ctx, false);
        }
        // The next try goes where the server pointed, not to the map's owner, which an ASK leaves
        // unchanged.
        addr = to;
        asking = ask;
        last = std::move(r);
        continue;
      }
      if (IsRetryLater(*r)) {
        last = std::move(r);
        // The waits count as attempts: with the default limit, a cluster that keeps refusing costs
        // nine waits of 100 ms, about 0.9 s, before the last reply is returned.
        if (ctx && ctx->WaitFor(100ms)) return Fail(*ctx->Err());
        if (!ctx) std::this_thread::sleep_for(100ms);
        asking = false;
        continue;
      }
      return r;
    }
    return last;
  }

  // Restores the brackets that ParseAddr strips from an IPv6 host, so that ":port" can be
  // appended: "[::1]:7000" gives "[::1]". An address that does not parse gives an empty string.
  static std::string HostOf(const std::string& addr) {
    auto hp = ParseAddr(addr, 6379);
    if (!hp) return {};
    return hp->first.find(':') != std::string::npos ? "[" + hp->first + "]" : hp->first;
  }

  // The lock is dropped before Reload, which takes mu_ itself; holding it here would deadlock.
  // Callers that arrive together before the first load each reload in turn.
  Status EnsureSlots(const ContextPtr& ctx) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return Fail(ErrorCode::kUnavailable, "redis: client is closed");
      if (!ranges_.empty()) return {};
    }
    return Reload(ctx, true);
  }

  // Loads the slot map; `force` ignores the minimum gap between reloads.
  Status Reload(const ContextPtr& ctx, bool force) {
    // A reload already running serves the callers that were only told MOVED.
    std::unique_lock reload(reload_mu_, std::defer_lock);
    if (force) {
      reload.lock();
    } else if (!reload.try_lock()) {
      return {};
    }
    {
      // The time is stamped before loading, so an unreachable cluster is also not asked again on
      // every MOVED.
      std::lock_guard lock(mu_);
      if (!force && Clock::now() - last_reload_ < kReloadMinGap) return {};
      last_reload_ = Clock::now();
    }
    std::vector<SlotRange> ranges;
    std::optional<Error> last;
    // A loader replaces the seeds entirely. Its addresses are used as given, without the host
    // being filled in.
    if (opts_.load_slots) {
      auto r = opts_.load_slots(ctx);
      if (!r) return Fail(r.error());
      ranges = std::move(*r);
    } else {
      // Seeds come first, then the masters already known, so the map can still be refreshed when
      // every seed is gone. The list is a copy because NodeFor locks mu_ during the loop below.
      std::vector<std::string> tries = opts_.seeds;
      {
        std::lock_guard lock(mu_);
        for (const auto& r : ranges_) {
          if (std::find(tries.begin(), tries.end(), r.addr) == tries.end()) tries.push_back(r.addr);
        }
      }
      for (const auto& a : tries) {
        auto node = NodeFor(a);
        if (!node) {
          last = node.error();
          continue;
        }
        auto r = (*node)->DoRaw(ctx, {"CLUSTER", "SLOTS"});
        if (!r) {
          last = r.error();
          // Once the context has ended the remaining nodes would fail as well.
          if (ctx && ctx->Done()) break;
          continue;
        }
        if (r->IsError()) {
          last = ServerError(*r);
          continue;
        }
        ranges = ParseClusterSlots(*r);
        const std::string host = HostOf(a);
        // A node that does not know its own endpoint reports only a port; the host it was asked at
        // completes the address.
        for (auto& s : ranges) {
          if (!s.addr.empty() && s.addr.front() == ':') s.addr = host + s.addr;
        }
        if (!ranges.empty()) break;
      }
    }
    // Leaving here keeps the previous map in use. An empty map is never stored, so after one
    // successful load ranges_ stays filled.
    if (ranges.empty()) {
      if (last) return Fail(last->Wrap("redis: cluster slots"));
      return Fail(ErrorCode::kUnavailable, "redis: cluster has no slots");
    }
    std::sort(ranges.begin(), ranges.end(), [](const SlotRange& a, const SlotRange& b) { return a.start < b.start; });
    std::lock_guard lock(mu_);
    ranges_ = std::move(ranges);
    slot_owner_.assign(kSlots, std::string());
    for (const auto& r : ranges_) {
      // Clamping keeps a range outside 0..16383 from writing past the table. As the ranges are
      // sorted, the one that starts later wins where two overlap.
      for (int s = std::max(0, r.start); s <= std::min(kSlots - 1, r.end); ++s)
        slot_owner_[static_cast<size_t>(s)] = r.addr;
    }
    return {};
  }

  // `slot` must be in 0..16383, as KeySlot returns it. A slot no range covers falls back to the
  // first master, whose answer then decides what happens.
  std::string OwnerOf(int slot) {
    std::lock_guard lock(mu_);
    // One branch is a temporary, so the expression yields a copy whose life the reference extends;
    // it does not point into the table.
    const std::string& a = slot_owner_.empty() ? std::string() : slot_owner_[static_cast<size_t>(slot)];
    if (!a.empty()) return a;
    return ranges_.empty() ? (opts_.seeds.empty() ? std::string() : opts_.seeds[0]) : ranges_.front().addr;
  }

  // The slot number comes from a server's text, so values outside the table are ignored.
  void SetOwner(int slot, const std::string& addr) {
    std::lock_guard lock(mu_);
    if (slot >= 0 && slot < kSlots && !slot_owner_.empty()) slot_owner_[static_cast<size_t>(slot)] = addr;
  }

  // This is the master of the lowest range each time, not a rotating choice: DBSIZE, for example,
  // counts the keys of that one node.
  std::string AnyMaster() {
    std::lock_guard lock(mu_);
    if (!ranges_.empty()) return ranges_.front().addr;
    return opts_.seeds.empty() ? std::string() : opts_.seeds[0];
  }

  // Finds or creates the client for an address. Creating it under the lock is cheap, since the
  // pool dials only when a connection is first requested.
  Result<std::shared_ptr<PoolClient>> NodeFor(const std::string& addr) {
    const std::string dial = opts_.force_addr.empty() ? addr : opts_.force_addr;
    std::lock_guard lock(mu_);
    if (closed_) return Fail(ErrorCode::kUnavailable, "redis: client is closed");
    // Nodes are filed under their cluster address even when force_addr is dialled, so each master
    // keeps its own pool.
    if (auto it = nodes_.find(addr); it != nodes_.end()) return it->second;
    auto hp = ParseAddr(dial, 6379);
    if (!hp) return Fail(hp.error());
    ConnOptions o = opts_.node;
    o.host = hp->first;
    o.port = hp->second;
    // A cluster node serves database 0, so no SELECT is sent whatever the options say.
    o.db = 0;
    auto pool = Pool::Make([o](const ContextPtr& ctx) { return Conn::Open(ctx, o); }, pool_opts_);
    auto n = std::make_shared<PoolClient>("cluster-node", addr, std::move(pool));
    nodes_[addr] = n;
    return n;
  }

  ClusterOptions opts_;
  PoolOptions pool_opts_;
  std::mutex reload_mu_;  // one reload at a time; taken before mu_
  // Guards all the members below it. It is not recursive, so helpers that lock it must be called
  // without it.
  std::mutex mu_;
  bool closed_ = false;
  std::vector<SlotRange> ranges_;
  // Empty until the first load, then one address per slot; "" marks a slot without an owner.
  // SetOwner can make it newer than ranges_.
  std::vector<std::string> slot_owner_;
  // Entries stay until Close, also for masters that have left the map.
  std::map<std::string, std::shared_ptr<PoolClient>> nodes_;
  TimePoint last_reload_{};
};

}  // namespace

// Keys that share a {tag} share a slot: "{u1}.a" and "{u1}.b" both hash "u1". Only the first "{"
// counts, and with an empty tag, as in "{}x", or no closing brace, the whole key is hashed.
int KeySlot(std::string_view key) {
  auto open = key.find('{');
  if (open != std::string_view::npos) {
    auto close = key.find('}', open + 1);
    if (close != std::string_view::npos && close > open + 1) key = key.substr(open + 1, close - open - 1);
  }
  return Crc16(key) & (kSlots - 1);
}

// The index decides the routing, so a command whose key is not at position 1 needs its own case
// here; unknown names fall through to 1.
int FirstKeyIndex(const Args& args) {
  if (args.size() < 2) return -1;
  static const std::array<std::string_view, 52> kKeyless = {
      "PING",         "ECHO",         "INFO",     "DBSIZE",  "KEYS",      "SCAN",      "RANDOMKEY",  "FLUSHDB",
      "FLUSHALL",     "CLUSTER",      "CONFIG",   "CLIENT",  "COMMAND",   "TIME",      "LASTSAVE",   "SAVE",
      "BGSAVE",       "BGREWRITEAOF", "SLOWLOG",  "SCRIPT",  "FUNCTION",  "ACL",       "AUTH",       "HELLO",
      "SELECT",       "MULTI",        "EXEC",     "DISCARD", "PUBLISH",   "SUBSCRIBE", "PSUBSCRIBE", "UNSUBSCRIBE",
      "PUNSUBSCRIBE", "DEBUG",        "LATENCY",  "MODULE",  "MONITOR",   "ROLE",      "WAIT",       "READONLY",
      "READWRITE",    "LOLWUT",       "SHUTDOWN", "SWAPDB",  "REPLICAOF", "SLAVEOF",   "FAILOVER",   "PUBSUB",
      "QUIT",         "RESET",        "SENTINEL", "SPUBLISH"};
  const std::string name = CommandName(args);
  // Must come before the list lookup, which also holds this name and would give -1.
  if (name == "SPUBLISH") return 1;  // shard channels hash like keys
  if (std::find(kKeyless.begin(), kKeyless.end(), name) != kKeyless.end()) return -1;
  // The first key follows the key count: in "EVAL s 2 k1 k2" the count is at 2 and the result is
  // 3. A count of 0, a bad number or nothing after it gives -1.
  auto numkeys_at = [&](size_t i) -> int {
    int n = 0;
    if (args.size() <= i + 1 || !ParseInt(args[i], n) || n <= 0) return -1;
    return static_cast<int>(i + 1);
  };
  if (name == "EVAL" || name == "EVALSHA" || name == "EVAL_RO" || name == "EVALSHA_RO" || name == "FCALL" ||
      name == "FCALL_RO") {
    return numkeys_at(2);
  }
  if (name == "ZUNION" || name == "ZINTER" || name == "ZDIFF" || name == "SINTERCARD" || name == "ZINTERCARD" ||
      name == "LMPOP" || name == "ZMPOP") {
    return numkeys_at(1);
  }
  if (name == "BLMPOP" || name == "BZMPOP") return numkeys_at(2);
  if (name == "XREAD" || name == "XREADGROUP") {
    // The first stream name follows the STREAMS word: "XREAD COUNT 5 STREAMS s 0" finds it at 3
    // and returns 4. The loop bound makes sure an argument follows.
    for (size_t i = 1; i + 1 < args.size(); ++i) {
      if (CommandName({args[i]}) == "STREAMS") return static_cast<int>(i + 1);
    }
    return -1;
  }
  if (name == "OBJECT" || name == "MEMORY" || name == "XINFO" || name == "XGROUP" || name == "BITOP") {
    // These take a subcommand or operation first, as in "OBJECT ENCODING k"; for BITOP index 2 is
    // the destination key.
    return args.size() > 2 ? 2 : -1;
  }
  // An empty key argument means the keys are listed after KEYS, and the command is then routed as
  // keyless.
  if (name == "MIGRATE") return args.size() > 3 && !args[3].empty() ? 3 : -1;
  return 1;
}

// An entry is [start, end, master, replicas...], the master being [host, port, id]. Malformed
// entries are skipped, so one bad entry does not lose the rest of the map.
std::vector<SlotRange> ParseClusterSlots(const Reply& r) {
  std::vector<SlotRange> out;
  if (!r.IsArray()) return out;
  for (const auto& e : r.elements) {
    if (!e.IsArray() || e.elements.size() < 3) continue;
    const auto& m = e.elements[2];
    if (e.elements[0].kind != Reply::Kind::kInteger || e.elements[1].kind != Reply::Kind::kInteger || !m.IsArray() ||
        m.elements.size() < 2 || m.elements[1].kind != Reply::Kind::kInteger) {
      continue;
    }
    SlotRange s;
    s.start = static_cast<int>(e.elements[0].integer);
    s.end = static_cast<int>(e.elements[1].integer);
    const std::string host = m.elements[0].IsText() ? m.elements[0].str : std::string();
    // An unknown endpoint ("" or "?") is the asked node's host; the caller fills it in.
    s.addr = (host.empty() || host == "?") ? ":" + std::to_string(m.elements[1].integer)
                                           : JoinHostPort(host, static_cast<int>(m.elements[1].integer));
    if (m.elements.size() > 2 && m.elements[2].IsText()) s.id = m.elements[2].str;
    out.push_back(std::move(s));
  }
  return out;
}

std::shared_ptr<Client> MakeClusterClient(ClusterOptions opts, PoolOptions pool) {
  return std::make_shared<ClusterClient>(std::move(opts), pool);
}

}  // namespace korvane::redisutil
