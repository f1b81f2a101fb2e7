// Throughput of the export writer: rows shaped like a typical table export
// (INT key, VARCHAR text with quotes and commas, DECIMAL as text, DATETIME as
// text, a DOUBLE, a NULL) written as CSV and JSON into an output that only
// counts bytes, so the figure is the writer's own cost.
//
//   exportfile_bench [ROWS]   (default 1000000)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "exportfile/exportfile.hpp"

namespace {

using korvane::Status;
using namespace korvane::exportfile;

class CountingOutput final : public Output {
 public:
  Status Write(std::string_view data) override {
    bytes += data.size();
    return {};
  }
  size_t bytes = 0;
};

void Run(const char* format, size_t rows) {
  CountingOutput out;
  auto w = Writer::New(out, format, {"id", "name", "amount", "created_at", "score", "note"});
  if (!w) std::exit(1);
  std::vector<std::string> names;
  for (int i = 0; i < 64; ++i) names.push_back("name \"" + std::to_string(i) + "\", caf\xC3\xA9 <x>");
  std::string amount, created;
  std::vector<Cell> row(6);
  const auto t0 = std::chrono::steady_clock::now();
  for (size_t i = 0; i < rows; ++i) {
    amount = std::to_string(i % 100000) + ".25";
    created = "2024-05-01 12:34:" + std::to_string(10 + i % 50);
    row[0] = static_cast<int64_t>(i);
    row[1] = std::string_view(names[i % names.size()]);
    row[2] = std::string_view(amount);
    row[3] = std::string_view(created);
    row[4] = static_cast<double>(i) / 7.0;
    row[5] = std::monostate{};
    if (!w->WriteRow(row)) std::exit(1);
  }
  if (!w->Close()) std::exit(1);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%-4s %zu rows, %.1f MB: %.0f MB/s, %.2f M rows/s\n", format, rows, out.bytes / 1e6,
              out.bytes / 1e6 / secs, rows / 1e6 / secs);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t rows = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
  Run("csv", rows);
  Run("json", rows);
  return 0;
}
