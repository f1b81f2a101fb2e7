#include "config/flags.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "base/strings.hpp"

namespace korvane::config {
namespace {

enum class FlagKind { kString, kInt, kBool };

struct FlagDef {
  std::string_view name;
  FlagKind kind;
  std::string_view help;
};

// Kept in name order: the usage lists them this way.
constexpr FlagDef kFlags[] = {
    {"data-dir", FlagKind::kString, "Directory for Korvane state and SQLite store"},
    {"host", FlagKind::kString, "Web server listen host (default 0.0.0.0)"},
    {"port", FlagKind::kInt, "Web server listen port"},
    {"version", FlagKind::kBool, "Show version and exit"},
};

const FlagDef* FindFlag(std::string_view name) {
  for (const auto& f : kFlags) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

char Lower(char c) { return static_cast<char>(c | 0x20); }

// Go's underscoreOK: '_' only between digits (a base prefix counts as a digit).
bool UnderscoreOK(std::string_view s) {
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); i++) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

struct UintParse {
  uint64_t value = 0;
  bool syntax_error = false;
  bool range_error = false;
};

// Go's ParseUint(s, base, 64) for base 0 (prefixes) or 10 (plain digits).
UintParse ParseUintGo(std::string_view s, bool base0) {
  UintParse r;
  if (s.empty()) {
    r.syntax_error = true;
    return r;
  }
  std::string_view s0 = s;
  int base = 10;
  if (base0 && s[0] == '0') {
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  bool underscores = false;
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  const uint64_t cutoff = max / static_cast<uint64_t>(base) + 1;
  for (char c : s) {
    int d;
    if (c == '_' && base0) {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = Lower(c) - 'a' + 10;
    } else {
      r.syntax_error = true;
      return r;
    }
    if (d >= base) {
      r.syntax_error = true;
      return r;
    }
    // Like Go, an overflow ends the parse at once as a range error.
    if (r.value >= cutoff) {
      r.range_error = true;
      return r;
    }
    uint64_t n = r.value * static_cast<uint64_t>(base);
    uint64_t n1 = n + static_cast<uint64_t>(d);
    if (n1 < n) {
      r.range_error = true;
      return r;
    }
    r.value = n1;
  }
  if (underscores && !UnderscoreOK(s0)) r.syntax_error = true;
  return r;
}

struct IntParse {
  int64_t value = 0;
  bool syntax_error = false;
  bool range_error = false;
};

IntParse ParseIntGo(std::string_view s, bool base0) {
  IntParse r;
  if (s.empty()) {
    r.syntax_error = true;
    return r;
  }
  std::string_view s0 = s;
  bool neg = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  UintParse u = ParseUintGo(s, base0);
  if (u.syntax_error) {
    r.syntax_error = true;
    return r;
  }
  // Signs are not allowed twice, and underscores are judged on the whole text.
  if (base0 && s0.find('_') != std::string_view::npos && !UnderscoreOK(s0)) {
    r.syntax_error = true;
    return r;
  }
  const uint64_t cutoff = uint64_t{1} << 63;
  if (u.range_error || (!neg && u.value >= cutoff) || (neg && u.value > cutoff)) {
    r.range_error = true;
    r.value = neg ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return r;
  }
  r.value = neg ? static_cast<int64_t>(0 - u.value) : static_cast<int64_t>(u.value);
  return r;
}

std::string FlagError(std::string_view message, std::string_view program) {
  std::string out(message);
  out += '\n';
  out += Usage(program);
  return out;
}

}  // namespace

Result<int64_t> ParseGoInt(std::string_view s) {
  IntParse r = ParseIntGo(s, true);
  if (r.syntax_error) return Fail(ErrorCode::kInvalidArgument, "parse error");
  if (r.range_error) return Fail(ErrorCode::kInvalidArgument, "value out of range");
  return r.value;
}

Result<int64_t> Atoi(std::string_view s) {
  IntParse r = ParseIntGo(s, false);
  if (r.syntax_error) {
    return Fail(ErrorCode::kInvalidArgument, "strconv.Atoi: parsing " + GoQuote(s) + ": invalid syntax");
  }
  if (r.range_error) {
    return Fail(ErrorCode::kInvalidArgument, "strconv.Atoi: parsing " + GoQuote(s) + ": value out of range");
  }
  return r.value;
}

Result<bool> ParseGoBool(std::string_view s) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::find(std::begin(kTrue), std::end(kTrue), s) != std::end(kTrue)) return true;
  if (std::find(std::begin(kFalse), std::end(kFalse), s) != std::end(kFalse)) return false;
  return Fail(ErrorCode::kInvalidArgument, "parse error");
}

std::string Usage(std::string_view program) {
  std::string out = "Usage of ";
  out += program;
  out += ":\n";
  for (const auto& f : kFlags) {
    std::string line = "  -";
    line += f.name;
    if (f.kind == FlagKind::kString) line += " string";
    if (f.kind == FlagKind::kInt) line += " int";
    // A one-letter flag without a type keeps its help on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    line += f.help;
    out += line;
    out += '\n';
  }
  return out;
}

std::expected<Flags, UsageExit> ParseFlags(const std::vector<std::string>& args, std::string_view program) {
  Flags flags;
  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) break;  // "--" ends the flags
    }
    std::string_view name = std::string_view(s).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return std::unexpected(UsageExit{2, FlagError("bad flag syntax: " + s, program)});
    }
    i++;
    bool has_value = false;
    std::string value;
    if (auto eq = name.find('=', 1); eq != std::string_view::npos) {
      value = std::string(name.substr(eq + 1));
      has_value = true;
      name = name.substr(0, eq);
    }
    const FlagDef* def = FindFlag(name);
    if (def == nullptr) {
      if (name == "help" || name == "h") return std::unexpected(UsageExit{0, Usage(program)});
      return std::unexpected(UsageExit{2, FlagError("flag provided but not defined: -" + std::string(name), program)});
    }
    if (def->kind == FlagKind::kBool) {
      bool v = true;
      if (has_value) {
        auto b = ParseGoBool(value);
        if (!b) {
          return std::unexpected(UsageExit{2, FlagError("invalid boolean value " + GoQuote(value) + " for -" +
                                                            std::string(name) + ": " + b.error().message(),
                                                        program)});
        }
        v = *b;
      }
      flags.version = v;
      continue;
    }
    if (!has_value && i < args.size()) {
      value = args[i++];
      has_value = true;
    }
    if (!has_value) {
      return std::unexpected(UsageExit{2, FlagError("flag needs an argument: -" + std::string(name), program)});
    }
    if (def->kind == FlagKind::kInt) {
      auto n = ParseGoInt(value);
      if (!n) {
        return std::unexpected(UsageExit{2, FlagError("invalid value " + GoQuote(value) + " for flag -" +
                                                          std::string(name) + ": " + n.error().message(),
                                                      program)});
      }
      flags.port = *n;
    } else if (name == "host") {
      flags.host = value;
    } else {
      flags.data_dir = value;
    }
  }
  return flags;
}

}  // namespace korvane::config
