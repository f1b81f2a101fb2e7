#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "response/codes.hpp"

namespace korvane::chart {

/// The error value of every chart operation: the reply's HTTP status and
/// envelope code, a short machine key written as the envelope message, and
/// the English text (optionally from a catalogue key so it can be translated).
struct ProtoError {
  int http = 400;
  int code = 0;
  std::string key;  // the envelope message: a catalogue key or a machine key
  std::string msg;
  std::string msg_key;  // catalogue key of msg, empty when msg is a plain text
  std::vector<FmtArg> args;

  const std::string& Error() const { return msg; }
};

/// The reply `code` (its message as `key`) with an English text given as it stands.
inline ProtoError ProtoErrorf(const response::Code& code, std::string msg) {
  return ProtoError{code.status, code.number, std::string(code.message), std::move(msg), {}, {}};
}

/// The reply `code` with the catalogue text of `msg_key`; `english` is that
/// text already formatted with `args` (the reply translates from the key).
inline ProtoError ProtoErrorKey(const response::Code& code, std::string msg_key, std::vector<FmtArg> args,
                                std::string english) {
  return ProtoError{code.status,        code.number,        std::string(code.message),
                    std::move(english), std::move(msg_key), std::move(args)};
}

template <class T>
using ProtoResult = std::expected<T, ProtoError>;

}  // namespace korvane::chart

namespace korvane::chart {

/// Any failure of a chart handler: a ProtoError (its own status and code) or
/// another error (HTTP 500, code 10005, with the error's own text).
using Failure = std::variant<ProtoError, Error>;

template <class T>
using ChartResult = std::expected<T, Failure>;

}  // namespace korvane::chart
