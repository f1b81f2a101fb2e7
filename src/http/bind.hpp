#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/strings.hpp"
#include "base/type_traits.hpp"

namespace korvane::http {

class Ctx;

/// A JSON value as a request decoder sees it: object members in document
/// order with repeated keys kept, numbers as their raw text (exact), strings
/// as valid UTF-8 (invalid bytes already replaced by U+FFFD).
struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::string text;  ///< string content, or the number's raw text ("-1.50e3")
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;

  bool IsNull() const { return kind == Kind::kNull; }
  /// The value of `key` as a Go decoder would take it: the last member whose
  /// key equals it exactly, else the last that equals it ignoring case; nullptr when none.
  const JsonValue* Find(std::string_view key) const;
  /// As a nlohmann value (keys in document order, last repeat wins; numbers
  /// that do not fit int64/uint64/double exactly become doubles).
  nlohmann::ordered_json ToNlohmann() const;
  /// Compact JSON text with the reply escaping (numbers keep their raw text).
  std::string Dump() const;
  /// "string", "number", "object", ... (for error texts).
  std::string_view KindName() const;
};

/// Parses the first JSON value of `text` (what follows it is not read, as a
/// streaming decoder does). Invalid UTF-8 is replaced by U+FFFD before parsing.
/// Empty or blank input fails with "EOF"; a truncated value with "unexpected EOF".
[[nodiscard]] Result<JsonValue> ParseJson(std::string_view text);

/// Validation rules of one field, as the binding tags of Go request records:
/// `required`: present and not the zero value ("" / 0 / false / missing or null
/// list, an empty `[]` passes); `min`/`max`: characters (code points) of a
/// text, elements of a list or map, the value of a number.
struct Rules {
  bool required = false;
  bool omit_empty = false;  ///< skip min/max when the value is the zero value
  bool dive = false;        ///< validate each record of a list of records
  std::optional<double> min;
  std::optional<double> max;

  Rules& Required() {
    required = true;
    return *this;
  }
  Rules& OmitEmpty() {
    omit_empty = true;
    return *this;
  }
  Rules& Dive() {
    dive = true;
    return *this;
  }
  Rules& Min(double v) {
    min = v;
    return *this;
  }
  Rules& Max(double v) {
    max = v;
    return *this;
  }
};
inline Rules Required() { return Rules().Required(); }
inline Rules NoRules() { return Rules(); }

/// Code points of UTF-8 text (invalid bytes count one each).
std::size_t CountRunes(std::string_view s);

namespace bind_detail {

/// Decoding one JSON value into one C++ value with Go's rules. `path` names
/// the field for error texts ("InitRequest.port").
Status DecodeString(const JsonValue& v, std::string& out, std::string_view path);
Status DecodeBool(const JsonValue& v, bool& out, std::string_view path);
Status DecodeInt(const JsonValue& v, int64_t lo, int64_t hi, int64_t& out, std::string_view path,
                 std::string_view type);
Status DecodeUint(const JsonValue& v, uint64_t hi, uint64_t& out, std::string_view path, std::string_view type);
Status DecodeDouble(const JsonValue& v, double& out, std::string_view path);
Error TypeError(const JsonValue& v, std::string_view path, std::string_view type);
Error RuleError(std::string_view path, std::string_view tag);

template <class M>
Status DecodeValue(const JsonValue& v, M& out, std::string_view path);

}  // namespace bind_detail

/// The field table of one request record: JSON key, member, rules. Build one
/// per record type (a function-local static) and bind with BindJSON.
///
///   struct InitRequest { std::string username; std::string password; };
///   const http::Schema<InitRequest>& InitSchema() {
///     static const auto s = http::Schema<InitRequest>("InitRequest")
///         .Field("username", &InitRequest::username, http::Required().Min(2).Max(64))
///         .Field("password", &InitRequest::password, http::Required().Min(6).Max(72));
///     return s;
///   }
///   InitRequest req;
///   if (auto st = http::BindJSON(c, req, InitSchema()); !st) { /* invalid request */ }
///
/// Member types: std::string, bool, every integer type (a fraction, exponent or
/// out-of-range number is an error), float/double, std::optional<M> (null or
/// absent → nullopt; Go's pointer fields), std::vector<M> (null → empty),
/// std::map<std::string, M>, JsonValue (any JSON kept as is),
/// nlohmann::ordered_json / nlohmann::json, and records with their own Schema
/// (Object / ObjectList). Keys match exactly or else ignoring case; unknown
/// keys are ignored; a repeated key's last value wins; null leaves a scalar
/// or record untouched (its zero value) and empties a list, map or optional.
template <class T>
class Schema {
 public:
  explicit Schema(std::string type_name) : type_(std::move(type_name)) {}

