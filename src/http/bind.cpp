#include "http/bind.hpp"

#include "http/ctx.hpp"

namespace korvane::http {

// First cut: filled in below in the next change.
Result<JsonValue> ParseJson(std::string_view) { return Fail(ErrorCode::kInternal, "not implemented"); }
const JsonValue* JsonValue::Find(std::string_view) const { return nullptr; }
nlohmann::ordered_json JsonValue::ToNlohmann() const { return nullptr; }
std::string JsonValue::Dump() const { return "null"; }
std::string_view JsonValue::KindName() const { return "null"; }
std::size_t CountRunes(std::string_view s) { return s.size(); }
Result<std::string> ReadBodyForBind(Ctx& c) { return c.ReadAllBody(); }

namespace bind_detail {
Status DecodeString(const JsonValue&, std::string&, std::string_view) { return {}; }
Status DecodeBool(const JsonValue&, bool&, std::string_view) { return {}; }
Status DecodeInt(const JsonValue&, int64_t, int64_t, int64_t&, std::string_view, std::string_view) { return {}; }
Status DecodeUint(const JsonValue&, uint64_t, uint64_t&, std::string_view, std::string_view) { return {}; }
Status DecodeDouble(const JsonValue&, double&, std::string_view) { return {}; }
Error TypeError(const JsonValue&, std::string_view, std::string_view) { return Error(); }
Error RuleError(std::string_view, std::string_view) { return Error(); }
}  // namespace bind_detail
}  // namespace korvane::http
