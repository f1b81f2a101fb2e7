#include "sqliteutil/sqliteutil.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/strings.hpp"

namespace korvane::sqliteutil {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::mutex internal_mu;
std::string internal_path;

std::string Resolved(const std::string& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) return p;
  fs::path canon = fs::weakly_canonical(abs, ec);
  return (ec ? abs.lexically_normal() : canon).string();
}

Error InternalRefused() {
  return Error(ErrorCode::kPermissionDenied, "cannot open Korvane's internal metadata database");
}

Error AttachRefused() {
  return Error(ErrorCode::kPermissionDenied, "cannot attach a file of Korvane's data directory");
}

struct FileID {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileID&) const = default;
};

std::optional<FileID> IDOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileID{st.st_dev, st.st_ino};
}

// The path part of a "file:" URI, percent-decoded ("file://host/p?q" gives "/p").
std::optional<std::string> URIPath(std::string_view name) {
  if (name.size() < 5 || !EqualFoldAscii(name.substr(0, 5), "file:")) return std::nullopt;
  std::string_view rest = name.substr(5);
  if (rest.starts_with("//")) {
    const size_t slash = rest.find('/', 2);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string out;
  for (size_t i = 0; i < rest.size(); ++i) {
    const auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    if (rest[i] == '%' && i + 2 < rest.size() + 0 && hex(rest[i + 1]) >= 0 && hex(rest[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(rest[i + 1]) * 16 + hex(rest[i + 2])));
      i += 2;
    } else {
      out.push_back(rest[i]);
    }
  }
  return out;
}

// True when `dir` (an existing directory, any spelling) is `data` or lies
// below it. The kernel resolves each "..", so links are followed as SQLite
// follows them when it opens the file.
bool UnderDirectory(std::string dir, const FileID& data) {
  for (int depth = 0; depth < 256; ++depth) {
    auto id = IDOf(dir);
    if (!id) return false;
    if (*id == data) return true;
    auto parent = IDOf(dir + "/..");
    if (!parent || *parent == *id) return false;  // the root
    dir += "/..";
  }
  return true;  // deeper than any real tree: refuse rather than guess
}

// Whether one spelling of an ATTACH target lies in the data directory.
bool NameInDataDirectory(const std::string& raw, const std::string& data_dir) {
  if (raw.empty() || raw == ":memory:") return false;  // temporary and in-memory databases
  auto data = IDOf(data_dir);
  if (!data) return false;
  std::error_code ec;
  std::string path = fs::absolute(raw, ec).string();
  if (ec) path = raw;
  if (auto file = IDOf(path)) {
    // The same file under another name (a hard link) counts as the original.
    for (const auto& entry : fs::directory_iterator(data_dir, ec)) {
      if (auto id = IDOf(entry.path().string()); id && *id == *file) return true;
    }
    if (*file == *data) return true;
  }
  // The nearest existing directory the name leads into.
  std::string dir = fs::path(path).parent_path().string();
  for (int depth = 0; depth < 256 && !dir.empty() && !IDOf(dir); ++depth) dir = fs::path(dir).parent_path().string();
  return !dir.empty() && UnderDirectory(dir, *data);
}

}  // namespace

void SetInternalDatabasePath(const std::string& path) {
  std::lock_guard lock(internal_mu);
  internal_path = path;
}

bool IsInternalDatabase(const std::string& raw) {
  std::string internal;
  {
    std::lock_guard lock(internal_mu);
    internal = internal_path;
  }
  std::string path(TrimAsciiSpace(raw));
  if (internal.empty() || path.empty() || EqualFoldAscii(path, ":memory:")) return false;
  struct stat a {
  }, b{};
  if (::stat(path.c_str(), &a) == 0 && ::stat(internal.c_str(), &b) == 0)
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  // A file that does not exist yet: compare where the names lead.
  return EqualFoldAscii(Resolved(path), Resolved(internal));
}

bool InDataDirectory(std::string_view file) {
  std::string internal;
  {
    std::lock_guard lock(internal_mu);
    internal = internal_path;
  }
  if (internal.empty()) return false;
  const std::string data_dir = fs::path(Resolved(internal)).parent_path().string();
  const std::string name(file);
  // With URI names off SQLite takes "file:..." as a relative name; with them
  // on it would be a URI: both readings are checked.
  if (NameInDataDirectory(name, data_dir)) return true;
  if (auto uri = URIPath(name)) return NameInDataDirectory(*uri, data_dir);
  return false;
}

Result<Opened> Open(const ConnConfig& cfg) {
  std::string path(TrimAsciiSpace(cfg.file_path));
  if (path.empty()) return Fail(ErrorCode::kInvalidArgument, "database file path is required");
  if (IsInternalDatabase(path)) return std::unexpected(InternalRefused());
  // The settings check lets ":memory:" pass in any letter case; SQLite knows
  // only the lower-case name and would create a file called ":MEMORY:" in
  // the working directory.
  if (EqualFoldAscii(path, ":memory:")) path = ":memory:";
  sqldb::SQLiteOptions o;
  o.path = path;
  o.init = {"PRAGMA foreign_keys = 1", "PRAGMA journal_mode = WAL"};
  o.pool = sqldb::PoolOptions{.max_open = 1, .max_idle = 1, .max_lifetime = 30min};
  o.check_file = [](const std::string& p) -> Status {
    if (IsInternalDatabase(p)) return std::unexpected(InternalRefused());
    return {};
  };
  o.check_attach = [](std::string_view file) -> Status {
    if (InDataDirectory(file)) return std::unexpected(AttachRefused());
    return {};
  };
  auto pool = sqldb::OpenSQLite(o);
  if (!pool) return std::unexpected(pool.error());
  return Opened{*pool, [] {}};
}

Status Ping(sqldb::Pool& pool) { return pool.Ping(Context::WithTimeout(Context::Background(), 10s)); }

Status TestConnection(const ConnConfig& cfg) {
  auto opened = Open(cfg);
  if (!opened) return std::unexpected(opened.error());
  auto st = opened->pool->Ping(Context::WithTimeout(Context::Background(), 15s));
  opened->pool->Close();
  opened->cleanup();
  return st;
}

std::string FormatTestSQL(const ConnConfig& cfg) { return "sqlite3 " + GoQuote(cfg.file_path); }

}  // namespace korvane::sqliteutil
