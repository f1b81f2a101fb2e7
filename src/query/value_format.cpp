/*
 * Turns the cells of a database reply into display values and writes those as JSON or as export
 * cells. ShapeOf first reduces a column's driver, type and flags to a ColumnShape;
 * FormatValueWithType then combines each cell with its column's shape, and AppendValueJson or
 * ToExportCell takes the resulting Value. Text that cannot be read as its column's number type
 * falls back to plain text or a blob instead of failing. Callers pass in a scratch string that is
 * overwritten from call to call, both for parsing and for text that has to be built.
 */
#include "query/value_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <type_traits>

#include "base/strings.hpp"
#include "jsonout/writer.hpp"
#include "query/splitter.hpp"

namespace korvane::query {

namespace {

// The whole of `t` as a float or double (strtof/strtod rules), or nullopt
// when it is empty or anything is left over. `scratch` holds the text.
template <class F>
std::optional<F> ParseWhole(std::string_view t, std::string& scratch) {
  // Without this test empty text would read as 0: strtof would stop at once on the terminator,
  // which looks like a full parse.
  if (t.empty()) return std::nullopt;
  // strtof and strtod need a terminating NUL, which a string_view does not promise.
  scratch.assign(t);
  char* end = nullptr;
  F v;
  // A float is parsed directly as one, so it is rounded once and not first to a double.
  if constexpr (std::is_same_v<F, float>) {
    v = std::strtof(scratch.c_str(), &end);
  } else {
    v = std::strtod(scratch.c_str(), &end);
  }
  if (!end || *end != '\0') return std::nullopt;
  return v;
}

// MySQL protocol type codes (the ones shaping cares about).
enum MySQLType : int {
  kTiny = 1,
  kShort = 2,
  kLong = 3,
  kFloat = 4,
  kDouble = 5,
  kTimestamp = 7,
  kLongLong = 8,
  kInt24 = 9,
  kDate = 10,
  kDateTime = 12,
  kYear = 13,
  kNewDate = 14,
  kTimestamp2 = 17,
  kDateTime2 = 18,
};
// Bit in the column flags that marks an unsigned MySQL column.
constexpr unsigned kUnsignedFlag = 32;

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return out;
}

bool IsDigits(std::string_view s) {
  // Empty is not a number, so a text that ends in a bare dot keeps it in TrimDateTimeFraction.
  if (s.empty()) return false;
  for (char ch : s)
    if (ch < '0' || ch > '9') return false;
  return true;
}

// An integer past +-(2^53-1) as text: the reply's own form, else its
// digits (kept in `scratch`).
template <class Int>
Value UnsafeIntText(Int v, std::string_view text_form, std::string& scratch) {
  Value out;
  out.kind = Value::Kind::kText;
  // Cells that arrive as integers have no text form, so their digits are made here; text cells
  // pass the server's own digits, which keeps any leading zeros.
  if (text_form.empty()) {
    scratch = std::to_string(v);
    text_form = scratch;
  }
  out.text = text_form;
  return out;
}

// Value of an integer in the reply: a number inside +-(2^53-1), else text.
Value IntValue(int64_t v, std::string_view text_form, std::string& scratch) {
  // 9007199254740991 stays a number and 9007199254740992 becomes text, because a reader that holds
  // numbers as doubles can no longer tell neighbouring integers apart from there on.
  if (v < -kMaxSafeInteger || v > kMaxSafeInteger) return UnsafeIntText(v, text_form, scratch);
  Value out;
  out.kind = Value::Kind::kInt;
  out.i = v;
  return out;
}

Value UintValue(uint64_t v, std::string_view text_form, std::string& scratch) {
  // The limit is cast so that both sides compare as unsigned; there is no lower bound to test.
  if (v > static_cast<uint64_t>(kMaxSafeInteger)) return UnsafeIntText(v, text_form, scratch);
  Value out;
  out.kind = Value::Kind::kUint;
  out.u = v;
  return out;
}

// Bytes: text when the column is not binary and they are valid UTF-8, else a blob.
Value BytesValue(std::string_view bytes, const ColumnShape& shape) {
  Value out;
  out.text = bytes;
  // For a binary column the UTF-8 scan is skipped: even readable bytes become a blob.
  out.kind = (!shape.binary && ValidUtf8(bytes)) ? Value::Kind::kText : Value::Kind::kBlob;
  return out;
}

// Parses n digits at s[pos]; false when they are not all digits.
bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  // Lets callers ask for digits past the end of the text. On false `out` is left as it was, so it
  // may be read only after true.
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t k = 0; k < n; ++k) {
    const char ch = s[pos + k];
    if (ch < '0' || ch > '9') return false;
    v = v * 10 + (ch - '0');
  }
  out = v;
  return true;
}

