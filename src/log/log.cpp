/*
 * Turns log calls into single key=value text lines and sends them to a file descriptor or to a
 * callback. Log first checks an atomic level, then builds the whole line without a lock, and takes
 * the state mutex just to emit it. Output settings live in one State behind that mutex, while the
 * level stays outside it so that a dropped record costs one atomic load.
 */
#include "log/log.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "base/strings.hpp"

namespace korvane::log {
namespace {

struct State {
  std::mutex mu;
  int fd = 1;
  std::function<void(std::string_view)> sink;
};

State& GetState() {
  static State* state = new State();  // never destroyed: logging may run during exit
  return *state;
}

std::atomic<int> g_level{static_cast<int>(Level::kInfo)};

// Expects one whole, valid UTF-8 sequence; the upper-bound tests rely on continuation bytes
// starting at 0x80. For example U+3000 arrives as e3 80 80 and matches, while the dash U+2014 (e2
// 80 94) falls in the gap between the two e2 80 ranges and does not.
bool IsUnicodeSpaceOrControl(std::string_view seq) {
  // U+0080-U+009F controls, U+0085/U+00A0, U+1680, U+2000-U+200F, U+2028-U+202F, U+205F, U+3000, U+FEFF.
  auto b = [&](size_t k) { return static_cast<unsigned char>(seq[k]); };
  if (seq.size() == 2) return b(0) == 0xc2 && (b(1) <= 0x9f || b(1) == 0xa0);
  if (seq.size() == 3) {
    if (b(0) == 0xe1 && b(1) == 0x9a && b(2) == 0x80) return true;
    if (b(0) == 0xe2 && b(1) == 0x80 && (b(2) <= 0x8f || (b(2) >= 0xa8 && b(2) <= 0xaf))) return true;
    if (b(0) == 0xe2 && b(1) == 0x81 && b(2) == 0x9f) return true;
    if (b(0) == 0xe3 && b(1) == 0x80 && b(2) == 0x80) return true;
    if (b(0) == 0xef && b(1) == 0xbb && b(2) == 0xbf) return true;
  }
  return false;
}

bool NeedsQuoting(std::string_view s) {
  if (s.empty()) return true;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // A backslash alone does not force quotes, so back\slash prints as it is; it is doubled once
      // something else in the value calls for quoting.
      if (c != '\\' && (c == ' ' || c == '=' || c == '"' || c < 0x20 || c == 0x7f)) return true;
      i++;
      continue;
    }
    size_t n = Utf8SequenceLength(s, i);
    if (n == 0 || IsUnicodeSpaceOrControl(s.substr(i, n))) return true;
    i += n;
  }
  return false;
}

void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
          } else {
            out += static_cast<char>(c);
          }
      }
      i++;
      continue;
    }
    size_t n = Utf8SequenceLength(s, i);
    // An invalid byte is escaped alone and the scan moves one byte on, so ed a0 80 comes out as
    // three separate escapes.
    if (n == 0) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
      i++;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  out += '"';
}

void AppendTime(std::string& out, std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto secs = time_point_cast<seconds>(when);
  // The cast truncates toward zero, which rounds times before 1970 up. At -1.5 s it gives -1;
  // stepping back to -2 leaves a positive 500 ms.
  if (secs > when) secs -= seconds(1);
  auto ms = duration_cast<milliseconds>(when - secs).count();
  std::time_t t = system_clock::to_time_t(secs);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  out += buf;
  long off = tm.tm_gmtoff;
  if (off == 0) {
    out += 'Z';
  } else {
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    // The sign was taken off above so that both parts print as positive numbers: -12600 seconds
    // gives -03:30.
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
    out += buf;
  }
}

void WriteFd(int fd, std::string_view line) {
  // write may accept part of the line, so the loop goes on with the rest; an interrupted call is
  // retried with the same bytes.
  while (!line.empty()) {
    ssize_t n = ::write(fd, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere to report a failing log output
    }
    line.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

Field::Field(std::string_view k, double v) : key(k) {
  char buf[64];
  // to_chars gives the shortest text that reads back as the same double, such as 0.1, where
  // to_string would print 0.100000.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  value = ec == std::errc() ? std::string(buf, end) : std::to_string(v);
}

std::string LevelName(Level level) {
  auto name_with_offset = [](const char* base, int delta) {
    std::string s = base;
    if (delta != 0) s += "+" + std::to_string(delta);
    return s;
  };
  int l = static_cast<int>(level);
  // Each test picks the nearest named level at or below the value, and the distance becomes the
  // suffix: -1 gives DEBUG+3 and 5 gives WARN+1.
  if (l < static_cast<int>(Level::kInfo)) return name_with_offset("DEBUG", l - static_cast<int>(Level::kDebug));
  if (l < static_cast<int>(Level::kWarn)) return name_with_offset("INFO", l);
  if (l < static_cast<int>(Level::kError)) return name_with_offset("WARN", l - static_cast<int>(Level::kWarn));
  return name_with_offset("ERROR", l - static_cast<int>(Level::kError));
}

std::string QuoteIfNeeded(std::string_view value) {
  std::string out;
  if (NeedsQuoting(value)) {
    AppendQuoted(out, value);
  } else {
    out.assign(value);
  }
  return out;
}

std::string FormatRecord(std::chrono::system_clock::time_point when, Level level, std::string_view msg, Fields fields) {
  std::string out = "time=";
  AppendTime(out, when);
  out += " level=";
  out += LevelName(level);
  out += " msg=";
  out += QuoteIfNeeded(msg);
  for (const auto& f : fields) {
    out += ' ';
    out += QuoteIfNeeded(f.key);
    out += '=';
    out += QuoteIfNeeded(f.value);
  }
  out += '\n';
  return out;
}

bool Enabled(Level level) { return static_cast<int>(level) >= g_level.load(std::memory_order_relaxed); }

void Log(Level level, std::string_view msg, Fields fields) {
  if (!Enabled(level)) return;
  std::string line = FormatRecord(std::chrono::system_clock::now(), level, msg, fields);
  State& st = GetState();
  // Held while the sink runs, so a sink must not log or change the output itself: the mutex is not
  // recursive.
  std::lock_guard lock(st.mu);
  if (st.sink) {
    st.sink(line);
  } else {
    WriteFd(st.fd, line);
  }
}

void SetLevel(Level level) { g_level.store(static_cast<int>(level), std::memory_order_relaxed); }

void SetOutputFd(int fd) {
  State& st = GetState();
  std::lock_guard lock(st.mu);
  // The descriptor is borrowed; neither the old nor the new one is closed here.
  st.fd = fd;
}

void SetSinkForTest(std::function<void(std::string_view)> sink) {
  State& st = GetState();
  std::lock_guard lock(st.mu);
  st.sink = std::move(sink);
}

}  // namespace korvane::log
