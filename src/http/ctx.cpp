/*
 * Carries one HTTP request through its handlers and sends the reply. RunChain starts the handlers;
 * they read the body through ReadBody and either store a complete reply with Data or start a
 * chunked one with Stream. CompleteReply then sends the stored reply, or checks that the stream
 * was finished, and tells the caller whether the connection can serve another request. All output
 * passes through WriteRaw, which remembers the first failure, and close_ gathers every reason to
 * close. Headers must be set before the head is written, since headers_sent_ turns later replies
 * into no-ops.
 */
#include "http/ctx.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "http/url.hpp"

namespace korvane::http {
namespace {

// Used for two thresholds: the amount of data at which StreamWriter sends a chunk, and the body
// size above which CompleteReply writes head and body separately.
constexpr std::size_t kStreamChunk = 32 * 1024;

// The Date header changes once a second; build it once per second per thread.
std::string_view DateHeader() {
  // One copy per thread, so no lock is needed. The returned view points into this thread's buffer
  // and is overwritten in a later second, so callers must copy it at once, as HeadBytes does.
  thread_local std::time_t last = 0;
  thread_local char buf[64];
  const std::time_t now = std::time(nullptr);
  if (now != last) {
    last = now;
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  }
  return buf;
}

std::string_view TrimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Takes an unsigned char because plain char may be signed, and bytes from 0x80 up would then
// compare as negative. Control bytes, DEL and non-ASCII bytes are refused; blanks and commas pass.
bool ValidCookieValueByte(unsigned char b) { return b >= 0x20 && b < 0x7f && b != '"' && b != ';' && b != '\\'; }

}  // namespace

std::string_view StatusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 499: return "Client Closed Request";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "";
  }
}

// ---- MemoryTransport ----

Result<std::size_t> MemoryTransport::ReadBody(char* buf, std::size_t n) {
  // pos_ never passes the end of body_, so the subtraction cannot wrap. Once everything is read k
  // is 0, which is how a transport reports the end of the body.
  const std::size_t k = std::min(n, body_.size() - pos_);
  std::copy_n(body_.data() + pos_, k, buf);
  pos_ += k;
  return k;
}

Status MemoryTransport::Write(std::string_view bytes) {
  // Imitates a connection that breaks partway through a write. With fail_after 10 and 8 bytes
  // already written, a 5-byte write stores its first 2 bytes and then fails.
  if (fail_after && written.size() + bytes.size() > *fail_after) {
    written.append(bytes.substr(0, *fail_after - std::min(*fail_after, written.size())));
    return Fail(ErrorCode::kUnavailable, "write: broken pipe");
  }
  written.append(bytes);
  return {};
}

// ---- StreamWriter ----

bool StreamWriter::SendChunk(std::string_view data, bool last) {
  if (failed_) return false;
  std::string out;
  if (ctx_->req_.version >= 11) {
    // An empty chunk must not be written here: a chunk of size zero is the end marker, so the
    // client would take the reply as complete.
    if (!data.empty()) {
      char head[24];
      // Chunk sizes are hexadecimal: 32768 bytes give "8000". Even a full 64-bit size needs 16
      // digits, two line-end bytes and the terminator, which fits in 24.
      const int n = std::snprintf(head, sizeof head, "%zx\r\n", data.size());
      out.reserve(data.size() + 32);
      out.append(head, static_cast<std::size_t>(n));
      out.append(data);
      out += "\r\n";
    }
    if (last) out += "0\r\n\r\n";
  } else {
    out.assign(data);  // HTTP/1.0: the body ends with the connection
  }
  // Reached when an HTTP/1.0 stream finishes with nothing buffered; there is no end marker to
  // send.
  if (out.empty()) return true;
  if (!ctx_->WriteRaw(out)) {
    failed_ = true;
    return false;
  }
  return true;
}

bool StreamWriter::Write(std::string_view data) {
  if (failed_ || finished_) return false;
  // Counted when accepted, before any send, so the total can exceed what reached the client.
  bytes_ += data.size();
  // Small writes gather until the threshold is met. With 20000 bytes buffered, another 15000 makes
  // 35000, which is over 32768, and all of it goes out as one chunk.
  if (buf_.size() + data.size() < kStreamChunk) {
    buf_.append(data);
    return true;
  }
  // With nothing buffered, a large write is sent directly and skips the copy into buf_.
  if (buf_.empty()) return SendChunk(data, false);
  buf_.append(data);
  std::string chunk;
  // Empties buf_ before sending, so the same bytes cannot go out again on a later call.
  chunk.swap(buf_);
  return SendChunk(chunk, false);
}