// SQLite texts in DATE/DATETIME/TIMESTAMP columns that read as a time
// ("2006-01-02", "2006-01-02 15:04[:05[.999]]", "T" as separator, an optional
// "Z" or "+hh:mm" zone) are shown as the console shows times; others stay text.
bool SQLiteTimeText(std::string_view s, bool date_only, std::string& out) {
  int y, mo, d;
  // The order matters: the size test comes before s[4] and s[7] are read, and short-circuiting
  // stops at the first mismatch.
  if (!Digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' || !Digits(s, 8, 2, d))
    return false;
  if (mo < 1 || mo > 12 || d < 1 || d > 31) return false;
  int h = 0, mi = 0, sec = 0;
  std::string_view frac;
  size_t pos = 10;
  if (pos < s.size() && (s[pos] == ' ' || s[pos] == 'T')) {
    // With pos at 10 the hour is at 11, the colon at 13 and the minutes at 14; the size test
    // guards the read of the colon.
    if (!Digits(s, pos + 1, 2, h) || pos + 3 >= s.size() || s[pos + 3] != ':' || !Digits(s, pos + 4, 2, mi))
      return false;
    pos += 6;
    if (pos < s.size() && s[pos] == ':') {
      if (!Digits(s, pos + 1, 2, sec)) return false;
      pos += 3;
      if (pos < s.size() && s[pos] == '.') {
        size_t end = pos + 1;
        while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
        if (end == pos + 1) return false;
        frac = s.substr(pos + 1, end - pos - 1);
        pos = end;
      }
    }
    if (h > 23 || mi > 59 || sec > 59) return false;
  }
  // Whatever is left must be a zone in full. It is checked for form only and then dropped without
  // shifting the clock: "2024-01-02 03:04:05+02:00" gives "2024-01-02 03:04:05".
  if (pos < s.size()) {
    std::string_view zone = s.substr(pos);
    int zh, zm;
    const bool ok = zone == "Z" || (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && Digits(zone, 1, 2, zh) &&
                                    zone[3] == ':' && Digits(zone, 4, 2, zm));
    if (!ok) return false;
  }
  // First write to `out`; every rejection above leaves it untouched.
  out.assign(s.substr(0, 10));
  // A DATE column shows only the day, but a malformed time behind it has already made the text
  // fail.
  if (date_only) return true;
  char buf[16];
  // The parts have two digits each, so nine characters and the terminator fit. A text without a
  // time gets 00:00:00.
  std::snprintf(buf, sizeof buf, " %02d:%02d:%02d", h, mi, sec);
  out += buf;
  // Microseconds at most; trailing zeros dropped; nothing below 1 microsecond.
  std::string f(frac.substr(0, std::min<size_t>(frac.size(), 6)));
  while (!f.empty() && f.back() == '0') f.pop_back();
  // Digits are cut, not rounded: ".1200009" is cut to 120000 and shown as ".12", while ".0000001"
  // leaves nothing and the dot goes too.
  if (!f.empty()) out += "." + f;
  return true;
}

}  // namespace

// Expects an upper-case name, as ShapeOf passes it. The substring tests also catch longer names
// such as TINYBLOB and VARBINARY; the others must match exactly.
bool IsBinaryColumnType(std::string_view t) {
  if (t.find("BLOB") != std::string_view::npos || t.find("BINARY") != std::string_view::npos ||
      t.find("GEOMETRY") != std::string_view::npos)
    return true;
  return t == "BIT" || t == "POINT" || t == "LINESTRING" || t == "POLYGON";
}

