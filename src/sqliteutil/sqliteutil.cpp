#include "sqliteutil/sqliteutil.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <mutex>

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

Error InternalRefused() { return Error(ErrorCode::kPermissionDenied, "cannot open Korvane's internal metadata database"); }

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
  struct stat a {}, b {};
  if (::stat(path.c_str(), &a) == 0 && ::stat(internal.c_str(), &b) == 0)
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  // A file that does not exist yet: compare where the names lead.
  return EqualFoldAscii(Resolved(path), Resolved(internal));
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
