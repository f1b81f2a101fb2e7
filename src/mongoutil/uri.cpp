#include "mongoutil/uri.hpp"

#include <algorithm>
#include <cstdio>

#include "base/strings.hpp"

namespace korvane::mongoutil {
namespace {

// Escaping of user names and passwords in a URL's user information: what a
// URL writer leaves alone there (unreserved and most sub-delimiters).
std::string UserinfoEscapeImpl(std::string_view s) { return PercentEscape(s, "$&+,;="); }

// Percent-decoding; fails on a malformed escape.
Result<std::string> Unescape(std::string_view s) {
  auto out = PercentUnescape(s);
  if (!out) return Fail(ErrorCode::kInvalidArgument, "invalid URL escape");
  return std::move(*out);
}

// True when every byte of `s` is unreserved, in `extra`, or (with
// `non_ascii`) past ASCII.
bool OnlyChars(std::string_view s, std::string_view extra, bool non_ascii) {
  return std::all_of(s.begin(), s.end(), [&](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (non_ascii && c >= 0x80) || IsUrlUnreserved(c) || extra.find(ch) != std::string_view::npos;
  });
}

bool ValidUserinfo(std::string_view s) { return OnlyChars(s, ":!$&'()*+,;=%@", false); }

bool ValidHostChars(std::string_view s) { return OnlyChars(s, "!$&'()*+,;=:[]<>\"%", true); }

bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The parts of a URL with an authority, read the way a strict URL parser reads
// them (control characters, bad escapes, bad ports and bad host characters fail).
struct ParsedURL {
  std::string scheme;
  bool has_user = false;
  std::string username;
  bool has_password = false;
  std::string password;
  std::string host;  // as written (port included)
  std::string rest;  // path, query and fragment as written
};

Result<ParsedURL> ParseURL(std::string_view s) {
  auto bad = [] { return Fail(ErrorCode::kInvalidArgument, "invalid URL"); };
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return bad();
  }
  ParsedURL u;
  const auto colon = s.find("://");
  if (colon == std::string_view::npos || colon == 0) return bad();
  u.scheme = std::string(s.substr(0, colon));
  for (size_t i = 0; i < u.scheme.size(); ++i) {
    const char c = u.scheme[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!(alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))) return bad();
  }
  std::string_view after = s.substr(colon + 3);
  // The authority ends at the first "/", "?" or "#".
  const auto end = after.find_first_of("/?#");
  std::string_view authority = after.substr(0, end);
  u.rest = end == std::string_view::npos ? std::string() : std::string(after.substr(end));
  std::string_view host = authority;
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view info = authority.substr(0, at);
    host = authority.substr(at + 1);
    if (!ValidUserinfo(info)) return bad();
    u.has_user = true;
    const auto pc = info.find(':');
    auto name = Unescape(info.substr(0, pc));
    if (!name) return bad();
    u.username = *name;
    if (pc != std::string_view::npos) {
      auto pw = Unescape(info.substr(pc + 1));
      if (!pw) return bad();
      u.has_password = true;
      u.password = *pw;
    }
  }
  if (!ValidHostChars(host)) return bad();
  if (host.starts_with("[")) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return bad();
    if (!ValidOptionalPort(host.substr(close + 1))) return bad();
  } else if (const auto c = host.rfind(':'); c != std::string_view::npos) {
    if (!ValidOptionalPort(host.substr(c))) return bad();
  }
  for (size_t i = 0; i < host.size(); ++i) {
    if (host[i] != '%') continue;
    if (i + 2 >= host.size() || HexDigitValue(host[i + 1]) < 0 || HexDigitValue(host[i + 2]) < 0) return bad();
    // Only escapes of non-ASCII bytes (and "%25") may appear in a host name.
    if (HexDigitValue(host[i + 1]) < 8 && host.substr(i, 3) != "%25") return bad();
  }
  u.host = std::string(host);
  return u;
}

// Splits "host:port" as a network address splitter does: brackets required
// around an address with colons; the port may be empty.
bool SplitHostPortImpl(std::string_view hp, std::string& host, std::string& port) {
  if (hp.starts_with("[")) {
    const auto close = hp.find(']');
    if (close == std::string_view::npos || close + 1 >= hp.size() || hp[close + 1] != ':') return false;
    host = std::string(hp.substr(1, close - 1));
    port = std::string(hp.substr(close + 2));
    return port.find_first_of(":[]") == std::string::npos;
  }
  const auto c = hp.rfind(':');
  if (c == std::string_view::npos) return false;
  if (hp.substr(0, c).find(':') != std::string_view::npos) return false;  // too many colons
  host = std::string(hp.substr(0, c));
  port = std::string(hp.substr(c + 1));
  return host.find_first_of("[]") == std::string::npos;
}

