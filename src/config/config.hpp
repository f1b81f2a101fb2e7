#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "config/flags.hpp"

namespace korvane::config {

/// The process configuration, built once by Load and read without locks.
struct Config {
  std::string host = "0.0.0.0";
  int port = 8080;         // always 1-65535 once Load has returned
  std::string data_dir;    // lexically cleaned; may be relative
  std::string secret_key;  // content of secret.key, trimmed

  /// "host:port"; an IPv6 host (one holding a colon) is bracketed, "[::1]:8080".
  std::string Addr() const;
  /// True for exactly "127.0.0.1", "localhost", "::1" or "[::1]".
  bool IsLoopback() const;
};

/// Text of the error Load returns for -version.
inline constexpr std::string_view kShowVersion = "show version";
/// True for the error Load returns when -version is set.
bool IsShowVersion(const Error& e);

/// Reads one environment variable; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

/// Everything Load reads from the outside, so tests can supply their own.
struct Inputs {
  std::vector<std::string> args;  // after the program name
  std::string program = "korvane";
  EnvLookup env;                 // empty: the process environment
  std::string default_data_dir;  // empty: DefaultDataDir()
};

/// Parses the command line; on a usage error or -h it writes the usage to
/// standard error and ends the process (status 2, or 0 for help).
[[nodiscard]] Result<Config> Load(int argc, char** argv);

/// Load without leaving the process: a usage exit comes back as UsageExit.
/// The outer error is the configuration error ("invalid port: 0", ...).
[[nodiscard]] std::expected<Result<Config>, UsageExit> LoadFrom(const Inputs& in);

/// Applies environment and defaults to parsed flags, checks the port and
/// loads the secret key. Errors: kShowVersion, "invalid KORVANE_PORT: %w",
/// "invalid port: %d", and those of LoadOrCreateSecretKey.
[[nodiscard]] Result<Config> Resolve(const Flags& flags, const EnvLookup& env, const std::string& default_data_dir);

/// Reads secret.key in `data_dir`, creating the directory (0700) and a new
/// key (32 random bytes, Base64, mode 0600) when missing. A new key is written
/// to a temporary file, synced and linked into place, so no reader ever sees
/// a half-written key and two racing starts agree on one key.
[[nodiscard]] Result<std::string> LoadOrCreateSecretKey(const std::string& data_dir);

/// The executable's directory joined with ".korvane", or the working
/// directory's when the executable lives in a temporary build directory.
std::string DefaultDataDir();
/// The directory of the running executable (symlinks resolved), or the
/// working directory (or ".") when unknown or ephemeral.
std::string ExecutableBaseDir();
/// True when the directory text (backslashes as "/", lower-cased) contains
/// "/go-build", "/tmp/" or "/temp/".
bool IsEphemeralExecutableDir(std::string_view dir);

/// os.MkdirAll: creates `path` and its parents with `mode`; an existing
/// directory is fine. Errors read like Go's ("mkdir /a/b: permission denied").
[[nodiscard]] Status MakeDirAll(const std::string& path, unsigned mode);

/// Go's path cleaning: collapse separators, drop ".", resolve ".." where it
/// can, keep a leading ".." of a relative path, "" becomes ".".
std::string CleanPath(std::string_view path);
/// Joins two paths and cleans the result.
std::string JoinPath(std::string_view a, std::string_view b);

}  // namespace korvane::config
