// A loopback HTTP server with only the SQL console's routes, over one MySQL
// pool registered as saved connection 1 (from KORVANE_TEST_MYSQL,
// KORVANE_TEST_MYSQL_USER, KORVANE_TEST_MYSQL_PASSWORD). No login guard:
// for export.sh only. Prints "port N" once listening; stops on SIGTERM/SIGINT.

#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "http/server.hpp"
#include "query/query_service.hpp"
#include "sqldb/mysql.hpp"
#include "store/store.hpp"

// Connects a query service to one MySQL pool and a throwaway store directory, and serves it over
// HTTP on a port the system picks. A second thread runs Serve while the main thread waits for a
// signal, then shuts down and cleans up. A missing address exits with 2, a failed setup step with
// 1.
int main() {
  using namespace korvane;
  const char* addr = std::getenv("KORVANE_TEST_MYSQL");
  if (!addr) {
    std::fprintf(stderr, "KORVANE_TEST_MYSQL not set\n");
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // Done before the pool, store and server exist, since threads inherit the mask; a signal
  // reaching an unblocked thread would end the process before cleanup.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  sqldb::MySQLOptions m;
  const std::string a(addr);
  m.host = a.substr(0, a.rfind(':'));
  m.port = static_cast<unsigned>(std::stoul(a.substr(a.rfind(':') + 1)));
  m.user = std::getenv("KORVANE_TEST_MYSQL_USER") ? std::getenv("KORVANE_TEST_MYSQL_USER") : "root";
  m.password = std::getenv("KORVANE_TEST_MYSQL_PASSWORD") ? std::getenv("KORVANE_TEST_MYSQL_PASSWORD") : "";
  auto pool = sqldb::OpenMySQL(m);
  if (!pool) {
    std::fprintf(stderr, "%s\n", pool.error().message().c_str());
    return 1;
  }
  std::string dir = (std::filesystem::temp_directory_path() / "korvane-qbench-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so dir holds the real path afterwards.
  if (!::mkdtemp(dir.data())) return 1;
  auto db = store::DB::Open(dir);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().message().c_str());
    return 1;
  }
  // The lambda keeps its own copy of the pool handle and answers any id but 1 with an error.
  query::Service service(
      [p = *pool](int64_t id) -> Result<sqldb::PoolPtr> {
        if (id == 1) return p;
        return Fail("connection not active");
      },
      **db, nullptr);
  http::Router router;
  service.RegisterRoutes(router.NewGroup("/api/v1"), [](http::Ctx& c) { c.Next(); });
  http::ServerOptions opts;
  opts.port = 0;
  http::Server srv(opts, router);
  if (auto st = srv.Listen(); !st) {
    std::fprintf(stderr, "%s\n", st.error().message().c_str());
    return 1;
  }
  std::printf("port %u\n", static_cast<unsigned>(srv.Port()));
  std::fflush(stdout);
  std::thread serve([&] { (void)srv.Serve(); });
  int sig = 0;
  sigwait(&set, &sig);
  (void)srv.Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  // Serve must have returned before the pool and store its handlers use are closed.
  serve.join();
  (*pool)->Close();
  (*db)->Close();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
