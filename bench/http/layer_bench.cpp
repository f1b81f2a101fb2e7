// Micro-benchmarks of the request path pieces: route matching, JSON binding
// and the reply writer.
#include <benchmark/benchmark.h>

#include "http/bind.hpp"
#include "http/router.hpp"
#include "jsonout/writer.hpp"

namespace {

using korvane::http::Ctx;

// Times three pieces in isolation: looking up one path in a table of parameterised routes,
// decoding a fixed JSON body into a struct, and writing an array of 1,000 small rows. The router
// and the schema are built once and reused, while the decoded struct and the writer are new in
// each pass, so their allocations count.
korvane::http::Router& TableRouter() {
  // Initialised on the first call only. The router is reached through a pointer and stays alive
  // until the process ends, so no destructor runs at exit.
  static korvane::http::Router* r = [] {
    auto* router = new korvane::http::Router();
    auto t = router->NewGroup("/api/v1/connections/:id/databases/:db");
    for (const char* p :
         {"/tables", "/tables/:table/schema", "/tables/:table/columns", "/tables/:table/indexes",
          "/tables/:table/foreign-keys", "/tables/:table/triggers", "/tables/:table/data", "/views/:view/definition"}) {
      t.GET(p, [](Ctx&) {});
    }
    router->GET("/api/v1/health", [](Ctx&) {});
    return router;
  }();
  return *r;
}

void BM_RouteMatch(benchmark::State& state) {
  auto& r = TableRouter();
  for (auto _ : state) {
    // Matches with id 12, db shop and table orders; six routes share this prefix and differ only
    // in the last segment.
    auto m = r.Find("GET", "/api/v1/connections/12/databases/shop/tables/orders/foreign-keys");
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_RouteMatch);

struct Conn {
  std::string name;
  std::string host;
  int port = 0;
  std::string username;
  bool ssh_enabled = false;
  std::vector<std::string> addrs;
};

// The body also holds type, password, environment and color, which have no entry in the schema, so
// the decoder meets unknown keys too.
void BM_BindJSON(benchmark::State& state) {
  static const auto schema = korvane::http::Schema<Conn>("Conn")
                                 .Field("name", &Conn::name, korvane::http::Required().Max(100))
                                 .Field("host", &Conn::host)
                                 .Field("port", &Conn::port)
                                 .Field("username", &Conn::username)
                                 .Field("sshEnabled", &Conn::ssh_enabled)
                                 .Field("addrs", &Conn::addrs);
  const std::string body =
      R"({"name":"prod db","type":"mysql","host":"10.0.0.5","port":3306,"username":"app","password":"x",)"
      R"("sshEnabled":true,"addrs":["a:1","b:2"],"environment":"Production","color":"#ff0000"})";
  for (auto _ : state) {
    Conn c;
    auto st = korvane::http::DecodeJSON(body, c, schema);
    benchmark::DoNotOptimize(st);
  }
  // Total bytes are passes times body length, from which the library derives a bytes-per-second
  // rate.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_BindJSON);

void BM_WriteRows(benchmark::State& state) {
  // 1000 rows of a result grid: ints, floats and texts needing escapes.
  for (auto _ : state) {
    korvane::jsonout::Writer w;
    w.BeginArray();
    for (int i = 0; i < 1000; ++i) {
      w.BeginArray();
      w.Int(i);
      w.Double(i * 0.25);
      w.String("name <" + std::to_string(i) + "> & co");
      w.Null();
      w.EndArray();
    }
    w.EndArray();
    benchmark::DoNotOptimize(w.str().data());
    // SetBytesProcessed replaces the stored figure, so the running total is read back and
    // increased by this pass's output.
    state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(w.str().size()));
  }
}
BENCHMARK(BM_WriteRows);

}  // namespace

BENCHMARK_MAIN();
