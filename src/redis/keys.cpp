/*
 * Reads, rewrites and lists Redis keys and turns replies into JSON text. Commands go through a
 * Session, which sends them to the shared client, or to the reserved connection once one is held.
 * A listing passes a cursor to ScanKeys, can give the page to Summaries for types and expiry, and
 * goes on with the page's new cursor until that is 0; on a cluster the cursor also tells which
 * master is next. The JSON helpers append to a string owned by the caller, so an error part way
 * leaves unfinished text there that must be dropped.
 */
#include "redis/keys.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "base/strings.hpp"

namespace korvane::redis {
namespace {

// 2^53 - 1 = 9007199254740991, the end of the range in which a double holds each integer exactly.
// Many JSON readers keep numbers as doubles.
constexpr int64_t kMaxSafeInt = (1LL << 53) - 1;

void AppendInt(std::string& out, int64_t v) {
  // 9007199254740993 would be rounded by such a reader, so it is written in quotes as text.
  if (v > kMaxSafeInt || v < -kMaxSafeInt) {
    jsonout::AppendString(out, std::to_string(v));
  } else {
    out += std::to_string(v);
  }
}

// A number the server wrote as text (a score, a RESP3 double): its shortest
// JSON form when finite, else the text itself (inf, -inf, nan).
void AppendNumberText(std::string& out, std::string_view text) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text has to be a number: "3.5x" stops early and stays text. from_chars also accepts
  // "inf" and "nan", which JSON has no numbers for, hence the isfinite test.
  if (ec == std::errc() && end == text.data() + text.size() && std::isfinite(v)) {
    out += jsonout::FormatFloat(v);
  } else {
    jsonout::AppendString(out, text);
  }
}

// The text a map key stands for in an object.
std::string KeyText(const Reply& k) {
  // JSON object keys must be strings, so integer 10 becomes "10", a true boolean "1", and a nested
  // collection its own JSON text.
  switch (k.kind) {
    case Reply::Kind::kInteger:
    case Reply::Kind::kBool: return std::to_string(k.integer);
    case Reply::Kind::kNil: return "";
    case Reply::Kind::kArray:
    case Reply::Kind::kSet:
    case Reply::Kind::kPush:
    case Reply::Kind::kMap: return NormalizeResult(k);
    default: return k.str;
  }
}

// Pairs of field and value in ascending byte order, a repeated field's last
// value kept (as a decoded map holds it).
template <class Fn>
void AppendSortedObject(std::string& out, const std::vector<Reply>& flat, Fn value) {
  std::map<std::string, const Reply*> fields;
  // The map points into `flat`, which must stay unchanged until the loop below is done. Assigning
  // through [] is what lets a later duplicate win, and a last element without a partner is left
  // out.
  for (size_t i = 0; i + 1 < flat.size(); i += 2) fields[KeyText(flat[i])] = &flat[i + 1];
  out += '{';
  bool first = true;
  for (const auto& [k, v] : fields) {
    if (!first) out += ',';
    first = false;
    jsonout::AppendString(out, k);
    out += ':';
    value(out, *v);
  }
  out += '}';
}

Error Unexpected(std::string_view what) {
  return Error(ErrorCode::kUnknown, "unexpected reply to " + std::string(what));
}

Result<ScanPage> ParseScanReply(const Reply& r) {
  // A SCAN reply is a pair: the next cursor as text, then the list of key names.
  if (!r.IsList() || r.elements.size() != 2 || !r.elements[1].IsList()) return Fail(Unexpected("SCAN"));
  ScanPage page;
  const std::string& c = r.elements[0].str;
  auto [end, ec] = std::from_chars(c.data(), c.data() + c.size(), page.cursor);
  // The cursor text must be used up to its end. A half-read cursor would send the next page to a
  // wrong place in the keyspace.
  if (ec != std::errc() || end != c.data() + c.size()) return Fail(Unexpected("SCAN"));
  page.keys.reserve(r.elements[1].elements.size());
  for (const auto& k : r.elements[1].elements) page.keys.push_back(k.str);
  return page;
}

Args ScanArgs(uint64_t cursor, const std::string& pattern, int64_t count) {
  Args a{"SCAN", std::to_string(cursor)};
  // Options are sent only when set: cursor 0 with no pattern and count 0 gives plain "SCAN 0".
  if (!pattern.empty()) {
    a.push_back("MATCH");
    a.push_back(pattern);
  }
  if (count > 0) {
    a.push_back("COUNT");
    a.push_back(std::to_string(count));
  }
  return a;
}

void CutTo(std::vector<std::string>& keys, int64_t count) {
  // A count of 0 or less means no limit. It is tested before the cast, which would turn a negative
  // count into a huge size.
  if (count > 0 && keys.size() > static_cast<size_t>(count)) keys.resize(static_cast<size_t>(count));
}

// KEYS with the pattern ("*" for none, as SCAN without MATCH lists all).
Result<std::vector<std::string>> Keys(const ContextPtr& ctx, redisutil::Client& c, const std::string& pattern) {
  auto r = c.Do(ctx, {"KEYS", pattern.empty() ? std::string("*") : pattern});
  if (!r) return Fail(r.error());
  if (!r->IsList()) return Fail(Unexpected("KEYS"));
  std::vector<std::string> out;
  out.reserve(r->elements.size());
  for (const auto& k : r->elements) out.push_back(k.str);
  return out;
}

Result<ScanPage> KeysFallback(const ContextPtr& ctx, Session& s, const Error& scan_err, uint64_t cursor,
                              const std::string& pattern, int64_t count) {
  // KEYS answers everything at once and has no position to resume from, so a request for a later
  // page gets the SCAN error instead of the same keys again.
  if (cursor != 0) return Fail(scan_err.Wrap("scan not supported"));
  ScanPage page;
  if (!s.cluster()) {
    // Goes through the session, so that a database selected on the reserved connection applies
    // here too.
    auto r = s.Do(ctx, {"KEYS", pattern.empty() ? std::string("*") : pattern});
    if (!r) return Fail(r.error());
    if (!r->IsList()) return Fail(Unexpected("KEYS"));
    for (const auto& k : r->elements) page.keys.push_back(k.str);
  } else {
    auto masters = s.client().Masters(ctx);
    if (!masters) return Fail(masters.error());
    for (const auto& m : *masters) {
      auto node = s.client().Node(ctx, m);
      if (!node) return Fail(node.error());
      auto keys = Keys(ctx, **node, pattern);
      if (!keys) return Fail(keys.error());
      page.keys.insert(page.keys.end(), keys->begin(), keys->end());
      // With count 10 and masters that hold 8 matching keys apiece, the second one brings the
      // total to 16, the rest are not asked, and CutTo leaves 10.
      if (count > 0 && page.keys.size() >= static_cast<size_t>(count)) break;
    }
  }
  CutTo(page.keys, count);
  page.cursor = 0;
  return page;
}

Result<ScanPage> ScanCluster(const ContextPtr& ctx, Session& s, uint64_t cursor, const std::string& pattern,
                             int64_t count) {
  auto masters = s.client().Masters(ctx);
  if (!masters) return Fail(masters.error());
  // Undoes the packing at the end of this function. With three masters, cursor 5121 is position 1
  // with node cursor 5, and cursor 2 is position 2 with node cursor 0, the start of that master.
  // The walk relies on Masters giving the same order for each page.
  const uint64_t pos = cursor % kCursorNodes;
  const uint64_t node_cursor = cursor / kCursorNodes;
  // The cluster lost masters since the previous page: nothing is left to list.
  if (pos >= masters->size()) return ScanPage{};
  auto node = s.client().Node(ctx, (*masters)[pos]);
  if (!node) return Fail(node.error());
  auto r = (*node)->Do(ctx, ScanArgs(node_cursor, pattern, count));
  if (!r) {
    // The packed cursor is passed on, not the node's own. The start of the second master is cursor
    // 1, so it counts as a later page and is refused.
    if (IsUnknownCommandErr(r.error())) return KeysFallback(ctx, s, r.error(), cursor, pattern, count);
    return Fail(r.error());
  }
  auto page = ParseScanReply(*r);
  if (!page) return page;
  page->node = *node;
  if (page->cursor == 0) {
    // This master is finished. The bare position of the next one means "start there", and after
    // the last master 0 ends the listing.
    page->cursor = pos + 1 < masters->size() ? pos + 1 : 0;
  } else {
    // Tested before multiplying, so the product can neither overflow nor pass kMaxJsonCursor. For
    // any position below 1024 the largest node cursor that fits is 8796093022207.
    if (page->cursor > (kMaxJsonCursor - pos) / kCursorNodes) {
      return Fail(ErrorCode::kUnknown, "scan cursor of node " + (*masters)[pos] + " too large to page through");
    }
    // A nonzero node cursor gives at least 1024, so an unfinished master cannot be mistaken for
    // the end of the listing.
    page->cursor = page->cursor * kCursorNodes + pos;
  }
  return page;
}

}  // namespace

