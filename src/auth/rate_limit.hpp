#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace korvane::auth {

using Clock = std::function<std::chrono::system_clock::time_point()>;

/// Failed logins per client address: a window opens at the first failure and
/// lasts 300 s; from the 10th failure in it, logins from that address are refused
/// until it ends. Thread-safe; lives in memory only.
class LoginLimiter {
 public:
  static constexpr std::chrono::seconds kWindow{300};
  static constexpr int kMaxFailures = 10;
  static constexpr std::chrono::seconds kPruneEvery{300};

  explicit LoginLimiter(Clock clock);

  /// True while the address's current window holds 10 or more failures.
  bool IsRateLimited(std::string_view address);
  /// Starts one login attempt: false (refuse) when the window's failures plus
  /// the attempts still being checked reach the limit, so parallel guesses
  /// cannot slip past it. Every true must be followed by RecordFailure,
  /// Clear or Release.
  bool Reserve(std::string_view address);
  /// Ends an attempt without a verdict (a malformed request).
  void Release(std::string_view address);
  /// Counts one failure (a new window when none is open); ends an attempt.
  void RecordFailure(std::string_view address);
  /// Forgets the address's window (after a successful login); ends an attempt.
  void Clear(std::string_view address);
  /// Windows held (tests).
  size_t SizeForTest();

 private:
  struct Attempt {
    int failures = 0;
    int in_flight = 0;  // reserved attempts not yet judged
    std::chrono::system_clock::time_point reset_at;
  };

  // Drops a window that has ended; erases the entry when nothing is left.
  void ExpireLocked(std::unordered_map<std::string, Attempt>::iterator it, std::chrono::system_clock::time_point now);

  Clock clock_;
  std::mutex mu_;
  std::unordered_map<std::string, Attempt> attempts_;
  std::chrono::system_clock::time_point last_prune_;
};

}  // namespace korvane::auth
