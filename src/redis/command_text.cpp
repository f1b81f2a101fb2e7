/*
 * Builds the command texts shown for key operations, and splits, screens and masks console lines.
 * Builders other than CmdInfo end in FormatRedisCommand, which joins its parts without quoting
 * them, so keys and patterns are quoted beforehand. For a console line, SplitCommand runs first:
 * the block list and the secret search work on its arguments, not on the raw line. No state is
 * kept between calls.
 */
#include "redis/command_text.hpp"

#include <algorithm>
#include <array>

#include "base/strings.hpp"

namespace korvane::redis {
namespace {

constexpr std::string_view kMask = "******";

std::string Quoted(std::string_view s) { return QuoteArg(s); }

}  // namespace

std::string FormatRedisCommand(int64_t db, const std::vector<std::string>& parts) {
  std::string out;
  // A Redis connection starts in database 0, so no SELECT line is needed there; negative numbers
  // are treated alike.
  if (db > 0) {
    out = "SELECT " + std::to_string(db) + "\n";
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ' ';
    out += parts[i];
  }
  return out;
}

std::string QuoteArg(std::string_view s) {
  if (s.empty()) return "\"\"";
  // A single quote or backslash brings on the surrounding quotes but is copied as it is; only a
  // double quote gains a backslash, so a"b becomes "a\"b".
  if (s.find_first_of(" \t\"'\\") == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (char ch : s) {
    if (ch == '"') out += '\\';
    out += ch;
  }
  out += '"';
  return out;
}

std::string CmdScan(int64_t db, std::string_view pattern, uint64_t cursor, int64_t count) {
  return FormatRedisCommand(db,
                            {"SCAN", std::to_string(cursor), "MATCH", Quoted(pattern), "COUNT", std::to_string(count)});
}

std::string CmdGetKey(int64_t db, std::string_view key) { return FormatRedisCommand(db, {"GET", Quoted(key)}); }

std::string CmdDelKey(int64_t db, std::string_view key) { return FormatRedisCommand(db, {"DEL", Quoted(key)}); }

std::string CmdSetKey(int64_t db, std::string_view key) { return FormatRedisCommand(db, {"SET", Quoted(key), "..."}); }

std::string CmdExpireKey(int64_t db, std::string_view key, int64_t ttl) {
  if (ttl > 0) return FormatRedisCommand(db, {"EXPIRE", Quoted(key), std::to_string(ttl)});
  return FormatRedisCommand(db, {"PERSIST", Quoted(key)});
}

std::string CmdRenameKey(int64_t db, std::string_view key, std::string_view new_key) {
  return FormatRedisCommand(db, {"RENAME", Quoted(key), Quoted(new_key)});
}

std::string CmdCustom(int64_t db, std::string_view line) {
  // The whole line goes in as one part, which keeps its inner spacing and quotes as typed.
  return FormatRedisCommand(db, {std::string(TrimUnicodeSpace(line))});
}

std::string CmdReadKey(int64_t db, std::string_view key, std::string_view type) {
  const std::string k = Quoted(key);
  if (type == "string") return FormatRedisCommand(db, {"GET", k});
  if (type == "hash") return FormatRedisCommand(db, {"HGETALL", k});
  // Index -1 is the last element, so 0 to -1 names the whole list.
  if (type == "list") return FormatRedisCommand(db, {"LRANGE", k, "0", "-1"});
  if (type == "set") return FormatRedisCommand(db, {"SMEMBERS", k});
  if (type == "zset") return FormatRedisCommand(db, {"ZRANGE", k, "0", "-1", "WITHSCORES"});
  if (type == "stream") return FormatRedisCommand(db, {"XRANGE", k, "-", "+"});
  // Reached for "none", module types and any other name not matched exactly above.
  return FormatRedisCommand(db, {"TYPE", k});
}

std::string CmdInfo(std::string_view section) { return "INFO " + std::string(section); }

std::vector<std::string> SplitCommand(std::string_view line) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (char ch : line) {
    if (ch == '"') {
      // A quote does not end the argument, so FLUSH"ALL" comes out as the single argument
      // FLUSHALL.
      quoted = !quoted;
    } else if (!quoted && (ch == ' ' || ch == '\t')) {
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has an unspecified value; clearing it makes it a valid empty start for
      // the next argument.
      cur.clear();
    } else {
      cur += ch;
    }
  }
  // The last argument has no blank after it to push it out; this also ends one whose quote was
  // never closed.
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

bool IsBlockedCommand(const std::vector<std::string>& args) {
  static constexpr std::array<std::string_view, 7> kBlocked = {"DEBUG",    "CONFIG",  "FLUSHDB",  "FLUSHALL",
                                                               "SHUTDOWN", "SLAVEOF", "REPLICAOF"};
  if (args.empty()) return false;
  // Only the first argument is compared, as a whole and in upper case: "flushall" is refused, "GET
  // CONFIG" is not.
  const std::string name = AsciiUpper(args[0]);
  return std::find(kBlocked.begin(), kBlocked.end(), name) != kBlocked.end();
}

namespace {

// Indexes of the arguments that hold a password; empty when none does.
std::vector<size_t> SecretIndexes(const std::vector<std::string>& args) {
  std::vector<size_t> out;
  if (args.empty()) return out;
  const std::string name = AsciiUpper(args[0]);
  if (name == "AUTH") {
    // AUTH password, or AUTH user password: the last argument is the secret.
    if (args.size() >= 2) out.push_back(args.size() - 1);
    return out;
  }
  if (name == "HELLO") {
    // HELLO [protover [AUTH user password] [SETNAME name]]
    for (size_t i = 1; i < args.size(); ++i) {
      if (AsciiUpper(args[i]) == "AUTH") {
        if (i + 2 < args.size()) out.push_back(i + 2);
        // Steps over the user and the password, so a user called "auth" is not taken for another
        // AUTH option.
        i += 2;
      }
    }
    return out;
  }
  if (name == "ACL" && args.size() >= 3 && AsciiUpper(args[1]) == "SETUSER") {
    // Rules ">pass" and "<pass" add or remove a password, "#hash" and
    // "!hash" a hashed one.
    for (size_t i = 3; i < args.size(); ++i) {
      // The null byte matches no rule prefix, so an empty argument is passed over without reading
      // its first character.
      const char c = args[i].empty() ? '\0' : args[i][0];
      if (c == '>' || c == '<' || c == '#' || c == '!') out.push_back(i);
    }
    return out;
  }
  if (name == "MIGRATE") {
    // ... [AUTH password | AUTH2 username password] [KEYS key ...]
    for (size_t i = 1; i < args.size(); ++i) {
      const std::string a = AsciiUpper(args[i]);
      // What follows KEYS is key names, and a key named AUTH must not cause its neighbour to be
      // masked.
      if (a == "KEYS") break;
      if (a == "AUTH" && i + 1 < args.size()) {
        out.push_back(i + 1);
        ++i;
      } else if (a == "AUTH2" && i + 2 < args.size()) {
        out.push_back(i + 2);
        i += 2;
      }
    }
    return out;
  }
  return out;
}

}  // namespace

bool HasSecretArgs(const std::vector<std::string>& args) { return !SecretIndexes(args).empty(); }

std::string CmdCustomMasked(int64_t db, std::string_view line, const std::vector<std::string>& args) {
  const std::vector<size_t> secret = SecretIndexes(args);
  // Indexes refer to `args`, so `args` must be the split of this same `line`; without a secret the
  // line is shown as typed.
  if (secret.empty()) return CmdCustom(db, line);
  std::vector<std::string> parts;
  parts.reserve(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    if (std::find(secret.begin(), secret.end(), i) == secret.end()) {
      // Splitting dropped the quotes, so an argument with a blank has to be quoted again to read
      // as one.
      parts.push_back(QuoteArg(args[i]));
    } else if (AsciiUpper(args[0]) == "ACL") {
      parts.push_back(args[i].substr(0, 1) + std::string(kMask));  // keep the rule's kind
    } else {
      // The mask has a fixed length and so does not reveal how long the password is.
      parts.emplace_back(kMask);
    }
  }
  return FormatRedisCommand(db, parts);
}

}  // namespace korvane::redis
