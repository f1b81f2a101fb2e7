#include "transfer/sqlenc.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "base/strings.hpp"

namespace korvane::transfer {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool OneOf(std::string_view t, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), t) != set.end();
}

void AppendHex(std::string& buf, std::string_view bytes) {
  const size_t at = buf.size();
  buf.resize(at + bytes.size() * 2);
  char* out = buf.data() + at;
  for (unsigned char c : bytes) {
    *out++ = kHex[c >> 4];
    *out++ = kHex[c & 15];
  }
}

bool ValidUtf8(std::string_view s) {
  for (size_t i = SkipAscii(s, 0); i < s.size(); i = SkipAscii(s, i)) {
    const size_t n = Utf8SequenceLength(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Base-10 integer text (optional sign) into 128 bits; nullopt past 38 digits
// (a key column's MIN/MAX never comes close).
std::optional<__int128> ParseBig(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.size() > 38) return std::nullopt;
  __int128 v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return neg ? -v : v;
}

std::string BigText(__int128 v) {
  if (v == 0) return "0";
  const bool neg = v < 0;
  unsigned __int128 u = neg ? static_cast<unsigned __int128>(-(v + 1)) + 1 : static_cast<unsigned __int128>(v);
  std::string s;
  while (u > 0) {
    s.push_back(static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  }
  if (neg) s.push_back('-');
  std::reverse(s.begin(), s.end());
  return s;
}

template <class T>
std::optional<T> ParseExact(std::string_view s) {
  T v{};
  if (s.empty() || s[0] == '+') return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

struct BufferPool {
  std::mutex mu;
  std::vector<std::string> free;
};
BufferPool& Buffers() {
  static BufferPool p;
  return p;
}

// Shared shape of the two lexicographic predicates: branch i holds equality
// on the columns before i and `cmp` on column i (`last_cmp` in the last branch).
Result<SQLWithArgs> LexPredicate(const std::vector<CursorColumn>& cols, const Cursor& vals, std::string_view cmp,
                                 std::string_view last_cmp) {
  if (cols.size() != vals.size()) {
    return Fail("cursor length mismatch: have " + std::to_string(vals.size()) + " want " + std::to_string(cols.size()));
  }
  SQLWithArgs out;
  out.sql = "(";
  for (size_t i = 0; i < cols.size(); ++i) {
    if (i > 0) out.sql += " OR ";
    out.sql += "(";
    for (size_t j = 0; j < i; ++j) {
      out.sql += QuoteIdent(cols[j].name);
      out.sql += " = ? AND ";
      auto a = ToQueryArg(vals[j]);
      if (!a) return std::unexpected(a.error());
      out.args.push_back(std::move(*a));
    }
    out.sql += QuoteIdent(cols[i].name);
    out.sql += i + 1 == cols.size() ? last_cmp : cmp;
    out.sql += ")";
    auto a = ToQueryArg(vals[i]);
    if (!a) return std::unexpected(a.error());
    out.args.push_back(std::move(*a));
  }
  out.sql += ")";
  return out;
}

}  // namespace

std::string EscapeID(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  for (char c : name) {
    out.push_back(c);
    if (c == '`') out.push_back('`');
  }
  return out;
}

std::string QuoteIdent(std::string_view name) { return "`" + EscapeID(name) + "`"; }

std::string QuoteTable(std::string_view db, std::string_view table) { return QuoteIdent(db) + "." + QuoteIdent(table); }

std::string AcquireBatchBuffer() {
  auto& p = Buffers();
  {
    std::lock_guard lock(p.mu);
    if (!p.free.empty()) {
      std::string b = std::move(p.free.back());
      p.free.pop_back();
      b.clear();
      return b;
    }
  }
  std::string b;
  b.reserve(kBatchBufferSize);
  return b;
}

void ReleaseBatchBuffer(std::string&& buf) {
  if (buf.capacity() > kBatchBufferKeepMax || buf.capacity() < kBatchBufferSize) return;
  buf.clear();
  auto& p = Buffers();
  std::lock_guard lock(p.mu);
  // The pool never holds more than a few dozen: the pipelines keep at most
  // a handful of pages in flight.
  if (p.free.size() < 64) p.free.push_back(std::move(buf));
}

bool IsIntegerDataType(std::string_view t) {
  return OneOf(t, {"int", "bigint", "integer", "tinyint", "smallint", "mediumint"});
}

bool IsNumericDataType(std::string_view t) {
  return OneOf(t, {"int", "real", "year", "float", "bigint", "double", "numeric", "tinyint", "decimal", "integer",
                   "smallint", "mediumint"});
}

bool IsBinaryDataType(std::string_view t) {
  if (OneOf(t, {"bit", "blob", "point", "binary", "polygon", "geometry", "longblob", "tinyblob", "varbinary",
                "linestring", "mediumblob", "multipoint", "multipolygon", "multilinestring", "geometrycollection"})) {
    return true;
  }
  return t.find("blob") != std::string_view::npos || t.find("binary") != std::string_view::npos;
}

bool IsSafeNumericBytes(std::string_view b) {
  if (b.empty() || b.size() > 80) return false;
  bool digit = false;
  for (char c : b) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E') {
      return false;
    }
  }
  return digit;
}

void AppendEscapedSQLBytes(std::string& buf, std::string_view bytes) {
  buf.reserve(buf.size() + bytes.size() + 8);
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < bytes.size(); ++i) {
    char esc = 0;
    switch (bytes[i]) {
      case '\0': esc = '0'; break;
      case '\n': esc = 'n'; break;
      case '\r': esc = 'r'; break;
      case '\x1a': esc = 'Z'; break;
      case '\'': esc = '\''; break;
      case '\\': esc = '\\'; break;
      default: continue;
    }
    buf.append(bytes.data() + run, i - run);
    buf.push_back('\\');
    buf.push_back(esc);
    run = i + 1;
  }
  buf.append(bytes.data() + run, bytes.size() - run);
}

