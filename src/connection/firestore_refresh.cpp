/*
 * Renews the access of connected Firestore clients: at a fixed interval it fetches a token, opens
 * and pings a second client with it, and swaps that into the registry entry. Start gives an entry
 * one background thread and a new generation number; once that number moves on, a late refresh
 * closes its new client instead of installing it. Network work stays outside the UpdateEntry
 * callbacks, which only move fields.
 */
#include "connection/firestore_refresh.hpp"

#include "gcloud/gcloud.hpp"
#include "log/log.hpp"

namespace korvane::connection {
namespace {

// Limits the token fetch alone, not the open and ping that follow.
constexpr auto kTokenTimeout = std::chrono::seconds(30);

bool NeedsRefresh(const mongoutil::Config& cfg) {
  return cfg.mode == "firestore" && (cfg.auth_method == "accessToken" || cfg.auth_method == "serviceAccount");
}

}  // namespace

Result<RefreshedToken> FirestoreRefreshToken(const ContextPtr& ctx, const mongoutil::Config& cfg) {
  if (cfg.auth_method == "serviceAccount") {
    auto src = gcloud::ServiceAccountTokenSource(ctx, cfg.service_account_path, cfg.service_account_json);
    if (!src) return std::unexpected(src.error());
    auto tok = (*src)->GetToken(ctx);
    if (!tok) return std::unexpected(tok.error());
    if (tok->access_token.empty()) return Fail("empty service account token");
    // The flag decides about saving: a token made from the key is not stored, one from the
    // command-line tool is.
    return RefreshedToken{tok->access_token, false};
  }
  auto tok = gcloud::PrintAccessToken(ctx);
  if (!tok) return std::unexpected(tok.error());
  return RefreshedToken{*tok, true};
}

// False means that the entry was left as it was and the caller must still close the new client.
bool ReplaceMongoClient(Manager& m, int64_t id, const std::shared_ptr<Entry>& entry, uint64_t gen,
                        mongoutil::ClientPtr client, std::function<void()> cleanup) {
  std::function<void()> old_cleanup;
  std::function<void()> old_close;
  bool swapped = false;
  m.UpdateEntry(id, entry, [&](Entry& e) {
    // UpdateEntry has matched the entry; the generation also rules out a newer task on that same
    // entry.
    if (e.refresh_gen != gen || e.type != Type::kMongo) return;
    old_cleanup = std::move(e.installed.cleanup);
    old_close = std::move(e.installed.close_client);
    e.installed.mongo = std::move(client);
    e.installed.cleanup = std::move(cleanup);
    // A moved-from std::function has an unspecified value, so it is cleared. The new client is
    // closed through cleanup.
    e.installed.close_client = nullptr;
    e.status = std::string(kStatusConnected);
    e.err.clear();
    swapped = true;
  });
  if (!swapped) return false;
  // Requests may still hold the old client: its pool goes once their leases are back.
  auto closer = old_cleanup ? std::move(old_cleanup) : std::move(old_close);
  if (closer) std::thread([closer = std::move(closer)] { closer(); }).detach();
  return true;
}

void RefreshFirestoreAccessToken(Manager& m, const ContextPtr& ctx, int64_t id, const std::shared_ptr<Entry>& entry,
                                 uint64_t gen, const mongoutil::Config& cfg) {
  auto tctx = Context::WithTimeout(ctx, kTokenTimeout);
  auto tok = FirestoreRefreshToken(tctx, cfg);
  if (!tok) {
    log::Warn("firestore access token refresh failed",
              {{"connection", static_cast<long long>(id)}, {"error", tok.error()}});
    return;
  }
  mongoutil::Config next = cfg;
  // Only the copy switches to the token; cfg keeps its method for the next refresh.
  next.auth_method = "accessToken";
  next.username = "access_token";
  next.password = tok->token;
  next.service_account_json.clear();
  next.service_account_path.clear();
  auto opened = mongoutil::Open(next);
  if (!opened) {
    log::Warn("firestore reconnect failed", {{"connection", static_cast<long long>(id)},
                                             {"error", mongoutil::ScrubSecrets(opened.error().message(), next)}});
    return;
  }
  // The old client stays installed until the new one answers, so a failed refresh changes nothing
  // and the next interval tries again.
  if (auto st = mongoutil::Ping(*opened->client); !st) {
    opened->close();
    log::Warn("firestore reconnect ping failed", {{"connection", static_cast<long long>(id)},
                                                  {"error", mongoutil::ScrubSecrets(st.error().message(), next)}});
    return;
  }
  if (!ReplaceMongoClient(m, id, entry, gen, opened->client, opened->close)) {
    opened->close();
    return;
  }
  opened->client->Warm();
  if (tok->from_cli) {
    if (auto saver = m.FirestoreTokenStore()) {
      // A failed save is only logged, since the installed client already uses the token.
      if (auto st = saver(id, tok->token); !st) {
        log::Warn("firestore access token was refreshed but not saved",
                  {{"connection", static_cast<long long>(id)}, {"error", st.error()}});
      }
    }
  }
  log::Info("refreshed firestore access token", {{"connection", static_cast<long long>(id)}});
}

FirestoreRefresher::~FirestoreRefresher() {
  std::vector<Task> tasks;
  {
    std::lock_guard lock(mu_);
    tasks.swap(tasks_);
  }
  // Cancelling all before the first join lets the threads wind down together.
  for (auto& t : tasks) t.ctx->Cancel();
  for (auto& t : tasks) {
    if (t.thread.joinable()) t.thread.join();
  }
}

void FirestoreRefresher::JoinFinishedLocked() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done->load()) {
      // Destroying a joinable std::thread ends the process, so the join must precede the erase.
      if (it->thread.joinable()) it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

size_t FirestoreRefresher::RunningForTest() {
  std::lock_guard lock(mu_);
  JoinFinishedLocked();
  return tasks_.size();
}

void FirestoreRefresher::Start(int64_t id, const std::shared_ptr<Entry>& entry, const mongoutil::Config& cfg) {
  if (!NeedsRefresh(cfg)) return;
  auto ctx = Context::WithCancel(Context::Background());
  uint64_t gen = 0;
  std::function<void()> previous;
  const bool current = manager_.UpdateEntry(id, entry, [&](Entry& e) {
    previous = std::move(e.refresh_stop);
    // The new number makes any earlier task of this entry stale.
    gen = ++e.refresh_gen;
    e.refresh_stop = [ctx] { ctx->Cancel(); };
  });
  // Called after UpdateEntry returns, so it does not run under the registry's lock.
  if (previous) previous();
  if (!current) {
    // The entry has already left the registry, so no thread is started for it.
    ctx->Cancel();
    return;
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  // Read once: a later change affects only tasks started after it.
  const auto interval = interval_.load();
  Manager* m = &manager_;
  // The thread outlives this call, so it captures by value. It waits before it refreshes, so the
  // first refresh comes one interval after the start.
  std::thread th([m, ctx, id, entry, gen, cfg, interval, done] {
    // Refreshes of one task run one after the other, never overlapping.
    while (!ctx->WaitFor(interval)) RefreshFirestoreAccessToken(*m, ctx, id, entry, gen, cfg);
    done->store(true);
  });
  std::lock_guard lock(mu_);
  JoinFinishedLocked();
  tasks_.push_back(Task{ctx, std::move(th), done});
}

}  // namespace korvane::connection
