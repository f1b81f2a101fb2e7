/*
 * Ends contexts on cancel, on deadline or with their parent, and tells waiters and callbacks. All
 * three paths meet in EndWith, where the first reason wins. A child hears of its parent through an
 * OnDone callback, and a detached timer thread calls EndWith for deadlines. Each context has its
 * own mutex, and callbacks run with it released.
 */
#include "base/context.hpp"

#include <map>
#include <thread>

namespace korvane {
namespace {

// One process-wide thread fires deadlines so that a context ends on time even
// when nobody is polling it (a blocked driver call learns of it through OnDone).
class TimerService {
 public:
  static TimerService& Get() {
    static TimerService* service = new TimerService();  // never destroyed: used until exit
    return *service;
  }

  uint64_t Add(Context::Clock::time_point when, std::weak_ptr<Context> ctx) {
    std::lock_guard lock(mu_);
    uint64_t id = next_id_++;
    // The id keeps keys distinct, so two contexts with the same deadline both get an entry.
    timers_.emplace(std::make_pair(when, id), std::move(ctx));
    // Wakes the loop, since the new deadline may be earlier than the one it is waiting for.
    cv_.notify_one();
    return id;
  }

  void Remove(Context::Clock::time_point when, uint64_t id) {
    std::lock_guard lock(mu_);
    timers_.erase(std::make_pair(when, id));
  }

 private:
  TimerService() {
    std::thread([this] { Loop(); }).detach();
  }

  void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (timers_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto it = timers_.begin();
      auto now = Context::Clock::now();
      if (it->first.first > now) {
        // A copy: Remove() may erase the node while the wait has the lock released.
        const auto when = it->first.first;
        cv_.wait_until(lock, when);
        continue;
      }
      std::weak_ptr<Context> weak = it->second;
      timers_.erase(it);
      // EndWith runs callbacks that may add timers, and dropping the last reference runs ~Context,
      // which calls Remove. Both take this mutex, so holding it would deadlock.
      lock.unlock();
      if (auto ctx = weak.lock()) ctx->EndWith(ErrorCode::kDeadlineExceeded);
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t next_id_ = 1;
  std::map<std::pair<Context::Clock::time_point, uint64_t>, std::weak_ptr<Context>> timers_;
};

}  // namespace

ContextPtr Context::Background() {
  // The constructor is private, so make_shared cannot be used.
  static ContextPtr background(new Context());
  return background;
}

ContextPtr Context::WithCancel(const ContextPtr& parent) {
  ContextPtr child(new Context());
  if (parent) {
    child->deadline_ = parent->deadline_;
    // A strong pointer in the parent's callback list would keep the child alive until the parent
    // ends, and its registration would not be dropped before that.
    std::weak_ptr<Context> weak = child;
    child->parent_reg_ = parent->OnDone([weak, parent_raw = parent.get()] {
      if (auto c = weak.lock()) c->EndWith(parent_raw->Err() ? parent_raw->Err()->code() : ErrorCode::kCanceled);
    });
  }
  return child;
}

ContextPtr Context::WithDeadline(const ContextPtr& parent, Clock::time_point deadline) {
  ContextPtr child = WithCancel(parent);
  if (child->Done()) return child;
  // An earlier inherited deadline wins and no second timer is added: with 20 ms on the parent and
  // 1 h asked, the child ends through the parent's callback.
  if (child->deadline_ && *child->deadline_ <= deadline) return child;
  child->deadline_ = deadline;
  if (deadline <= Clock::now()) {
    child->EndWith(ErrorCode::kDeadlineExceeded);
    return child;
  }
  uint64_t id = TimerService::Get().Add(deadline, child);
  std::lock_guard lock(child->mu_);
  child->timer_id_ = id;
  return child;
}

ContextPtr Context::WithTimeout(const ContextPtr& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

Context::~Context() {
  // Removing a timer that has already fired is harmless, as its key is no longer in the map.
  if (timer_id_ != 0 && deadline_) TimerService::Get().Remove(*deadline_, timer_id_);
}

void Context::Cancel() { EndWith(ErrorCode::kCanceled); }

void Context::EndWith(ErrorCode reason) {
  std::vector<std::pair<uint64_t, std::function<void()>>> callbacks;
  {
    std::lock_guard lock(mu_);
    if (done_) return;
    done_ = true;
    reason_ = reason;
    // Taken out under the lock but run after it: the callback made in WithCancel calls Err() on
    // this context, which locks mu_ again.
    callbacks.swap(callbacks_);
  }
  cv_.notify_all();
  for (auto& [id, fn] : callbacks) fn();
}

bool Context::Done() const {
  std::lock_guard lock(mu_);
  return done_;
}

std::optional<Error> Context::Err() const {
  std::lock_guard lock(mu_);
  if (!done_) return std::nullopt;
  return reason_ == ErrorCode::kDeadlineExceeded ? DeadlineError() : CanceledError();
}

Status Context::Check() const {
  if (auto e = Err()) return std::unexpected(*e);
  return {};
}

Context::Clock::duration Context::Remaining() const {
  if (!deadline_) return Clock::duration::max();
  auto left = *deadline_ - Clock::now();
  return left > Clock::duration::zero() ? left : Clock::duration::zero();
}

bool Context::WaitFor(Clock::duration d) const {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, d, [this] { return done_; });
  return done_;
}

Context::Registration Context::OnDone(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    // Testing done_ and storing fn under one lock means fn is either seen by EndWith or run below,
    // and never lost.
    if (!done_) {
      uint64_t id = next_id_++;
      callbacks_.emplace_back(id, std::move(fn));
      return Registration(weak_from_this(), id);
    }
  }
  fn();
  return {};
}

void Context::Unregister(uint64_t id) {
  std::lock_guard lock(mu_);
  std::erase_if(callbacks_, [id](const auto& p) { return p.first == id; });
}

Context::Registration& Context::Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    // The callback held so far is unregistered before the new one is taken over. Zeroing o.id_
    // then keeps the source from unregistering it.
    Reset();
    ctx_ = std::move(o.ctx_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

void Context::Registration::Reset() {
  if (id_ != 0) {
    if (auto c = ctx_.lock()) c->Unregister(id_);
    id_ = 0;
  }
  ctx_.reset();
}

}  // namespace korvane