ColumnShape ShapeOf(const sqldb::Column& col, sqldb::Driver driver) {
  ColumnShape s;
  const std::string upper = Upper(col.type_name);
  s.binary = IsBinaryColumnType(upper);
  // SQLite columns are judged by their type name alone; the MySQL type code and flags are not read
  // for them.
  if (driver == sqldb::Driver::kSQLite) {
    s.sqlite = true;
    if (upper == "DATE") s.family = ColumnShape::Family::kDate;
    else if (upper == "DATETIME" || upper == "TIMESTAMP") s.family = ColumnShape::Family::kDateTime;
    return s;
  }
  s.is_unsigned = (col.flags & kUnsignedFlag) != 0;
  switch (col.mysql_type) {
    case kTiny:
    case kShort:
    case kLong:
    case kInt24:
    case kYear:
    case kLongLong: s.family = ColumnShape::Family::kInt; break;
    case kFloat: s.family = ColumnShape::Family::kFloat32; break;
    case kDouble: s.family = ColumnShape::Family::kDouble; break;
    case kDate:
    case kNewDate: s.family = ColumnShape::Family::kDate; break;
    case kDateTime:
    case kTimestamp:
    case kDateTime2:
    case kTimestamp2: s.family = ColumnShape::Family::kDateTime; break;
    // Other types keep the family a new ColumnShape starts with.
    default: break;
  }
  return s;
}

// Keeps the order of `cols`, so a shape and its column share an index.
std::vector<ColumnShape> ShapesOf(const std::vector<sqldb::Column>& cols, sqldb::Driver driver) {
  std::vector<ColumnShape> out;
  out.reserve(cols.size());
  for (const auto& c : cols) out.push_back(ShapeOf(c, driver));
  return out;
}

// Drops trailing zeros of the fraction: "2024-01-02 03:04:05.120000" ends in ".12", and with
// ".000000" the dot goes as well. Shorter than 19 characters cannot hold a full date and time, so
// such text is returned as it came. The result is a view into `text`.
std::string_view TrimDateTimeFraction(std::string_view text) {
  const size_t dot = text.rfind('.');
  if (dot == std::string_view::npos || text.size() < 19) return text;
  // A zero date is shown exactly as the server sent it.
  if (text.starts_with("0000-00-00")) return text;
  if (!IsDigits(text.substr(dot + 1))) return text;
  size_t end = text.size();
  while (end > dot + 1 && text[end - 1] == '0') --end;
  if (end == dot + 1) end = dot;
  return text.substr(0, end);
}

