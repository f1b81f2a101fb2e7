#include "transfer/records.hpp"

#include <charconv>

#include <nlohmann/json.hpp>

#include "base/strings.hpp"

namespace korvane::transfer {
namespace {

using ojson = nlohmann::ordered_json;

std::string Dump(const ojson& j) { return j.dump(-1, ' ', false, ojson::error_handler_t::replace); }

ojson TypedJson(const TypedValue& v) {
  ojson o = ojson::object();
  o["k"] = v.k;
  o["v"] = v.v;
  return o;
}

std::optional<TypedValue> TypedFrom(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  TypedValue t;
  if (auto it = j.find("k"); it != j.end()) {
    if (!it->is_string()) return std::nullopt;
    t.k = it->get<std::string>();
  }
  if (auto it = j.find("v"); it != j.end()) {
    if (!it->is_string()) return std::nullopt;
    t.v = it->get<std::string>();
  }
  return t;
}

std::string StrField(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}
bool BoolField(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

// The elements of a JSON array of objects, each read by `read`; empty when
// `s` is not one (a stored list is read whole or not at all).
template <class T, class Read>
std::vector<T> UnmarshalObjects(std::string_view s, Read read) {
  std::vector<T> out;
  auto j = nlohmann::json::parse(s, nullptr, false);
  if (j.is_discarded() || !j.is_array()) return out;
  for (const auto& e : j) {
    if (!e.is_object()) return {};
    out.push_back(read(e));
  }
  return out;
}

}  // namespace

bool IsActiveStatus(std::string_view s) {
  return s == kPending || s == kPrechecking || s == kDDLApplying || s == kStreaming || s == kAnalyzing ||
         s == kRetryingNet;
}
bool IsResumableStatus(std::string_view s) { return s == kFailed || s == kPaused || s == kInterrupted; }
bool IsFinishedStatus(std::string_view s) { return s == kCompleted || s == kCancelled; }

double ComputeProgressPct(std::string_view status, int64_t copied, int64_t estimated) {
  if (status == kCompleted) return 100;
  if (copied > 0 && estimated > 0) {
    const double p = static_cast<double>(copied) * 100.0 / static_cast<double>(estimated);
    return p > 99.5 ? 99.5 : p;
  }
  return 0;
}

std::string MarshalTypedValues(const Cursor& c) {
  if (c.empty()) return {};
  ojson a = ojson::array();
  for (const auto& v : c) a.push_back(TypedJson(v));
  return Dump(a);
}

Result<Cursor> UnmarshalTypedValues(std::string_view s) {
  if (s.empty()) return Cursor{};
  auto j = nlohmann::json::parse(s, nullptr, false);
  if (j.is_discarded() || !j.is_array()) return Fail("decode cursor: invalid JSON array");
  Cursor out;
  for (const auto& e : j) {
    auto t = TypedFrom(e);
    if (!t) return Fail("decode cursor: invalid value");
    out.push_back(std::move(*t));
  }
  return out;
}

std::string MarshalTypedSingle(const std::optional<TypedValue>& v) { return v ? Dump(TypedJson(*v)) : std::string(); }

Result<std::optional<TypedValue>> UnmarshalTypedSingle(std::string_view s) {
  if (s.empty()) return std::optional<TypedValue>();
  auto j = nlohmann::json::parse(s, nullptr, false);
  if (j.is_discarded()) return Fail("decode range bound: invalid JSON");
  auto t = TypedFrom(j);
  if (!t) return Fail("decode range bound: invalid value");
  return std::optional<TypedValue>(std::move(*t));
}

std::string MarshalColumnSpecs(const std::vector<ColumnSpec>& cols) {
  ojson a = ojson::array();
  for (const auto& c : cols) {
    ojson o = ojson::object();
    o["name"] = c.name;
    o["dataType"] = c.data_type;
    o["columnType"] = c.column_type;
    o["nullable"] = c.nullable;
    o["unsigned"] = c.is_unsigned;
    a.push_back(std::move(o));
  }
  return Dump(a);
}

std::vector<ColumnSpec> UnmarshalColumnSpecs(std::string_view s) {
  return UnmarshalObjects<ColumnSpec>(s, [](const nlohmann::json& e) {
    return ColumnSpec{StrField(e, "name"), StrField(e, "dataType"), StrField(e, "columnType"), BoolField(e, "nullable"),
                      BoolField(e, "unsigned")};
  });
}

std::string MarshalCursorColumns(const std::vector<CursorColumn>& cols) {
  ojson a = ojson::array();
  for (const auto& c : cols) {
    ojson o = ojson::object();
    o["name"] = c.name;
    o["dataType"] = c.data_type;
    o["columnType"] = c.column_type;
    o["unsigned"] = c.is_unsigned;
    a.push_back(std::move(o));
  }
  return Dump(a);
}

std::vector<CursorColumn> UnmarshalCursorColumns(std::string_view s) {
  return UnmarshalObjects<CursorColumn>(s, [](const nlohmann::json& e) {
    return CursorColumn{StrField(e, "name"), StrField(e, "dataType"), StrField(e, "columnType"),
                        BoolField(e, "unsigned")};
  });
}

Result<sqldb::Arg> ToQueryArg(const TypedValue& v) {
  if (v.k == "int64") {
    auto n = ParseDecimalInt64(v.v);
    if (!n) return Fail(ErrorCode::kInvalidArgument, "strconv.ParseInt: parsing \"" + v.v + "\": invalid syntax");
    return sqldb::Arg(*n);
  }
  if (v.k == "uint64") {
    uint64_t u = 0;
    const char* b = v.v.data();
    const char* e = b + v.v.size();
    auto [p, ec] = std::from_chars(b, e, u);
    if (v.v.empty() || v.v[0] == '+' || v.v[0] == '-' || ec != std::errc() || p != e) {
      return Fail(ErrorCode::kInvalidArgument, "strconv.ParseUint: parsing \"" + v.v + "\": invalid syntax");
    }
    return sqldb::Arg(u);
  }
  if (v.k == "bytes_hex") {
    if (v.v.size() % 2 != 0) return Fail(ErrorCode::kInvalidArgument, "encoding/hex: odd length hex string");
    std::string bytes;
    bytes.reserve(v.v.size() / 2);
    for (size_t i = 0; i < v.v.size(); i += 2) {
      const int hi = HexDigitValue(v.v[i]);
      const int lo = HexDigitValue(v.v[i + 1]);
      if (hi < 0 || lo < 0) return Fail(ErrorCode::kInvalidArgument, "encoding/hex: invalid byte");
      bytes.push_back(static_cast<char>(hi * 16 + lo));
    }
    return sqldb::Arg(sqldb::Blob{std::move(bytes)});
  }
  if (v.k == "string" || v.k.empty()) return sqldb::Arg(v.v);
  return Fail(ErrorCode::kInvalidArgument, "unsupported cursor value kind: " + v.k);
}

}  // namespace korvane::transfer
