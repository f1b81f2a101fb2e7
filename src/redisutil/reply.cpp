/*
 * Encodes commands for the wire and classifies commands and error replies by their first word,
 * with no state kept between calls.
 */
#include "redisutil/reply.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/strings.hpp"

namespace korvane::redisutil {
namespace {

void AppendNumberLine(std::string& out, char prefix, size_t n) {
  std::array<char, 24> buf{};
  buf[0] = prefix;
  auto [end, ec] = std::to_chars(buf.data() + 1, buf.data() + buf.size() - 2, n);
  (void)ec;  // 20 digits always fit
  *end++ = '\r';
  *end++ = '\n';
  out.append(buf.data(), end);
}

}  // namespace

// Adds to what `out` already holds, so commands can be queued back to back. {"GET", "a"} becomes
// "*2\r\n$3\r\nGET\r\n$1\r\na\r\n"; the lengths let an argument contain any bytes.
void AppendCommand(std::string& out, const Args& args) {
  AppendNumberLine(out, '*', args.size());
  for (const auto& a : args) {
    AppendNumberLine(out, '$', a.size());
    out.append(a);
    out.append("\r\n");
  }
}

// The view points into r.str, so `r` must outlive it. Without a space the whole text is the code.
std::string_view ErrorCodeOf(const Reply& r) {
  if (!r.IsError()) return {};
  std::string_view s = r.str;
  return s.substr(0, s.find(' '));
}

std::string CommandName(const Args& args) {
  if (args.empty()) return {};
  return AsciiUpper(args[0]);
}

bool ChangesConnectionState(const Args& args) {
  // ASKING is left out: it holds for the one command after it only.
  static constexpr std::array<std::string_view, 21> kStateful = {
      "SELECT",    "MULTI",      "EXEC",       "DISCARD",     "WATCH",        "UNWATCH",      "CLIENT",
      "SUBSCRIBE", "PSUBSCRIBE", "SSUBSCRIBE", "UNSUBSCRIBE", "PUNSUBSCRIBE", "SUNSUBSCRIBE", "AUTH",
      "HELLO",     "RESET",      "MONITOR",    "READONLY",    "READWRITE",    "SWAPDB",       "SYNC"};
  // Only the name counts, so every CLIENT subcommand is treated as stateful.
  const std::string name = CommandName(args);
  return std::find(kStateful.begin(), kStateful.end(), name) != kStateful.end() || name == "PSYNC" ||
         name == "REPLCONF";
}

}  // namespace korvane::redisutil
