// Request bodies as JSON: the parser, the value tree's conversions and the
// binder with every member kind a handler uses.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "http/bind.hpp"
#include "http/ctx.hpp"

namespace {

using namespace korvane::http;

struct Item {
  std::string name;
  int64_t n = 0;
};

struct Body {
  std::string sql;
  bool flag = false;
  int32_t small = 0;
  uint64_t big = 0;
  double ratio = 0;
  std::optional<std::string> maybe;
  std::vector<int> ints;
  std::map<std::string, std::string> labels;
  JsonValue any;
  nlohmann::ordered_json raw;
  Item one;
  std::vector<Item> many;
};

// Both schemas are built on the first call and reused for later inputs. `item` has to come before
// `s`, which takes it for the single object and for the list.
const Schema<Body>& BodySchema() {
  static const auto item = Schema<Item>("Item")
                               .Field("name", &Item::name, Required().Min(1).Max(8))
                               .Field("n", &Item::n, Rules().Min(-5).Max(5));
  static const auto s = Schema<Body>("Body")
                            .Field("sql", &Body::sql, Rules().Max(64))
                            .Field("flag", &Body::flag)
                            .Field("small", &Body::small, Rules().OmitEmpty().Min(1).Max(100))
                            .Field("big", &Body::big)
                            .Field("ratio", &Body::ratio)
                            .Field("maybe", &Body::maybe)
                            .Field("ints", &Body::ints, Rules().Max(4))
                            .Field("labels", &Body::labels)
                            .Field("any", &Body::any)
                            .Field("raw", &Body::raw)
                            .Object("one", &Body::one, item)
                            .ObjectList("many", &Body::many, item, Rules().Dive());
  return s;
}

}  // namespace

// Sends the same bytes down two paths: straight into ParseJson, then as a POST body through
// BindJSON. Results are discarded, since the target looks for crashes and sanitizer reports, not
// for right answers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  // Input that fails to parse skips the conversions but still goes on to the binder, so its error
  // path runs too.
  if (auto v = ParseJson(body)) {
    (void)v->Dump();
    (void)v->ToNlohmann();
    (void)v->Find("sql");
  }
  Request req;
  req.method = "POST";
  req.has_body = true;
  MemoryTransport t(body);
  Ctx c(std::move(req), t);
  // 1 MiB, set before BindJSON reads the body.
  c.SetBodyLimit(1 << 20);
  // Fresh for each input, so a finding depends on that input alone.
  Body out;
  (void)BindJSON(c, out, BodySchema());
  return 0;
}