bool StreamWriter::Flush() {
  // After a successful Finish this still reports true, as nothing is left to send; after a failure
  // it reports false.
  if (failed_ || finished_) return !failed_;
  if (buf_.empty()) return true;
  std::string chunk;
  chunk.swap(buf_);
  return SendChunk(chunk, false);
}

bool StreamWriter::Finish() {
  if (failed_) return false;
  if (finished_) return true;
  std::string chunk;
  chunk.swap(buf_);
  if (!SendChunk(chunk, true)) return false;
  // Set only once the final chunk has been written. CompleteReply relies on it to tell a whole
  // stream from a cut one. A repeated Finish returns true without sending a second end marker.
  finished_ = true;
  return true;
}

// ---- Ctx ----

Ctx::Ctx(Request req, Transport& transport) : req_(std::move(req)), transport_(transport) {
  if (!req_.keep_alive) close_ = true;
}

Ctx::~Ctx() {
  // Watching ends before the context is cancelled and the members are destroyed. The flag is set
  // only when WatchClient was called, so a request that never asked for a context makes no call
  // here.
  if (watched_) transport_.UnwatchClient();
  if (context_) context_->Cancel();  // the request is over: release anything still waiting on it
}

const ContextPtr& Ctx::Context() const {
  if (!context_) {
    ContextPtr parent = transport_.ParentContext();
    context_ = korvane::Context::WithCancel(parent ? parent : korvane::Context::Background());
    // WriteRaw sets write_failed_ before it asks for the context, so a context first made there is
    // not watched for a client already known to be gone.
    if (!write_failed_) {
      transport_.WatchClient(context_);
      watched_ = true;
    }
  }
  return context_;
}

void Ctx::ParseQueryOnce() const {
  // Parsed once and kept, so the views handed out by the query methods stay valid for the life of
  // the Ctx.
  if (!query_) query_ = ParseQuery(req_.raw_query);
}

// A missing parameter and an empty one look the same here; QueryValue tells them apart.
std::string_view Ctx::Query(std::string_view name) const { return QueryValue(name).value_or(""); }

std::optional<std::string_view> Ctx::QueryValue(std::string_view name) const {
  ParseQueryOnce();
  for (const auto& [k, v] : *query_) {
    if (k == name) return std::string_view(v);
  }
  return std::nullopt;
}

std::vector<std::string_view> Ctx::QueryValues(std::string_view name) const {
  ParseQueryOnce();
  std::vector<std::string_view> out;
  for (const auto& [k, v] : *query_) {
    if (k == name) out.emplace_back(v);
  }
  return out;
}

std::string_view Ctx::Header(std::string_view name) const {
  for (const auto& h : req_.headers) {
    if (EqualFoldAscii(h.name, name)) return h.value;
  }
  return {};
}

bool Ctx::HasHeader(std::string_view name) const {
  return std::any_of(req_.headers.begin(), req_.headers.end(),
                     [&](const HeaderField& h) { return EqualFoldAscii(h.name, name); });
}

std::vector<std::string_view> Ctx::HeaderValues(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& h : req_.headers) {
    if (EqualFoldAscii(h.name, name)) out.emplace_back(h.value);
  }
  return out;
}

// Returns the first cookie whose name matches exactly and whose value is valid; a match with a bad
// value is skipped and the search goes on. From a=1; sid="xy" the name sid yields xy without the
// quotes.
std::optional<std::string> Ctx::Cookie(std::string_view name) const {
  for (const auto& h : req_.headers) {
    if (!EqualFoldAscii(h.name, "Cookie")) continue;
    std::string_view line = h.value;
    while (!line.empty()) {
      std::string_view part;
      const auto semi = line.find(';');
      if (semi == std::string_view::npos) {
        part = line;
        line = {};
      } else {
        part = line.substr(0, semi);
        line.remove_prefix(semi + 1);
      }
      part = TrimOws(part);
      if (part.empty()) continue;
      const auto eq = part.find('=');
      // With no "=" in the part, eq is npos and the whole part becomes the name, with an empty
      // value.
      std::string_view k = part.substr(0, eq);
      std::string_view v = eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1);
      if (k != name) continue;
      // The size check keeps a single quote character from counting as both opening and closing
      // quote; it then fails the byte check below.
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      if (!std::all_of(v.begin(), v.end(),
                       [](char ch) { return ValidCookieValueByte(static_cast<unsigned char>(ch)); })) {
        continue;
      }
      return std::string(v);
    }
  }
  return std::nullopt;
}

