#pragma once

// Renewal of Firestore access tokens while a connection is connected: every
// interval (50 minutes) a fresh token is obtained (service-account key or
// the host's gcloud), a new client is opened and pinged with it and swapped
// into the registry entry; the old client is closed on a thread of its own
// and goes once its last lease is back. A token from gcloud is saved sealed.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "connection/connection_manager.hpp"
#include "mongoutil/client.hpp"
#include "mongoutil/config.hpp"

namespace korvane::connection {

/// A token and whether it came from the command-line tool.
struct RefreshedToken {
  std::string token;
  bool from_cli = false;
};
/// "serviceAccount": one token from the key ("empty service account token");
/// otherwise gcloud auth print-access-token.
[[nodiscard]] Result<RefreshedToken> FirestoreRefreshToken(const ContextPtr& ctx, const mongoutil::Config& cfg);

/// Installs `client` in the id's entry when it is still `entry`, of
/// generation `gen` and type "mongodb"; the old clean-up then runs on a
/// thread of its own. False (nothing changed) otherwise.
bool ReplaceMongoClient(Manager& m, int64_t id, const std::shared_ptr<Entry>& entry, uint64_t gen,
                        mongoutil::ClientPtr client, std::function<void()> cleanup);

/// One refresh of the entry (generation `gen`): token, open, ping, swap, save, log.
void RefreshFirestoreAccessToken(Manager& m, const ContextPtr& ctx, int64_t id, const std::shared_ptr<Entry>& entry,
                                 uint64_t gen, const mongoutil::Config& cfg);

/// The refresh tasks of one registry. Owns their threads: destroying it
/// stops and joins them all (build it after the registry, so it goes first).
class FirestoreRefresher {
 public:
  explicit FirestoreRefresher(Manager& m) : manager_(m) {}
  ~FirestoreRefresher();
  FirestoreRefresher(const FirestoreRefresher&) = delete;
  FirestoreRefresher& operator=(const FirestoreRefresher&) = delete;

  /// Starts the task of a just-installed entry when the settings are
  /// Firestore with "accessToken" or "serviceAccount"; a task already running
  /// for the entry is stopped. Nothing starts when the entry is no longer current.
  void Start(int64_t id, const std::shared_ptr<Entry>& entry, const mongoutil::Config& cfg);

  void SetIntervalForTest(std::chrono::milliseconds d) { interval_ = d; }
  /// Tasks whose thread has not ended yet.
  size_t RunningForTest();

 private:
  struct Task {
    ContextPtr ctx;
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void JoinFinishedLocked();

  Manager& manager_;
  std::atomic<std::chrono::milliseconds> interval_{std::chrono::minutes(50)};
  std::mutex mu_;
  std::vector<Task> tasks_;
};

}  // namespace korvane::connection
