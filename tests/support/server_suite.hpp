#pragma once

// Suite bases for end-to-end tests: one korvane server for the whole suite
// (owned by the suite, stopped when it ends) and a logged-in client for
// each test (ServerSuite) or for the whole suite (SharedClientSuite); and a
// scratch environment for servers that run programs.
//
//   class ShellE2E : public e2e::ServerSuite<ShellE2E> {};
//   TEST_F(ShellE2E, Health) { EXPECT_EQ(http_->Get("/api/v1/health").status, 200); }
//
// The template argument gives every suite its own server.

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fixture.hpp"
#include "support/harness.hpp"

namespace korvane::e2e {

/// One korvane server for the suite, a logged-in client (`http_`, English
/// messages) for each test.
template <class Suite>
class ServerSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartServer(); }
  static void TearDownTestSuite() { StopServer(); }

  /// Starts the suite's server; SetUp fails every test when it did not come up.
  static void StartServer(StartOptions opts = {}) { srv_ = Korvane::Start(std::move(opts)); }
  static void StopServer() {
    if (srv_) srv_->Stop();
    srv_.reset();
  }

  void SetUp() override {
    ASSERT_NE(srv_, nullptr);
    ASSERT_TRUE(srv_->ok()) << srv_->error();
    http_ = std::make_unique<HttpClient>(srv_->Port());
    http_->SetDefaultHeader("X-Korvane-Lang", "en");
    http_->timeout = std::chrono::seconds(120);
    ASSERT_EQ(LoginAsAdmin(*http_).status, 200);
  }

  /// The newest activity record.
  nlohmann::json LastActivity() { return http_->Get("/api/v1/activity?limit=1").Json()["data"]["items"][0]; }

  static inline std::unique_ptr<Korvane> srv_;
  std::unique_ptr<HttpClient> http_;
};

/// One korvane server and one logged-in client (`http_`, English messages)
/// for the whole suite, for suites whose helpers are static.
template <class Suite>
class SharedClientSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartServer(); }
  static void TearDownTestSuite() { StopServer(); }

  /// Starts the suite's server and logs its client in; SetUp fails every
  /// test when either did not work.
  static void StartServer(StartOptions opts = {}) {
    srv_ = Korvane::Start(std::move(opts));
    if (!srv_->ok()) return;
    http_ = std::make_unique<HttpClient>(srv_->Port());
    http_->SetDefaultHeader("X-Korvane-Lang", "en");
    http_->timeout = std::chrono::seconds(120);
    logged_in_ = LoginAsAdmin(*http_).status == 200;
  }
  static void StopServer() {
    http_.reset();
    if (srv_) srv_->Stop();
    srv_.reset();
    logged_in_ = false;
  }

  void SetUp() override {
    ASSERT_TRUE(srv_ && srv_->ok()) << (srv_ ? srv_->error() : "no server");
    ASSERT_TRUE(logged_in_) << "the administrator's login failed";
  }

  static inline std::unique_ptr<Korvane> srv_;
  static inline std::unique_ptr<HttpClient> http_;
  static inline bool logged_in_ = false;
};

/// A scratch directory for a server's environment, removed when it goes:
/// home/ is the server's HOME, holding the sshd peer's known_hosts (the
/// tunnels check host keys against it), and bin/ comes first on its PATH,
/// for fake programs.
class ScratchEnv {
 public:
  explicit ScratchEnv(std::string_view prefix) : dir_(MakeTempDir(prefix)) {
    ::mkdir(Home().c_str(), 0700);
    ::mkdir((Home() + "/.ssh").c_str(), 0700);
    ::mkdir(Bin().c_str(), 0700);
    if (const char* kh = Env("KORVANE_TEST_SSH_KNOWN_HOSTS")) {
      WriteFile(Home() + "/.ssh/known_hosts", ReadFile(kh), 0600);
    }
  }
  ~ScratchEnv() { RemoveTree(dir_); }
  ScratchEnv(const ScratchEnv&) = delete;
  ScratchEnv& operator=(const ScratchEnv&) = delete;

  const std::string& Dir() const { return dir_; }
  std::string Home() const { return dir_ + "/home"; }
  std::string Bin() const { return dir_ + "/bin"; }
  /// Writes an executable script to bin/.
  void AddProgram(const std::string& name, std::string_view script) const {
    WriteFile(Bin() + "/" + name, std::string(script), 0755);
  }
  /// Start options with this HOME and PATH.
  StartOptions Options() const {
    StartOptions so;
    so.env["HOME"] = Home();
    const char* path = std::getenv("PATH");
    so.env["PATH"] = Bin() + ":" + (path ? path : "/usr/bin:/bin");
    return so;
  }

 private:
  std::string dir_;
};

}  // namespace korvane::e2e
