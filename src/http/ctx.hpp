#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/strings.hpp"

namespace korvane::http {

class Ctx;

/// One step of a request's handler chain (middleware or final handler).
using Handler = std::function<void(Ctx&)>;
using HandlerChain = std::vector<Handler>;

/// The error a body read gives past the body limit (kTooLarge).
inline constexpr std::string_view kBodyTooLarge = "http: request body too large";

/// One header line as received or to be sent.
struct HeaderField {
  std::string name;
  std::string value;
};

/// What the server learnt from the request line and headers.
struct Request {
  std::string method;
  std::string target;     ///< request target as sent ("/a%20b?x=1")
  std::string raw_path;   ///< path part of the target, still escaped
  std::string path;       ///< path part, percent-decoded (what routes match)
  std::string raw_query;  ///< after "?", without it
  std::vector<HeaderField> headers;
  int version = 11;  ///< 10 or 11
  bool keep_alive = true;
  bool has_body = false;  ///< Content-Length > 0 or chunked
  std::optional<uint64_t> content_length;
  /// The body is over its route's limit: the server left it unread and the
  /// router answers 413 instead of running the route.
  bool body_too_large = false;
  std::string remote_addr;  ///< "ip:port" ("[ip]:port" for IPv6)
  std::string remote_ip;    ///< the peer's IP address without the port
  bool tls = false;
};

/// The connection a request came in on. The server implements it over its
/// socket; tests use MemoryTransport. Calls come from the handler's thread only.
class Transport {
 public:
  virtual ~Transport() = default;
  /// Reads body bytes (de-chunked); 0 at the end of the body.
  [[nodiscard]] virtual Result<std::size_t> ReadBody(char* buf, std::size_t n) = 0;
  /// Writes raw reply bytes, all or fail.
  [[nodiscard]] virtual Status Write(std::string_view bytes) = 0;
  /// False once the connection must close after this reply (the server is stopping).
  virtual bool KeepAliveAllowed() const { return true; }
  /// The parent of request contexts (the server's, cancelled on forced shutdown); null: none.
  virtual ContextPtr ParentContext() const { return nullptr; }
  /// Cancel `ctx` when the client goes away while the request runs; UnwatchClient
  /// ends that before the request's end.
  virtual void WatchClient(const ContextPtr& ctx) { (void)ctx; }
  virtual void UnwatchClient() {}
  /// True while the client waits for "100 Continue" before sending the body.
  virtual bool ContinuePending() const { return false; }
};

/// Transport over strings, for tests: `body` is read as the request body;
/// everything written lands in `written`.
class MemoryTransport final : public Transport {
 public:
  explicit MemoryTransport(std::string body = {}) : body_(std::move(body)) {}
  Result<std::size_t> ReadBody(char* buf, std::size_t n) override;
  Status Write(std::string_view bytes) override;
  /// When set, writes fail after this many bytes have been written.
  std::optional<std::size_t> fail_after;
  std::string written;

 private:
  std::string body_;
  std::size_t pos_ = 0;
};

/// A chunked reply being streamed by a handler (Ctx::Stream). Writes go to the
/// socket on the handler's thread. A stream not ended by Finish() — the handler
/// returned, threw or gave up — ends the connection without the final chunk, so
/// the client never takes a broken download for a complete one.
class StreamWriter {
 public:
  /// Buffers `data`; sends a chunk when 32 KiB have gathered. False once the
  /// connection has failed (the client went away): stop producing.
  [[nodiscard]] bool Write(std::string_view data);
  /// Sends what is buffered as one chunk now.
  [[nodiscard]] bool Flush();
  /// Sends the rest and the final chunk: the reply is complete.
  [[nodiscard]] bool Finish();
  bool Failed() const { return failed_; }
  bool Finished() const { return finished_; }
  /// Body bytes accepted so far.
  uint64_t BytesWritten() const { return bytes_; }

 private:
  friend class Ctx;
  explicit StreamWriter(Ctx* ctx) : ctx_(ctx) {}
  bool SendChunk(std::string_view data, bool last);

  Ctx* ctx_;
  std::string buf_;
  uint64_t bytes_ = 0;
  bool failed_ = false;
  bool finished_ = false;
};

/// The request context handed to every handler: the request, path parameters,
/// per-request values, the body reader and the reply. One per request, used by
/// one thread at a time.
///
/// Replies: Send/JSON/Data keep a complete reply that goes out when the chain
/// has run (so a later middleware can still see and log the status); Stream
/// sends the status line and headers at once and the body as chunks.
class Ctx {
 public:
  Ctx(Request req, Transport& transport);
  ~Ctx();
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;

  // ---- request ----
  std::string_view Method() const { return req_.method; }
  /// The decoded URL path. SetPath rewrites it (the web client's fallback does, for the log).
  std::string_view Path() const { return req_.path; }
  void SetPath(std::string p) { req_.path = std::move(p); }
  std::string_view RawPath() const { return req_.raw_path; }
  std::string_view RawQuery() const { return req_.raw_query; }
  const Request& Req() const { return req_; }
  /// First value of query parameter `name`; "" when missing.
  std::string_view Query(std::string_view name) const;
  /// First value, or nullopt when the parameter is missing.
  std::optional<std::string_view> QueryValue(std::string_view name) const;
  /// Every value of the parameter, in order.
  std::vector<std::string_view> QueryValues(std::string_view name) const;
  /// First value of the header (case-insensitive name); "" when missing.
  std::string_view Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  std::vector<std::string_view> HeaderValues(std::string_view name) const;
  /// Value of the named cookie from the Cookie headers (quotes removed); nullopt when absent.
  std::optional<std::string> Cookie(std::string_view name) const;
  /// "ip:port" of the peer.
  std::string_view RemoteAddr() const { return req_.remote_addr; }
  /// The peer's IP address without the port; forwarding headers play no part.
  std::string_view ClientIP() const { return req_.remote_ip; }
  bool IsTLS() const { return req_.tls; }

