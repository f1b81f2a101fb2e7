#pragma once

#include <memory>
#include <string>
#include <vector>

namespace korvane::tunnel {
struct Config;
}

namespace korvane::redisutil {

/// Settings of one Redis connection, as the connection service hands them over.
struct Config {
  std::string mode;                // "standalone" (or empty, or anything else), "sentinel", "cluster"
  std::string host;                // standalone server
  int port = 0;                    // 0 means 6379
  std::vector<std::string> addrs;  // "host:port": sentinels, or cluster seeds
  std::string sentinel_master;
  std::string username;
  std::string password;
  int db = 0;  // standalone and sentinel modes
  bool use_tls = false;
  bool tls_skip_verify = false;
  std::shared_ptr<const tunnel::Config> ssh;  // absent: direct connections
};

/// Outcome of a connection test.
struct TestResult {
  std::string master_addr;  // sentinel mode: "host:port" of the master; else empty
};

}  // namespace korvane::redisutil