// ---- Session ----

Status Session::Reserve(const ContextPtr& ctx) {
  // A second call keeps the connection already held, along with any state set on it such as the
  // selected database.
  if (reserved_ || cluster()) return {};
  auto r = client_->Reserve(ctx);
  if (!r) return Fail(r.error());
  reserved_ = std::move(*r);
  return {};
}

Result<Reply> Session::Do(const ContextPtr& ctx, const Args& args) {
  // Once a connection is reserved, this and the three methods below all use it. Sending one of
  // them to the shared client could run it in another database.
  return reserved_ ? reserved_->Do(ctx, args) : client_->Do(ctx, args);
}

Result<Reply> Session::DoRaw(const ContextPtr& ctx, const Args& args) {
  return reserved_ ? reserved_->DoRaw(ctx, args) : client_->DoRaw(ctx, args);
}

Result<std::vector<Reply>> Session::Pipeline(const ContextPtr& ctx, const std::vector<Args>& cmds) {
  return reserved_ ? reserved_->Pipeline(ctx, cmds) : client_->Pipeline(ctx, cmds);
}

Result<Reply> Session::Transaction(const ContextPtr& ctx, const std::vector<Args>& cmds) {
  return reserved_ ? reserved_->Transaction(ctx, cmds) : client_->Transaction(ctx, cmds);
}

