#pragma once

// Client kinds behind the Client interface; used by redisutil.cpp and tests.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "redisutil/client.hpp"
#include "redisutil/conn.hpp"
#include "redisutil/pool.hpp"

namespace korvane::redisutil {

/// host and port of "host:port" ("[v6]:port" too); `default_port` when the
/// port is missing; an error for a port that is not a number in 1..65535.
[[nodiscard]] Result<std::pair<std::string, int>> ParseAddr(std::string_view addr, int default_port);

/// A client over one pool: the standalone client, each cluster node.
class PoolClient : public Client {
 public:
  PoolClient(std::string kind, std::string addr, std::shared_ptr<Pool> pool)
      : kind_(std::move(kind)), addr_(std::move(addr)), pool_(std::move(pool)) {}
  ~PoolClient() override { Close(); }

  std::string Kind() const override { return kind_; }
  Result<Reply> DoRaw(const ContextPtr& ctx, const Args& args) override;
  Result<std::vector<Reply>> Pipeline(const ContextPtr& ctx, const std::vector<Args>& cmds) override;
  Result<Reply> Transaction(const ContextPtr& ctx, const std::vector<Args>& cmds) override;
  Result<std::unique_ptr<Reserved>> Reserve(const ContextPtr& ctx) override;
  Result<std::vector<std::string>> Masters(const ContextPtr& ctx) override;
  Result<std::shared_ptr<Client>> Node(const ContextPtr& ctx, const std::string& addr) override;
  void Close() override { pool_->Close(); }

 protected:
  /// The server this client talks to now (the sentinel client's master moves).
  virtual std::string CurrentAddr() const { return addr_; }
  /// Sees every reply of a pooled connection; true when the connection must
  /// not be reused (the sentinel client reacts to a demoted master).
  virtual bool Observe(const Reply&) { return false; }
  /// The same for a failed transaction's error.
  virtual bool ObserveError(const Error&) { return false; }

  std::string kind_;
  std::string addr_;
  std::shared_ptr<Pool> pool_;
};

[[nodiscard]] std::shared_ptr<PoolClient> MakeStandaloneClient(ConnOptions opts, PoolOptions pool);

/// Sentinel failover: the master is looked up through the sentinels (in
/// order) when a connection is dialled and again after a failure.
struct SentinelOptions {
  std::string master_name;
  std::vector<std::string> sentinels;  // "host:port"
  ConnOptions master;                  // host/port filled per lookup
  ConnOptions sentinel;                // host/port filled per sentinel; no AUTH, no SELECT
};
[[nodiscard]] std::shared_ptr<Client> MakeSentinelClient(SentinelOptions opts, PoolOptions pool);

/// Asks the sentinels one after the other for the master's "host:port".
[[nodiscard]] Result<std::string> AskSentinels(const ContextPtr& ctx, const std::string& master_name,
                                               const std::vector<std::string>& sentinels, const ConnOptions& base);

/// One slot range of a cluster and the master serving it.
struct SlotRange {
  int start = 0;
  int end = 0;
  std::string addr;  // master "host:port"
  std::string id;
};

struct ClusterOptions {
  std::vector<std::string> seeds;
  ConnOptions node;  // host/port filled per node; db ignored
  size_t max_redirects = 8;
  /// When set, every node connection dials this address instead (one seed
  /// reached through a proxy, an address translation or a tunnel).
  std::string force_addr;
  /// Slot-map loader; empty: CLUSTER SLOTS on the seeds in turn.
  std::function<Result<std::vector<SlotRange>>(const ContextPtr&)> load_slots;
};
[[nodiscard]] std::shared_ptr<Client> MakeClusterClient(ClusterOptions opts, PoolOptions pool);

/// Parses a CLUSTER SLOTS reply (masters only).
[[nodiscard]] std::vector<SlotRange> ParseClusterSlots(const Reply& r);
/// The hash slot of a key (CRC16 of the key or of its {tag}, mod 16384).
int KeySlot(std::string_view key);
/// Index in `args` of the command's first key, or -1 for keyless commands.
int FirstKeyIndex(const Args& args);

}  // namespace korvane::redisutil
