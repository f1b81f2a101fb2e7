// Streams a large MySQL result through our SQL layer and reports rows per
// second and the peak resident memory at two points of the stream, which
// must be about equal (nothing buffers the whole result).
//
//   sqldb_stream_bench HOST:PORT USER PASSWORD DATABASE TABLE
// prints: "rows=N seconds=S rows_per_sec=R rss_kb_at_10pct=A rss_kb_at_end=B"
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "sqldb/mysql.hpp"

using namespace korvane;

namespace {

long PeakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s HOST:PORT USER PASSWORD DATABASE TABLE\n", argv[0]);
    return 2;
  }
  std::string addr = argv[1];
  sqldb::MySQLOptions o;
  o.host = addr.substr(0, addr.rfind(':'));
  o.port = static_cast<unsigned>(std::stoul(addr.substr(addr.rfind(':') + 1)));
  o.user = argv[2];
  o.password = argv[3];
  o.database = argv[4];
  auto pool = sqldb::OpenMySQL(o);
  if (!pool) return 1;
  auto ctx = Context::WithTimeout(Context::Background(), std::chrono::minutes(10));
  auto count = sqldb::QueryRow(**pool, ctx, std::string("SELECT COUNT(*) FROM ") + argv[5]);
  if (!count) {
    std::fprintf(stderr, "%s\n", count.error().message().c_str());
    return 1;
  }
  int64_t total = std::stoll(*(*count)[0]);
  auto start = std::chrono::steady_clock::now();
  auto rows = (*pool)->Query(ctx, std::string("SELECT * FROM ") + argv[5]);
  if (!rows) {
    std::fprintf(stderr, "%s\n", rows.error().message().c_str());
    return 1;
  }
  int64_t n = 0;
  size_t bytes = 0;
  long rss_early = 0;
  int cols = rows->ColumnCount();
  Result<bool> more;
  while ((more = rows->Next()) && *more) {
    for (int i = 0; i < cols; ++i) bytes += rows->Get(i).bytes.size();
    if (++n == total / 10) rss_early = PeakRssKb();
  }
  if (!more) {
    std::fprintf(stderr, "%s\n", more.error().message().c_str());
    return 1;
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("rows=%lld seconds=%.3f rows_per_sec=%.0f bytes=%zu rss_kb_at_10pct=%ld rss_kb_at_end=%ld\n",
              static_cast<long long>(n), secs, n / secs, bytes, rss_early, PeakRssKb());
  return 0;
}
