// Round trips and a full key scan through our client, for bench/redis/run.sh,
// which runs redis-benchmark and redis-cli --scan on the same server.
//   redis_bench get HOST:PORT N       N sequential GETs (one connection, no pipelining)
//   redis_bench set HOST:PORT N       N sequential SETs
//   redis_bench scan HOST:PORT COUNT  SCAN with COUNT until the cursor is 0
// Prints "<what> <ops> <seconds> <ops/s>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "redisutil/redisutil.hpp"

using namespace korvane;
using namespace korvane::redisutil;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s get|set|scan HOST:PORT N\n", argv[0]);
    return 2;
  }
  const std::string what = argv[1];
  const long n = std::atol(argv[3]);
  Config cfg;
  auto [host, port] = SplitHostPort(argv[2]);
  cfg.host = host;
  cfg.port = std::atoi(port.c_str());
  auto opened = Open(Context::Background(), cfg);
  if (!opened) {
    std::fprintf(stderr, "open: %s\n", opened.error().message().c_str());
    return 1;
  }
  Client& c = *opened->client;
  // Each call gets a deadline, as every request of the server does.
  auto ctx = Context::WithTimeout(Context::Background(), std::chrono::minutes(10));
  if (!c.Do(ctx, {"SET", "bench:key", "xxx"})) return 1;

  const auto start = std::chrono::steady_clock::now();
  long ops = 0;
  if (what == "get" || what == "set") {
    const Args get{"GET", "bench:key"};
    const Args set{"SET", "bench:key", "xxx"};
    const Args& cmd = what == "get" ? get : set;
    for (long i = 0; i < n; ++i) {
      auto r = c.DoRaw(ctx, cmd);
      if (!r) {
        std::fprintf(stderr, "%s: %s\n", what.c_str(), r.error().message().c_str());
        return 1;
      }
      ++ops;
    }
  } else if (what == "scan") {
    std::string cursor = "0";
    const std::string count = std::to_string(n);
    do {
      auto r = c.Do(ctx, {"SCAN", cursor, "COUNT", count});
      if (!r || !r->IsArray() || r->elements.size() != 2) {
        std::fprintf(stderr, "scan failed\n");
        return 1;
      }
      cursor = r->elements[0].str;
      ops += static_cast<long>(r->elements[1].elements.size());
    } while (cursor != "0");
  } else {
    std::fprintf(stderr, "unknown mode %s\n", what.c_str());
    return 2;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s %ld %.3f %.0f\n", what.c_str(), ops, secs, ops / secs);
  opened->close();
  return 0;
}
