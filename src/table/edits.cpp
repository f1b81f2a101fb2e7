#include "table/edits.hpp"

#include "base/strings.hpp"
#include "table/grid.hpp"
#include "table/ident.hpp"
#include "table/meta.hpp"

namespace korvane::table {

namespace {

using json = nlohmann::json;

// The DOM builder with numbers outside the 64-bit integers kept as their text.
class ExactNumbers : public nlohmann::detail::json_sax_dom_parser<json> {
 public:
  explicit ExactNumbers(json& root) : json_sax_dom_parser(root, false) {}
  bool number_unsigned(json::number_unsigned_t v) {
    if (v <= static_cast<uint64_t>(INT64_MAX)) return json_sax_dom_parser::number_integer(static_cast<int64_t>(v));
    std::string text = std::to_string(v);
    return json_sax_dom_parser::string(text);
  }
  bool number_float(json::number_float_t /*v*/, const std::string& s) {
    std::string text = s;
    return json_sax_dom_parser::string(text);
  }
};

std::optional<std::string> DecodeHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = HexDigitValue(hex[i]);
    const int lo = HexDigitValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

}  // namespace

Result<json> DecodeJSONWithNumbers(std::string_view text) {
  json root;
  ExactNumbers sax(root);
  const bool ok = json::sax_parse(text, &sax, nlohmann::detail::input_format_t::json, true);
  if (!ok || sax.is_errored()) return Fail(ErrorCode::kInvalidArgument, "invalid JSON");
  return root;
}

sqldb::Arg NormalizeJSONArg(const json& v) {
  if (v.is_object()) {
    auto type = v.find("type");
    auto hex = v.find("hex");
    if (type != v.end() && hex != v.end() && *type == "blob" && hex->is_string()) {
      std::string h = AsciiLower(hex->get<std::string>());
      if (h.starts_with("0x")) h.erase(0, 2);
      if (auto bytes = DecodeHex(h)) return sqldb::Blob{std::move(*bytes)};
    }
  }
  return JsonArg(v);
}

BuiltStmt BuildInsertRowSQL(std::string_view dialect, std::string_view db, std::string_view table,
                            const TableMeta& meta, const json& values) {
  BuiltStmt out;
  std::string cols, marks;
  for (const auto& col : meta.columns) {
    if (!values.is_object()) break;
    auto it = values.find(col.field);
    if (it == values.end()) continue;
    const bool auto_inc = col.extra.find("auto_increment") != std::string::npos;
    if (auto_inc && (it->is_null() || (it->is_string() && it->get_ref<const std::string&>().empty()))) continue;
    if (!cols.empty()) {
      cols += ",";
      marks += ",";
    }
    cols += QuoteColumnFor(dialect, col.field);
    marks += "?";
    out.args.push_back(NormalizeJSONArg(*it));
    out.types.push_back(col.type);
  }
  const std::string quoted = QuoteTableFor(dialect, db, table);
  if (cols.empty()) {
    out.sql =
        dialect == "sqlite" ? "INSERT INTO " + quoted + " DEFAULT VALUES" : "INSERT INTO " + quoted + " () VALUES ()";
  } else {
    out.sql = "INSERT INTO " + quoted + " (" + cols + ") VALUES (" + marks + ")";
  }
  return out;
}

Result<BuiltStmt> BuildPKWhere(std::string_view dialect, const json& keys, const TableMeta& meta) {
  BuiltStmt out;
  for (const auto& pk : meta.primary_keys) {
    auto it = keys.is_object() ? keys.find(pk) : keys.end();
    if (!keys.is_object() || it == keys.end())
      return Fail(
          Error::Keyed(ErrorCode::kInvalidArgument, "table.missing_pk_param", {pk}, "missing primary key: " + pk));
    sqldb::Arg arg = NormalizeJSONArg(*it);
    const std::string type(meta.TypeOf(pk));
    if (IsBlobType(type)) {
      if (const auto* s = std::get_if<std::string>(&arg.value()); s && AsciiLower(*s).starts_with("0x")) {
        if (auto bytes = DecodeHex(s->substr(2))) arg = sqldb::Blob{std::move(*bytes)};
      }
    }
    if (!out.sql.empty()) out.sql += " AND ";
    out.sql += QuoteColumnFor(dialect, pk) + " = ?";
    out.args.push_back(std::move(arg));
    out.types.push_back(type);
  }
  return out;
}

Result<BuiltStmt> BuildUpdateRowSQL(std::string_view dialect, std::string_view db, std::string_view table,
                                    const TableMeta& meta, const json& data, const json& keys) {
  BuiltStmt out;
  std::string sets;
  if (data.is_object()) {
    for (const auto& [k, v] : data.items()) {
      if (!meta.column_set.contains(k)) continue;
      if (!sets.empty()) sets += ", ";
      sets += QuoteColumnFor(dialect, k) + " = ?";
      out.args.push_back(NormalizeJSONArg(v));
      out.types.emplace_back(meta.TypeOf(k));
    }
  }
  if (sets.empty())
    return Fail(Error::Keyed(ErrorCode::kInvalidArgument, "table.no_fields_to_update", {}, "no fields to update"));
  auto where = BuildPKWhere(dialect, keys, meta);
  if (!where) return Fail(where.error());
  for (auto& a : where->args) out.args.push_back(std::move(a));
  for (auto& t : where->types) out.types.push_back(std::move(t));
  out.sql = "UPDATE " + QuoteTableFor(dialect, db, table) + " SET " + sets + " WHERE " + where->sql +
            (dialect == "sqlite" ? "" : " LIMIT 1");
  return out;
}

Result<BuiltStmt> BuildDeleteRowSQL(std::string_view dialect, std::string_view db, std::string_view table,
                                    const TableMeta& meta, const json& keys) {
  auto where = BuildPKWhere(dialect, keys, meta);
  if (!where) return Fail(where.error());
  where->sql = "DELETE FROM " + QuoteTableFor(dialect, db, table) + " WHERE " + where->sql +
               (dialect == "sqlite" ? "" : " LIMIT 1");
  return where;
}

}  // namespace korvane::table
