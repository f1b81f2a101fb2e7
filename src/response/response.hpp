#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "http/ctx.hpp"
#include "jsonout/writer.hpp"
#include "response/codes.hpp"

namespace korvane::response {

/// The success code; every failure reply is listed in codes.hpp.
inline constexpr int kCodeSuccess = 0;
inline constexpr int kCodeUnauthorized = codes::kUnauthorized.number;
inline constexpr int kCodeForbidden = codes::kForbidden.number;
inline constexpr int kCodeNotFound = codes::kNotFound.number;
inline constexpr int kCodeInternal = codes::kInternal.number;
inline constexpr int kCodeInvalidID = codes::kInvalidID.number;

/// The message of every success envelope; never translated.
inline constexpr std::string_view kSuccess = "success";

/// Writes the `data` value of an envelope.
using DataFn = std::function<void(jsonout::Writer&)>;

/// Data from any value jsonout::Writer::Value accepts (records with WriteJson,
/// vectors, maps, optionals, nlohmann values, Raw). `v` must outlive the call
/// that writes the envelope (it is written at once).
template <class T>
DataFn DataOf(const T& v) {
  return [&v](jsonout::Writer& w) { w.Value(v); };
}
/// The data object {"detail": text} that carries a driver's or peer's error.
DataFn Detail(std::string detail);

/// The envelope text: {"code":..,"message":..} plus "data" when `data` is set.
std::string Envelope(int code, std::string_view message, const DataFn& data = nullptr);

/// HTTP 200, code 0, "success", no `data` key.
void OK(http::Ctx& c);
/// HTTP 200, code 0, "success", data written by `data`.
void OKWith(http::Ctx& c, const DataFn& data);
/// HTTP 200, code 0, "success" and `data` (a given empty list is written as []).
template <class T>
void OK(http::Ctx& c, const T& data) {
  OKWith(c, [&data](jsonout::Writer& w) { w.Value(data); });
}

/// HTTP 200 with data {"id": id}, the reply to a create.
void OKID(http::Ctx& c, int64_t id);

/// The failure reply `code` with its own message (codes.hpp), formatted with
/// `args` when there are any. The one way handlers answer a failure.
void Fail(http::Ctx& c, const Code& code, const std::vector<FmtArg>& args = {}, const DataFn& data = nullptr);
inline void Fail(http::Ctx& c, const Code& code, const DataFn& data) { Fail(c, code, {}, data); }
/// The reply `code` with its own message; `cause` goes to the process log
/// (with its number, SQLSTATE and detail) when the status is 5xx.
void Fail(http::Ctx& c, const Code& code, const korvane::Error& cause, const DataFn& data = nullptr);
/// `code`'s number and status with a message of the call's own: English text,
/// translated when it is a catalogue text (as Error does).
void FailWith(http::Ctx& c, const Code& code, std::string_view english, const DataFn& data = nullptr);
/// FailWith, logging `cause` when the status is 5xx.
void FailWith(http::Ctx& c, const Code& code, std::string_view english, const korvane::Error& cause,
              const DataFn& data = nullptr);
/// `code`'s number and status with the error's text (as ErrorFrom does); the
/// error is logged when the status is 5xx.
void FailFrom(http::Ctx& c, const Code& code, const korvane::Error& err, const DataFn& data = nullptr);

/// Every 5xx reply is logged ("request failed", with the cause when one is
/// given), so an operator sees why without the client being told more.

/// An error envelope: `english` goes out translated into the request's
/// language when it equals a catalogue text exactly, else unchanged.
void Error(http::Ctx& c, int status, int code, std::string_view english, const DataFn& data = nullptr);
/// An error envelope whose message is the catalogue key's text in the
/// request's language, filled with `args`.
void ErrorKey(http::Ctx& c, int status, int code, std::string_view key, const std::vector<FmtArg>& args = {},
              const DataFn& data = nullptr);
/// An error envelope from an error value: a keyed error is translated by its
/// key and arguments, any other by its text (as Error does).
void ErrorFrom(http::Ctx& c, int status, int code, const korvane::Error& err, const DataFn& data = nullptr);

/// ErrorKey with HTTP 500, code 10005 and the key of `err` (its arguments
/// unused): a failed read or write of our own store; `err` is logged.
void InternalKey(http::Ctx& c, const korvane::Error& err);

/// Error with HTTP 401, code 10001.
void Unauthorized(http::Ctx& c, std::string_view english);
/// Error with HTTP 400 and `code`.
void BadRequest(http::Ctx& c, int code, std::string_view english);
/// ErrorKey with HTTP 400 and `code`.
void BadRequestKey(http::Ctx& c, int code, std::string_view key, const std::vector<FmtArg>& args = {});
/// Error with HTTP 403, code 10003.
void Forbidden(http::Ctx& c, std::string_view english);
/// Error with HTTP 404, code 10004.
void NotFound(http::Ctx& c, std::string_view english);
/// Error with HTTP 500, code 10005.
void InternalError(http::Ctx& c, std::string_view english);

/// How envelope messages reach the request's language. The message catalogue
/// installs its functions once at start-up, before serving; until then every
/// message goes out as given (and a key as its own text).
struct Translator {
  /// English text → the request's language when it is a catalogue text.
  std::function<std::string(const http::Ctx&, std::string_view english)> literal;
  /// Catalogue key and arguments → text in the request's language.
  std::function<std::string(const http::Ctx&, std::string_view key, const std::vector<FmtArg>& args)> key;
  /// Error value → text in the request's language.
  std::function<std::string(const http::Ctx&, const korvane::Error& err)> error;
};
/// Installs the translator (not thread-safe against serving: call before).
void SetTranslator(Translator t);

}  // namespace korvane::response
