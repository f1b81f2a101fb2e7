#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/type_traits.hpp"

namespace korvane::jsonout {

/// Appends `s` as a JSON string literal (quotes included) with the escaping
/// browsers and the web client expect: `<` `>` `&` U+2028 U+2029 as \u escapes,
/// control characters as \b \f \n \r \t or \u00XX, invalid UTF-8 as U+FFFD.
void AppendString(std::string& out, std::string_view s);

/// The shortest text that reads back to the same double, in fixed notation for
/// 1e-6 <= |v| < 1e21 and exponent notation otherwise ("1e+21", "1e-7").
/// NaN and infinities have no JSON form: they give "null".
std::string FormatFloat(double v);

/// RFC 3339 in UTC ("2006-01-02T15:04:05Z"); fractional seconds only when not
/// zero, trailing zeros dropped ("...05.12Z").
std::string FormatTime(std::chrono::system_clock::time_point t);

/// A JSON text that is written as it stands (already encoded).
struct Raw {
  std::string text;
};

/// Streaming JSON writer into a string. Commas and colons are placed for the
/// caller; keys of records come out in the order written. Not thread-safe.
///
///   jsonout::Writer w;
///   w.BeginObject(); w.Key("id"); w.Int(7); w.Key("name"); w.String(n); w.EndObject();
///
/// `Value(x)` writes any supported C++ value: bool, integers, floating point,
/// strings, `Raw`, `nullptr`, `std::optional` (nullopt → null), `std::vector`
/// (always a list, `[]` when empty: use `std::optional<std::vector<T>>` for a
/// list that may be null), `std::map<std::string, T>` (keys sorted), nlohmann
/// json values (`json` keys sorted, `ordered_json` keys in insertion order),
/// time points (RFC 3339), and records that have a free function
/// `void WriteJson(jsonout::Writer&, const Record&)` found by argument lookup.
class Writer {
 public:
  Writer() = default;
  /// Appends to `out` instead of an own buffer (the envelope writers use this).
  explicit Writer(std::string* out) : out_(out) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  /// An object key; the next call writes its value.
  void Key(std::string_view k);

  void Null();
  void Bool(bool v);
  void Int(int64_t v);
  void Uint(uint64_t v);
  void Double(double v);
  void String(std::string_view v);
  /// Writes already-encoded JSON text unchanged.
  void RawJson(std::string_view json);
  /// RFC 3339 time (FormatTime).
  void Time(std::chrono::system_clock::time_point t);

  /// Shorthands for one key and its value.
  template <class T>
  void Field(std::string_view k, const T& v) {
    Key(k);
    Value(v);
  }
  /// Writes the key and value only when `v` holds a value (Go's omitempty on a pointer).
  template <class T>
  void FieldIf(std::string_view k, const std::optional<T>& v) {
    if (v) Field(k, *v);
  }

  template <class T>
  void Value(const T& v);

  /// The text written so far (own buffer, or the string given to the constructor).
  const std::string& str() const { return *out_; }
  std::string Take() { return std::move(*out_); }

 private:
  void Sep();
  // Each open container: whether a value has been written in it yet.
  std::vector<bool> first_;
  bool after_key_ = false;
  std::string own_;
  std::string* out_ = &own_;
};

/// Writes a nlohmann value with this writer's rules (sorted keys for json,
/// insertion order for ordered_json, Go escaping, Go float form).
void WriteNlohmann(Writer& w, const nlohmann::json& v);
void WriteNlohmann(Writer& w, const nlohmann::ordered_json& v);

/// Encodes one value as a JSON text.
template <class T>
std::string Encode(const T& v) {
  Writer w;
  w.Value(v);
  return w.Take();
}

template <class T>
void Writer::Value(const T& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    Bool(v);
  } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
    Null();
  } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
    Int(static_cast<int64_t>(v));
  } else if constexpr (std::is_integral_v<U>) {
    Uint(static_cast<uint64_t>(v));
  } else if constexpr (std::is_floating_point_v<U>) {
    Double(static_cast<double>(v));
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    String(std::string_view(v));
  } else if constexpr (std::is_same_v<U, Raw>) {
    RawJson(v.text);
  } else if constexpr (std::is_same_v<U, std::chrono::system_clock::time_point>) {
    Time(v);
  } else if constexpr (std::is_same_v<U, nlohmann::json> || std::is_same_v<U, nlohmann::ordered_json>) {
    WriteNlohmann(*this, v);
  } else if constexpr (IsOptional<U>::value) {
    if (v) {
      Value(*v);
    } else {
      Null();
    }
  } else if constexpr (IsVector<U>::value) {
    BeginArray();
    for (const auto& e : v) Value(e);
    EndArray();
  } else if constexpr (IsStringMap<U>::value) {
    BeginObject();
    for (const auto& [k, e] : v) Field(k, e);
    EndObject();
  } else {
    WriteJson(*this, v);  // a record's own writer, found by argument-dependent lookup
  }
}

}  // namespace korvane::jsonout
