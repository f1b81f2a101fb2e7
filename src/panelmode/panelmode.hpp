#pragma once

#include <string_view>

#include "http/ctx.hpp"

namespace korvane::panelmode {

inline constexpr std::string_view kOnline = "online";
inline constexpr std::string_view kOffline = "offline";
/// The request header that carries the client's panel mode.
inline constexpr std::string_view kHeader = "X-Korvane-Network";

/// "offline" when the header's first value is exactly "offline" (no trimming,
/// case-sensitive); "online" otherwise, a missing header included.
std::string_view FromHeader(std::string_view first_value);
/// FromHeader of the request's X-Korvane-Network.
std::string_view FromRequest(const http::Ctx& c);

}  // namespace korvane::panelmode
