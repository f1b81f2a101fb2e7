#pragma once

// Shared pieces of the end-to-end fixtures: peer variables, the MariaDB
// connection body and saving + connecting a connection.

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/harness.hpp"

namespace korvane::e2e {

/// The variable's value, or nullptr when unset or empty.
inline const char* Env(const char* n) {
  const char* v = std::getenv(n);
  return v && *v ? v : nullptr;
}

/// True when KORVANE_TEST_REQUIRE_PEERS is "1": a missing peer is a failure.
inline bool RequirePeers() {
  const char* v = Env("KORVANE_TEST_REQUIRE_PEERS");
  return v && std::string(v) == "1";
}

/// {host, port} of a "host:port" peer address.
inline std::pair<std::string, int> HostPort(const std::string& a) {
  return {a.substr(0, a.rfind(':')), std::stoi(a.substr(a.rfind(':') + 1))};
}

/// Writes a whole file and sets its mode.
inline void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

/// Host part of a "host:port" peer address.
inline std::string AddrHost(const std::string& a) { return a.substr(0, a.rfind(':')); }
/// Port part of a "host:port" peer address.
inline int AddrPort(const std::string& a) { return std::stoi(a.substr(a.rfind(':') + 1)); }

/// A saved-connection body for the MariaDB peer's limited user.
inline nlohmann::json MySQLPeerBody(const std::string& name) {
  const std::string a = Env("KORVANE_TEST_MYSQL");
  return {{"name", name},
          {"type", "mysql"},
          {"host", AddrHost(a)},
          {"port", AddrPort(a)},
          {"username", Env("KORVANE_TEST_MYSQL_LIMITED_USER")},
          {"password", Env("KORVANE_TEST_MYSQL_LIMITED_PASSWORD")}};
}

/// A URL path segment or query value with everything but letters, digits
/// and "-._~" escaped.
inline std::string PathEscape(const std::string& s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

/// Adds the sshd peer's tunnel to a connection body: its password, or its
/// private key pasted into the body.
inline void AddSSHPeer(nlohmann::json& body, bool pasted_key = false) {
  auto [host, port] = HostPort(Env("KORVANE_TEST_SSH"));
  body["sshEnabled"] = true;
  body["sshHost"] = host;
  body["sshPort"] = port;
  body["sshUsername"] = Env("KORVANE_TEST_SSH_USER");
  if (pasted_key) {
    body["sshAuthMethod"] = "private_key";
    body["sshPrivateKey"] = ReadFile(Env("KORVANE_TEST_SSH_KEY"));
  } else {
    body["sshPassword"] = Env("KORVANE_TEST_SSH_PASSWORD");
  }
}

/// Saves a connection and connects it; its id.
inline int64_t SaveAndConnect(HttpClient& http, const nlohmann::json& body) {
  auto r = http.PostJSON("/api/v1/connections", body);
  EXPECT_EQ(r.Json()["code"], 0) << r.body;
  const int64_t made = r.Json()["data"]["id"];
  r = http.PostJSON("/api/v1/connections/" + std::to_string(made) + "/connect", nlohmann::json::object());
  EXPECT_EQ(r.Json()["code"], 0) << r.body;
  return made;
}

}  // namespace korvane::e2e

// Skips (or fails when peers are required) when a peer's variable is not set.
#define NEED_PEER(var)                                                    \
  do {                                                                    \
    if (!::korvane::e2e::Env(var)) {                                      \
      if (::korvane::e2e::RequirePeers()) FAIL() << var << " is not set"; \
      GTEST_SKIP() << var << " is not set";                               \
    }                                                                     \
  } while (0)
