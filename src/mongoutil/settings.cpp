#include "mongoutil/settings.hpp"

#include <sys/stat.h>
#include <algorithm>

#include "base/strings.hpp"
#include "mongoutil/uri.hpp"

namespace korvane::mongoutil {
namespace {

std::string Trim(std::string_view s) { return std::string(TrimAsciiSpace(s)); }

std::unexpected<Error> Invalid(std::string msg) { return Fail(ErrorCode::kInvalidArgument, std::move(msg)); }

// Host and port of the first list entry (brackets removed).
Status AssignFirstHost(const std::vector<std::string>& hosts, std::string& host, int& port) {
  const std::string& first = hosts.front();
  std::string h, p;
  if (!SplitHostPort(first, h, p)) return Invalid("address " + first + ": missing port in address");
  int n = 0;
  bool ok = !p.empty() && p.size() <= 9 && std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (ok) n = std::stoi(p);
  if (!ok || n <= 0) return Invalid("invalid address " + first);
  host = h;
  port = n;
  return {};
}

int Digits(std::string_view s) { return static_cast<int>(std::count(s.begin(), s.end(), ':')); }

// True when an "@" outside the URI's authority shows user information that
// holds a raw "/", "?" or "#": the authority would then end inside the
// password, which would stay in the host text in clear.
bool HasUnescapedUserinfo(std::string_view uri) {
  const auto scheme = uri.find("://");
  if (scheme == std::string_view::npos) return false;
  const size_t start = scheme + 3;
  const size_t end = std::min(uri.find_first_of("/?#", start), uri.size());
  const std::string_view authority = uri.substr(start, end - start);
  if (authority.find('@') != std::string_view::npos) return false;
  const auto at = uri.find('@', end);
  if (at == std::string_view::npos) return false;
  const auto query = uri.find('?', end);
  if (query == std::string_view::npos || at < query) return true;  // "@" in the path
  // "@" in the query is fine when the authority is a real host list.
  std::string_view hosts = authority;
  while (!hosts.empty()) {
    const auto comma = hosts.find(',');
    const std::string_view entry = hosts.substr(0, comma);
    hosts = comma == std::string_view::npos ? std::string_view() : hosts.substr(comma + 1);
    std::string h, p;
    if (!SplitHostPort(entry, h, p)) continue;
    if (!std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
  }
  return false;
}

}  // namespace

std::string NormalizeFirestoreAuth(std::string_view method) {
  const std::string m = Trim(method);
  if (m == "scram" || m == "accessToken" || m == "serviceAccount") return m;
  return "scram";
}

Result<std::string> NormalizeMongoAddr(std::string_view entry) {
  const std::string e = Trim(entry);
  if (e.empty()) return Invalid("address is empty");
  std::string h, p;
  if (SplitHostPort(e, h, p)) return e;
  const int colons = Digits(e);
  if (colons >= 2 && !e.starts_with("[")) return Invalid("invalid address " + e + ", use host:port");
  if (colons == 0) return e + ":27017";
  if (e.starts_with("[")) return e + ":27017";
  return "[" + e + "]:27017";
}

Result<std::vector<std::string>> NormalizeMongoHosts(const std::vector<std::string>& hosts) {
  std::vector<std::string> out;
  for (const auto& h : hosts) {
    auto n = NormalizeMongoAddr(h);
    if (!n) return Fail(n.error());
    if (std::find(out.begin(), out.end(), *n) == out.end()) out.push_back(*n);
  }
  return out;
}

Result<std::string> NormalizeSRVHost(std::string_view in) {
  std::string h = Trim(in);
  if (h.starts_with("mongodb+srv://")) h.erase(0, 14);
  if (h.starts_with("mongodb://")) h.erase(0, 10);
  if (const auto at = h.rfind('@'); at != std::string::npos) h.erase(0, at + 1);
  if (const auto cut = h.find_first_of("/?"); cut != std::string::npos) h.resize(cut);
  const auto b = h.find_first_not_of('/');
  h = b == std::string::npos ? std::string() : h.substr(b, h.find_last_not_of('/') - b + 1);
  if (h.empty() || h.find_first_of(" \t") != std::string::npos) return Invalid("SRV host is required");
  std::string host, port;
  if (SplitHostPort(h, host, port)) h = host;
  if (h.empty()) return Invalid("SRV host is required");
  return h;
}

Result<FirestoreTarget> NormalizeFirestore(std::string_view host_in, std::string_view location_in,
                                           std::string_view database_in) {
  FirestoreTarget t{Trim(host_in), Trim(location_in), Trim(database_in)};
  const std::string domain(kFirestoreDomain.substr(1));
  if (t.uid.find("://") != std::string::npos || t.uid.find(domain) != std::string::npos) {
    auto ep = ParseFirestoreEndpoint(t.uid);
    if (!ep) return Fail(ep.error());
    t.uid = ep->uid;
    if (t.location.empty()) t.location = ep->location;
    if (t.database.empty()) t.database = ep->database;
  }
  if (t.uid.empty()) return Invalid("database UID is required");
  if (t.location.empty()) return Invalid("location is required");
  if (t.database.empty()) return Invalid("database ID is required");
  auto bad = [](const std::string& s) { return s.find_first_of(" /\\@") != std::string::npos; };
  if (bad(t.uid) || bad(t.location)) return Invalid("database UID and location cannot contain spaces");
  return t;
}

std::pair<std::string, std::string> SplitURIPassword(std::string_view uri) {
  const auto scheme = uri.find("://");
  if (scheme == std::string_view::npos) return {std::string(uri), {}};
  const size_t start = scheme + 3;
  const size_t end = std::min(uri.find_first_of("/?#", start), uri.size());
  const auto at = uri.substr(0, end).rfind('@');
  if (at == std::string_view::npos || at < start) return {std::string(uri), {}};
  const auto colon = uri.substr(start, at - start).find(':');
  if (colon == std::string_view::npos) return {std::string(uri), {}};
  const std::string_view raw = uri.substr(start + colon + 1, at - start - colon - 1);
  // Percent-decoded, as the URI's reader would see it.
  std::string pw;
  for (size_t i = 0; i < raw.size(); ++i) {
    auto hex = [](char c) {
      return c >= '0' && c <= '9'   ? c - '0'
             : c >= 'a' && c <= 'f' ? c - 'a' + 10
             : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                    : -1;
    };
    if (raw[i] == '%' && i + 2 < raw.size() && hex(raw[i + 1]) >= 0 && hex(raw[i + 2]) >= 0) {
      pw += static_cast<char>(hex(raw[i + 1]) * 16 + hex(raw[i + 2]));
      i += 2;
    } else {
      pw += raw[i];
    }
  }
  std::string out(uri.substr(0, start + colon));
  out += uri.substr(at);
  return {out, pw};
}

std::string WithURIPassword(std::string_view uri, std::string_view password) {
  if (password.empty()) return std::string(uri);
  const auto scheme = uri.find("://");
  if (scheme == std::string_view::npos) return std::string(uri);
  const size_t start = scheme + 3;
  const size_t end = std::min(uri.find_first_of("/?#", start), uri.size());
  const auto at = uri.substr(0, end).rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(uri);
  if (uri.substr(start, at - start).find(':') != std::string_view::npos) return std::string(uri);
  return std::string(uri.substr(0, at)) + ":" + UserinfoEscape(password) + std::string(uri.substr(at));
}

Status ApplyMongoSettings(MongoFields& f) {
  if (f.type.empty()) f.type = "mysql";
  if (f.type != "mongodb") return {};
  f.mode = Trim(f.mode);
  if (f.mode.empty()) f.mode = "standalone";
  if (f.mode != "firestore" && Trim(f.database).empty()) f.database = "admin";
  f.replica_set = Trim(f.replica_set);
  auto hosts = NormalizeMongoHosts(f.hosts);
  if (!hosts) return Fail(hosts.error());
  f.hosts = *hosts;

  if (f.mode == "sharded") {
    if (f.hosts.empty()) return Invalid("at least one mongos address is required");
    f.replica_set.clear();
    if (auto st = AssignFirstHost(f.hosts, f.host, f.port); !st) return st;
  } else if (f.mode == "replicaSet") {
    if (f.hosts.empty()) return Invalid("at least one seed address is required");
    if (f.replica_set.empty()) return Invalid("replica set name is required");
    if (auto st = AssignFirstHost(f.hosts, f.host, f.port); !st) return st;
  } else if (f.mode == "standalone") {
    if (Trim(f.host).empty()) return Invalid("host is required");
    if (f.port == 0) f.port = 27017;
    f.hosts.clear();
    f.replica_set.clear();
    // A password pasted inside a whole URI is sealed like a typed one, so
    // the host column and the connection list never show it.
    if (IsURI(f.host)) {
      if (HasUnescapedUserinfo(f.host)) {
        return Invalid("the connection string's user name and password must be URL-encoded");
      }
      auto [uri, pw] = SplitURIPassword(f.host);
      if (!pw.empty()) {
        f.host = uri;
        f.password = pw;
      }
    }
  } else if (f.mode == "loadBalanced") {
    auto h = NormalizeSRVHost(f.host);
    if (!h) return Fail(h.error());
    f.host = *h;
    if (f.port == 0) f.port = 27017;
    f.hosts.clear();
    f.replica_set.clear();
  } else if (f.mode == "firestore") {
    auto t = NormalizeFirestore(f.host, f.replica_set, f.database);
    if (!t) return Fail(t.error());
    f.host = t->uid;
    f.replica_set = t->location;
    f.database = t->database;
    f.port = 443;
    f.hosts.clear();
    f.use_tls = true;
    f.tls_skip_verify = false;
    f.auth_method = NormalizeFirestoreAuth(f.auth_method);
    f.key_path = Trim(f.key_path);
    if (f.auth_method == "accessToken") {
      f.username = "access_token";
      f.key_path.clear();
    } else if (f.auth_method == "serviceAccount") {
      f.username.clear();
      if (!f.key_path.empty()) {
        struct stat st {};
        if (stat(f.key_path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
          return Invalid("service account key file is not accessible");
        }
        f.password.clear();  // the key file replaces any pasted key
      }
    } else {
      f.key_path.clear();
    }
  } else {
    return Invalid("unsupported mongodb deployment mode");
  }
  f.redis_mode = f.mode;
  f.redis_addrs = f.hosts;
  f.sentinel_master = f.replica_set;
  if (f.mode != "firestore") {
    f.auth_method.clear();
    f.key_path.clear();
  }
  return {};
}

}  // namespace korvane::mongoutil
