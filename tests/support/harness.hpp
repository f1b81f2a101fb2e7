#pragma once

// End-to-end test support: runs the real korvane executable on a free
// loopback port with a scratch data directory, and talks HTTP to it.
//
//   auto srv = e2e::Korvane::Start();            // waits for /api/v1/health
//   ASSERT_TRUE(srv->ok()) << srv->error();
//   e2e::HttpClient http(srv->Port());
//   auto r = http.PostJSON("/api/v1/auth/init", {{"username", "admin"}, {"password", "secret123"}});
//   EXPECT_EQ(r.Json()["code"], 0);                // cookies are kept by the client
//   EXPECT_EQ(srv->Stop(), 0);                     // SIGTERM, then the exit status
//
// The executable is $KORVANE_BIN, else the path compiled in by CMake.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvane::e2e {

/// A TCP port on 127.0.0.1 that nothing listens on right now.
int FreePort();
/// Path of the korvane executable under test.
std::string BinaryPath();
/// A fresh private directory under the temp dir (removed by the caller).
std::string MakeTempDir(std::string_view prefix = "korvane-e2e");
/// Removes a directory tree; errors ignored.
void RemoveTree(const std::string& path);
/// Whole content of a file ("" when it cannot be read).
std::string ReadFile(const std::string& path);

struct StartOptions {
  /// Arguments after the program name. Empty: "-host 127.0.0.1 -port <free>
  /// -data-dir <data_dir>" are added; otherwise passed as given.
  std::optional<std::vector<std::string>> args;
  /// Extra environment (on top of the test's own, KORVANE_* removed first).
  std::map<std::string, std::string> env;
  /// Data directory; empty: a fresh one, removed when the Korvane object goes.
  std::string data_dir;
  /// Port to use with the default arguments; 0: a free one.
  int port = 0;
  /// Wait until GET /api/v1/health answers 200 (false: return right after spawning).
  bool wait_healthy = true;
  std::chrono::milliseconds start_timeout{20000};
};

/// One running (or finished) korvane process. Its standard output and error
/// go to files in a scratch directory; the destructor kills it (SIGKILL) if
/// it still runs and removes what it created.
class Korvane {
 public:
  static std::unique_ptr<Korvane> Start(StartOptions opts = {});
  ~Korvane();
  Korvane(const Korvane&) = delete;
  Korvane& operator=(const Korvane&) = delete;

  /// False when spawning failed or the server never became healthy.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }
  int Port() const { return port_; }
  const std::string& DataDir() const { return data_dir_; }

  /// Sends a signal (SIGTERM by default) and waits for the exit status.
  /// -1 when the process did not end in time (then it is killed).
  int Stop(int sig = 15, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  /// Sends a signal without waiting.
  void Signal(int sig);
  /// Waits for the process to end: its exit status (128+n after signal n),
  /// or nullopt when it still runs after `timeout`.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  /// True while the process has not ended.
  bool Running();

  /// What the process wrote so far.
  std::string Stdout() const;
  std::string Stderr() const;
  /// The stdout lines that contain `needle`.
  std::vector<std::string> LogLines(std::string_view needle) const;
  /// Waits until stdout contains `needle`.
  bool WaitForLog(std::string_view needle, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  Korvane() = default;
  std::string error_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  int port_ = 0;
  std::string data_dir_;
  bool own_data_dir_ = false;
  std::string scratch_;
};

/// Runs korvane to its end with `args` (nothing waits for health): for
/// command-line and start-up failures.
struct RunResult {
  int status = -1;  ///< exit status, 128+n after signal n, -1 on time-out
  std::string out;
  std::string err;
};
RunResult RunToEnd(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                   std::chrono::milliseconds timeout = std::chrono::seconds(20));

/// One HTTP reply.
struct Response {
  int status = 0;  ///< 0 when the request failed (see error)
  std::string error;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  /// First value of a header (case-insensitive); "" when missing.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  /// The body parsed as JSON (a discarded value when it is not JSON).
  nlohmann::json Json() const;
};

/// A small blocking HTTP/1.1 client for one server on 127.0.0.1, with a
/// cookie jar and default headers. One connection per request.
class HttpClient {
 public:
  explicit HttpClient(int port, std::string host = "127.0.0.1") : host_(std::move(host)), port_(port) {}

  /// Headers sent with every request (e.g. {"X-Korvane-Lang", "en-US"}).
  void SetDefaultHeader(std::string name, std::string value);
  /// Cookies kept from Set-Cookie replies ("" value removes one).
  const std::map<std::string, std::string>& Cookies() const { return cookies_; }
  void SetCookie(const std::string& name, const std::string& value);
  void ClearCookies() { cookies_.clear(); }

  Response Request(std::string_view method, std::string_view target, std::string_view body = {},
                   const std::vector<std::pair<std::string, std::string>>& headers = {});
  Response Get(std::string_view target, const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return Request("GET", target, {}, headers);
  }
  Response Delete(std::string_view target, const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return Request("DELETE", target, {}, headers);
  }
  /// POST/PUT with a JSON body (Content-Type: application/json).
  Response PostJSON(std::string_view target, const nlohmann::json& body,
                    const std::vector<std::pair<std::string, std::string>>& headers = {});
  Response PutJSON(std::string_view target, const nlohmann::json& body,
                   const std::vector<std::pair<std::string, std::string>>& headers = {});

  std::chrono::milliseconds timeout{30000};

 private:
  std::string host_;
  int port_;
  std::vector<std::pair<std::string, std::string>> default_headers_;
  std::map<std::string, std::string> cookies_;
};

/// Creates the administrator (when none exists yet) and logs in, leaving the
/// session cookie in `http`. Returns the login reply (status 200 on success).
Response LoginAsAdmin(HttpClient& http, const std::string& username = "admin",
                      const std::string& password = "korvane-e2e-password");

}  // namespace korvane::e2e