// ---- JSON ----

void WriteJson(jsonout::Writer& w, const KeySummary& k) {
  w.BeginObject();
  w.Field("key", k.key);
  w.Field("type", k.type);
  w.Field("ttl", k.ttl);
  w.EndObject();
}

void WriteJson(jsonout::Writer& w, const KeyDetail& k) {
  w.BeginObject();
  w.Field("key", k.key);
  w.Field("type", k.type);
  w.Field("ttl", k.ttl);
  w.Key("value");
  // Copied in unquoted, so value_json must be one complete JSON value. Its default "null" meets
  // that.
  w.RawJson(k.value_json);
  if (k.size != 0) w.Field("size", k.size);
  if (!k.command.empty()) w.Field("command", k.command);
  w.EndObject();
}

void AppendNormalized(std::string& out, const Reply& r) {
  using K = Reply::Kind;
  switch (r.kind) {
    case K::kNil: out += "null"; return;
    case K::kString:
    case K::kStatus:
    case K::kError:
    case K::kBigNumber: jsonout::AppendString(out, r.str); return;
    case K::kInteger: AppendInt(out, r.integer); return;
    case K::kDouble: AppendNumberText(out, r.str); return;
    case K::kBool: out += r.integer ? "true" : "false"; return;
    case K::kMap:
      // Values go back through this function, so maps and arrays nest as deep as the reply does.
      AppendSortedObject(out, r.elements, [](std::string& o, const Reply& v) { AppendNormalized(o, v); });
      return;
    case K::kArray:
    case K::kSet:
    case K::kPush:
      out += '[';
      for (size_t i = 0; i < r.elements.size(); ++i) {
        if (i) out += ',';
        AppendNormalized(out, r.elements[i]);
      }
      out += ']';
      return;
  }
}

