#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace korvane::log {

/// Record levels; records below the process level are dropped.
enum class Level : int { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

/// One key=value pair of a record. The value keeps its text; strings are
/// quoted on output only when they hold blanks, '=', quotes or control bytes.
struct Field {
  Field(std::string_view k, std::string_view v) : key(k), value(v) {}
  Field(std::string_view k, const char* v) : key(k), value(v ? v : "") {}
  Field(std::string_view k, const std::string& v) : key(k), value(v) {}
  Field(std::string_view k, int v) : key(k), value(std::to_string(v)) {}
  Field(std::string_view k, long v) : key(k), value(std::to_string(v)) {}
  Field(std::string_view k, long long v) : key(k), value(std::to_string(v)) {}
  Field(std::string_view k, unsigned v) : key(k), value(std::to_string(v)) {}
  Field(std::string_view k, unsigned long v) : key(k), value(std::to_string(v)) {}
  Field(std::string_view k, unsigned long long v) : key(k), value(std::to_string(v)) {}
  Field(std::string_view k, bool v) : key(k), value(v ? "true" : "false") {}
  Field(std::string_view k, double v);
  /// The error's full text (as err.Error() would print it).
  Field(std::string_view k, const korvane::Error& e) : key(k), value(e.message()) {}

  std::string key;
  std::string value;
};

using Fields = std::initializer_list<Field>;

/// Writes one record "time=... level=INFO msg=... k=v..." as one line, atomically
/// with respect to other threads. Thread-safe.
void Log(Level level, std::string_view msg, Fields fields = {});
inline void Debug(std::string_view msg, Fields fields = {}) { Log(Level::kDebug, msg, fields); }
inline void Info(std::string_view msg, Fields fields = {}) { Log(Level::kInfo, msg, fields); }
inline void Warn(std::string_view msg, Fields fields = {}) { Log(Level::kWarn, msg, fields); }
inline void Error(std::string_view msg, Fields fields = {}) { Log(Level::kError, msg, fields); }

/// True when a record at `level` would be written.
bool Enabled(Level level);

/// Process-wide settings; the defaults are level info on standard output.
void SetLevel(Level level);
/// Records go to this file descriptor (1 = standard output).
void SetOutputFd(int fd);
/// Replaces the output with a callback that receives each finished line
/// (newline included); an empty function restores the file descriptor.
void SetSinkForTest(std::function<void(std::string_view)> sink);

/// The text of one record, without writing it (exposed for tests).
std::string FormatRecord(std::chrono::system_clock::time_point when, Level level, std::string_view msg, Fields fields);
/// "DEBUG", "INFO", "WARN", "ERROR" (with "+n" offsets for levels between).
std::string LevelName(Level level);
/// A value as it appears after "key=": quoted with Go escapes when needed.
std::string QuoteIfNeeded(std::string_view value);

}  // namespace korvane::log
