/*
 * Turns BSON values into table cells, and cells into plain text or JSON. DocsToTable walks the
 * documents twice, first to settle the columns and then to fill the rows through FormatValue, so a
 * cell's position is known before its value is converted. Numbers that a browser can carry keep a
 * native cell type, many other scalars become text, and nested values go through the Extended JSON
 * writer. CellText and WriteJson visit the same variant, so a new alternative in Cell needs an
 * overload in both.
 */
#include "mongo/render.hpp"

#include <cmath>
#include <cstring>
#include <unordered_map>

#include "base/strings.hpp"
#include "mongo/extjson.hpp"

namespace korvane::mongo {
namespace {

std::string SubJSON(const bson_iter_t& it) {
  std::string out;
  AppendExtJSONValue(out, it);
  return out;
}

}  // namespace

Cell FormatValue(const bson_iter_t& it) {
  switch (bson_iter_type(&it)) {
    case BSON_TYPE_NULL:
    case BSON_TYPE_UNDEFINED:
    case BSON_TYPE_EOD: return nullptr;
    case BSON_TYPE_INT64: {
      const int64_t v = bson_iter_int64(&it);
      // Both ends are inclusive: 9007199254740991 stays a number, 9007199254740992 becomes text so
      // that the browser does not round it.
      if (v >= -kMaxSafeInteger && v <= kMaxSafeInteger) return v;
      return std::to_string(v);
    }
    // Widened because the cell has a single integer type; any 32-bit value is far inside the exact
    // range.
    case BSON_TYPE_INT32: return static_cast<int64_t>(bson_iter_int32(&it));
    case BSON_TYPE_DOUBLE: {
      const double d = bson_iter_double(&it);
      // JSON has no form for these; the text keeps them recognisable.
      if (std::isnan(d)) return std::string("NaN");
      if (std::isinf(d)) return std::string(d > 0 ? "Infinity" : "-Infinity");
      return d;
    }
    case BSON_TYPE_BOOL: return bson_iter_bool(&it);
    case BSON_TYPE_UTF8: {
      uint32_t n = 0;
      const char* s = bson_iter_utf8(&it, &n);
      return std::string(s, n);
    }
    case BSON_TYPE_DATE_TIME: return FormatDate(bson_iter_date_time(&it));
    case BSON_TYPE_OID: {
      // An object id is 12 bytes, so 24 hex digits and the closing NUL.
      char hex[25];
      bson_oid_to_string(bson_iter_oid(&it), hex);
      return std::string(hex);
    }
    case BSON_TYPE_DBPOINTER: {
      uint32_t n = 0;
      const char* coll = nullptr;
      const bson_oid_t* oid = nullptr;
      bson_iter_dbpointer(&it, &n, &coll, &oid);
      char hex[25];
      bson_oid_to_string(oid, hex);
      return std::string(hex);
    }
    case BSON_TYPE_DECIMAL128: {
      bson_decimal128_t dec;
      bson_iter_decimal128(&it, &dec);
      char s[BSON_DECIMAL128_STRING];
      bson_decimal128_to_string(&dec, s);
      return std::string(s);
    }
    case BSON_TYPE_SYMBOL: {
      uint32_t n = 0;
      const char* s = bson_iter_symbol(&it, &n);
      return std::string(s, n);
    }
    case BSON_TYPE_CODE: {
      uint32_t n = 0;
      const char* s = bson_iter_code(&it, &n);
      return std::string(s, n);
    }
    case BSON_TYPE_BINARY: {
      bson_subtype_t sub;
      uint32_t n = 0;
      const uint8_t* data = nullptr;
      bson_iter_binary(&it, &sub, &n, &data);
      // The subtype is read but left out of the cell, so binaries that differ only in subtype look
      // the same in the table.
      return Base64Encode(std::string_view(reinterpret_cast<const char*>(data), n));
    }
    case BSON_TYPE_TIMESTAMP: {
      uint32_t t = 0, inc = 0;
      bson_iter_timestamp(&it, &t, &inc);
      return std::to_string(t) + ":" + std::to_string(inc);
    }
    case BSON_TYPE_REGEX: {
      const char* opts = nullptr;
      const char* re = bson_iter_regex(&it, &opts);
      return "/" + std::string(re) + "/" + (opts ? opts : "");
    }
    default:
      // Documents, arrays, min/max keys and code with scope.
      return SubJSON(it);
  }
}

std::string CellText(const Cell& c) {
  struct V {
    std::string operator()(std::nullptr_t) const { return "<nil>"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(int64_t v) const { return std::to_string(v); }
    std::string operator()(double d) const { return GoFloat(d); }
    std::string operator()(const std::string& s) const { return s; }
  };
  return std::visit(V{}, c.v);
}

void WriteJson(jsonout::Writer& w, const Cell& c) {
  struct V {
    jsonout::Writer& w;
    void operator()(std::nullptr_t) const { w.Null(); }
    void operator()(bool b) const { w.Bool(b); }
    void operator()(int64_t v) const { w.Int(v); }
    void operator()(double d) const { w.Double(d); }
    void operator()(const std::string& s) const { w.String(s); }
  };
  std::visit(V{w}, c.v);
}

Table DocsToTable(const std::vector<Doc>& docs) {
  Table t;
  // In the first pass this only records which keys were seen. The stored 0 is a placeholder,
  // because putting _id in front later would shift positions already handed out.
  std::unordered_map<std::string, size_t> index;
  for (const auto& d : docs) {
    bson_iter_t it;
    // Such a document adds no columns, but the second pass still gives it a row of nulls, so rows
    // stay aligned with docs.
    if (!bson_iter_init(&it, d.get())) continue;
    while (bson_iter_next(&it)) {
      std::string key(bson_iter_key(&it), bson_iter_key_len(&it));
      if (index.contains(key)) continue;
      if (key == "_id") {
        t.columns.insert(t.columns.begin(), key);
      } else {
        t.columns.push_back(key);
      }
      index.emplace(std::move(key), 0);
    }
  }
  // Real positions are assigned once the column order is final.
  for (size_t i = 0; i < t.columns.size(); ++i) index[t.columns[i]] = i;
  t.rows.reserve(docs.size());
  for (const auto& d : docs) {
    std::vector<Cell> row(t.columns.size(), nullptr);
    bson_iter_t it;
    if (bson_iter_init(&it, d.get())) {
      while (bson_iter_next(&it)) {
        auto f = index.find(std::string(bson_iter_key(&it), bson_iter_key_len(&it)));
        // A repeated key hits the same slot again, so the later value overwrites the earlier one.
        if (f != index.end()) row[f->second] = FormatValue(it);
      }
    }
    t.rows.push_back(std::move(row));
  }
  return t;
}

}  // namespace korvane::mongo
