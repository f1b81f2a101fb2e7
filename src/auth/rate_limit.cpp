/*
 * Counts failed logins and attempts still being checked in one map, guarded by one mutex. A login
 * takes a slot in Reserve, and RecordFailure, Clear or Release gives it back, so each of the three
 * lowers in_flight. Clear and Release erase an entry left with nothing to count, while
 * IsRateLimited sweeps out ended windows from time to time.
 */
#include "auth/rate_limit.hpp"

namespace korvane::auth {

LoginLimiter::LoginLimiter(Clock clock) : clock_(std::move(clock)), last_prune_(clock_()) {}

bool LoginLimiter::IsRateLimited(std::string_view address) {
  const auto now = clock_();
  std::lock_guard lock(mu_);
  if (now - last_prune_ > kPruneEvery) {
    // Entries with attempts in flight stay, or a later verdict would find its reservation gone.
    std::erase_if(attempts_, [&](const auto& kv) { return kv.second.in_flight == 0 && kv.second.reset_at < now; });
    last_prune_ = now;
  }
  auto it = attempts_.find(std::string(address));
  if (it == attempts_.end() || it->second.reset_at < now) return false;
  return it->second.failures >= kMaxFailures;
}

void LoginLimiter::ExpireLocked(std::unordered_map<std::string, Attempt>::iterator it,
                                std::chrono::system_clock::time_point now) {
  if (it->second.reset_at < now) it->second.failures = 0;
  if (it->second.failures == 0 && it->second.in_flight == 0) attempts_.erase(it);
}

bool LoginLimiter::Reserve(std::string_view address) {
  const auto now = clock_();
  std::lock_guard lock(mu_);
  auto& a = attempts_[std::string(address)];
  if (a.reset_at < now) a.failures = 0;
  // With 7 failures and 2 attempts in flight one more is admitted; with 7 and 3 the sum is 10 and
  // the next is refused.
  if (a.failures + a.in_flight >= kMaxFailures) return false;
  ++a.in_flight;
  return true;
}

void LoginLimiter::Release(std::string_view address) {
  const auto now = clock_();
  std::lock_guard lock(mu_);
  auto it = attempts_.find(std::string(address));
  if (it == attempts_.end()) return;
  if (it->second.in_flight > 0) --it->second.in_flight;
  ExpireLocked(it, now);
}

void LoginLimiter::RecordFailure(std::string_view address) {
  const auto now = clock_();
  std::lock_guard lock(mu_);
  auto [it, fresh] = attempts_.try_emplace(std::string(address));
  if (it->second.in_flight > 0) --it->second.in_flight;
  // Reserve leaves an entry without failures, so fresh alone would miss the first one. Later
  // failures do not move reset_at: a window opened at 12:00:00 ends at 12:05:00.
  if (fresh || it->second.failures == 0 || it->second.reset_at < now) {
    it->second.failures = 1;
    it->second.reset_at = now + kWindow;
  } else {
    ++it->second.failures;
  }
}

void LoginLimiter::Clear(std::string_view address) {
  std::lock_guard lock(mu_);
  auto it = attempts_.find(std::string(address));
  if (it == attempts_.end()) return;
  if (it->second.in_flight > 0) --it->second.in_flight;
  // Other attempts still being checked keep their reservation.
  it->second.failures = 0;
  it->second.reset_at = {};
  if (it->second.in_flight == 0) attempts_.erase(it);
}

size_t LoginLimiter::SizeForTest() {
  std::lock_guard lock(mu_);
  return attempts_.size();
}

}  // namespace korvane::auth
