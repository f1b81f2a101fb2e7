// The metadata store on the request path: single-row writes (one commit
// each, as the activity log and query history do), keyset page reads, and
// reads while another thread keeps writing.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "store/store.hpp"

namespace {

using korvane::Context;
using korvane::store::DB;
using korvane::store::DBPtr;

struct Fixture {
  Fixture() {
    // mkdtemp overwrites the XXXXXX suffix in place, so the path is kept in a mutable string whose
    // buffer it can write to.
    std::string t = (std::filesystem::temp_directory_path() / "korvane-store-bench-XXXXXX").string();
    dir = ::mkdtemp(t.data());
    db = *DB::Open(dir);
    // All seed rows go into one transaction, so setup pays for one commit rather than 10,000.
    auto tx = *db->Begin(Context::Background());
    // Odd values of i become online rows and even ones offline, 5,000 of each, so both page
    // benchmarks have far more than 41 rows to read.
    for (int i = 0; i < 10000; i++) {
      (void)tx.Exec(
          Context::Background(),
          "INSERT INTO activity_log (network, category, action, connection_id, detail) VALUES (?, ?, ?, ?, ?)",
          {i % 2 ? "online" : "offline", "query", "execute", i % 7, std::string(80, 'x')});
    }
    (void)tx.Commit();
  }
  // The store is closed before its directory is deleted, so no file is removed while the store
  // still has it open.
  ~Fixture() {
    db->Close();
    std::filesystem::remove_all(dir);
  }
  std::string dir;
  DBPtr db;
};

// C++ runs this initialisation once even when eight benchmark threads arrive together. The callers
// fetch the store before their timed loops, so seeding is not measured.
Fixture& Shared() {
  static Fixture* f = new Fixture();
  return *f;
}

void BM_InsertActivity(benchmark::State& state) {
  DB& db = *Shared().db;
  auto ctx = Context::Background();
  for (auto _ : state) {
    auto r = db.Exec(
        ctx, "INSERT INTO activity_log (network, category, action, detail) VALUES ('online', 'bench', 'insert', ?)",
        {std::string(80, 'y')});
    if (!r) state.SkipWithError(r.error().message().c_str());
  }
}
// Real time is reported because a thread waiting for another thread's commit uses no CPU time.
BENCHMARK(BM_InsertActivity)->Threads(1)->Threads(8)->UseRealTime();

void BM_KeysetPage(benchmark::State& state) {
  DB& db = *Shared().db;
  auto ctx = Context::Background();
  for (auto _ : state) {
    auto t =
        db.QueryAll(ctx,
                    "SELECT id, network, category, action, connection_id, scope, target, detail, success, "
                    "error_message, created_at FROM activity_log WHERE network = ? AND id < ? ORDER BY id DESC LIMIT ?",
                    {"online", 9000, 41});
    // A page of any other size is an error, since it would measure a different amount of work.
    if (!t || t->rows.size() != 41) state.SkipWithError("short page");
  }
}
BENCHMARK(BM_KeysetPage)->Threads(1)->Threads(8)->UseRealTime();

void BM_PointRead(benchmark::State& state) {
  DB& db = *Shared().db;
  auto ctx = Context::Background();
  int64_t i = 1;
  for (auto _ : state) {
    auto row = db.QueryRow(ctx, "SELECT id, detail, created_at FROM activity_log WHERE id = ?", {i});
    if (!row) state.SkipWithError(row.error().message().c_str());
    // Steps through ids 1 to 9000 and wraps: 8999 gives 9000, and 9000 gives 1.
    i = i % 9000 + 1;
  }
}
BENCHMARK(BM_PointRead)->Threads(1)->Threads(8)->UseRealTime();

// Page reads while one writer commits continuously.
void BM_KeysetPageUnderWrites(benchmark::State& state) {
  DB& db = *Shared().db;
  auto ctx = Context::Background();
  std::atomic<bool> stop{false};
  std::thread writer;
  // Only thread 0 starts a writer, so four readers run against one writer. The other threads keep
  // an empty std::thread.
  if (state.thread_index() == 0) {
    writer = std::thread([&] {
      while (!stop.load()) {
        (void)db.Exec(ctx, "INSERT INTO activity_log (category, action) VALUES ('bench', 'w')");
      }
    });
  }
  for (auto _ : state) {
    auto t =
        db.QueryAll(ctx, "SELECT id, detail, created_at FROM activity_log WHERE network = ? ORDER BY id DESC LIMIT 41",
                    {"offline"});
    if (!t) state.SkipWithError(t.error().message().c_str());
  }
  // The flag must be set before join, or the writer loop would never end. Destroying a thread that
  // is still joinable would terminate the program.
  stop = true;
  if (writer.joinable()) writer.join();
}
BENCHMARK(BM_KeysetPageUnderWrites)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
