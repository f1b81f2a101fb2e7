/*
 * Turns the grid's filter text into a WHERE clause with placeholders, renders statements with
 * their arguments written in, and writes result cells as JSON. ParseFilters checks only the shape
 * of the JSON; BuildWhere then checks field and operator names and returns the clause with its
 * arguments and their types, two parallel lists in placeholder order. InterpolateSQL walks those
 * lists to make readable text, the column type deciding how a value is written. Separately,
 * AppendCellJson chooses between a plain JSON value and a typed object for one cell.
 */
#include "table/grid.hpp"

#include <array>
#include <charconv>

#include "base/strings.hpp"
#include "jsonout/writer.hpp"
#include "table/ident.hpp"
#include "table/meta.hpp"
#include "table/order.hpp"

namespace korvane::table {

namespace {

Error InvalidFilters() { return Error(ErrorCode::kInvalidArgument, "invalid filters"); }

// Doubles each single quote inside the text, so it's comes out as 'it''s'.
void AppendQuoted(std::string& out, std::string_view s) {
  out += '\'';
  for (char ch : s) {
    out += ch;
    if (ch == '\'') out += '\'';
  }
  out += '\'';
}

// Shortest round-trip digits in plain notation.
std::string PlainDouble(double d) {
  // The largest double needs 309 digits before the point in fixed notation, so 512 bytes leave
  // room; GoFloat is the fallback if the conversion still fails.
  std::array<char, 512> buf{};
  auto [p, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), d, std::chars_format::fixed);
  if (ec != std::errc()) return GoFloat(d);
  return std::string(buf.data(), p);
}

void AppendHex(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  // The bytes must be read as unsigned: a negative char would shift to a negative index into kHex.
  // Byte 0xff gives 15 and 15, so "ff".
  for (unsigned char ch : bytes) {
    out += kHex[ch >> 4];
    out += kHex[ch & 15];
  }
}

void AppendBlob(std::string& out, std::string_view bytes) {
  jsonout::Writer w(&out);
  w.BeginObject();
  w.Field("type", "blob");
  // The size is that of the bytes passed in, while hex holds at most the first kBlobHexPreview of
  // them, so a reader can tell that the preview is partial.
  w.Field("size", static_cast<int64_t>(bytes.size()));
  std::string hex;
  AppendHex(hex, bytes.substr(0, query::kBlobHexPreview));
  w.Field("hex", hex);
  w.EndObject();
}

}  // namespace

// Empty text and a JSON null both mean no filters. Unknown keys are ignored, and a missing or null
// field or operator stays an empty string here, leaving the name checks to BuildWhere.
Result<std::vector<FilterCondition>> ParseFilters(std::string_view text) {
  std::vector<FilterCondition> out;
  if (text.empty()) return out;
  // With exceptions turned off, malformed text comes back as a discarded value, which has to be
  // tested before the document is used.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return Fail(InvalidFilters());
  if (doc.is_null()) return out;
  if (!doc.is_array()) return Fail(InvalidFilters());
  for (auto& el : doc) {
    if (!el.is_object()) return Fail(InvalidFilters());
    FilterCondition f;
    for (auto& [k, v] : el.items()) {
      if (k == "field" || k == "operator") {
        if (v.is_null()) continue;
        if (!v.is_string()) return Fail(InvalidFilters());
        (k == "field" ? f.field : f.op) = v.get<std::string>();
      } else if (k == "value") {
        f.value = v;
      }
    }
    out.push_back(std::move(f));
  }
  return out;
}

sqldb::Arg JsonArg(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return {};
    case nlohmann::json::value_t::boolean: return v.get<bool>();
    case nlohmann::json::value_t::number_integer: return v.get<int64_t>();
    // The JSON parser stores non-negative integers as unsigned, so a plain 42 arrives here. It is
    // narrowed to int64_t, and only values above 9223372036854775807 stay uint64_t.
    case nlohmann::json::value_t::number_unsigned: {
      const auto u = v.get<uint64_t>();
      if (u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(u);
      return u;
    }
    case nlohmann::json::value_t::number_float: return v.get<double>();
    case nlohmann::json::value_t::string: return v.get<std::string>();
    // Arrays and objects are passed as their JSON text.
    default: return v.dump();
  }
}

// Makes a plain word a contains-search: ab becomes %ab%, while ab% is left alone because the user
// already placed a wildcard. An empty string becomes %%, and values that are not strings pass
// through unchanged.
nlohmann::json WrapLikeValue(const nlohmann::json& v) {
  if (!v.is_string()) return v;
  const auto& s = v.get_ref<const std::string&>();
  if (s.find('%') != std::string::npos) return v;
  return "%" + s + "%";
}

