// Cost of our layer over SQLite: point queries with a bound argument
// (lease, statement cache, cell access) and a streamed scan.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "sqldb/sqlite.hpp"

using namespace korvane;

namespace {

// Creates a temporary SQLite database of 100,000 rows on first use and shares its pool between two
// benchmarks. One looks up single rows by id through a bound argument, the other steps through the
// whole table and reads its cells.
sqldb::PoolPtr OpenFixture() {
  static sqldb::PoolPtr pool = [] {
    std::string path =
        (std::filesystem::temp_directory_path() / ("sqldb-bench-" + std::to_string(getpid()) + ".db")).string();
    // A leftover file from an earlier process with the same id would make CREATE TABLE fail.
    std::filesystem::remove(path);
    // atexit takes a plain function, so the lambda cannot capture the path and reads this static
    // instead. It is built before the handler is registered, so it outlives it.
    static const std::string kept = path;
    std::atexit([] {
      std::filesystem::remove(kept);
      // WAL mode keeps these two files beside the database.
      std::filesystem::remove(kept + "-wal");
      std::filesystem::remove(kept + "-shm");
    });
    sqldb::SQLiteOptions o;
    o.path = path;
    o.init = {"PRAGMA journal_mode = WAL"};
    auto p = *sqldb::OpenSQLite(o);
    auto ctx = Context::Background();
    (void)p->Exec(ctx,
                  "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, score REAL);"
                  "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000)"
                  " INSERT INTO t SELECT x, 'name-' || x, x / 7.0 FROM c");
    return p;
  }();
  return pool;
}

void BM_PointQuery(benchmark::State& state) {
  auto pool = OpenFixture();
  auto ctx = Context::WithTimeout(Context::Background(), std::chrono::minutes(5));
  int64_t i = 0;
  for (auto _ : state) {
    // Cycles through ids 1 to 100000: i = 99999 gives 100000 and i = 100000 gives 1 again.
    auto rows = pool->Query(ctx, "SELECT name, score FROM t WHERE id = ?", {i++ % 100000 + 1});
    if (!rows || !*rows->Next()) state.SkipWithError("query failed");
    benchmark::DoNotOptimize(rows->Bytes(0).size());
  }
}
BENCHMARK(BM_PointQuery);

void BM_StreamScan(benchmark::State& state) {
  auto pool = OpenFixture();
  auto ctx = Context::WithTimeout(Context::Background(), std::chrono::minutes(5));
  for (auto _ : state) {
    auto rows = pool->Query(ctx, "SELECT id, name, score FROM t");
    int64_t n = 0;
    size_t bytes = 0;
    while (*rows->Next()) {
      n += rows->Int64(0);
      bytes += rows->Bytes(1).size();
    }
    benchmark::DoNotOptimize(n + bytes);
  }
  // Must equal the fixture's row count for the rate to be right.
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_StreamScan)->Unit(benchmark::kMillisecond);

}  // namespace
