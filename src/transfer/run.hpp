#pragma once

// Internal to the engine and its pipelines: the state of one run.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "transfer/engine.hpp"

namespace korvane::transfer {

struct RunEnv {
  Engine& engine;
  TaskStore& store;
  ContextPtr ctx;
  std::shared_ptr<LiveTask> handle;
  TaskRecord task;
  std::unique_ptr<EndpointPool> src;
  std::unique_ptr<EndpointPool> dst;
  int64_t max_insert_bytes = 1 << 20;
  int workers = 1;
  double backoff_scale = 1.0;

  /// The back-off wait before retry i + 1, scaled for tests.
  std::chrono::milliseconds Backoff(int i) const {
    const auto d = std::chrono::duration_cast<std::chrono::milliseconds>(BackoffDuration(i));
    return std::chrono::milliseconds(static_cast<int64_t>(static_cast<double>(d.count()) * backoff_scale));
  }
};

/// Both sessions of every copy run in UTC, so TIMESTAMP values pass unshifted
/// whatever zones the two servers are in.
inline constexpr std::string_view kSessionTimeZone = "+00:00";

/// Discards a dedicated session whose settings were changed when it goes
/// out of scope, so its pool closes it instead of handing it out again.
class DiscardGuard {
 public:
  explicit DiscardGuard(sqldb::Conn& c) : c_(&c) {}
  DiscardGuard(const DiscardGuard&) = delete;
  DiscardGuard& operator=(const DiscardGuard&) = delete;
  ~DiscardGuard() { c_->Discard(); }

 private:
  sqldb::Conn* c_;
};

/// A dedicated session of `pool` with the UTC session zone; discard it after use.
[[nodiscard]] Result<sqldb::Conn> OpenDataSession(sqldb::Pool& pool, const ContextPtr& ctx);

/// Up to 10 retries of a dial with the back-off table; RETRYING_NET phases.
[[nodiscard]] std::expected<EndpointPool::Handle, RunError> ConnectWithRetry(RunEnv& env, const ContextPtr& ctx,
                                                                             std::string_view side, EndpointPool& pool,
                                                                             uint64_t failed_gen, bool initial);

[[nodiscard]] RunStatus StreamKeysetChunks(RunEnv& env, const std::vector<ChunkRecord>& chunks);
[[nodiscard]] RunStatus StreamConsistentSnapshot(RunEnv& env, const ChunkRecord& chunk);
[[nodiscard]] RunStatus StreamNoKeyTable(RunEnv& env, const ChunkRecord& chunk);

/// Rows of the target after `saved` up to its highest key, for a resumed
/// single-chunk task: {cursor, rows}.
[[nodiscard]] Result<std::pair<Cursor, int64_t>> CalibrateSingleChunkWatermark(const ContextPtr& ctx,
                                                                               sqldb::Conn& source, sqldb::Pool& target,
                                                                               const TaskRecord& t,
                                                                               const Cursor& saved);

}  // namespace korvane::transfer
