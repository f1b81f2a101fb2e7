/*
 * Turns a decoded URL path and a few request headers into a complete reply whose body is a view,
 * either into the file tables or of a string literal. Serve() settles which path to answer: /api/
 * paths leave at once, and a name the tree does not hold becomes "/". ServeFile() then decides in
 * a fixed order: redirect, missing file, gzip or plain bytes, 304, and last the byte range. The
 * header parsers keep no state and work on views into the request's text. Lookups are binary
 * searches, so the file list has to be sorted by name.
 */
#include "webui/static_server.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

namespace korvane::webui {
namespace {

constexpr std::string_view kIndex = "index.html";
constexpr std::string_view kImmutable = "public, max-age=31536000, immutable";
constexpr std::string_view kRevalidate = "no-cache";

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool IEquals(std::string_view a, std::string_view b) {
  // The size test comes first because this form of std::equal reads as many characters from b as a
  // has. Setting bit 0x20 turns an ASCII capital into its small letter: 'G' (0x47) becomes 'g'
  // (0x67).
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return (x | 0x20) == (y | 0x20); });
}

// Last element of a path, with trailing slashes dropped first: "/a/b/" gives "b". The size test
// keeps a lone "/" from being stripped to nothing.
std::string_view BaseName(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  auto slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// Parses a quality value; a malformed one counts as 1 like most servers do.
double Quality(std::string_view params) {
  // Walks the parameters after the coding name and stops at the first q, so in "level=1;q=0.5" the
  // unknown parameter is skipped and 0.5 is returned. No q at all means 1.
  while (!params.empty()) {
    auto semi = params.find(';');
    auto p = Trim(params.substr(0, semi));
    if (p.size() >= 2 && (p[0] == 'q' || p[0] == 'Q') && p[1] == '=') {
      std::string v(Trim(p.substr(2)));
      try {
        // stod throws both when no number can be read and when the value is out of range; either
        // way the result is 1.
        return std::stod(v);
      } catch (...) {
        return 1.0;
      }
    }
    if (semi == std::string_view::npos) break;
    params.remove_prefix(semi + 1);
  }
  return 1.0;
}

bool EtagMatches(std::string_view header, std::string_view etag) {
  while (!header.empty()) {
    // Without a further comma find() gives npos, and substr(0, npos) is the whole rest, so the
    // last tag needs no case of its own.
    auto comma = header.find(',');
    auto tag = Trim(header.substr(0, comma));
    if (tag == "*") return true;
    if (tag.starts_with("W/")) tag.remove_prefix(2);  // weak comparison, as for GET
    if (tag == etag) return true;
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return false;
}

struct ByteRange {
  std::uint64_t start;
  std::uint64_t length;
};

enum class RangeParse { kNone, kOne, kIgnore, kBad };

// Accepts only a complete decimal number. Empty text, a sign, trailing characters ("6x") and
// values beyond 64 bits all give nullopt, never a partial value.
std::optional<std::uint64_t> ParseUint(std::string_view s) {
  s = Trim(s);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// One range is honoured; several are answered with the whole file, which
// RFC 9110 allows and keeps us from writing multipart bodies.
RangeParse ParseRange(std::string_view header, std::uint64_t size, ByteRange& out) {
  if (header.empty()) return RangeParse::kNone;
  if (!header.starts_with("bytes=")) return RangeParse::kBad;
  auto spec = header.substr(6);
  if (spec.find(',') != std::string_view::npos) return RangeParse::kIgnore;
  spec = Trim(spec);
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return RangeParse::kBad;
  auto first = Trim(spec.substr(0, dash));
  auto last = Trim(spec.substr(dash + 1));
  // Suffix form: "bytes=-6" asks for the last 6 bytes, which for size 26 gives start 20 and length
  // 6. A count above the size is cut to it, so "bytes=-999" yields all 26 bytes from 0.
  if (first.empty()) {
    auto n = ParseUint(last);
    if (!n) return RangeParse::kBad;
    if (*n == 0) return RangeParse::kBad;
    std::uint64_t len = std::min(*n, size);
    out = {size - len, len};
    return size == 0 ? RangeParse::kBad : RangeParse::kOne;
  }
  auto a = ParseUint(first);
  // This test also rejects every start in an empty file, which keeps size - 1 below from wrapping
  // around.
  if (!a || *a >= size) return RangeParse::kBad;
  std::uint64_t end = size - 1;
  if (!last.empty()) {
    auto b = ParseUint(last);
    if (!b || *b < *a) return RangeParse::kBad;
    // An end past the file is pulled back to the last byte: "20-999" of 26 bytes ends at 25, so
    // the length is 25 - 20 + 1 = 6.
    end = std::min(*b, size - 1);
  }
  out = {*a, end - *a + 1};
  return RangeParse::kOne;
}

void AddHeader(StaticReply& r, std::string name, std::string value) {
  r.headers.emplace_back(std::move(name), std::move(value));
}

StaticReply Redirect(std::string location) {
  StaticReply r;
  r.outcome = StaticOutcome::kRedirect;
  r.status = 301;
  AddHeader(r, "Location", std::move(location));
  return r;
}

StaticReply Missing() {
  StaticReply r;
  r.outcome = StaticOutcome::kMissing;
  r.status = 404;
  AddHeader(r, "Content-Type", "text/plain; charset=utf-8");
  // The body is only a view; a string literal lives as long as the program, so it outlasts this
  // call.
  r.body = "404 page not found\n";
  return r;
}

}  // namespace

FileTree::FileTree() : files_(EmbeddedFiles()) {}

const EmbeddedFile* FileTree::Find(std::string_view name) const {
  // lower_bound stops at the first name not less than the wanted one, so a hit still has to be
  // compared for equality.
  auto it = std::lower_bound(files_.begin(), files_.end(), name,
                             [](const EmbeddedFile& f, std::string_view n) { return std::string_view(f.name) < n; });
  if (it != files_.end() && std::string_view(it->name) == name) return &*it;
  return nullptr;
}

bool FileTree::IsDirectory(std::string_view name) const {
  // The empty name is the root, which is a directory even in an empty tree.
  if (name.empty()) return true;
  std::string prefix(name);
  // The added slash keeps "asset" from matching "assets/x.js". If any name starts with the prefix,
  // the first of them is where lower_bound lands, so one comparison is enough.
  prefix += '/';
  auto it = std::lower_bound(files_.begin(), files_.end(), std::string_view(prefix),
                             [](const EmbeddedFile& f, std::string_view n) { return std::string_view(f.name) < n; });
  return it != files_.end() && std::string_view(it->name).starts_with(prefix);
}

bool ValidName(std::string_view name) {
  if (name.empty()) return false;
  while (true) {
    auto slash = name.find('/');
    auto elem = name.substr(0, slash);
    // A leading slash or a double slash shows up here as an empty element.
    if (elem.empty() || elem == "." || elem == "..") return false;
    if (slash == std::string_view::npos) return true;
    name.remove_prefix(slash + 1);
    if (name.empty()) return false;  // trailing "/"
  }
}

bool AcceptsGzip(std::string_view header) {
  // Holds the verdict of "*" until the whole list is read, because a gzip entry wins wherever it
  // stands: "*, gzip;q=0" refuses gzip. With neither entry present the answer is no.
  std::optional<bool> star;
  while (!header.empty()) {
    auto comma = header.find(',');
    auto item = Trim(header.substr(0, comma));
    auto semi = item.find(';');
    auto coding = Trim(item.substr(0, semi));
    double q = semi == std::string_view::npos ? 1.0 : Quality(item.substr(semi + 1));
    if (IEquals(coding, "gzip") || IEquals(coding, "x-gzip")) return q > 0;
    if (coding == "*") star = q > 0;
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return star.value_or(false);
}

StaticReply StaticServer::Serve(const StaticRequest& req) const {
  std::string_view path = req.path;
  // Checked before any lookup, so an unknown API path never gets the start page. The body and
  // headers stay empty here. "/api" without the final slash does not match and goes on as a client
  // route.
  if (path.size() >= 5 && path.starts_with("/api/")) {
    StaticReply r;
    r.outcome = StaticOutcome::kApiNotFound;
    r.status = 404;
    r.served_path = std::string(path);
    return r;
  }
  std::string_view name = path.starts_with('/') ? path.substr(1) : path;
  if (name.empty()) name = kIndex;
  // A directory counts as found so that "/assets" reaches the redirect in ServeFile(). "/assets/"
  // fails ValidName() because of its trailing slash and becomes "/".
  bool found = ValidName(name) && (tree_.Find(name) != nullptr || tree_.IsDirectory(name));
  return ServeFile(req, found ? path : std::string_view("/"));
}

StaticReply StaticServer::ServeFile(const StaticRequest& req, std::string_view url_path) const {
  std::string url = url_path.starts_with('/') ? std::string(url_path) : "/" + std::string(url_path);
  // The location is relative to the request, so "/index.html" leads to "/". This keeps one URL per
  // start page.
  if (url.ends_with("/index.html")) return Redirect("./");

  std::string_view name = std::string_view(url).substr(1);
  const EmbeddedFile* file = nullptr;
  if (name.empty() || tree_.IsDirectory(name)) {
    // BaseName() makes the target relative too: "/a/b" answers "b/", which a browser resolves to
    // "/a/b/".
    if (!url.ends_with('/')) return Redirect(std::string(BaseName(url)) + "/");
    // Directories other than the root never reach here (their names end in "/").
    file = tree_.Find(name.empty() ? kIndex : std::string(name) + "/index.html");
  } else {
    file = tree_.Find(name);
  }
  if (file == nullptr) {
    StaticReply r = Missing();
    r.served_path = url;
    return r;
  }

  StaticReply r;
  r.served_path = url;
  const bool immutable = std::string_view(file->name).starts_with("assets/");
  const bool twin = file->gzip != nullptr;
  // A range request is answered from the bytes as built, so offsets mean
  // what the client thinks they mean.
  const bool use_gzip = twin && req.range.empty() && AcceptsGzip(req.accept_encoding);
  std::string etag = file->etag;
  // Inserts before the closing quote: "js" in quotes becomes "js-gz" in quotes. The two
  // representations need different tags, or a cache could confirm one with the other's validator.
  if (use_gzip) etag.insert(etag.size() - 1, "-gz");

  AddHeader(r, "Content-Type", file->content_type);
  AddHeader(r, "Cache-Control", std::string(immutable ? kImmutable : kRevalidate));
  AddHeader(r, "ETag", etag);
  // Sent with the plain bytes as well, since a cache must learn that this URL has two
  // representations whichever one it stored.
  if (twin) AddHeader(r, "Vary", "Accept-Encoding");

  // Must precede the range handling: a client whose copy is current gets 304 even if it also sent
  // a range. The validators and cache headers are already in place by then.
  if (!req.if_none_match.empty() && EtagMatches(req.if_none_match, etag)) {
    r.outcome = StaticOutcome::kNotModified;
    r.status = 304;
    return r;
  }

  if (use_gzip) {
    AddHeader(r, "Content-Encoding", "gzip");
    AddHeader(r, "Content-Length", std::to_string(file->gzip_size));
    r.body = std::string_view(reinterpret_cast<const char*>(file->gzip), file->gzip_size);
    return r;
  }

  AddHeader(r, "Accept-Ranges", "bytes");
  std::string_view whole(reinterpret_cast<const char*>(file->data), file->size);
  ByteRange range{};
  switch (ParseRange(req.range, file->size, range)) {
    case RangeParse::kBad:
      r.outcome = StaticOutcome::kBadRange;
      r.status = 416;
      // The file's own type was added earlier; it is removed so that the text error does not carry
      // two Content-Type headers.
      r.headers.erase(
          std::remove_if(r.headers.begin(), r.headers.end(), [](const auto& h) { return h.first == "Content-Type"; }),
          r.headers.end());
      AddHeader(r, "Content-Type", "text/plain; charset=utf-8");
      AddHeader(r, "Content-Range", "bytes */" + std::to_string(file->size));
      r.body = "invalid range: failed to overlap\n";
      return r;
    case RangeParse::kOne:
      r.status = 206;
      // Content-Range names the last byte inclusively: start 0 and length 7 give "bytes 0-6/26".
      AddHeader(r, "Content-Range",
                "bytes " + std::to_string(range.start) + "-" + std::to_string(range.start + range.length - 1) + "/" +
                    std::to_string(file->size));
      AddHeader(r, "Content-Length", std::to_string(range.length));
      r.body = whole.substr(range.start, range.length);
      return r;
    case RangeParse::kNone:
    case RangeParse::kIgnore: break;
  }
  AddHeader(r, "Content-Length", std::to_string(file->size));
  r.body = whole;
  return r;
}

}  // namespace korvane::webui
