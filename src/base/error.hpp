#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace korvane {

/// Broad kind of an error, for callers that must tell failures apart
/// (errors.Is-style checks). Values are stable; add new ones at the end.
enum class ErrorCode {
  kUnknown = 0,           // anything else; maps to HTTP 500 unless a handler says otherwise
  kCanceled = 1,          // the operation's context was cancelled ("context canceled")
  kDeadlineExceeded = 2,  // the operation's deadline passed ("context deadline exceeded")
  kNotFound = 3,          // the addressed object does not exist
  kInvalidArgument = 4,   // bad input from a caller
  kUnavailable = 5,       // a peer could not be reached or went away
  kInternal = 6,          // a bug or a failure of our own state (store, files)
  kAlreadyExists = 7,     // a unique object exists already
  kPermissionDenied = 8,  // refused by a rule or a peer
  kTooLarge = 9,          // a body or value above its limit
};

/// One argument of a catalogue text ("%d", "%s", "%v", "%q" formatting keeps
/// the argument's kind, as a Go formatter would).
using FmtArg = std::variant<int64_t, uint64_t, double, bool, std::string>;

/// An error value: the full text (as a Go program's err.Error() would print it,
/// context prefixes included), its kind, and optionally the message-catalogue
/// key and arguments it was made from so a handler can translate it.
///
/// It also keeps its cause for callers and logs: the peer's own error number
/// and SQLSTATE (a MySQL errno and state, a SQLite extended result code), the
/// code word of a peer's error reply (a Redis reply's first word), the
/// transport step that failed ("dial") and a detail for the process log that
/// never goes into a reply. Classify by code(), native(), sqlstate(),
/// peer_code() and op(), never by the text.
class Error {
 public:
  Error() = default;
  Error(ErrorCode code, std::string message) : code_(code), message_(std::move(message)) {}

  /// An error whose text comes from the catalogue: `english` is the English text
  /// already formatted; `key`/`args` let the reply be translated.
  static Error Keyed(ErrorCode code, std::string key, std::vector<FmtArg> args, std::string english) {
    Error e(code, std::move(english));
    e.key_ = std::move(key);
    e.args_ = std::move(args);
    return e;
  }

  ErrorCode code() const { return code_; }
  const std::string& message() const { return message_; }
  const std::string& what() const { return message_; }
  /// The catalogue key of the innermost keyed error, or empty.
  const std::string& key() const { return key_; }
  const std::vector<FmtArg>& args() const { return args_; }
  /// True when the text was wrapped with context after it was keyed.
  bool wrapped() const { return wrapped_; }
  /// The peer's error number (MySQL errno, SQLite extended result code), 0 when none.
  int native() const { return native_; }
  /// The SQLSTATE of a SQL error ("23000"; "02000" for no rows), empty when none.
  const std::string& sqlstate() const { return sqlstate_; }
  /// The code word of a peer's error reply ("READONLY", "MOVED"), empty when none.
  const std::string& peer_code() const { return peer_code_; }
  /// The transport step that failed ("dial": nothing reached the peer), empty when none.
  const std::string& op() const { return op_; }
  /// Log-only context; never written into a reply.
  const std::string& detail() const { return detail_; }

  /// This error with the peer's number and SQLSTATE.
  [[nodiscard]] Error WithNative(int number, std::string sqlstate = {}) const {
    Error e = *this;
    e.native_ = number;
    e.sqlstate_ = std::move(sqlstate);
    return e;
  }
  /// This error with the code word of the peer's reply.
  [[nodiscard]] Error WithPeerCode(std::string code) const {
    Error e = *this;
    e.peer_code_ = std::move(code);
    return e;
  }
  /// This error marked as failed at transport step `op`.
  [[nodiscard]] Error WithOp(std::string op) const {
    Error e = *this;
    e.op_ = std::move(op);
    return e;
  }
  /// This error with a log-only detail.
  [[nodiscard]] Error WithDetail(std::string detail) const {
    Error e = *this;
    e.detail_ = std::move(detail);
    return e;
  }

  /// Returns "context: message" keeping kind and key ("%s: %w").
  [[nodiscard]] Error Wrap(std::string_view context) const {
    Error e = *this;
    e.message_ = std::string(context) + ": " + message_;
    e.wrapped_ = true;
    return e;
  }

  bool Is(ErrorCode c) const { return code_ == c; }

 private:
  ErrorCode code_ = ErrorCode::kUnknown;
  std::string message_;
  std::string key_;
  std::vector<FmtArg> args_;
  bool wrapped_ = false;
  int native_ = 0;
  std::string sqlstate_;
  std::string peer_code_;
  std::string op_;
  std::string detail_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

/// `return Fail(ErrorCode::kNotFound, "connection not found");`
[[nodiscard]] inline std::unexpected<Error> Fail(ErrorCode code, std::string message) {
  return std::unexpected<Error>(Error(code, std::move(message)));
}
[[nodiscard]] inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
/// Shorthand for the most common kind.
[[nodiscard]] inline std::unexpected<Error> Fail(std::string message) {
  return Fail(ErrorCode::kUnknown, std::move(message));
}
/// Propagates an error with a context prefix: `return WrapErr(r.error(), "open store");`
[[nodiscard]] inline std::unexpected<Error> WrapErr(const Error& e, std::string_view context) {
  return std::unexpected<Error>(e.Wrap(context));
}

inline Error CanceledError() { return Error(ErrorCode::kCanceled, "context canceled"); }
inline Error DeadlineError() { return Error(ErrorCode::kDeadlineExceeded, "context deadline exceeded"); }
/// True for an error of a canceled or expired context (or a peer's deadline).
inline bool IsContextEnd(const Error& e) { return e.Is(ErrorCode::kCanceled) || e.Is(ErrorCode::kDeadlineExceeded); }

}  // namespace korvane
