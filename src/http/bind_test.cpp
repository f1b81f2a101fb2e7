/*
 * Pins how JSON text becomes C++ structs through a Schema, which ties JSON keys to members and
 * rules. Most cases sit in tables whose rows hold a JSON text and the expected outcome; a loop
 * decodes each row into a fresh struct, so no row sees values left by another. BindJSON is driven
 * through a Ctx over a MemoryTransport, so the body limit is tested on the real read path.
 * ParseJson and CountRunes are called directly.
 */
#include "http/bind.hpp"

#include <gtest/gtest.h>

#include "http/ctx.hpp"

namespace korvane::http {
namespace {

struct Ssh {
  std::string host;
  int port = 0;
};

// Holds one member for each kind of value the decoder has to fill. The zero defaults matter: rows
// that give null check that these defaults survive.
struct Req {
  std::string name;
  int port = 0;
  int64_t big = 0;
  uint8_t small = 0;
  double ratio = 0;
  bool enabled = false;
  std::optional<std::string> note;
  std::vector<std::string> addrs;
  std::map<std::string, std::string> labels;
  JsonValue raw;
  Ssh ssh;
  std::vector<Ssh> hops;
};

// The static is built on first use and returned by reference, so ReqSchema can hand the same
// schema to both ssh and hops. Max(3) is what makes the seven-letter host "toolong" fail under
// ssh, while the same host inside hops passes.
const Schema<Ssh>& SshSchema() {
  static const auto s = Schema<Ssh>("Ssh").Field("host", &Ssh::host, Rules().Max(3)).Field("port", &Ssh::port);
  return s;
}

// Only name carries rules, so every row meant to pass needs a name of 2 to 4 characters. Length
// counts code points: two U+FFFD around an x take 7 bytes but count as 3, which stays under the
// maximum.
const Schema<Req>& ReqSchema() {
  static const auto s = Schema<Req>("Req")
                            .Field("name", &Req::name, Required().Min(2).Max(4))
                            .Field("port", &Req::port)
                            .Field("big", &Req::big)
                            .Field("small", &Req::small)
                            .Field("ratio", &Req::ratio)
                            .Field("enabled", &Req::enabled)
                            .Field("note", &Req::note)
                            .Field("addrs", &Req::addrs)
                            .Field("labels", &Req::labels)
                            .Field("raw", &Req::raw)
                            .Object("ssh", &Req::ssh, SshSchema())
                            .ObjectList("hops", &Req::hops, SshSchema());
  return s;
}

TEST(Bind, GoDecodingRules) {
  struct Case {
    const char* json;
    bool ok;
    // May be empty: rows that pass nullptr only test whether decoding succeeds.
    std::function<void(const Req&)> check;
  };
  const Case cases[] = {
      {R"({"name":"ab","port":22})", true, [](const Req& r) { EXPECT_EQ(r.port, 22); }},
      // Exact key match, else case-insensitive; the last repeat wins.
      {R"({"NAME":"xy"})", true, [](const Req& r) { EXPECT_EQ(r.name, "xy"); }},
      {R"({"name":"aa","Name":"bb","name":"cc"})", true, [](const Req& r) { EXPECT_EQ(r.name, "cc"); }},
      {R"({"name":"aa","PORT":1,"port":2,"Port":3})", true, [](const Req& r) { EXPECT_EQ(r.port, 3); }},
      // Unknown keys are ignored, trailing text after the value is not read.
      {R"({"name":"ab","zzz":[1,{"a":null}]} trailing)", true, nullptr},
      // null leaves the zero value; on a list it stays nil.
      {R"({"name":"ab","port":null,"note":null,"addrs":null})", true,
       [](const Req& r) {
         EXPECT_EQ(r.port, 0);
         EXPECT_FALSE(r.note);
         EXPECT_TRUE(r.addrs.empty());
       }},
      {R"({"name":"ab","note":""})", true, [](const Req& r) { EXPECT_EQ(r.note, std::optional<std::string>("")); }},
      // Type errors.
      {R"({"name":"ab","port":"22"})", false, nullptr},
      {R"({"name":"ab","port":22.0})", false, nullptr},
      {R"({"name":"ab","port":2e1})", false, nullptr},
      {R"({"name":"ab","port":4294967296})", false, nullptr},
      {R"({"name":"ab","small":256})", false, nullptr},
      {R"({"name":"ab","small":-1})", false, nullptr},
      {R"({"name":"ab","big":9223372036854775807})", true, [](const Req& r) { EXPECT_EQ(r.big, INT64_MAX); }},
      {R"({"name":"ab","big":9223372036854775808})", false, nullptr},
      {R"({"name":"ab","ratio":1e400})", false, nullptr},
      {R"({"name":"ab","ratio":-2.5e-3})", true, [](const Req& r) { EXPECT_DOUBLE_EQ(r.ratio, -0.0025); }},
      {R"({"name":"ab","enabled":1})", false, nullptr},
      {R"({"name":"ab","addrs":"a"})", false, nullptr},
      {R"({"name":2})", false, nullptr},
      {R"(["name"])", false, nullptr},
      {R"({"name":"ab")", false, nullptr},
      {"", false, nullptr},
      // Lists, maps, raw JSON and nested records.
      {R"({"name":"ab","addrs":["a","b"],"labels":{"k":"v"},"raw":{"x":[1,2.50]}})", true,
       [](const Req& r) {
         EXPECT_EQ(r.addrs, (std::vector<std::string>{"a", "b"}));
         EXPECT_EQ(r.labels.at("k"), "v");
         EXPECT_EQ(r.raw.Dump(), R"({"x":[1,2.50]})");  // numbers keep their own text
       }},
      {R"({"name":"ab","ssh":{"Host":"h","port":2}})", true,
       [](const Req& r) {
         // The key was sent as "Host", so the case-insensitive match holds inside nested records
         // too.
         EXPECT_EQ(r.ssh.host, "h");
         EXPECT_EQ(r.ssh.port, 2);
       }},
      {R"({"name":"ab","ssh":{"host":"toolong"}})", false, nullptr},    // nested record validated
      {R"({"name":"ab","hops":[{"host":"toolong"}]})", true, nullptr},  // list elements only with dive
      // Invalid UTF-8 becomes U+FFFD.
      {"{\"name\":\"a\xff\"}", true, [](const Req& r) { EXPECT_EQ(r.name, "a\xEF\xBF\xBD"); }},
      // So does an escaped lone surrogate; a pair is one character.
      {R"({"name":"\ud800x\udc00"})", true, [](const Req& r) { EXPECT_EQ(r.name, "\xEF\xBF\xBDx\xEF\xBF\xBD"); }},
      {R"({"name":"\ud83d\ude00\\u"})", true, [](const Req& r) { EXPECT_EQ(r.name, "\xF0\x9F\x98\x80\\u"); }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.json);
    Req r;
    auto st = DecodeJSON(tc.json, r, ReqSchema());
    // An expectation rather than an assertion, so one bad row does not hide the rows after it. The
    // error text is read only when there is an error.
    EXPECT_EQ(st.has_value(), tc.ok) << (st ? "" : st.error().message());
    if (st && tc.check) tc.check(r);
  }
}

struct Rulesy {
  std::string s;
  int n = 0;
  bool b = false;
  std::vector<int> list;
  // The optional separates absent from zero: under Required, n fails when it is 0, but opt passes
  // with 0 and fails only when missing.
  std::optional<int> opt;
};

TEST(Bind, ValidationRules) {
  static const auto schema = Schema<Rulesy>("Rulesy")
                                 .Field("s", &Rulesy::s, Rules().Min(2).Max(3))
                                 .Field("n", &Rulesy::n, Required())
                                 .Field("b", &Rulesy::b)
                                 .Field("list", &Rulesy::list, Required())
                                 .Field("opt", &Rulesy::opt, Required());
  struct Case {
    const char* json;
    // Compared as a substring of the message, with the quotes included, so the rule's name must
    // appear quoted in the error.
    const char* failing_tag;  // nullptr: passes
  };
  const Case cases[] = {
      {R"({"s":"ab","n":1,"list":[],"opt":0})", nullptr},     // [] and a given 0 pointer pass required
      {R"({"s":"中文","n":1,"list":[1],"opt":1})", nullptr},  // two code points, six bytes
      {R"({"s":"中文字x","n":1,"list":[1],"opt":1})", "'max'"},
      {R"({"s":"a","n":1,"list":[1],"opt":1})", "'min'"},
      {R"({"s":"","n":1,"list":[1],"opt":1})", "'min'"},  // no omitempty: empty fails min
      {R"({"s":"ab","n":0,"list":[1],"opt":1})", "'required'"},
      {R"({"s":"ab","n":1,"opt":1})", "'required'"},              // absent list
      {R"({"s":"ab","n":1,"list":null,"opt":1})", "'required'"},  // null list
      {R"({"s":"ab","n":1,"list":[1]})", "'required'"},           // absent pointer
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.json);
    Rulesy r;
    auto st = DecodeJSON(tc.json, r, schema);
    if (!tc.failing_tag) {
      EXPECT_TRUE(st) << st.error().message();
    } else {
      // Must be an assertion, because the next line reads error(), which exists only on failure.
      // It leaves the whole test, so later rows are then not run.
      ASSERT_FALSE(st);
      EXPECT_NE(st.error().message().find(tc.failing_tag), std::string::npos) << st.error().message();
    }
  }
}

TEST(Bind, BodyLimitAppliesWhileReading) {
  struct One {
    std::string sql;
  };
  static const auto schema = Schema<One>("One").Field("sql", &One::sql, Required());
  const std::string body = R"({"sql":")" + std::string(2000, 'x') + R"("})";
  // The transport is declared before the Ctx because the Ctx keeps a reference to it and may call
  // it from its destructor. Both are gone on return; only out and the status leave the lambda.
  auto make = [&](uint64_t limit, One& out) {
    Request req;
    req.method = "POST";
    // Without this flag Ctx::ReadBody reports the end of the body at once and never asks the
    // transport.
    req.has_body = true;
    MemoryTransport t(body);
    Ctx c(std::move(req), t);
    c.SetBodyLimit(limit);
    return BindJSON(c, out, schema);
  };
  One a;
  auto st = make(100, a);
  ASSERT_FALSE(st);
  // The body is 2010 bytes. With a limit of 100, Ctx::ReadBody asks for at most 101 bytes, and
  // receiving the 101st raises the error.
  EXPECT_EQ(st.error().code(), ErrorCode::kTooLarge);
  EXPECT_EQ(st.error().message(), "http: request body too large");
  One b;
  EXPECT_TRUE(make(body.size(), b));  // exactly the limit still reads
  EXPECT_EQ(b.sql.size(), 2000u);
}

TEST(Bind, ParseErrors) {
  // Blank input gives "EOF", while a value cut off midway gives "unexpected EOF".
  EXPECT_EQ(ParseJson("  ").error().message(), "EOF");
  EXPECT_EQ(ParseJson("{\"a\":").error().message(), "unexpected EOF");
  EXPECT_FALSE(ParseJson("{a}"));
  // The accented letter takes two bytes in UTF-8, so the text is six bytes but five code points.
  EXPECT_EQ(CountRunes("héllo"), 5u);
}

// A 120 KB body of 60,000 nested arrays used to end the process: the parsed
// tree was destroyed one stack frame per level.
TEST(Bind, DeepNestingIsRefusedNotFatal) {
  // The arrays sit inside an object, so the real nesting is depth + 1.
  const auto nested = [](std::size_t depth) {
    return "{\"username\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  EXPECT_TRUE(ParseJson(nested(9000)).has_value());
  auto deep = ParseJson(nested(60000));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message(), "exceeded max depth");
  // The brackets are never closed, so only the refusal is checked, not which error is reported.
  EXPECT_FALSE(ParseJson(std::string(1'000'000, '[')).has_value());
}

}  // namespace
}  // namespace korvane::http
