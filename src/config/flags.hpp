#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace korvane::config {

/// The command-line flags of the process, as given (zero values when absent).
struct Flags {
  std::string host;
  int64_t port = 0;  // 0 means not given
  std::string data_dir;
  bool version = false;
};

/// How parsing ended when the process must stop instead of starting: the text
/// to put on standard error and the exit status (2 for a bad command line, 0
/// for -h/-help).
struct UsageExit {
  int status = 2;
  std::string output;
};

/// Parses `args` (the arguments after the program name) with the rules of a
/// Go flag set: one or two dashes, "-name=v" or "-name v", booleans only as
/// "-name" or "-name=bool", parsing stops at the first non-flag and after "--".
/// `program` names the program in the usage text.
[[nodiscard]] std::expected<Flags, UsageExit> ParseFlags(const std::vector<std::string>& args,
                                                         std::string_view program);

/// The usage text: "Usage of <program>:" and every flag in name order.
std::string Usage(std::string_view program);

/// Go's strconv.ParseInt(s, 0, 64): sign, base prefixes 0x/0o/0b/0, '_'
/// between digits. Errors are "parse error" or "value out of range" in the
/// words of the flag package.
[[nodiscard]] Result<int64_t> ParseGoInt(std::string_view s);

/// Go's strconv.Atoi: optional sign and decimal digits only. The error text is
/// the standard library's ("strconv.Atoi: parsing \"x\": invalid syntax").
[[nodiscard]] Result<int64_t> Atoi(std::string_view s);

/// Go's strconv.ParseBool (1, t, T, TRUE, true, True, 0, f, F, FALSE, false, False).
[[nodiscard]] Result<bool> ParseGoBool(std::string_view s);

}  // namespace korvane::config
