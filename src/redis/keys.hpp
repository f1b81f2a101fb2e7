#pragma once

// Key work of the Redis browser that does not depend on HTTP: reading one
// key with its type, time to live and value, rewriting a string or a hash,
// listing keys page by page (every master of a cluster in turn), and reply
// values as JSON. The database is chosen by the caller.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "http/bind.hpp"
#include "jsonout/writer.hpp"
#include "redisutil/client.hpp"

namespace korvane::redis {

using redisutil::Args;
using redisutil::Reply;

/// Where one request's commands go: the shared client, or, once Reserve has
/// run, one connection held for the whole request (so a SELECT and the
/// commands after it meet on one connection that serves nobody else).
class Session {
 public:
  explicit Session(redisutil::ClientPtr client) : client_(std::move(client)) {}

  /// Holds one connection of the client for this request (standalone and
  /// sentinel clients; a cluster keeps routing by key).
  [[nodiscard]] Status Reserve(const ContextPtr& ctx);
  bool cluster() const { return client_->Kind() == "cluster"; }
  bool reserved() const { return reserved_ != nullptr; }
  /// The reserved connection is closed, not reused, when the request ends.
  void Discard() {
    if (reserved_) reserved_->Discard();
  }

  /// One command; a server error reply is an Error.
  [[nodiscard]] Result<Reply> Do(const ContextPtr& ctx, const Args& args);
  /// One command; a server error reply is a Reply of kind kError.
  [[nodiscard]] Result<Reply> DoRaw(const ContextPtr& ctx, const Args& args);
  [[nodiscard]] Result<std::vector<Reply>> Pipeline(const ContextPtr& ctx, const std::vector<Args>& cmds);
  /// MULTI, the commands, EXEC on one connection.
  [[nodiscard]] Result<Reply> Transaction(const ContextPtr& ctx, const std::vector<Args>& cmds);

  redisutil::Client& client() const { return *client_; }

 private:
  redisutil::ClientPtr client_;
  std::unique_ptr<redisutil::Reserved> reserved_;
};

/// Collections are read up to this many items.
inline constexpr int64_t kItemCap = 200;

/// One listed key.
struct KeySummary {
  std::string key;
  std::string type;  ///< TYPE's answer; empty when TYPE failed
  int64_t ttl = 0;   ///< seconds left; 0 without expiry (or when TTL failed)
};
void WriteJson(jsonout::Writer& w, const KeySummary& k);

/// One read key.
struct KeyDetail {
  std::string key;
  std::string type;
  int64_t ttl = 0;
  std::string value_json = "null";  ///< the value as JSON text
  int64_t size = 0;                 ///< left out of the JSON when 0
  std::string command;              ///< left out when empty
};
void WriteJson(jsonout::Writer& w, const KeyDetail& k);

/// Type, time to live and value of one key, one command at a time; a key
/// that does not exist reads as type "none" with a null value.
[[nodiscard]] Result<KeyDetail> ReadKey(const ContextPtr& ctx, Session& s, const std::string& key);

/// Replaces a string value (SET ... KEEPTTL, so the expiry stays) or a hash
/// (DEL and HSET in one MULTI/EXEC: a refused HSET leaves the old hash
/// whole). Hash numbers are stored as the JSON text that was sent.
[[nodiscard]] Status WriteKey(const ContextPtr& ctx, Session& s, const std::string& key, std::string_view type,
                              const http::JsonValue& value);

/// One page of key names and the cursor of the next page (0 after the last).
struct ScanPage {
  std::vector<std::string> keys;
  uint64_t cursor = 0;
  /// The cluster master the keys came from (null otherwise): their TYPE and
  /// TTL go straight to it, without routing each key.
  redisutil::ClientPtr node;
};

/// A cluster cursor carries the master's position (below kCursorNodes) and
/// that master's own cursor: node_cursor * kCursorNodes + position, kept
/// below 2^53 so a browser's numbers hold it exactly.
inline constexpr uint64_t kCursorNodes = 1024;
inline constexpr uint64_t kMaxJsonCursor = (1ULL << 53) - 1;

/// One SCAN page (MATCH when `pattern` is not empty, COUNT when count > 0).
/// A cluster is scanned master by master. A server that does not know SCAN
/// gets KEYS for the first page (cut to `count`; on a cluster on every
/// master) and "scan not supported: ..." for later ones.
[[nodiscard]] Result<ScanPage> ScanKeys(const ContextPtr& ctx, Session& s, uint64_t cursor, const std::string& pattern,
                                        int64_t count);

/// TYPE and TTL of each key of the page, in one round trip; failures leave
/// the type empty and the ttl 0.
std::vector<KeySummary> Summaries(const ContextPtr& ctx, Session& s, const ScanPage& page);

/// True for an unsupported-command failure ("unknown command", "command not
/// found", in any letter case).
bool IsUnknownCommandErr(const Error& e);

/// The reply as JSON text: nil null, texts strings (invalid UTF-8 replaced),
/// integers numbers (beyond 2^53 - 1 as decimal text), maps objects with
/// keys in ascending byte order, arrays and sets arrays, error elements their
/// text, RESP3 doubles numbers (infinities and NaN as text), booleans.
std::string NormalizeResult(const Reply& r);
void AppendNormalized(std::string& out, const Reply& r);

}  // namespace korvane::redis
