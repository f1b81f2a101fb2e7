#pragma once

#include "http/ctx.hpp"
#include "i18n/i18n.hpp"

namespace korvane::i18n {

/// The request header that carries the client's language.
inline constexpr std::string_view kLangHeader = "X-Korvane-Lang";

/// The request's language: FromHeader of the first X-Korvane-Lang value.
Lang FromRequest(const http::Ctx& c);

/// The key's text in the request's language (GetText with FromRequest).
std::string T(const http::Ctx& c, std::string_view key, const std::vector<FmtArg>& args = {});
/// LocalizeError in the request's language.
std::string LocalizeError(const http::Ctx& c, const Error& err);

/// Points the envelope writers (package response) at the catalogue, so error
/// messages go out in the request's language. Call once before serving.
void InstallTranslator();

}  // namespace korvane::i18n