LiteralKind LiteralKindOf(const ColumnSpec& col) {
  if (IsBinaryDataType(col.data_type)) return LiteralKind::kBinary;
  if (IsNumericDataType(col.data_type)) return LiteralKind::kNumeric;
  return LiteralKind::kText;
}

void AppendSQLLiteral(std::string& buf, CellView cell, const ColumnSpec& col) {
  AppendSQLLiteral(buf, cell, LiteralKindOf(col));
}

void AppendSQLLiteral(std::string& buf, CellView cell, LiteralKind kind) {
  if (!cell) {
    buf += "NULL";
    return;
  }
  const std::string_view b = *cell;
  if (kind == LiteralKind::kBinary) {
    if (b.empty()) {
      buf += "''";
    } else {
      buf += "0x";
      AppendHex(buf, b);
    }
    return;
  }
  if (kind == LiteralKind::kNumeric && IsSafeNumericBytes(b)) {
    buf += b;
    return;
  }
  if (ValidUtf8(b)) {
    buf.push_back('\'');
    AppendEscapedSQLBytes(buf, b);
    buf.push_back('\'');
    return;
  }
  buf += "0x";
  AppendHex(buf, b);
}

Result<TypedValue> CellToTypedValue(CellView cell, const CursorColumn& col) {
  if (!cell) return Fail("cursor column " + col.name + " unexpectedly NULL");
  if (IsBinaryDataType(col.data_type)) {
    TypedValue t{"bytes_hex", {}};
    AppendHex(t.v, *cell);
    return t;
  }
  if (IsIntegerDataType(AsciiLower(col.data_type))) {
    const std::string_view s = TrimUnicodeSpace(*cell);
    if (col.is_unsigned) {
      if (!ParseExact<uint64_t>(s)) {
        return Fail("parse unsigned cursor " + col.name + "=" + GoQuote(s) + ": strconv.ParseUint: parsing " +
                    GoQuote(s) + ": invalid syntax");
      }
      return TypedValue{"uint64", std::string(s)};
    }
    if (!ParseDecimalInt64(s)) {
      return Fail("parse signed cursor " + col.name + "=" + GoQuote(s) + ": strconv.ParseInt: parsing " + GoQuote(s) +
                  ": invalid syntax");
    }
    return TypedValue{"int64", std::string(s)};
  }
  return TypedValue{"string", std::string(*cell)};
}