Result<std::string> FirestoreURI(const Config& cfg, bool mask_password) {
  const std::string uid(TrimAsciiSpace(cfg.host));
  const std::string location(TrimAsciiSpace(cfg.replica_set));
  const std::string database(TrimAsciiSpace(cfg.auth_source));
  if (uid.empty()) return Fail(ErrorCode::kInvalidArgument, "database UID is required");
  if (location.empty()) return Fail(ErrorCode::kInvalidArgument, "location is required");
  if (database.empty()) return Fail(ErrorCode::kInvalidArgument, "database ID is required");

  Config c = cfg;
  // Firestore is reached over TLS with verification, whatever the record says.
  c.use_tls = true;
  c.tls_skip_verify = false;
  std::map<std::string, std::string> params{{"loadBalanced", "true"}, {"retryWrites", "false"}};
  if (cfg.auth_method == "accessToken" || cfg.auth_method == "serviceAccount") {
    if (TrimAsciiSpace(cfg.password).empty()) {
      if (cfg.auth_method == "serviceAccount" && mask_password) {
        c.password = std::string(kPasswordMask);
      } else {
        return Fail(ErrorCode::kInvalidArgument, "access token is required");
      }
    }
    c.username = "access_token";
    c.auth_source = "$external";
    params["authMechanism"] = "PLAIN";
  } else {
    c.auth_source = database;
    c.username = std::string(TrimAsciiSpace(cfg.username)).empty() ? std::string() : cfg.username;
    if (!c.username.empty()) params["authMechanism"] = "SCRAM-SHA-256";
  }
  const std::string host = uid + "." + location + std::string(kFirestoreDomain);
  return BuildURI("mongodb", {JoinHostPort(host, 443)}, database, c, mask_password, params);
}

}  // namespace

std::string UserinfoEscape(std::string_view s) { return UserinfoEscapeImpl(s); }

bool SplitHostPort(std::string_view hp, std::string& host, std::string& port) {
  return SplitHostPortImpl(hp, host, port);
}

bool IsURI(std::string_view host) {
  const auto h = TrimAsciiSpace(host);
  return h.starts_with("mongodb://") || h.starts_with("mongodb+srv://");
}

std::string QueryEscape(std::string_view s) { return PercentEscape(s, "", /*space_as_plus=*/true); }

std::string PathEscape(std::string_view s) { return PercentEscape(s, "$&+:=@"); }

std::string Quote(std::string_view s) { return GoQuote(s); }

Result<std::string> BuildURI(std::string_view scheme, const std::vector<std::string>& hosts, std::string_view path,
                             const Config& cfg, bool mask_password, const std::map<std::string, std::string>& extra) {
  std::string userinfo;
  std::map<std::string, std::string> params;
  if (!cfg.username.empty()) {
    userinfo = QueryEscape(cfg.username) + ":" + QueryEscape(mask_password ? kPasswordMask : cfg.password) + "@";
    const auto src = TrimAsciiSpace(cfg.auth_source);
    params["authSource"] = src.empty() ? "admin" : std::string(src);
  }
  if (cfg.use_tls) {
    params["tls"] = "true";
    if (cfg.tls_skip_verify) params["tlsInsecure"] = "true";
  }
  for (const auto& [k, v] : extra) {
    if (!v.empty()) params[k] = v;
  }
  std::string uri = std::string(scheme) + "://" + userinfo;
  for (size_t i = 0; i < hosts.size(); ++i) {
    if (i) uri += ',';
    uri += hosts[i];
  }
  uri += '/';
  if (!path.empty()) uri += PathEscape(path);
  if (!params.empty()) {
    uri += '?';
    bool first = true;
    for (const auto& [k, v] : params) {
      if (!first) uri += '&';
      first = false;
      uri += QueryEscape(k) + "=" + QueryEscape(v);
    }
  }
  return uri;
}

Result<std::string> MaskURI(std::string_view uri) {
  auto u = ParseURL(uri);
  if (!u) return Fail(u.error());
  if (!u->has_user) return std::string(uri);
  return u->scheme + "://" + UserinfoEscapeImpl(u->username) + ":" + UserinfoEscapeImpl(kPasswordMask) + "@" + u->host +
         u->rest;
}

