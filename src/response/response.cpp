/*
 * Builds JSON reply envelopes and sends them through the request's Ctx. A failure reply first
 * settles its message, as a literal, a catalogue key or an error's text, then goes through
 * WriteError, which logs 5xx statuses before sending. Success replies skip both translation and
 * logging. The message lookups share one process-wide Translator, and each falls back to plain
 * text when its function is not set.
 */
#include "response/response.hpp"

#include <utility>

#include "log/log.hpp"

namespace korvane::response {
namespace {

// Built on first use and returned by reference, so SetTranslator's assignment is what later
// lookups see. Nothing locks that assignment against readers.
Translator& Installed() {
  static Translator t;
  return t;
}

std::string TranslateLiteral(const http::Ctx& c, std::string_view english) {
  const auto& t = Installed();
  return t.literal ? t.literal(c, english) : std::string(english);
}

// `message` is the text already chosen for the client, so the log line carries the translated
// wording. For a keyed message, `code` is the steadier thing to search for.
void LogFailure(const http::Ctx& c, int status, int code, std::string_view message, const korvane::Error* cause) {
  if (status < 500) return;
  // Without a cause the entry leaves out the error fields altogether instead of writing them
  // empty.
  if (!cause) {
    log::Error("request failed",
               {{"method", c.Method()}, {"path", c.Path()}, {"status", status}, {"code", code}, {"message", message}});
    return;
  }
  log::Error("request failed", {{"method", c.Method()},
                                {"path", c.Path()},
                                {"status", status},
                                {"code", code},
                                {"message", message},
                                {"error", cause->message()},
                                {"native", cause->native()},
                                {"sqlstate", cause->sqlstate()},
                                {"detail", cause->detail()}});
}

void WriteError(http::Ctx& c, int status, int code, std::string msg, const DataFn& data, const korvane::Error* cause) {
  LogFailure(c, status, code, msg, cause);
  c.JSON(status, Envelope(code, msg, data));
}

std::string KeyText(const http::Ctx& c, std::string_view key, const std::vector<FmtArg>& args) {
  const auto& t = Installed();
  return t.key ? t.key(c, key, args) : std::string(key);
}

// With no `error` function installed, the error's key and arguments are ignored and its message
// text is looked up as a literal.
std::string ErrorText(const http::Ctx& c, const korvane::Error& err) {
  const auto& t = Installed();
  return t.error ? t.error(c, err) : TranslateLiteral(c, err.message());
}

}  // namespace

void SetTranslator(Translator t) { Installed() = std::move(t); }

DataFn Detail(std::string detail) {
  // The lambda owns its string, so the result may outlive the caller's argument, unlike DataOf,
  // which keeps a reference.
  return [d = std::move(detail)](jsonout::Writer& w) {
    w.BeginObject();
    w.Field("detail", d);
    w.EndObject();
  };
}

std::string Envelope(int code, std::string_view message, const DataFn& data) {
  std::string out;
  out.reserve(64);
  jsonout::Writer w(&out);
  w.BeginObject();
  w.Field("code", code);
  w.Field("message", message);
  // An empty DataFn drops the key entirely. A set one must write exactly one value, since the key
  // is already out: Envelope(0, "success") gives {"code":0,"message":"success"}.
  if (data) {
    w.Key("data");
    data(w);
  }
  w.EndObject();
  return out;
}

void OK(http::Ctx& c) { c.JSON(200, Envelope(kCodeSuccess, kSuccess)); }

void OKWith(http::Ctx& c, const DataFn& data) { c.JSON(200, Envelope(kCodeSuccess, kSuccess, data)); }

void OKID(http::Ctx& c, int64_t id) {
  OKWith(c, [id](jsonout::Writer& w) {
    w.BeginObject();
    w.Field("id", id);
    w.EndObject();
  });
}

void Error(http::Ctx& c, int status, int code, std::string_view english, const DataFn& data) {
  WriteError(c, status, code, TranslateLiteral(c, english), data, nullptr);
}

void ErrorKey(http::Ctx& c, int status, int code, std::string_view key, const std::vector<FmtArg>& args,
              const DataFn& data) {
  WriteError(c, status, code, KeyText(c, key, args), data, nullptr);
}

void ErrorFrom(http::Ctx& c, int status, int code, const korvane::Error& err, const DataFn& data) {
  WriteError(c, status, code, ErrorText(c, err), data, &err);
}

void Fail(http::Ctx& c, const Code& code, const std::vector<FmtArg>& args, const DataFn& data) {
  ErrorKey(c, code.status, code.number, code.message, args, data);
}
void Fail(http::Ctx& c, const Code& code, const korvane::Error& cause, const DataFn& data) {
  // Calls WriteError directly because ErrorKey has no way to pass a cause on to the log.
  WriteError(c, code.status, code.number, KeyText(c, code.message, {}), data, &cause);
}
void FailWith(http::Ctx& c, const Code& code, std::string_view english, const DataFn& data) {
  Error(c, code.status, code.number, english, data);
}
void FailWith(http::Ctx& c, const Code& code, std::string_view english, const korvane::Error& cause,
              const DataFn& data) {
  WriteError(c, code.status, code.number, TranslateLiteral(c, english), data, &cause);
}
void FailFrom(http::Ctx& c, const Code& code, const korvane::Error& err, const DataFn& data) {
  ErrorFrom(c, code.status, code.number, err, data);
}

// Status and number come from codes::kInternal, while only the message key is taken from `err`.
void InternalKey(http::Ctx& c, const korvane::Error& err) {
  WriteError(c, codes::kInternal.status, codes::kInternal.number, KeyText(c, err.key(), {}), nullptr, &err);
}

void Unauthorized(http::Ctx& c, std::string_view english) { Error(c, 401, kCodeUnauthorized, english); }
void BadRequest(http::Ctx& c, int code, std::string_view english) { Error(c, 400, code, english); }
void BadRequestKey(http::Ctx& c, int code, std::string_view key, const std::vector<FmtArg>& args) {
  ErrorKey(c, 400, code, key, args);
}
void Forbidden(http::Ctx& c, std::string_view english) { Error(c, 403, kCodeForbidden, english); }
void NotFound(http::Ctx& c, std::string_view english) { Error(c, 404, kCodeNotFound, english); }
// Passes no cause, so the log entry holds just the request, status, code and message.
void InternalError(http::Ctx& c, std::string_view english) { Error(c, 500, kCodeInternal, english); }

}  // namespace korvane::response