int CompareTypedCursors(const Cursor& a, const Cursor& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto& x = a[i];
    const auto& y = b[i];
    if (x.k == y.k && x.k == "int64") {
      auto p = ParseDecimalInt64(x.v), q = ParseDecimalInt64(y.v);
      if (p && q) {
        if (*p != *q) return *p < *q ? -1 : 1;
        continue;
      }
    } else if (x.k == y.k && x.k == "uint64") {
      auto p = ParseExact<uint64_t>(x.v), q = ParseExact<uint64_t>(y.v);
      if (p && q) {
        if (*p != *q) return *p < *q ? -1 : 1;
        continue;
      }
    }
    const int c = x.v.compare(y.v);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  const auto d = static_cast<int64_t>(a.size()) - static_cast<int64_t>(b.size());
  return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

std::string BuildInsertPrefix(std::string_view db, std::string_view table, const std::vector<ColumnSpec>& cols,
                              bool idempotent, std::string_view write_mode) {
  std::string s;
  if (!idempotent) {
    s = "INSERT INTO ";
  } else if (write_mode == "replace") {
    s = "REPLACE INTO ";
  } else {
    s = "INSERT IGNORE INTO ";
  }
  s += QuoteTable(db, table);
  s += " (";
  for (size_t i = 0; i < cols.size(); ++i) {
    if (i > 0) s += ",";
    s += QuoteIdent(cols[i].name);
  }
  s += ") VALUES\n";
  return s;
}

Result<SQLWithArgs> BuildChunkSelectSQL(std::string_view db, std::string_view table,
                                        const std::vector<ColumnSpec>& select_cols,
                                        const std::optional<TypedValue>& range_start,
                                        const std::optional<TypedValue>& range_end,
                                        const std::vector<CursorColumn>& cursor_cols, const Cursor& after,
                                        int64_t limit) {
  if (cursor_cols.empty()) return Fail("missing cursor columns");
  if (!after.empty() && after.size() != cursor_cols.size()) {
    return Fail("cursor length mismatch: have " + std::to_string(after.size()) + " want " +
                std::to_string(cursor_cols.size()));
  }
  std::vector<std::string> conds;
  SQLWithArgs out;
  if (!after.empty()) {
    auto p = BuildLexGreaterPredicate(cursor_cols, after, false);
    if (!p) return std::unexpected(p.error());
    conds.push_back(std::move(p->sql));
    for (auto& a : p->args) out.args.push_back(std::move(a));
  } else if (range_start && cursor_cols.size() == 1) {
    conds.push_back(QuoteIdent(cursor_cols[0].name) + " >= ?");
    auto a = ToQueryArg(*range_start);
    if (!a) return std::unexpected(a.error());
    out.args.push_back(std::move(*a));
  }
  if (range_end && cursor_cols.size() == 1) {
    conds.push_back(QuoteIdent(cursor_cols[0].name) + " <= ?");
    auto a = ToQueryArg(*range_end);
    if (!a) return std::unexpected(a.error());
    out.args.push_back(std::move(*a));
  }
  out.sql = "SELECT ";
  for (size_t i = 0; i < select_cols.size(); ++i) {
    if (i > 0) out.sql += ",";
    out.sql += QuoteIdent(select_cols[i].name);
  }
  out.sql += " FROM ";
  out.sql += QuoteTable(db, table);
  for (size_t i = 0; i < conds.size(); ++i) {
    out.sql += i == 0 ? " WHERE " : " AND ";
    out.sql += conds[i];
  }
  out.sql += " ORDER BY ";
  for (size_t i = 0; i < cursor_cols.size(); ++i) {
    if (i > 0) out.sql += ", ";
    out.sql += QuoteIdent(cursor_cols[i].name);
    out.sql += " ASC";
  }
  out.sql += " LIMIT ?";
  out.args.emplace_back(limit);
  return out;
}

Result<SQLWithArgs> BuildLexGreaterPredicate(const std::vector<CursorColumn>& cols, const Cursor& vals, bool or_equal) {
  return LexPredicate(cols, vals, " > ?", or_equal ? " >= ?" : " > ?");
}

Result<SQLWithArgs> BuildLexLessOrEqualPredicate(const std::vector<CursorColumn>& cols, const Cursor& vals) {
  return LexPredicate(cols, vals, " < ?", " <= ?");
}

std::vector<ChunkRange> ComputeBigIntRanges(std::string_view min_text, std::string_view max_text, int parts,
                                            std::string_view kind) {
  const std::vector<ChunkRange> open{ChunkRange{}};
  auto lo = ParseBig(min_text), hi = ParseBig(max_text);
  if (parts <= 1 || !lo || !hi || *hi <= *lo) return open;
  const __int128 n = *hi - *lo + 1;
  if (n < parts) return open;
  const __int128 step = n / parts;
  std::vector<ChunkRange> out;
  __int128 cur = *lo;
  for (int i = 0; i < parts; ++i) {
    ChunkRange r;
    if (i > 0) r.start = TypedValue{std::string(kind), BigText(cur)};
    if (i + 1 < parts) {
      const __int128 end = cur + step - 1;
      r.end = TypedValue{std::string(kind), BigText(end)};
      cur = end + 1;
    }
    out.push_back(std::move(r));
  }
  return out;
}

Result<sqldb::Rows> QueryRunner::Query(const ContextPtr& ctx, std::string_view sql, const sqldb::Args& args) const {
  return conn_ ? conn_->Query(ctx, sql, args) : pool_->Query(ctx, sql, args);
}

Result<std::vector<std::optional<std::string>>> QueryRunner::QueryRow(const ContextPtr& ctx, std::string_view sql,
                                                                      const sqldb::Args& args) const {
  return conn_ ? sqldb::QueryRow(*conn_, ctx, sql, args) : sqldb::QueryRow(*pool_, ctx, sql, args);
}

Result<std::vector<ChunkRange>> SplitIntegerPKRanges(const ContextPtr& ctx, const QueryRunner& runner,
                                                     std::string_view db, std::string_view table, int workers,
                                                     const CursorColumn& col, int64_t chunk_size) {
  const std::vector<ChunkRange> open{ChunkRange{}};
  if (workers <= 1 || !IsIntegerDataType(AsciiLower(col.data_type))) return open;
  const std::string q = QuoteIdent(col.name);
  auto row = runner.QueryRow(ctx, "SELECT MIN(" + q + "), MAX(" + q + ") FROM " + QuoteTable(db, table));
  if (!row) return WrapErr(row.error(), "probe PK bounds");
  if (row->size() < 2 || !(*row)[0] || !(*row)[1]) return open;
  const std::string_view lo = TrimAsciiSpace(*(*row)[0]), hi = TrimAsciiSpace(*(*row)[1]);
  auto l = ParseBig(lo), h = ParseBig(hi);
  if (!l || !h) return open;
  if (*h - *l >= static_cast<__int128>(2) * chunk_size) {
    return ComputeBigIntRanges(lo, hi, workers, col.is_unsigned ? "uint64" : "int64");
  }
  return open;
}

}  // namespace korvane::transfer
