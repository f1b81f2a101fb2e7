#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::redisutil {

/// One command as its arguments, the command name first ("GET", "key").
using Args = std::vector<std::string>;

/// A RESP2 or RESP3 reply as a value tree. Server error replies are values
/// too (kind kError) so a pipeline can hold them next to good replies;
/// `Client::Do` turns a top-level error reply into an Error. RESP3 kinds only
/// come from a connection that ran HELLO 3: kDouble and kBigNumber keep the
/// server's text in `str`, kBool its value in `integer` (0 or 1), kMap holds
/// key, value, key, value... in `elements`; verbatim strings arrive as
/// kString without their format prefix, attributes are dropped.
struct Reply {
  enum class Kind { kNil, kString, kStatus, kError, kInteger, kArray, kDouble, kBool, kBigNumber, kMap, kSet, kPush };

  Kind kind = Kind::kNil;
  std::string str;  // kString, kStatus, kError
  int64_t integer = 0;
  std::vector<Reply> elements;  // kArray

  bool IsNil() const { return kind == Kind::kNil; }
  bool IsError() const { return kind == Kind::kError; }
  bool IsArray() const { return kind == Kind::kArray; }
  /// Arrays, sets and pushes: elements in order.
  bool IsList() const { return kind == Kind::kArray || kind == Kind::kSet || kind == Kind::kPush; }
  /// True for bulk and status strings.
  bool IsText() const { return kind == Kind::kString || kind == Kind::kStatus; }

  static Reply Nil() { return {}; }
  static Reply Text(std::string s) { return Reply{Kind::kString, std::move(s), 0, {}}; }
  static Reply Status(std::string s) { return Reply{Kind::kStatus, std::move(s), 0, {}}; }
  static Reply Err(std::string s) { return Reply{Kind::kError, std::move(s), 0, {}}; }
  static Reply Int(int64_t v) { return Reply{Kind::kInteger, {}, v, {}}; }
  static Reply Array(std::vector<Reply> v) { return Reply{Kind::kArray, {}, 0, std::move(v)}; }
};

/// The code word of an error reply, its first word ("READONLY", "MOVED",
/// "ERR"); empty for other replies.
std::string_view ErrorCodeOf(const Reply& r);

/// Appends the RESP2 encoding of one command ("*N\r\n$len\r\narg\r\n...") to `out`.
void AppendCommand(std::string& out, const Args& args);

/// Upper-cased command name of `args` (empty when there is none).
std::string CommandName(const Args& args);

/// True for commands that leave the connection in a state other requests must
/// not inherit (another database, a transaction, a subscription, another user,
/// client settings). A connection that ran one is closed instead of reused.
bool ChangesConnectionState(const Args& args);

}  // namespace korvane::redisutil
