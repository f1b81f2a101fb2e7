/*
 * Maps a request header to a constant mode view that outlives the request itself.
 */
#include "panelmode/panelmode.hpp"

namespace korvane::panelmode {

std::string_view FromHeader(std::string_view first_value) { return first_value == kOffline ? kOffline : kOnline; }

std::string_view FromRequest(const http::Ctx& c) { return FromHeader(c.Header(kHeader)); }

}  // namespace korvane::panelmode
