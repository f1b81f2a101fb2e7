#include "response/response.hpp"

#include <utility>

namespace korvane::response {
namespace {

Translator& Installed() {
  static Translator t;
  return t;
}

std::string TranslateLiteral(const http::Ctx& c, std::string_view english) {
  const auto& t = Installed();
  return t.literal ? t.literal(c, english) : std::string(english);
}

}  // namespace

void SetTranslator(Translator t) { Installed() = std::move(t); }

DataFn Detail(std::string detail) {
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
  c.JSON(status, Envelope(code, TranslateLiteral(c, english), data));
}

void ErrorKey(http::Ctx& c, int status, int code, std::string_view key, const std::vector<FmtArg>& args,
              const DataFn& data) {
  const auto& t = Installed();
  const std::string msg = t.key ? t.key(c, key, args) : std::string(key);
  c.JSON(status, Envelope(code, msg, data));
}

void ErrorFrom(http::Ctx& c, int status, int code, const korvane::Error& err, const DataFn& data) {
  const auto& t = Installed();
  const std::string msg = t.error ? t.error(c, err) : TranslateLiteral(c, err.message());
  c.JSON(status, Envelope(code, msg, data));
}

void Fail(http::Ctx& c, const Code& code, const std::vector<FmtArg>& args, const DataFn& data) {
  ErrorKey(c, code.status, code.number, code.message, args, data);
}
void FailWith(http::Ctx& c, const Code& code, std::string_view english, const DataFn& data) {
  Error(c, code.status, code.number, english, data);
}
void FailFrom(http::Ctx& c, const Code& code, const korvane::Error& err, const DataFn& data) {
  ErrorFrom(c, code.status, code.number, err, data);
}

void InternalKey(http::Ctx& c, const korvane::Error& err) {
  ErrorKey(c, codes::kInternal.status, codes::kInternal.number, err.key());
}

void Unauthorized(http::Ctx& c, std::string_view english) { Error(c, 401, kCodeUnauthorized, english); }
void BadRequest(http::Ctx& c, int code, std::string_view english) { Error(c, 400, code, english); }
void BadRequestKey(http::Ctx& c, int code, std::string_view key, const std::vector<FmtArg>& args) {
  ErrorKey(c, 400, code, key, args);
}
void Forbidden(http::Ctx& c, std::string_view english) { Error(c, 403, kCodeForbidden, english); }
void NotFound(http::Ctx& c, std::string_view english) { Error(c, 404, kCodeNotFound, english); }
void InternalError(http::Ctx& c, std::string_view english) { Error(c, 500, kCodeInternal, english); }

}  // namespace korvane::response