// Conditions are joined with AND in the order given. Names and operators become part of the SQL
// text, so they must first be found in the column set and in kValidOperators; values go only into
// args. Each placeholder needs one push to args and one to arg_types, in the same order, or later
// values would be paired with the wrong marks. No filters gives an empty clause, without WHERE.
Result<Where> BuildWhere(std::string_view dialect, const std::vector<FilterCondition>& filters, const TableMeta& meta) {
  Where out;
  if (filters.empty()) return out;
  std::vector<std::string> parts;
  for (const auto& f : filters) {
    if (!meta.column_set.contains(f.field))
      return Fail(Error::Keyed(ErrorCode::kInvalidArgument, "table.invalid_filter_field", {f.field},
                               "invalid filter field: " + f.field));
    if (!kValidOperators.contains(f.op))
      return Fail(
          Error::Keyed(ErrorCode::kInvalidArgument, "table.invalid_operator", {f.op}, "invalid operator: " + f.op));
    const std::string c = QuoteColumnFor(dialect, f.field);
    const std::string type(meta.TypeOf(f.field));
    if (f.op == "IS NULL" || f.op == "IS NOT NULL") {
      parts.push_back(c + " " + f.op);
    } else if (f.op == "IN" || f.op == "NOT IN") {
      if (!f.value.is_array()) return Fail(ErrorCode::kInvalidArgument, "IN value must be array");
      // An empty list would produce IN (), which MySQL rejects as a syntax error.
      if (f.value.empty()) return Fail(ErrorCode::kInvalidArgument, "IN value cannot be empty");
      std::string marks;
      for (const auto& el : f.value) {
        if (!marks.empty()) marks += ",";
        marks += "?";
        out.args.push_back(JsonArg(el));
        out.arg_types.push_back(type);
      }
      parts.push_back(c + " " + f.op + " (" + marks + ")");
    } else if (f.op == "LIKE" || f.op == "NOT LIKE") {
      parts.push_back(c + " " + f.op + " ?");
      out.args.push_back(JsonArg(WrapLikeValue(f.value)));
      // A pattern on a numeric column is text, not a number: typed as varchar, %5% is displayed as
      // '%5%' instead of without quotes.
      out.arg_types.push_back(IsNumericColumnType(type) ? "varchar" : type);
    } else {
      parts.push_back(c + " " + f.op + " ?");
      out.args.push_back(JsonArg(f.value));
      out.arg_types.push_back(type);
    }
  }
  // The leading space lets callers append the clause directly to the table name.
  out.sql = " WHERE ";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.sql += " AND ";
    out.sql += parts[i];
  }
  return out;
}

// Cutting at the first space and then at the parenthesis reduces "decimal(10,2) unsigned" to
// "decimal". Letter case is kept, so callers lower it themselves.
std::string BaseColumnType(std::string_view declared) {
  std::string_view t = TrimUnicodeSpace(declared);
  if (auto sp = t.find(' '); sp != std::string_view::npos) t = t.substr(0, sp);
  if (auto par = t.find('('); par != std::string_view::npos) t = t.substr(0, par);
  return std::string(t);
}

// The substring tests catch families such as varbinary(4) and longblob. The remaining names are
// compared whole, after bit(8) has been cut to bit.
bool IsBlobType(std::string_view declared) {
  const std::string lower = AsciiLower(declared);
  if (lower.find("blob") != std::string::npos || lower.find("binary") != std::string::npos ||
      lower.find("geometry") != std::string::npos)
    return true;
  const std::string base = AsciiLower(BaseColumnType(declared));
  return base == "bit" || base == "point" || base == "linestring" || base == "polygon";
}

bool IsJSONType(std::string_view declared) { return AsciiLower(declared).find("json") != std::string::npos; }

bool IsNumericColumnType(std::string_view declared) {
  static const std::set<std::string, std::less<>> kNumeric = {
      "bit",    "int",    "int2",    "int4",    "int8",    "bool",    "real",    "year",     "float",    "bigint",
      "double", "number", "integer", "numeric", "tinyint", "boolean", "decimal", "smallint", "mediumint"};
  return kNumeric.contains(AsciiLower(BaseColumnType(declared)));
}

