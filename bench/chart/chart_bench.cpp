// Series assembly on every chart refresh: 1,000,000 long-shape rows with 50
// series, the cells as the MySQL text protocol hands them over (time as a
// date-time, series name and value as text), and a variant with numeric cells.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "chart/series.hpp"

namespace korvane::chart {
namespace {

constexpr size_t kRows = 1'000'000;
constexpr int kSeries = 50;

std::vector<Value> MakeRows(bool text_values) {
  std::vector<Value> cells;
  cells.reserve(kRows * 3);
  std::vector<std::string> names;
  for (int s = 0; s < kSeries; ++s) names.push_back("host-" + std::to_string(s));
  for (size_t r = 0; r < kRows; ++r) {
    const auto t = static_cast<int64_t>(1'700'000'000 + (r / kSeries) * 60);
    const auto& name = names[r % kSeries];
    const double v = static_cast<double>(r % 977) * 0.25;
    if (text_values) {
      cells.emplace_back(DateTimeAt(t, 0, nullptr));
      cells.emplace_back(name);
      cells.emplace_back(std::to_string(v));
    } else {
      cells.emplace_back(t);
      cells.emplace_back(name);
      cells.emplace_back(v);
    }
  }
  return cells;
}

void Run(benchmark::State& state, bool text_values) {
  const std::vector<std::string> cols{"__time", "__series", "__value"};
  const auto cells = MakeRows(text_values);
  for (auto _ : state) {
    auto r = Assemble(cols, RowsView{cells, cols.size()});
    if (!r || r->series.size() != kSeries) state.SkipWithError("assembly failed");
    benchmark::DoNotOptimize(r);
  }
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(kRows) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_AssembleLongTextCells(benchmark::State& state) { Run(state, true); }
void BM_AssembleLongNumericCells(benchmark::State& state) { Run(state, false); }

BENCHMARK(BM_AssembleLongTextCells)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssembleLongNumericCells)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvane::chart
