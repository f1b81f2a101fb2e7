/*
 * Serve fills an http::Request from a Call, lets the router answer it into a MemoryTransport, and
 * parses the bytes written there back into a Reply. Tests therefore check the serialized response
 * and not the state of the Ctx. Reply keeps the body as raw text, and its JSON accessors parse it
 * again on each call.
 */
#pragma once

// Runs one request through a Router in memory (no socket), for route-level
// unit tests of the services.

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/ctx.hpp"
#include "http/router.hpp"

namespace korvane::testing {

struct Reply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // With exceptions off, malformed text gives a discarded value. That is no object, so Code()
  // falls back to -1 and Message() to "".
  nlohmann::json Json() const { return nlohmann::json::parse(body, nullptr, false); }
  int Code() const {
    auto j = Json();
    return j.is_object() && j.contains("code") ? j["code"].get<int>() : -1;
  }
  std::string Message() const {
    auto j = Json();
    return j.is_object() && j.contains("message") ? j["message"].get<std::string>() : "";
  }
  // Collects repeated headers in the order they were written; the name matches in any ASCII case.
  std::vector<std::string> All(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : headers) {
      if (EqualFoldAscii(k, name)) out.push_back(v);
    }
    return out;
  }
};

struct Call {
  std::string method = "GET";
  std::string target = "/";
  std::string body;
  std::vector<http::HeaderField> headers;
  std::string remote_ip = "127.0.0.1";
  bool tls = false;
};

inline Reply Serve(const http::Router& router, const Call& call) {
  http::Request req;
  req.method = call.method;
  req.target = call.target;
  // "/a?x=1" gives raw_path "/a" and raw_query "x=1". Without "?", q is npos and substr takes the
  // whole target.
  auto q = call.target.find('?');
  req.raw_path = call.target.substr(0, q);
  req.path = req.raw_path;
  if (q != std::string::npos) req.raw_query = call.target.substr(q + 1);
  req.headers = call.headers;
  req.has_body = !call.body.empty();
  if (req.has_body) req.content_length = call.body.size();
  req.remote_ip = call.remote_ip;
  req.remote_addr = call.remote_ip + ":40000";
  req.tls = call.tls;
  http::MemoryTransport t(call.body);
  Reply reply;
  {
    // The inner block destroys c before t.written is read, and t outlives the Ctx that uses it.
    http::Ctx c(std::move(req), t);
    router.Serve(c);
    (void)c.CompleteReply();
  }
  const std::string& raw = t.written;
  auto head_end = raw.find("\r\n\r\n");
  std::string head = raw.substr(0, head_end);
  reply.body = head_end == std::string::npos ? "" : raw.substr(head_end + 4);
  size_t pos = head.find("\r\n");
  std::string status_line = head.substr(0, pos);
  auto sp = status_line.find(' ');
  // "HTTP/1.1 200 OK" has its first space at 8, so the three characters from 9 are the status.
  // Without a space it stays 0.
  if (sp != std::string::npos) reply.status = std::stoi(status_line.substr(sp + 1, 3));
  // pos rests on the CRLF before the next header line, hence the +2; the last line has no CRLF and
  // ends the loop.
  while (pos != std::string::npos && pos < head.size()) {
    size_t next = head.find("\r\n", pos + 2);
    std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string v = line.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      reply.headers.emplace_back(line.substr(0, colon), v);
    }
    pos = next;
  }
  return reply;
}

}  // namespace korvane::testing