std::string_view Ctx::Param(std::string_view name) const {
  for (const auto& [k, v] : params_) {
    if (k == name) return v;
  }
  return {};
}

void Ctx::Set(std::string key, std::any value) {
  for (auto& [k, v] : values_) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  // Growing the vector can move its entries, so a pointer from Get must not be kept across a Set
  // of a new key.
  values_.emplace_back(std::move(key), std::move(value));
}

const std::any* Ctx::Get(std::string_view key) const {
  for (const auto& [k, v] : values_) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Abort moves the index past any chain's end, as the usual Go routers do.
static constexpr std::size_t kAbortIndex = static_cast<std::size_t>(1) << 40;

void Ctx::Next() {
  // Steps past the current handler first, so a middleware calling Next does not run itself again.
  // With handlers A and B, A's call runs B and leaves the index at 2; back in the outer loop it
  // becomes 3 and the loop ends.
  ++index_;
  while (chain_ && index_ < chain_->size()) {
    (*chain_)[index_](*this);
    ++index_;
  }
}

// The value lies far above any chain's length and far below the wrap-around, so the increments in
// Next that follow still leave IsAborted true.
void Ctx::Abort() { index_ = kAbortIndex; }
bool Ctx::IsAborted() const { return index_ >= kAbortIndex; }

void Ctx::AbortWithStatus(int status) {
  Abort();
  status_ = status;
  // Only the body is dropped; reply headers set earlier are still sent.
  reply_body_.clear();
  reply_ref_.reset();
  written_ = true;
}

void Ctx::RunChain(const HandlerChain* chain, std::vector<std::pair<std::string, std::string>> params,
                   std::string full_path) {
  // Only the pointer is kept, so the chain must outlive the run.
  chain_ = chain;
  params_ = std::move(params);
  full_path_ = std::move(full_path);
  index_ = static_cast<std::size_t>(-1);  // Next() starts at 0
  Next();
}

Result<std::size_t> Ctx::ReadBody(char* buf, std::size_t n) {
  // The failure is lasting: after one overrun every later read gives the same error.
  if (body_failed_) return Fail(ErrorCode::kTooLarge, std::string(kBodyTooLarge));
  // A request for zero bytes returns here, because a zero result from the transport would be
  // recorded below as the end of the body.
  if (!req_.has_body || body_eof_ || n == 0) return std::size_t{0};
  std::size_t want = n;
  if (body_limit_) {
    // Ask for one byte past the limit so a body of exactly the limit still reads.
    const uint64_t room = *body_limit_ - std::min(*body_limit_, body_read_);
    // With a limit of 100 and 60 bytes read, room is 40 and at most 41 bytes are asked for.
    // Receiving the 41st proves the body is too long without reading more of it.
    want = static_cast<std::size_t>(std::min<uint64_t>(n, room + 1));
  }
  auto got = transport_.ReadBody(buf, want);
  if (!got) {
    close_ = true;
    return got;
  }
  if (*got == 0) {
    // The end is learnt only from a read that returns 0. A caller that stops right after the last
    // byte leaves BodyConsumed false until one more read.
    body_eof_ = true;
    return std::size_t{0};
  }
  body_read_ += *got;
  if (body_limit_ && body_read_ > *body_limit_) {
    body_failed_ = true;
    close_ = true;  // the rest of the body is never read
    return Fail(ErrorCode::kTooLarge, std::string(kBodyTooLarge));
  }
  return *got;
}

Result<std::string> Ctx::ReadAllBody() {
  std::string out;
  // The declared length comes from the client, so memory is reserved up front only below 64 MiB.
  // Larger bodies grow the string as bytes really arrive.
  if (req_.content_length && *req_.content_length < (64u << 20)) {
    out.reserve(static_cast<std::size_t>(*req_.content_length));
  }
  char buf[64 * 1024];
  for (;;) {
    auto n = ReadBody(buf, sizeof buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

void Ctx::SetHeader(std::string_view name, std::string_view value) {
  DelHeader(name);
  reply_headers_.push_back({std::string(name), std::string(value)});
}

void Ctx::AddHeader(std::string_view name, std::string_view value) {
  reply_headers_.push_back({std::string(name), std::string(value)});
}

void Ctx::DelHeader(std::string_view name) {
  std::erase_if(reply_headers_, [&](const HeaderField& h) { return EqualFoldAscii(h.name, name); });
}

const std::string* Ctx::ReplyHeader(std::string_view name) const {
  for (const auto& h : reply_headers_) {
    if (EqualFoldAscii(h.name, name)) return &h.value;
  }
  return nullptr;
}

void Ctx::Data(int status, std::string_view content_type, std::string body) {
  if (headers_sent_) return;
  status_ = status;
  // An empty content type leaves a Content-Type set earlier in place.
  if (!content_type.empty()) SetHeader("Content-Type", content_type);
  reply_body_ = std::move(body);
  // CompleteReply prefers reply_ref_ over reply_body_, so an old reference would hide the new
  // body.
  reply_ref_.reset();
  written_ = true;
}

void Ctx::DataRef(int status, std::string_view content_type, std::string_view body) {
  // Must come first, since Data clears reply_ref_. The check is repeated below because Data gives
  // no sign when it ignores a late call.
  Data(status, content_type, {});
  if (!headers_sent_) reply_ref_ = body;
}

void Ctx::JSON(int status, std::string body) { Data(status, "application/json; charset=utf-8", std::move(body)); }

void Ctx::Redirect(int status, std::string_view location) {
  SetHeader("Location", location);
  // HEAD gets the same body as GET so that Content-Length agrees; CompleteReply then leaves the
  // body out.
  if (req_.method == "GET" || req_.method == "HEAD") {
    std::string body = "<a href=\"";
    // The location is escaped for use inside the link's attribute: /a?x=1&y=2 becomes
    // /a?x=1&amp;y=2 there, while the Location header keeps the plain text.
    for (char ch : location) {
      switch (ch) {
        case '<': body += "&lt;"; break;
        case '>': body += "&gt;"; break;
        case '&': body += "&amp;"; break;
        case '"': body += "&#34;"; break;
        case '\'': body += "&#39;"; break;
        default: body.push_back(ch);
      }
    }
    body += "\">";
    body += StatusText(status);
    body += "</a>.\n\n";
    Data(status, "text/html; charset=utf-8", std::move(body));
  } else {
    Data(status, "", {});
  }
}

StreamWriter& Ctx::Stream(int status) {
  // A second call returns the running stream and ignores its status argument.
  if (stream_) return *stream_;
  stream_.reset(new StreamWriter(this));
  if (headers_sent_) {
    stream_->failed_ = true;  // a complete reply went out already
    return *stream_;
  }
  status_ = status;
  written_ = true;
  reply_body_.clear();
  // HTTP/1.0 has no chunks, so closing the connection marks the end of the body. This must precede
  // HeadBytes, which writes the Connection header from close_.
  if (req_.version < 11) close_ = true;
  const std::string head = HeadBytes(status, req_.version >= 11, std::nullopt);
  // Set before the write, so that even a failed attempt counts as sent and no second head follows.
  headers_sent_ = true;
  if (!WriteRaw(head)) stream_->failed_ = true;
  return *stream_;
}

void Ctx::ResetReply() {
  if (headers_sent_) return;
  status_ = 200;
  reply_body_.clear();
  reply_ref_.reset();
  written_ = false;
  // These two describe the dropped body and would be wrong for its replacement; other headers
  // stay.
  DelHeader("Content-Type");
  DelHeader("Content-Disposition");
}

uint64_t Ctx::ReplyBytes() const {
  if (stream_) return stream_->BytesWritten();
  return reply_ref_ ? reply_ref_->size() : reply_body_.size();
}

std::string Ctx::HeadBytes(int status, bool chunked, std::optional<uint64_t> length) {
  std::string h;
  h.reserve(256);
  h += req_.version >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  char code[8];
  std::snprintf(code, sizeof code, "%03d", status);
  h += code;
  h += ' ';
  h += StatusText(status);
  h += "\r\n";
  // Asked before any header is built, because the answer decides the Connection line below. This
  // call can therefore change close_, which CompleteReply reads afterwards.
  if (!close_ && !transport_.KeepAliveAllowed()) close_ = true;
  bool has_date = false;
  for (const auto& f : reply_headers_) {
    // Framing headers are ours to set.
    if (EqualFoldAscii(f.name, "Content-Length") || EqualFoldAscii(f.name, "Transfer-Encoding") ||
        EqualFoldAscii(f.name, "Connection")) {
      continue;
    }
    if (EqualFoldAscii(f.name, "Date")) has_date = true;
    h += f.name;
    h += ": ";
    // A line break in a value (a file name from a database, say) must not
    // start a header of its own: it becomes a blank, as Go writes headers.
    for (char ch : f.value) h.push_back(ch == '\r' || ch == '\n' ? ' ' : ch);
    h += "\r\n";
  }
  if (!has_date) {
    h += "Date: ";
    h += DateHeader();
    h += "\r\n";
  }
  // Neither branch applies to bodiless replies and HTTP/1.0 streams, which then carry no framing
  // header.
  if (chunked) {
    h += "Transfer-Encoding: chunked\r\n";
  } else if (length) {
    h += "Content-Length: ";
    h += std::to_string(*length);
    h += "\r\n";
  }
  if (close_) {
    h += "Connection: close\r\n";
  } else if (req_.version < 11) {
    // HTTP/1.1 keeps connections open by default, so only HTTP/1.0 needs to be told.
    h += "Connection: keep-alive\r\n";
  }
  h += "\r\n";
  return h;
}

bool Ctx::WriteRaw(std::string_view bytes) {
  if (write_failed_) return false;
  if (auto st = transport_.Write(bytes); !st) {
    write_failed_ = true;
    close_ = true;
    // Makes the context if none exists yet, so a handler asking for it later finds it already
    // cancelled.
    Context()->Cancel();  // the client is gone: let the handler's work stop
    return false;
  }
  return true;
}

bool Ctx::CompleteReply() {
  if (stream_) {
    if (!stream_->Finished()) close_ = true;  // no final chunk: the download is visibly cut
    return !close_ && !write_failed_;
  }
  // A repeated call sends nothing and only reports whether the connection is reusable.
  if (headers_sent_) return !close_ && !write_failed_;
  // A body left unread would be taken for the next request: drain a small
  // rest (as the Go server does, up to 256 KiB) or close after the reply.
  // A client still waiting for "100 Continue" has sent nothing: no drain, just close.
  if (!BodyConsumed() && !body_failed_ && !close_ && !transport_.ContinuePending()) {
    // The route's limit no longer applies: the drain has its own bound, and hitting the limit
    // would end it early.
    body_limit_.reset();
    char buf[16 * 1024];
    uint64_t drained = 0;
    // Checked before each read of up to 16 KiB, so the drain can run past 256 KiB by one read at
    // most. At exactly 256 KiB it reads once more, which can still find the end.
    while (!BodyConsumed() && drained <= (256u << 10)) {
      auto n = ReadBody(buf, sizeof buf);
      if (!n) break;
      drained += *n;
    }
  }
  // Must come before HeadBytes so that the client is told the connection will close.
  if (!BodyConsumed()) close_ = true;
  const bool bodiless = status_ == 204 || status_ == 304 || (status_ >= 100 && status_ < 200);
  const std::string_view body = reply_ref_ ? *reply_ref_ : std::string_view(reply_body_);
  // A HEAD reply still states the length its body would have; bodiless statuses state none.
  std::string out = HeadBytes(status_, false, bodiless ? std::nullopt : std::optional<uint64_t>(body.size()));
  headers_sent_ = true;
  const bool send_body = req_.method != "HEAD" && !bodiless;
  if (send_body && body.size() > kStreamChunk) {
    // A large body goes out from where it is, not copied behind the head.
    if (!WriteRaw(out) || !WriteRaw(body)) return false;
    return !close_;
  }
  // Small bodies join the head, so the whole reply leaves in a single write.
  if (send_body) out += body;
  if (!WriteRaw(out)) return false;
  return !close_;
}

}  // namespace korvane::http
