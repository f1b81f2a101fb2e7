#pragma once

// The CLI-style texts of the commands a key-browser request sends (shown to
// the user and kept as the activity entry's detail), and the console line's
// splitting, block list and secret masking. Pure text functions.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::redis {

/// "SELECT db\n" first when db > 0, then the parts joined by single spaces.
std::string FormatRedisCommand(int64_t db, const std::vector<std::string>& parts);
/// One argument in display form: "" for the empty text; double quotes around
/// a text holding a blank, a tab, a quote or a backslash, inner double quotes
/// preceded by a backslash; anything else unchanged.
std::string QuoteArg(std::string_view s);

std::string CmdScan(int64_t db, std::string_view pattern, uint64_t cursor, int64_t count);
std::string CmdGetKey(int64_t db, std::string_view key);
std::string CmdDelKey(int64_t db, std::string_view key);
/// SET key ... (the value is never shown).
std::string CmdSetKey(int64_t db, std::string_view key);
/// EXPIRE key ttl for ttl > 0, else PERSIST key.
std::string CmdExpireKey(int64_t db, std::string_view key, int64_t ttl);
std::string CmdRenameKey(int64_t db, std::string_view key, std::string_view new_key);
/// The console line, trimmed, as typed.
std::string CmdCustom(int64_t db, std::string_view line);
/// The read of a key of `type` (whole ranges named although reads are capped).
std::string CmdReadKey(int64_t db, std::string_view key, std::string_view type);
/// INFO section (no database line).
std::string CmdInfo(std::string_view section);

/// The arguments of a console line: blanks (space, tab) separate outside
/// double quotes; a double quote toggles quoting and is dropped; no escapes;
/// empty arguments are never produced.
std::vector<std::string> SplitCommand(std::string_view line);
/// True when the first argument names a command the console refuses
/// (DEBUG, CONFIG, FLUSHDB, FLUSHALL, SHUTDOWN, SLAVEOF, REPLICAOF).
bool IsBlockedCommand(const std::vector<std::string>& args);

/// True when the arguments carry a password (AUTH, HELLO ... AUTH, ACL
/// SETUSER with password rules, MIGRATE ... AUTH/AUTH2).
bool HasSecretArgs(const std::vector<std::string>& args);
/// The console's command text with every password replaced by "******"
/// (the arguments re-quoted); CmdCustom of the line when none is carried.
std::string CmdCustomMasked(int64_t db, std::string_view line, const std::vector<std::string>& args);

}  // namespace korvane::redis