Result<std::string> TargetURI(const Config& cfg, bool mask_password) {
  const std::string mode = cfg.mode.empty() ? "standalone" : cfg.mode;
  if (mode == "standalone") {
    const auto host = TrimAsciiSpace(cfg.host);
    if (host.empty()) return Fail(ErrorCode::kInvalidArgument, "host is required");
    if (IsURI(host)) {
      if (mask_password) return MaskURI(host);
      return std::string(host);
    }
    return BuildURI("mongodb", {JoinHostPort(cfg.host, cfg.port == 0 ? 27017 : cfg.port)}, "", cfg, mask_password,
                    {{"directConnection", "true"}});
  }
  if (mode == "replicaSet") {
    if (cfg.hosts.empty()) return Fail(ErrorCode::kInvalidArgument, "at least one seed address is required");
    if (TrimAsciiSpace(cfg.replica_set).empty())
      return Fail(ErrorCode::kInvalidArgument, "replica set name is required");
    return BuildURI("mongodb", cfg.hosts, "", cfg, mask_password, {{"replicaSet", cfg.replica_set}});
  }
  if (mode == "sharded") {
    if (cfg.hosts.empty()) return Fail(ErrorCode::kInvalidArgument, "at least one mongos address is required");
    std::map<std::string, std::string> extra;
    if (cfg.hosts.size() == 1) extra["directConnection"] = "true";
    return BuildURI("mongodb", cfg.hosts, "", cfg, mask_password, extra);
  }
  if (mode == "loadBalanced") {
    const auto host = TrimAsciiSpace(cfg.host);
    if (host.empty()) return Fail(ErrorCode::kInvalidArgument, "SRV host is required");
    return BuildURI("mongodb+srv", {std::string(host)}, "", cfg, mask_password, {{"loadBalanced", "true"}});
  }
  if (mode == "firestore") return FirestoreURI(cfg, mask_password);
  return Fail(ErrorCode::kInvalidArgument, "unsupported mongodb deployment mode");
}

std::string FormatCommand(const Config& cfg) {
  auto uri = TargetURI(cfg, true);
  if (!uri) return "mongosh";
  return "mongosh " + Quote(*uri);
}

Result<FirestoreEndpoint> ParseFirestoreEndpoint(std::string_view text) {
  const auto t = TrimAsciiSpace(text);
  FirestoreEndpoint ep;
  std::string host;
  if (t.find("://") != std::string_view::npos) {
    auto u = ParseURL(t);
    if (!u || u->host.empty()) return Fail(ErrorCode::kInvalidArgument, "invalid Firestore connection string");
    host = u->host;
    // Host name without port.
    std::string h, p;
    if (SplitHostPortImpl(host, h, p)) host = h;
    if (host.empty()) return Fail(ErrorCode::kInvalidArgument, "invalid Firestore connection string");
    std::string path = u->rest.substr(0, u->rest.find_first_of("?#"));
    auto decoded = Unescape(path);
    if (!decoded) return Fail(ErrorCode::kInvalidArgument, "invalid Firestore connection string");
    path = *decoded;
    const auto b = path.find_first_not_of('/');
    const auto e = path.find_last_not_of('/');
    ep.database = b == std::string::npos ? std::string() : path.substr(b, e - b + 1);
  } else {
    host = std::string(t);
  }
  {
    std::string h, p;
    if (SplitHostPortImpl(host, h, p)) host = h;
  }
  if (!host.empty() && host.back() == '.') host.pop_back();
  const std::string_view domain = kFirestoreDomain;
  auto refuse = [&] {
    return Fail(ErrorCode::kInvalidArgument,
                "Firestore host must look like UID.LOCATION." + std::string(domain.substr(1)));
  };
  if (host.size() <= domain.size() || host.compare(host.size() - domain.size(), domain.size(), domain) != 0) {
    return refuse();
  }
  const std::string prefix = host.substr(0, host.size() - domain.size());
  const auto dot = prefix.find('.');
  if (dot == std::string::npos || dot == 0 || dot == prefix.size() - 1) return refuse();
  ep.uid = prefix.substr(0, dot);
  ep.location = prefix.substr(dot + 1);
  return ep;
}

}  // namespace korvane::mongoutil