std::string FormatNumericLiteral(const sqldb::Arg& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          return "NULL";
        } else if constexpr (std::is_same_v<T, bool>) {
          // Numeric columns show booleans as 1 or 0; FormatSQLLiteral writes true or false for
          // other types.
          return x ? "1" : "0";
        } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) {
          return std::to_string(x);
        } else if constexpr (std::is_same_v<T, double>) {
          return PlainDouble(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return x;
        } else {
          return x.data;
        }
      },
      v.value());
}

std::string FormatSQLLiteral(const sqldb::Arg& v, std::string_view column_type) {
  if (v.is_null()) return "NULL";
  // The direct comparison skips the lowercasing and set lookup for the plain "int" type.
  if (column_type == "int" || IsNumericColumnType(column_type)) return FormatNumericLiteral(v);
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        std::string out;
        // Null has already returned above, but visit instantiates this lambda for each
        // alternative, and without this branch nullptr_t would reach x.data and fail to compile.
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          return "NULL";
        } else if constexpr (std::is_same_v<T, bool>) {
          return x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) {
          return std::to_string(x);
        } else if constexpr (std::is_same_v<T, double>) {
          return GoFloat(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          AppendQuoted(out, x);
          return out;
        } else {
          AppendQuoted(out, x.data);
          return out;
        }
      },
      v.value());
}

// Replaces placeholders from left to right, skipping those inside quoted names: `a?` = ? with the
// number 5 becomes `a?` = 5. Single quotes are not tracked, so values are expected as
// placeholders, as BuildWhere writes them. Placeholders beyond the last argument stay as they are,
// and an argument without a type is formatted as for a non-numeric column.
std::string InterpolateSQL(std::string_view sql, const sqldb::Args& args, const std::vector<std::string>& types) {
  std::string out;
  out.reserve(sql.size() + args.size() * 8);
  size_t next = 0;
  char quote = 0;
  for (char ch : sql) {
    if (quote != 0) {
      out += ch;
      if (ch == quote) quote = 0;  // a doubled quote reopens at once: still inside
      continue;
    }
    if (ch == '`' || ch == '"') {
      quote = ch;
      out += ch;
      continue;
    }
    if (ch == '?' && next < args.size()) {
      out += FormatSQLLiteral(args[next], next < types.size() ? std::string_view(types[next]) : std::string_view{});
      ++next;
      continue;
    }
    out += ch;
  }
  return out;
}

// Appends one cell to out, and the order of the tests decides its form: numbers and null first,
// then blobs, plain SQLite text and MySQL times, binary data, JSON, and lastly text by length.
void AppendCellJson(std::string& out, const sqldb::Cell& cell, const query::ColumnShape& shape,
                    std::string_view declared, std::string& scratch) {
  const query::Value v = query::FormatValueWithType(cell, shape, scratch);
  jsonout::Writer w(&out);
  using K = query::Value::Kind;
  switch (v.kind) {
    case K::kNull:
    case K::kInt:
    case K::kUint:
    case K::kDouble:
    case K::kFloat: query::AppendValueJson(out, v); return;
    case K::kBlob: AppendBlob(out, v.text); return;
    case K::kText: break;
  }
  // SQLite text, and MySQL times, are plain text whatever their length.
  const bool time_text =
      shape.family == query::ColumnShape::Family::kDate || shape.family == query::ColumnShape::Family::kDateTime;
  // This comes before the declared-type test, so a text value in a SQLite column declared BLOB is
  // still written as a string.
  if ((shape.sqlite && cell.kind == sqldb::Kind::kText) || (!shape.sqlite && time_text)) {
    w.String(v.text);
    return;
  }
  // JSON strings must be valid Unicode, so other bytes are written as a blob object whatever the
  // column's type.
  if (IsBlobType(declared) || !ValidUtf8(v.text)) {
    AppendBlob(out, v.text);
    return;
  }
  // Tested before the length, so that even a short JSON value carries its type tag.
  if (IsJSONType(declared)) {
    w.BeginObject();
    w.Field("type", "json");
    w.Field("value", v.text);
    w.Field("truncated", v.text.size() > kTextCellLimit);
    w.EndObject();
    return;
  }
  // Text of exactly kTextCellLimit bytes is still a plain string; one byte more makes it an
  // object.
  if (v.text.size() <= kTextCellLimit) {
    w.String(v.text);
    return;
  }
  w.BeginObject();
  w.Field("type", "text");
  w.Field("value", v.text);
  w.Field("truncated", true);
  w.Field("fullLength", static_cast<int64_t>(v.text.size()));
  w.EndObject();
}

}  // namespace korvane::table
