#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "mongoutil/config.hpp"

namespace korvane::mongoutil {

/// Domain suffix of Firestore's MongoDB-compatible endpoints (leading dot included).
inline constexpr std::string_view kFirestoreDomain = ".firestore.goog";
/// What a masked password reads as before escaping.
inline constexpr std::string_view kPasswordMask = "******";

/// True when the host (trimmed) is itself a whole connection URI.
bool IsURI(std::string_view host);

/// The connection URI for the deployment mode; with `mask_password` the
/// preview form, which carries "******" in place of the password.
/// Fails with the mode's refusal ("host is required", ...).
[[nodiscard]] Result<std::string> TargetURI(const Config& cfg, bool mask_password);

/// Writes a URI from parts; the parameters are written sorted by name and
/// those with an empty value are left out.
[[nodiscard]] Result<std::string> BuildURI(std::string_view scheme, const std::vector<std::string>& hosts,
                                           std::string_view path, const Config& cfg, bool mask_password,
                                           const std::map<std::string, std::string>& extra);

/// A user-given URI with its password replaced by the mask. Fails when the URI
/// does not parse as a URL; a URI without user information comes back as is.
[[nodiscard]] Result<std::string> MaskURI(std::string_view uri);

/// The one-line shell preview: "mongosh" and the masked URI in double quotes,
/// or "mongosh" alone when there is no URI.
std::string FormatCommand(const Config& cfg);

/// URL query-component escaping: unreserved bytes stay, space becomes "+".
std::string QueryEscape(std::string_view s);
/// Escaping of a user name or password inside a URL's user information.
std::string UserinfoEscape(std::string_view s);
/// Splits "host:port" ("[v6]:port"); false when it has no port separator or
/// too many colons. The port may be empty.
bool SplitHostPort(std::string_view hostport, std::string& host, std::string& port);
/// URL path-segment escaping.
std::string PathEscape(std::string_view s);
/// A double-quoted string with backslash escapes for quotes, backslashes and
/// unprintable characters.
std::string Quote(std::string_view s);

/// Splits a pasted Firestore host ("UID.LOCATION.firestore.goog", or a URI
/// naming one) into its UID, location and database ID (empty when the host
/// names none).
struct FirestoreEndpoint {
  std::string uid;
  std::string location;
  std::string database;
};
[[nodiscard]] Result<FirestoreEndpoint> ParseFirestoreEndpoint(std::string_view host);

}  // namespace korvane::mongoutil