std::string NormalizeResult(const Reply& r) {
  std::string out;
  AppendNormalized(out, r);
  return out;
}

bool IsUnknownCommandErr(const Error& e) {
  // Clients and servers word this failure in different ways and letter cases, so the text is
  // lowered once and searched for both forms.
  const std::string m = AsciiLower(e.message());
  return m.find("unknown command") != std::string::npos || m.find("command not found") != std::string::npos;
}

// ---- reads ----

namespace {

// Elements of a collection reply (RESP2 array, RESP3 set or map).
Result<const std::vector<Reply>*> ListOf(const Reply& r, std::string_view cmd) {
  if (!r.IsList() && r.kind != Reply::Kind::kMap) return Fail(Unexpected(cmd));
  // Points into `r`, which the caller must keep alive while it uses the list. A map comes as
  // fields and values in turn, the same layout as a RESP2 array.
  return &r.elements;
}

void AppendTexts(std::string& out, const std::vector<Reply>& items, size_t limit) {
  out += '[';
  for (size_t i = 0; i < items.size() && i < limit; ++i) {
    if (i) out += ',';
    AppendNormalized(out, items[i]);
  }
  out += ']';
}

// Stream entries as [{"ID", "Values", "MillisElapsedFromDelivery", "DeliveredCount"}].
Status AppendStream(std::string& out, const Reply& r) {
  if (!r.IsList()) return Fail(Unexpected("XRANGE"));
  out += '[';
  for (size_t i = 0; i < r.elements.size(); ++i) {
    const Reply& e = r.elements[i];
    if (!e.IsList() || e.elements.size() != 2) return Fail(Unexpected("XRANGE"));
    if (i) out += ',';
    out += "{\"ID\":";
    jsonout::AppendString(out, e.elements[0].str);
    out += ",\"Values\":";
    // The entry's second element is a flat list of fields and values. They come out sorted by
    // field name, not in the order they were added.
    AppendSortedObject(out, e.elements[1].elements, [](std::string& o, const Reply& v) { AppendNormalized(o, v); });
    // XRANGE returns no delivery data, so both members are constant.
    out += ",\"MillisElapsedFromDelivery\":0,\"DeliveredCount\":0}";
  }
  out += ']';
  return {};
}

// ZRANGE ... WITHSCORES: flat member, score pairs (RESP2) or [member, score]
// pairs (RESP3).
Status AppendZset(std::string& out, const Reply& r) {
  if (!r.IsList()) return Fail(Unexpected("ZRANGE"));
  auto one = [&out](const Reply& member, const Reply& score) {
    out += "{\"member\":";
    AppendNormalized(out, member);
    out += ",\"score\":";
    if (score.kind == Reply::Kind::kInteger) {
      AppendInt(out, score.integer);
    } else {
      AppendNumberText(out, score.str);
    }
    out += '}';
  };
  out += '[';
  bool first = true;
  // The first element decides the layout for the whole reply: nested pairs advance by one, flat
  // ones by two. An empty reply skips the loop and gives "[]".
  const bool nested = !r.elements.empty() && r.elements[0].IsList();
  for (size_t i = 0; i < r.elements.size(); i += nested ? 1 : 2) {
    if (!first) out += ',';
    first = false;
    if (nested) {
      const Reply& p = r.elements[i];
      if (p.elements.size() != 2) return Fail(Unexpected("ZRANGE"));
      one(p.elements[0], p.elements[1]);
    } else {
      // A flat reply of three elements fails here at i = 2, where the last member has no score.
      if (i + 1 >= r.elements.size()) return Fail(Unexpected("ZRANGE"));
      one(r.elements[i], r.elements[i + 1]);
    }
  }
  out += ']';
  return {};
}

}  // namespace