Value FormatValueWithType(const sqldb::Cell& cell, const ColumnShape& shape, std::string& scratch) {
  Value out;
  using sqldb::Kind;
  // Cells that are already typed are settled here; only text cells go on to the column's shape.
  switch (cell.kind) {
    case Kind::kNull: return out;
    case Kind::kInt: return IntValue(cell.i, {}, scratch);
    case Kind::kUint: return UintValue(cell.u, {}, scratch);
    case Kind::kDouble:
      out.kind = Value::Kind::kDouble;
      out.d = cell.d;
      return out;
    case Kind::kBlob: return BytesValue(cell.bytes, shape);
    case Kind::kText: break;
  }
  const std::string_view t = cell.bytes;
  // A time text that SQLiteTimeText rejects is passed on unchanged.
  if (shape.sqlite) {
    // SQLite text is text; only time-like texts of time columns are reshaped.
    if ((shape.family == ColumnShape::Family::kDate || shape.family == ColumnShape::Family::kDateTime) &&
        SQLiteTimeText(t, shape.family == ColumnShape::Family::kDate, scratch)) {
      out.kind = Value::Kind::kText;
      out.text = scratch;
      return out;
    }
    out.kind = Value::Kind::kText;
    out.text = t;
    return out;
  }
  switch (shape.family) {
    case ColumnShape::Family::kInt: {
      const char* b = t.data();
      const char* e = t.data() + t.size();
      if (shape.is_unsigned) {
        uint64_t u = 0;
        auto [p, ec] = std::from_chars(b, e, u);
        // Both tests are needed: `ec` reports overflow or no digits, and p == e refuses leftovers
        // as in "12abc". A failure leaves the switch and ends in BytesValue.
        if (ec == std::errc() && p == e) return UintValue(u, t, scratch);
      } else {
        int64_t i = 0;
        auto [p, ec] = std::from_chars(b, e, i);
        if (ec == std::errc() && p == e) return IntValue(i, t, scratch);
      }
      break;
    }
    case ColumnShape::Family::kFloat32:
      if (auto f = ParseWhole<float>(t, scratch)) {
        out.kind = Value::Kind::kFloat;
        out.f = *f;
        return out;
      }
      break;
    case ColumnShape::Family::kDouble:
      if (auto d = ParseWhole<double>(t, scratch)) {
        out.kind = Value::Kind::kDouble;
        out.d = *d;
        return out;
      }
      break;
    case ColumnShape::Family::kDate:
      out.kind = Value::Kind::kText;
      out.text = t;
      return out;
    case ColumnShape::Family::kDateTime:
      out.kind = Value::Kind::kText;
      out.text = TrimDateTimeFraction(t);
      return out;
    case ColumnShape::Family::kPlain: break;
  }
  // Reached by plain columns and by numbers that did not parse; it uses the cell's own bytes, not
  // scratch.
  return BytesValue(t, shape);
}

std::string FormatFloat32(float v) {
  // JSON has no NaN or infinity.
  if (!std::isfinite(v)) return "null";
  char buf[64];
  // For 0.1f this writes "0.1"; widening the float itself to a double would show
  // 0.10000000149011612.
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  // The shortest 32-bit digits, read back as a double, print the same digits
  // in the double form (which applies Go's plain/exponent rule).
  const double d = std::strtod(std::string(buf, p).c_str(), nullptr);
  return jsonout::FormatFloat(d);
}

void AppendValueJson(std::string& out, const Value& v) {
  switch (v.kind) {
    case Value::Kind::kNull: out += "null"; return;
    case Value::Kind::kInt: {
      // The longest 64-bit integers take 20 characters, and no terminator is needed because the
      // end pointer gives the length.
      char buf[24];
      auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v.i);
      out.append(buf, p);
      return;
    }
    case Value::Kind::kUint: {
      char buf[24];
      auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v.u);
      out.append(buf, p);
      return;
    }
    case Value::Kind::kDouble:
      if (!std::isfinite(v.d)) {
        out += "null";
        return;
      }
      out += jsonout::FormatFloat(v.d);
      return;
    case Value::Kind::kFloat: out += FormatFloat32(v.f); return;
    case Value::Kind::kText: jsonout::AppendString(out, v.text); return;
    case Value::Kind::kBlob: {
      out += R"({"blob":true,"hex":"0x)";
      // Only the first kBlobHexPreview bytes are written as hex, while "size" below gives the full
      // length, so a reader can tell when the preview is cut. An empty blob gives "0x" and 0.
      AppendLowerHex(out, v.text.substr(0, std::min(v.text.size(), kBlobHexPreview)));
      out += R"(","size":)";
      out += std::to_string(v.text.size());
      out += '}';
      return;
    }
  }
}

exportfile::Cell ToExportCell(const Value& v) {
  switch (v.kind) {
    case Value::Kind::kNull: return std::monostate{};
    case Value::Kind::kInt: return v.i;
    case Value::Kind::kUint: return v.u;
    case Value::Kind::kDouble: return v.d;
    case Value::Kind::kFloat: return v.f;
    case Value::Kind::kText: return v.text;
    // An export carries only the blob's length, not its bytes.
    case Value::Kind::kBlob: return exportfile::BlobMarker{static_cast<int64_t>(v.text.size())};
  }
  return std::monostate{};
}

}  // namespace korvane::query
