// Cost of one activity entry (insert plus trim) on a store that already holds
// its 1,000 entries, and of listing a page with a search.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "activity/activity_log.hpp"

namespace {

using korvane::activity::ActivityLog;
using korvane::activity::Record;

// Fills a store in a per-process temporary directory with 1,000 "online" entries, then times
// writes to it or searches over it. Each benchmark function builds its own Fixture ahead of its
// loop, so setup and cleanup stay out of the measured time. The write benchmark keeps adding to
// that one store from pass to pass.
struct Fixture {
  Fixture() {
    dir = std::filesystem::temp_directory_path() / ("korvane-activity-bench-" + std::to_string(::getpid()));
    db = *korvane::store::DB::Open(dir.string());
    log = std::make_unique<ActivityLog>(*db);
    for (int i = 0; i < 1000; ++i) log->Write("online", Rec());
  }
  ~Fixture() {
    // The log was built on *db, so it goes first; the directory is deleted only after the database
    // is closed.
    log.reset();
    db->Close();
    std::filesystem::remove_all(dir);
  }
  static Record Rec() {
    return Record{"mysql", "query", 1, "shop", "orders", "SELECT * FROM orders WHERE id = 42", true, ""};
  }
  std::filesystem::path dir;
  korvane::store::DBPtr db;
  std::unique_ptr<ActivityLog> log;
};

void BM_WriteAtCap(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) f.log->Write("online", Fixture::Rec());
}
BENCHMARK(BM_WriteAtCap)->Unit(benchmark::kMicrosecond);

void BM_ListSearchPage(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    auto page = f.log->List("online", "orders", {.cursor = 0, .limit = 40});
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_ListSearchPage)->Unit(benchmark::kMicrosecond);

}  // namespace