Result<KeyDetail> ReadKey(const ContextPtr& ctx, Session& s, const std::string& key) {
  KeyDetail d;
  d.key = key;
  auto type = s.Do(ctx, {"TYPE", key});
  if (!type) return Fail(type.error());
  d.type = type->str;
  auto ttl = s.Do(ctx, {"TTL", key});
  if (!ttl) return Fail(ttl.error());
  // TTL answers -1 for a key without expiry and -2 for a missing key; both become 0.
  d.ttl = ttl->integer > 0 ? ttl->integer : 0;

  std::string v;
  if (d.type == "set") {
    auto r = s.Do(ctx, {"SMEMBERS", key});
    if (!r) return Fail(r.error());
    auto items = ListOf(*r, "SMEMBERS");
    if (!items) return Fail(items.error());
    AppendTexts(v, **items, kItemCap);
    // SMEMBERS has no limit, so the cut is made here, and size counts the items shown: 200 for a
    // set of 250. Lists and sorted sets report their full length instead.
    d.size = std::min<int64_t>(static_cast<int64_t>((*items)->size()), kItemCap);
  } else if (d.type == "hash") {
    auto r = s.Do(ctx, {"HGETALL", key});
    if (!r) return Fail(r.error());
    auto items = ListOf(*r, "HGETALL");
    if (!items) return Fail(items.error());
    AppendSortedObject(v, **items, [](std::string& o, const Reply& x) { AppendNormalized(o, x); });
    // Fields as stored (a repeated field cannot come from a hash).
    d.size = static_cast<int64_t>((*items)->size() / 2);
  } else if (d.type == "list") {
    auto n = s.Do(ctx, {"LLEN", key});
    if (!n) return Fail(n.error());
    const int64_t len = n->integer;
    d.size = len;
    // An empty list has gone since TYPE; "0 -1" would ask for everything.
    if (len <= 0) {
      v = "[]";
    } else {
      // LRANGE includes its stop index: 5 items give stop 4, 1000 items give stop 199.
      const int64_t stop = len < kItemCap ? len - 1 : kItemCap - 1;
      auto r = s.Do(ctx, {"LRANGE", key, "0", std::to_string(stop)});
      if (!r) return Fail(r.error());
      auto items = ListOf(*r, "LRANGE");
      if (!items) return Fail(items.error());
      AppendTexts(v, **items, static_cast<size_t>(kItemCap));
    }
  } else if (d.type == "zset") {
    auto r = s.Do(ctx, {"ZRANGE", key, "0", std::to_string(kItemCap - 1), "WITHSCORES"});
    if (!r) return Fail(r.error());
    if (auto st = AppendZset(v, *r); !st) return Fail(st.error());
    auto card = s.Do(ctx, {"ZCARD", key});
    // The value is already read, so a failed ZCARD costs just the size, which the JSON then leaves
    // out.
    d.size = card ? card->integer : 0;
  } else if (d.type == "stream") {
    auto r = s.Do(ctx, {"XRANGE", key, "-", "+", "COUNT", std::to_string(kItemCap)});
    if (!r) return Fail(r.error());
    if (auto st = AppendStream(v, *r); !st) return Fail(st.error());
  } else if (d.type == "string") {
    auto r = s.DoRaw(ctx, {"GET", key});
    if (!r) return Fail(r.error());
    // DoRaw hands over a server error as an ordinary reply. Without this test its message would be
    // shown as the key's value.
    if (r->IsError()) return Fail(redisutil::ServerError(*r));
    AppendNormalized(v, *r);  // nil: the key went away after TYPE
  }
  // Type "none" and types without a branch above leave `v` empty, and the default "null" stands.
  if (!v.empty()) d.value_json = std::move(v);
  return d;
}

// ---- writes ----

namespace {

// A hash field's value as stored: texts unchanged, numbers as sent,
// true/false, null as the empty text, arrays and objects as JSON.
std::string FieldText(const http::JsonValue& v) {
  using K = http::JsonValue::Kind;
  switch (v.kind) {
    case K::kString:
    case K::kNumber: return v.text;
    case K::kBool: return v.boolean ? "true" : "false";
    case K::kNull: return "";
    default: return v.Dump();
  }
}

}  // namespace

