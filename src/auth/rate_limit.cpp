#include "auth/rate_limit.hpp"

namespace korvane::auth {

LoginLimiter::LoginLimiter(Clock clock) : clock_(std::move(clock)), last_prune_(clock_()) {}

bool LoginLimiter::IsRateLimited(std::string_view address) {
  const auto now = clock_();
  std::lock_guard lock(mu_);
  if (now - last_prune_ > kPruneEvery) {
    std::erase_if(attempts_, [&](const auto& kv) { return kv.second.reset_at < now; });
    last_prune_ = now;
  }
  auto it = attempts_.find(std::string(address));
  if (it == attempts_.end() || it->second.reset_at < now) return false;
  return it->second.failures >= kMaxFailures;
}

void LoginLimiter::RecordFailure(std::string_view address) {
  const auto now = clock_();
  std::lock_guard lock(mu_);
  auto [it, fresh] = attempts_.try_emplace(std::string(address));
  if (fresh || it->second.reset_at < now) {
    it->second = Attempt{1, now + kWindow};
  } else {
    ++it->second.failures;
  }
}

void LoginLimiter::Clear(std::string_view address) {
  std::lock_guard lock(mu_);
  attempts_.erase(std::string(address));
}

size_t LoginLimiter::SizeForTest() {
  std::lock_guard lock(mu_);
  return attempts_.size();
}

}  // namespace korvane::auth
