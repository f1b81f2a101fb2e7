// Value shaping and rendering of the console: a four-column MySQL row (INT,
// VARCHAR(32), DECIMAL(12,2), DATETIME) as the text protocol delivers it,
// rendered into the JSON reply and into export cells written as CSV.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "exportfile/exportfile.hpp"
#include "query/value_format.hpp"

namespace {

using korvane::query::ColumnShape;

// Holds a million-row MySQL result as text and times turning it into console JSON or into an
// export file. Both benchmarks derive a shape per column from these definitions, fetch each cell
// from Rows, format it by its shape and pass it to their own output. Columns are tied together by
// index alone, so the order here, in Rows::Cell and in the export header must agree.
std::vector<korvane::sqldb::Column> Columns() {
  std::vector<korvane::sqldb::Column> cols(4);
  cols[0].mysql_type = 3;
  cols[0].type_name = "INT";
  cols[1].mysql_type = 253;
  cols[1].type_name = "VARCHAR";
  cols[2].mysql_type = 246;
  cols[2].type_name = "DECIMAL";
  cols[3].mysql_type = 12;
  cols[3].type_name = "DATETIME";
  return cols;
}

// Prepares the text up front so that making it is not timed. The date-time is the same for every
// row, so one string serves them all.
struct Rows {
  std::vector<std::string> ids, names, amounts;
  std::string at = "2024-01-01 10:20:30";
  explicit Rows(int n) {
    for (int i = 0; i < n; ++i) {
      ids.push_back(std::to_string(i + 1));
      names.push_back("name-" + std::to_string(i + 1));
      // Integer division: rows 0 to 6 get "0.14", row 7 gets "1.14".
      amounts.push_back(std::to_string(i / 7) + ".14");
    }
  }
  // A col other than 0, 1 or 2 yields the date-time; row is not checked and must be below n.
  korvane::sqldb::Cell Cell(int row, int col) const {
    korvane::sqldb::Cell c;
    c.kind = korvane::sqldb::Kind::kText;
    c.bytes = col == 0 ? ids[row] : col == 1 ? names[row] : col == 2 ? amounts[row] : at;
    return c;
  }
};

constexpr int kRows = 1000000;

void BM_ConsoleJson(benchmark::State& state) {
  // Static because the library may call this function several times while it settles on an
  // iteration count; the rows are built only once.
  static const Rows rows(kRows);
  const auto shapes = korvane::query::ShapesOf(Columns(), korvane::sqldb::Driver::kMySQL);
  std::string scratch;
  for (auto _ : state) {
    std::string out;
    for (int r = 0; r < kRows; ++r) {
      // Row 0 opens the outer array and later rows add a comma, giving [[...],[...]].
      out.push_back(r ? ',' : '[');
      out.push_back('[');
      for (int c = 0; c < 4; ++c) {
        if (c) out.push_back(',');
        korvane::query::AppendValueJson(out, korvane::query::FormatValueWithType(rows.Cell(r, c), shapes[c], scratch));
      }
      out.push_back(']');
    }
    out.push_back(']');
    benchmark::DoNotOptimize(out.data());
    state.counters["bytes"] = static_cast<double>(out.size());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ConsoleJson)->Unit(benchmark::kMillisecond);

void BM_ExportCSV(benchmark::State& state) {
  static const Rows rows(kRows);
  const auto shapes = korvane::query::ShapesOf(Columns(), korvane::sqldb::Driver::kMySQL);
  // One buffer per column, because all four cells must stay valid until WriteRow; the JSON path
  // appends each value at once and needs only one.
  std::vector<std::string> scratch(4);
  std::vector<korvane::exportfile::Cell> cells(4);
  for (auto _ : state) {
    korvane::exportfile::StringOutput out;
    auto w = korvane::exportfile::Writer::New(out, state.range(0) ? "json" : "csv", {"id", "name", "amount", "at"});
    for (int r = 0; r < kRows; ++r) {
      for (int c = 0; c < 4; ++c)
        cells[c] =
            korvane::query::ToExportCell(korvane::query::FormatValueWithType(rows.Cell(r, c), shapes[c], scratch[c]));
      (void)w->WriteRow(cells);
    }
    (void)w->Close();
    benchmark::DoNotOptimize(out.out.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
// Argument 0 selects CSV and 1 selects JSON.
BENCHMARK(BM_ExportCSV)->Arg(0)->Arg(1)->ArgName("json")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