Status WriteKey(const ContextPtr& ctx, Session& s, const std::string& key, std::string_view type,
                const http::JsonValue& value) {
  if (type == "string") {
    if (value.kind != http::JsonValue::Kind::kString) return Fail(ErrorCode::kInvalidArgument, "string value required");
    auto r = s.Do(ctx, {"SET", key, value.text, "KEEPTTL"});
    if (!r) return Fail(r.error());
    return {};
  }
  if (type == "hash") {
    if (value.kind != http::JsonValue::Kind::kObject) return Fail(ErrorCode::kInvalidArgument, "hash value required");
    // A repeated field's last value wins, as a decoded object holds it.
    std::map<std::string, std::string> fields;
    for (const auto& [k, v] : value.members) fields[k] = FieldText(v);
    // HSET alone would merge into the old hash. DEL first drops fields that are not in the new
    // value, and the key's expiry with them; an empty object sends DEL alone, so the key is gone.
    std::vector<Args> cmds{{"DEL", key}};
    if (!fields.empty()) {
      Args hset{"HSET", key};
      hset.reserve(2 + fields.size() * 2);
      for (auto& [k, v] : fields) {
        hset.push_back(k);
        hset.push_back(std::move(v));
      }
      cmds.push_back(std::move(hset));
    }
    // One MULTI/EXEC: a server that refuses the HSET (rights, memory)
    // aborts the block and the old hash stays whole.
    auto r = s.Transaction(ctx, cmds);
    if (!r) return Fail(r.error());
    // EXEC does not roll back: a command that fails while the block runs leaves its error as an
    // element of an otherwise good reply.
    for (const auto& one : r->elements) {
      if (one.IsError()) return Fail(redisutil::ServerError(one));
    }
    return {};
  }
  return Fail(ErrorCode::kInvalidArgument, "unsupported key type for update: " + std::string(type));
}

// ---- listing ----

Result<ScanPage> ScanKeys(const ContextPtr& ctx, Session& s, uint64_t cursor, const std::string& pattern,
                          int64_t count) {
  if (s.cluster()) return ScanCluster(ctx, s, cursor, pattern, count);
  auto r = s.Do(ctx, ScanArgs(cursor, pattern, count));
  if (!r) {
    if (IsUnknownCommandErr(r.error())) return KeysFallback(ctx, s, r.error(), cursor, pattern, count);
    return Fail(r.error());
  }
  return ParseScanReply(*r);
}

std::vector<KeySummary> Summaries(const ContextPtr& ctx, Session& s, const ScanPage& page) {
  const std::vector<std::string>& keys = page.keys;
  std::vector<KeySummary> out(keys.size());
  std::vector<Args> cmds;
  cmds.reserve(keys.size() * 2);
  for (size_t i = 0; i < keys.size(); ++i) {
    // Names are filled in before anything is sent, so the early returns below still list each key.
    out[i].key = keys[i];
    cmds.push_back({"TYPE", keys[i]});
    cmds.push_back({"TTL", keys[i]});
  }
  if (keys.empty()) return out;
  // The keys of a cluster page all live on one master, so the pipeline goes straight there.
  // Without a node the session sends it.
  auto rs = page.node ? page.node->Pipeline(ctx, cmds) : s.Pipeline(ctx, cmds);
  if (!rs || rs->size() != cmds.size()) return out;
  for (size_t i = 0; i < keys.size(); ++i) {
    // Two commands were queued per key, so key 3 has its TYPE at index 6 and its TTL at 7.
    const Reply& t = (*rs)[2 * i];
    const Reply& ttl = (*rs)[2 * i + 1];
    if (t.IsText()) out[i].type = t.str;
    if (ttl.kind == Reply::Kind::kInteger && ttl.integer > 0) out[i].ttl = ttl.integer;
  }
  return out;
}

}  // namespace korvane::redis