  /// Value of the route's `:name` (or `*name`) segment, decoded; "" when the route has none.
  std::string_view Param(std::string_view name) const;
  /// The matched route's pattern ("/api/v1/connections/:id"); "" for the no-route handler.
  std::string_view FullPath() const { return full_path_; }

  /// The request's context: cancelled when the client closes the connection
  /// while the handler runs, when a reply write fails, on shutdown past its
  /// deadline, and when the request ends. Made on first use (requests that
  /// never ask pay nothing for it).
  const ContextPtr& Context() const;

  // ---- per-request values ("user", language, panel mode, ...) ----
  void Set(std::string key, std::any value);
  /// The value or nullptr when unset.
  const std::any* Get(std::string_view key) const;
  /// The value as T, or nullptr when unset or of another type.
  template <class T>
  const T* GetAs(std::string_view key) const {
    const std::any* v = Get(key);
    return v ? std::any_cast<T>(v) : nullptr;
  }

  // ---- chain ----
  /// Runs the rest of the chain now (a middleware that acts after the handler calls it).
  void Next();
  /// Stops the chain after the current handler.
  void Abort();
  bool IsAborted() const;
  /// Abort with a bodiless reply of this status.
  void AbortWithStatus(int status);

  // ---- body ----
  /// Limits the body: reading past `max` bytes fails with kTooLarge "http: request body too large".
  void SetBodyLimit(uint64_t max) { body_limit_ = max; }
  std::optional<uint64_t> BodyLimit() const { return body_limit_; }
  /// Reads up to `n` body bytes; 0 at the end of the body.
  [[nodiscard]] Result<std::size_t> ReadBody(char* buf, std::size_t n);
  /// Reads the whole rest of the body (under the limit).
  [[nodiscard]] Result<std::string> ReadAllBody();
  /// True when the whole body has been read (or there was none).
  bool BodyConsumed() const { return body_eof_ || !req_.has_body; }

  // ---- reply ----
  /// Sets the reply status (default 200).
  void SetStatus(int status) { status_ = status; }
  int StatusCode() const { return status_; }
  /// Sets (replaces) a reply header; AddHeader adds another line.
  void SetHeader(std::string_view name, std::string_view value);
  void AddHeader(std::string_view name, std::string_view value);
  void DelHeader(std::string_view name);
  /// The reply header's value or nullptr.
  const std::string* ReplyHeader(std::string_view name) const;
  const std::vector<HeaderField>& ReplyHeaders() const { return reply_headers_; }

  /// Sets a complete reply: status, Content-Type and body. Replaces an earlier one.
  void Data(int status, std::string_view content_type, std::string body);
  /// Data without a copy, for bytes that live as long as the process (embedded files).
  void DataRef(int status, std::string_view content_type, std::string_view body);
  /// Data with "application/json; charset=utf-8".
  void JSON(int status, std::string body);
  /// A redirect with Location (a short HTML body for GET, as browsers expect).
  void Redirect(int status, std::string_view location);
  /// Starts a chunked reply: status and headers go out now. Set headers first.
  StreamWriter& Stream(int status);

  /// A reply (complete or streamed) has been given.
  bool Written() const { return written_; }
  /// The status line is on the wire (streaming started, or the reply was sent).
  bool HeadersSent() const { return headers_sent_; }
  /// Forgets an unsent reply (status back to 200, body dropped, headers kept);
  /// no effect once headers are sent. The fault recovery uses it.
  void ResetReply();
  /// Body bytes of the reply so far.
  uint64_t ReplyBytes() const;
  /// The connection is closed after this reply.
  void CloseAfterReply() { close_ = true; }
  bool WillClose() const { return close_; }

  // ---- used by the router and the server ----
  /// Runs `chain` from its start with these path parameters.
  void RunChain(const HandlerChain* chain, std::vector<std::pair<std::string, std::string>> params,
                std::string full_path);
  /// Sends the kept reply (200 with an empty body when none was given) or ends
  /// an unfinished stream by marking the connection to close. Returns false when
  /// the connection cannot be used for another request.
  bool CompleteReply();
  /// Replaces the request context (tests; the server gives a parent through the Transport).
  void SetContext(ContextPtr c) { context_ = std::move(c); }

 private:
  friend class StreamWriter;
  std::string HeadBytes(int status, bool chunked, std::optional<uint64_t> length);
  bool WriteRaw(std::string_view bytes);
  void ParseQueryOnce() const;

  Request req_;
  Transport& transport_;
  mutable ContextPtr context_;
  mutable bool watched_ = false;
  std::vector<std::pair<std::string, std::string>> params_;
  std::string full_path_;
  mutable std::optional<std::vector<std::pair<std::string, std::string>>> query_;
  std::vector<std::pair<std::string, std::any>> values_;

  const HandlerChain* chain_ = nullptr;
  std::size_t index_ = 0;

  std::optional<uint64_t> body_limit_;
  uint64_t body_read_ = 0;
  bool body_eof_ = false;
  bool body_failed_ = false;

  int status_ = 200;
  std::vector<HeaderField> reply_headers_;
  std::string reply_body_;
  std::optional<std::string_view> reply_ref_;
  bool written_ = false;
  bool headers_sent_ = false;
  bool close_ = false;
  bool write_failed_ = false;
  std::unique_ptr<StreamWriter> stream_;
};

/// The reason phrase of a status ("Not Found"); "" for unknown ones.
std::string_view StatusText(int status);

}  // namespace korvane::http