  /// A scalar, list, map, optional or free-form JSON member.
  template <class M>
  Schema Field(std::string json_name, M T::*member, Rules rules = {}) && {
    FieldDesc d;
    d.name = std::move(json_name);
    d.rules = rules;
    d.decode = [member](const JsonValue& v, T& obj, std::string_view path) {
      return bind_detail::DecodeValue(v, obj.*member, path);
    };
    d.check = [member, rules](const T& obj, bool list_set, const std::string& path) -> Status {
      return CheckValue(obj.*member, rules, list_set, path);
    };
    fields_.push_back(std::move(d));
    return std::move(*this);
  }

  /// A nested record member with its own schema (validated as well).
  template <class U>
  Schema Object(std::string json_name, U T::*member, const Schema<U>& sub, Rules rules = {}) && {
    FieldDesc d;
    d.name = std::move(json_name);
    d.rules = rules;
    const Schema<U>* s = &sub;
    d.decode = [member, s](const JsonValue& v, T& obj, std::string_view path) -> Status {
      if (v.IsNull()) return {};
      return s->DecodeInto(v, obj.*member, path);
    };
    d.check = [member, s](const T& obj, bool, const std::string&) -> Status { return s->Validate(obj.*member); };
    fields_.push_back(std::move(d));
    return std::move(*this);
  }

