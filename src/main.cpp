// Korvane: the process entry. Logger, configuration, metadata store, server,
// then serving until the first interrupt or terminate signal runs the
// shutdown sequence.

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "config/config.hpp"
#include "log/log.hpp"
#include "server/server.hpp"
#include "store/store.hpp"

namespace {

using namespace korvane;

constexpr auto kShutdownDeadline = std::chrono::seconds(10);

// Lets the main thread wait until the shutdown task has run the whole sequence.
struct ShutdownState {
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
};

[[noreturn]] void Exit(int status) {
  // Serving threads may still be around; skip static destructors.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  // The shutdown signals are blocked in every thread (threads inherit the
  // mask) and taken by one task with sigwait. Only the first one is acted
  // upon; later ones stay pending and are ignored.
  sigset_t shutdown_signals;
  sigemptyset(&shutdown_signals);
  sigaddset(&shutdown_signals, SIGINT);
  sigaddset(&shutdown_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &shutdown_signals, nullptr);
  // A peer that hangs up must give a write error, not end the process.
  signal(SIGPIPE, SIG_IGN);

  log::SetLevel(log::Level::kInfo);
  log::SetOutputFd(1);

  auto cfg = config::Load(argc, argv);
  if (!cfg) {
    if (config::IsShowVersion(cfg.error())) {
      std::printf("Korvane v%.*s\n", static_cast<int>(server::kVersion.size()), server::kVersion.data());
      Exit(0);
    }
    log::Error("config error", {{"error", cfg.error()}});
    Exit(1);
  }

  auto db = store::DB::Open(cfg->data_dir);
  if (!db) {
    log::Error("database error", {{"error", db.error()}});
    Exit(1);
  }

  std::shared_ptr<server::Server> srv = server::Server::New(*cfg, *db, std::string(server::kVersion));

  auto state = std::make_shared<ShutdownState>();
  std::thread([srv, state, shutdown_signals] {
    int sig = 0;
    if (sigwait(&shutdown_signals, &sig) != 0) return;
    log::Info("shutdown signal received", {{"signal", server::SignalName(sig)}});
    srv->Shutdown(std::chrono::steady_clock::now() + kShutdownDeadline);
    {
      std::lock_guard lock(state->mu);
      state->finished = true;
    }
    state->cv.notify_all();
  }).detach();

  if (auto st = srv->Run(); !st) {
    // No shutdown sequence after a serving error.
    log::Error("server error", {{"error", st.error()}});
    Exit(1);
  }
  std::unique_lock lock(state->mu);
  state->cv.wait(lock, [&] { return state->finished; });
  Exit(0);
}
