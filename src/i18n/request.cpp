/*
 * Ties the catalogue to a request by reading the language header anew on each call and passing the
 * result to the plain functions.
 */
#include "i18n/request.hpp"

#include "response/response.hpp"

namespace korvane::i18n {

Lang FromRequest(const http::Ctx& c) { return FromHeader(c.Header(kLangHeader)); }

std::string T(const http::Ctx& c, std::string_view key, const std::vector<FmtArg>& args) {
  return GetText(key, FromRequest(c), args);
}

std::string LocalizeError(const http::Ctx& c, const Error& err) { return LocalizeError(FromRequest(c), err); }

// The callbacks capture nothing and receive the request as an argument, so one installed
// translator serves requests in either language.
void InstallTranslator() {
  response::Translator t;
  t.literal = [](const http::Ctx& c, std::string_view english) { return TranslateLiteral(english, FromRequest(c)); };
  t.key = [](const http::Ctx& c, std::string_view key, const std::vector<FmtArg>& args) {
    return GetText(key, FromRequest(c), args);
  };
  t.error = [](const http::Ctx& c, const Error& err) { return LocalizeError(FromRequest(c), err); };
  response::SetTranslator(std::move(t));
}

}  // namespace korvane::i18n