  /// A list of nested records. `required`/`min`/`max` apply to the list;
  /// each record is validated only with Rules::Dive (as Go's `dive`).
  template <class U>
  Schema ObjectList(std::string json_name, std::vector<U> T::*member, const Schema<U>& sub, Rules rules = {}) && {
    FieldDesc d;
    d.name = std::move(json_name);
    d.rules = rules;
    const Schema<U>* s = &sub;
    d.decode = [member, s](const JsonValue& v, T& obj, std::string_view path) -> Status {
      auto& list = obj.*member;
      if (v.IsNull()) {
        list.clear();
        return {};
      }
      if (v.kind != JsonValue::Kind::kArray) return Fail(bind_detail::TypeError(v, path, "[]object"));
      list.clear();
      list.resize(v.items.size());
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (v.items[i].IsNull()) continue;
        if (auto st = s->DecodeInto(v.items[i], list[i], path); !st) return st;
      }
      return {};
    };
    d.check = [member, s, rules](const T& obj, bool list_set, const std::string& path) -> Status {
      const auto& list = obj.*member;
      if (auto st = CheckLength(list.size(), !list_set, rules, path); !st) return st;
      if (rules.dive) {
        for (const auto& e : list) {
          if (auto st = s->Validate(e); !st) return st;
        }
      }
      return {};
    };
    fields_.push_back(std::move(d));
    return std::move(*this);
  }

  /// A member decoded by the caller's function (called for present keys only).
  Schema Custom(std::string json_name, std::function<Status(const JsonValue&, T&)> decode) && {
    FieldDesc d;
    d.name = std::move(json_name);
    d.decode = [decode = std::move(decode)](const JsonValue& v, T& obj, std::string_view) { return decode(v, obj); };
    fields_.push_back(std::move(d));
    return std::move(*this);
  }

  /// Decodes an object (or null: no change) into `out` without validating.
  [[nodiscard]] Status DecodeInto(const JsonValue& v, T& out, std::string_view path = {}) const {
    std::vector<bool> set;
    return DecodeTracked(v, out, set, path);
  }
  /// Decodes and validates.
  [[nodiscard]] Status Decode(const JsonValue& v, T& out) const {
    std::vector<bool> set;
    if (auto st = DecodeTracked(v, out, set, {}); !st) return st;
    return ValidateTracked(out, set);
  }
  /// Validates a record as decoded: required, min and max of each field, and nested records.
  [[nodiscard]] Status Validate(const T& obj) const {
    std::vector<bool> set;
    return ValidateTracked(obj, set);
  }

  const std::string& TypeName() const { return type_; }

 private:
  struct FieldDesc {
    std::string name;
    Rules rules;
    std::function<Status(const JsonValue&, T&, std::string_view)> decode;
    std::function<Status(const T&, bool, const std::string&)> check;
  };

  Status DecodeTracked(const JsonValue& v, T& out, std::vector<bool>& set, std::string_view path) const {
    set.assign(fields_.size(), false);
    if (v.IsNull()) return {};
    if (v.kind != JsonValue::Kind::kObject) {
      return Fail(ErrorCode::kInvalidArgument,
                  "json: cannot unmarshal " + std::string(v.KindName()) + " into Go value of type " + type_);
    }
    for (const auto& [key, val] : v.members) {
      const std::size_t idx = Lookup(key);
      if (idx == kNone) continue;
      const std::string fpath = (path.empty() ? type_ : std::string(path)) + "." + fields_[idx].name;
      if (auto st = fields_[idx].decode(val, out, fpath); !st) return st;
      set[idx] = !val.IsNull();
    }
    return {};
  }

  Status ValidateTracked(const T& obj, const std::vector<bool>& set) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (!fields_[i].check) continue;
      const bool list_set = i < set.size() ? set[i] : true;
      if (auto st = fields_[i].check(obj, list_set, type_ + "." + fields_[i].name); !st) return st;
    }
    return {};
  }

  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::size_t Lookup(std::string_view key) const;

  static Status CheckLength(std::size_t n, bool empty_is_nil, const Rules& r, const std::string& path) {
    const bool zero = empty_is_nil;
    if (r.required && zero) return Fail(bind_detail::RuleError(path, "required"));
    if (r.omit_empty && (zero || n == 0)) return {};
    if (r.min && static_cast<double>(n) < *r.min) return Fail(bind_detail::RuleError(path, "min"));
    if (r.max && static_cast<double>(n) > *r.max) return Fail(bind_detail::RuleError(path, "max"));
    return {};
  }

  template <class M>
  static Status CheckValue(const M& v, const Rules& r, bool list_set, const std::string& path) {
    if constexpr (std::is_same_v<M, std::string>) {
      if (r.required && v.empty()) return Fail(bind_detail::RuleError(path, "required"));
      if (r.omit_empty && v.empty()) return {};
      const double n = static_cast<double>(CountRunes(v));
      if (r.min && n < *r.min) return Fail(bind_detail::RuleError(path, "min"));
      if (r.max && n > *r.max) return Fail(bind_detail::RuleError(path, "max"));
      return {};
    } else if constexpr (std::is_same_v<M, bool>) {
      if (r.required && !v) return Fail(bind_detail::RuleError(path, "required"));
      return {};
    } else if constexpr (std::is_arithmetic_v<M>) {
      if (r.required && v == 0) return Fail(bind_detail::RuleError(path, "required"));
      if (r.omit_empty && v == 0) return {};
      if (r.min && static_cast<double>(v) < *r.min) return Fail(bind_detail::RuleError(path, "min"));
      if (r.max && static_cast<double>(v) > *r.max) return Fail(bind_detail::RuleError(path, "max"));
      return {};
    } else if constexpr (IsOptional<M>::value) {
      if (!v) {
        if (r.required) return Fail(bind_detail::RuleError(path, "required"));
        return {};
      }
      Rules inner = r;
      inner.required = false;  // a given pointer passes `required` whatever it points to
      return CheckValue(*v, inner, true, path);
    } else if constexpr (IsVector<M>::value || IsStringMap<M>::value) {
      return CheckLength(v.size(), !list_set, r, path);
    } else if constexpr (std::is_same_v<M, JsonValue>) {
      if (r.required && v.IsNull()) return Fail(bind_detail::RuleError(path, "required"));
      return {};
    } else {
      if (r.required && v.is_null()) return Fail(bind_detail::RuleError(path, "required"));
      return {};
    }
  }

  std::string type_;
  std::vector<FieldDesc> fields_;
};

template <class T>
std::size_t Schema<T>::Lookup(std::string_view key) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].name == key) return i;
  }
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (EqualFoldAscii(fields_[i].name, key)) return i;
  }
  return kNone;
}

/// Parses `body` as JSON and decodes and validates it into `out`. Errors are
/// kInvalidArgument (syntax, types, rules).
template <class T>
[[nodiscard]] Status DecodeJSON(std::string_view body, T& out, const Schema<T>& schema) {
  auto v = ParseJson(body);
  if (!v) return Fail(v.error());
  return schema.Decode(*v, out);
}

/// Reads the request body (under the body limit: past it the error is
/// kTooLarge "http: request body too large") and decodes it into `out`.
/// An empty body fails with "EOF".
[[nodiscard]] Result<std::string> ReadBodyForBind(Ctx& c);
template <class T>
[[nodiscard]] Status BindJSON(Ctx& c, T& out, const Schema<T>& schema) {
  auto body = ReadBodyForBind(c);
  if (!body) return Fail(body.error());
  return DecodeJSON(*body, out, schema);
}

namespace bind_detail {

template <class M>
Status DecodeValue(const JsonValue& v, M& out, std::string_view path) {
  if constexpr (std::is_same_v<M, std::string>) {
    return DecodeString(v, out, path);
  } else if constexpr (std::is_same_v<M, bool>) {
    return DecodeBool(v, out, path);
  } else if constexpr (std::is_integral_v<M> && std::is_signed_v<M>) {
    int64_t x = 0;
    if (v.IsNull()) return {};
    auto st = DecodeInt(v, std::numeric_limits<M>::min(), std::numeric_limits<M>::max(), x, path,
                        sizeof(M) == 8   ? "int64"
                        : sizeof(M) == 4 ? "int"
                                         : "int16");
    if (st) out = static_cast<M>(x);
    return st;
  } else if constexpr (std::is_integral_v<M>) {
    uint64_t x = 0;
    if (v.IsNull()) return {};
    auto st = DecodeUint(v, std::numeric_limits<M>::max(), x, path, sizeof(M) == 8 ? "uint64" : "uint");
    if (st) out = static_cast<M>(x);
    return st;
  } else if constexpr (std::is_floating_point_v<M>) {
    double x = 0;
    if (v.IsNull()) return {};
    auto st = DecodeDouble(v, x, path);
    if (st) out = static_cast<M>(x);
    return st;
  } else if constexpr (std::is_same_v<M, JsonValue>) {
    out = v;
    return {};
  } else if constexpr (std::is_same_v<M, nlohmann::ordered_json> || std::is_same_v<M, nlohmann::json>) {
    out = M(v.ToNlohmann());
    return {};
  } else if constexpr (IsOptional<M>::value) {
    if (v.IsNull()) {
      out.reset();
      return {};
    }
    typename M::value_type inner{};
    if (auto st = DecodeValue(v, inner, path); !st) return st;
    out = std::move(inner);
    return {};
  } else if constexpr (IsVector<M>::value) {
    out.clear();
    if (v.IsNull()) return {};
    if (v.kind != JsonValue::Kind::kArray) return Fail(TypeError(v, path, "array"));
    out.resize(v.items.size());
    for (std::size_t i = 0; i < v.items.size(); ++i) {
      if (auto st = DecodeValue(v.items[i], out[i], path); !st) return st;
    }
    return {};
  } else if constexpr (IsStringMap<M>::value) {
    if (v.IsNull()) {
      out.clear();
      return {};
    }
    if (v.kind != JsonValue::Kind::kObject) return Fail(TypeError(v, path, "map"));
    for (const auto& [k, e] : v.members) {
      typename M::mapped_type inner{};
      if (auto st = DecodeValue(e, inner, path); !st) return st;
      out[k] = std::move(inner);
    }
    return {};
  } else {
    static_assert(sizeof(M) == 0, "no JSON decoding for this member type: use Object/ObjectList/Custom");
    return {};
  }
}

}  // namespace bind_detail
}  // namespace korvane::http
