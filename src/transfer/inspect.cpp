/*
 * Reads what a copy must know about a MySQL source table and turns its CREATE TABLE text into one
 * for the target. InspectSourceTable drives the reading: table type and size, then the DDL, then
 * the columns, and last the key that rows can be paged by, which is judged against the column map
 * just built. The DDL rewriting is pure text work and relies on SHOW CREATE TABLE putting each
 * column or key on a line of its own. The probes at the end report no errors; a failed query gives
 * an empty string or a default size.
 */
#include "transfer/inspect.hpp"

#include <algorithm>

#include "base/strings.hpp"
#include "store/store.hpp"

namespace korvane::transfer {
namespace {

// The scan goes on behind each match in `s`, so inserted text is not searched again, even if a
// table name itself contains the placeholder. `from` must not be empty, because the scan advances
// by its length.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  size_t i = 0;
  while (true) {
    const size_t j = s.find(from, i);
    if (j == std::string_view::npos) break;
    out.append(s.substr(i, j - i));
    out.append(to);
    i = j + from.size();
  }
  out.append(s.substr(i));
  return out;
}

// Escapes a quote character inside a quoted identifier: with a backtick as `c`, a`b becomes a``b.
std::string DoubleChar(std::string_view s, char c) {
  std::string out;
  for (char x : s) {
    out.push_back(x);
    if (x == c) out.push_back(c);
  }
  return out;
}

// Only `s` is folded, so `prefix` must be given in upper case.
bool HasPrefixFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && AsciiUpper(s.substr(0, prefix.size())) == prefix;
}

std::string_view TrimRightSpaceTabCR(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Splits at white space and joins with single spaces.
std::string JoinFields(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsAsciiSpace(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && !IsAsciiSpace(s[j])) ++j;
    if (j > i) {
      if (!out.empty()) out.push_back(' ');
      out.append(s.substr(i, j - i));
    }
    i = j;
  }
  return out;
}

// Swaps the table name in the header only, that is, in the text before the first parenthesis
// outside quotes. A column, index or comment that repeats the table's name lies behind that point
// and stays as it is.
Result<std::string> ReplaceCreateTableHeader(std::string_view ddl, std::string_view source, std::string_view target) {
  if (!HasPrefixFold(ddl, "CREATE TABLE")) return Fail("unexpected DDL header (does not start with CREATE TABLE)");
  const int64_t p = FindTopLevelOpenParen(ddl);
  if (p < 0) return Fail("malformed CREATE TABLE DDL (missing opening parenthesis)");
  const std::string_view header = ddl.substr(0, static_cast<size_t>(p));
  const std::string_view rest = ddl.substr(static_cast<size_t>(p));
  const std::string bq = "`" + DoubleChar(source, '`') + "`";
  const std::string tq = "`" + DoubleChar(target, '`') + "`";
  size_t at = header.find(bq);
  size_t len = bq.size();
  // With the ANSI_QUOTES SQL mode the server prints identifiers in double quotes, so that form is
  // tried second. The new name is written in backticks either way, and `len` follows the form that
  // matched so that exactly the old name is cut out.
  if (at == std::string_view::npos) {
    const std::string dq = "\"" + DoubleChar(source, '"') + "\"";
    at = header.find(dq);
    len = dq.size();
  }
  if (at == std::string_view::npos) return Fail("could not locate table identifier " + bq + " in CREATE TABLE header");
  std::string out;
  out.reserve(ddl.size() + target.size());
  out.append(header.substr(0, at));
  out.append(tq);
  out.append(header.substr(at + len));
  out.append(rest);
  return out;
}

// Empty pieces are kept, so n newlines give n + 1 entries and joining them with newlines restores
// the text. The views point into `s`, which must outlive them.
std::vector<std::string_view> SplitLines(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (true) {
    const size_t j = s.find('\n', i);
    if (j == std::string_view::npos) {
      out.push_back(s.substr(i));
      break;
    }
    out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

}  // namespace

// Limits the name to 64 characters, not bytes, as MySQL does: 64 two-byte letters pass although
// they take 128 bytes. Control characters and backticks are refused, and so is a name of nothing
// but white space.
bool IsValidIdent(std::string_view name) {
  if (name.empty() || TrimUnicodeSpace(name).empty()) return false;
  size_t runes = 0;
  for (size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 32 || c == 127 || c == '`') return false;
    const size_t n = Utf8SequenceLength(name, i);
    // A reported length of 0 still moves on by one byte and counts as one character, so the loop
    // ends for any input.
    i += n == 0 ? 1 : n;
    ++runes;
  }
  return runes <= 64;
}

// A blank pattern falls back to the default, so `orders` becomes `orders__restore`. A pattern
// without the placeholder is taken literally, which works for a single table only.
Result<std::string> ResolveTargetTableName(std::string_view pattern, std::string_view source_table, bool several) {
  std::string_view p = TrimUnicodeSpace(pattern);
  std::string name;
  if (p.empty()) p = "${table}__restore";
  if (p.find("${table}") != std::string_view::npos) {
    name = ReplaceAll(p, "${table}", source_table);
  } else if (several) {
    return Fail(ErrorCode::kInvalidArgument,
                "target name pattern must include ${table} when transferring multiple tables");
  } else {
    name = std::string(p);
  }
  // The check must follow the substitution, because a valid source name can grow too long: 60
  // characters plus the 9 of `__restore` make 69, which is refused.
  if (!IsValidIdent(name)) {
    return Fail(ErrorCode::kInvalidArgument,
                "invalid target table name " + GoQuote(name) + " (must be 1-64 valid characters without backticks)");
  }
  return name;
}

// The comparison is exact, so the type must come in lower case, as InspectSourceTable stores it.
bool IsUnsupportedCursorType(std::string_view t) {
  static constexpr std::string_view kTypes[] = {"real", "blob", "text", "json", "float", "point", "double", "polygon",
                                                "geometry", "longblob", "longtext", "tinyblob", "tinytext",
                                                "linestring", "multipoint", "mediumblob", "mediumtext", "multipolygon",
                                                "multilinestring", "geometrycollection",
                                                // Their order is not the order of their values, so a keyset seek by
                                                // them skips or repeats rows.
                                                "enum", "set", "bit"};
  return std::find(std::begin(kTypes), std::end(kTypes), t) != std::end(kTypes);
}

Result<std::string> ShowCreateTable(const ContextPtr& ctx, const QueryRunner& r, std::string_view db,
                                    std::string_view table) {
  const std::string name = std::string(db) + "." + std::string(table);
  auto row = r.QueryRow(ctx, "SHOW CREATE TABLE " + QuoteTable(db, table));
  if (!row) {
    if (store::IsNoRows(row.error())) return Fail("table " + name + " not found");
    return WrapErr(row.error(), "SHOW CREATE TABLE " + name);
  }
  // The result row holds the table name first and the statement second; a missing or NULL
  // statement is reported like a missing table.
  if (row->size() < 2 || !(*row)[1]) return Fail("table " + name + " not found");
  return *(*row)[1];
}

// Picks the key for paging through the table. The ORDER BY sets the preference: the primary key
// first, then the unique indexes by name, and the first index whose columns all qualify wins. If
// none does, the result is kModeNoKey with an empty column list, not an error.
Result<std::pair<std::string, std::vector<CursorColumn>>> DetectCursorKey(
    const ContextPtr& ctx, const QueryRunner& r, std::string_view db, std::string_view table,
    const std::map<std::string, ColumnSpec>& columns) {
  auto rows = r.Query(ctx,
                      "SELECT INDEX_NAME, NON_UNIQUE, COLUMN_NAME, SUB_PART FROM INFORMATION_SCHEMA.STATISTICS "
                      "WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ? ORDER BY (INDEX_NAME = 'PRIMARY') DESC, "
                      "NON_UNIQUE ASC, INDEX_NAME ASC, SEQ_IN_INDEX ASC",
                      {std::string(db), std::string(table)});
  if (!rows) return WrapErr(rows.error(), "query table indexes");
  struct Candidate {
    std::string name;
    std::vector<std::string> cols;
    bool valid = true;
  };
  std::vector<Candidate> cands;
  while (true) {
    auto next = rows->Next();
    if (!next) return std::unexpected(next.error());
    if (!*next) break;
    // An index that allows duplicates cannot mark one exact position between rows.
    if (rows->Int64(1) != 0) continue;
    const std::string idx = rows->String(0);
    // The query returns the columns of one index next to each other and in key order, so a changed
    // name is enough to start a new candidate.
    if (cands.empty() || cands.back().name != idx) cands.push_back({idx, {}, true});
    Candidate& c = cands.back();
    // A rejected candidate stays in the list to absorb the rest of its columns. If it were
    // removed, an index on (a, b) with a nullable `a` would come back as a key on `b` alone, which
    // need not be unique.
    if (!c.valid) continue;
    const std::string col = rows->IsNull(2) ? std::string() : rows->String(2);
    auto it = columns.find(col);
    // An index part over an expression has no column name, and a set SUB_PART means that only a
    // prefix of the value is indexed. Nullable columns are out because a unique index accepts many
    // NULLs and a comparison with NULL is never true, so a seek would miss those rows.
    if (col.empty() || !rows->IsNull(3) || it == columns.end() || it->second.nullable ||
        IsUnsupportedCursorType(it->second.data_type)) {
      c.valid = false;
      continue;
    }
    c.cols.push_back(col);
  }
  for (const auto& c : cands) {
    if (!c.valid || c.cols.empty()) continue;
    std::vector<CursorColumn> out;
    for (const auto& n : c.cols) {
      // The lookup cannot throw: a name enters `cols` only after it was found in `columns`.
      const auto& s = columns.at(n);
      out.push_back({s.name, s.data_type, s.column_type, s.is_unsigned});
    }
    return std::make_pair(std::string(c.name == "PRIMARY" ? kModePK : kModeUnique), std::move(out));
  }
  return std::make_pair(std::string(kModeNoKey), std::vector<CursorColumn>{});
}

// Gathers the facts about one source table and stops at the first failure. The type check comes
// before SHOW CREATE TABLE, since for a view that statement returns a view definition, which the
// header rewrite cannot handle.
Result<SourceTableMeta> InspectSourceTable(const ContextPtr& ctx, const QueryRunner& r, std::string_view db,
                                           std::string_view table) {
  const std::string name = std::string(db) + "." + std::string(table);
  SourceTableMeta m;
  {
    auto row = r.QueryRow(ctx,
                          "SELECT TABLE_TYPE, TABLE_ROWS, DATA_LENGTH FROM INFORMATION_SCHEMA.TABLES "
                          "WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ?",
                          {std::string(db), std::string(table)});
    if (!row) {
      if (store::IsNoRows(row.error())) {
        return Fail(ErrorCode::kNotFound, "source table " + name + " not found");
      }
      return WrapErr(row.error(), "query source table metadata");
    }
    const std::string type = (*row)[0].value_or("");
    // NULL or unreadable figures become 0. The row count is the server's own statistic, which for
    // InnoDB is an estimate, so it must not be used as an exact total.
    m.estimated_rows = (*row)[1] ? ParseDecimalInt64(*(*row)[1]).value_or(0) : 0;
    m.data_bytes = (*row)[2] ? ParseDecimalInt64(*(*row)[2]).value_or(0) : 0;
    if (!EqualFoldAscii(type, "BASE TABLE")) {
      return Fail(ErrorCode::kInvalidArgument, name + " is a " + type + ", only BASE TABLE is supported");
    }
  }
  auto ddl = ShowCreateTable(ctx, r, db, table);
  if (!ddl) return std::unexpected(ddl.error());
  m.ddl = std::move(*ddl);

  // Holds the generated columns too, since a key may contain one; `writable_cols` leaves them out
  // because MySQL rejects explicit values for them.
  std::map<std::string, ColumnSpec> all;
  {
    auto rows = r.Query(ctx,
                        "SELECT COLUMN_NAME, DATA_TYPE, COLUMN_TYPE, IS_NULLABLE, EXTRA FROM "
                        "INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ? "
                        "ORDER BY ORDINAL_POSITION",
                        {std::string(db), std::string(table)});
    if (!rows) return WrapErr(rows.error(), "query columns");
    while (true) {
      auto next = rows->Next();
      if (!next) return WrapErr(next.error(), "query columns");
      if (!*next) break;
      ColumnSpec c;
      c.name = rows->String(0);
      c.data_type = AsciiLower(TrimAsciiSpace(rows->String(1)));
      c.column_type = AsciiLower(TrimAsciiSpace(rows->String(2)));
      c.nullable = EqualFoldAscii(rows->String(3), "YES");
      c.is_unsigned = c.column_type.find("unsigned") != std::string::npos;
      const std::string extra = AsciiUpper(rows->String(4));
      all[c.name] = c;
      // Only computed columns are left to the target to compute; a column
      // whose default is an expression (DEFAULT_GENERATED) holds data.
      const bool generated = extra.find("VIRTUAL GENERATED") != std::string::npos ||
                             extra.find("STORED GENERATED") != std::string::npos ||
                             extra.find("PERSISTENT GENERATED") != std::string::npos;
      if (generated) {
        m.has_generated_cols = true;
        continue;
      }
      m.writable_cols.push_back(std::move(c));
    }
  }
  if (m.writable_cols.empty()) {
    return Fail(ErrorCode::kInvalidArgument, "table " + name + " has no writable non-generated columns");
  }
  auto key = DetectCursorKey(ctx, r, db, table, all);
  if (!key) return std::unexpected(key.error());
  m.cursor_mode = std::move(key->first);
  m.cursor_cols = std::move(key->second);
  // Needs a key of exactly one integer column; a composite key, a string key or no key at all
  // turns it off.
  m.supports_parallel = m.cursor_cols.size() == 1 && IsIntegerDataType(m.cursor_cols[0].data_type);
  // Renames the table to itself just to learn whether foreign keys are present; the rewritten text
  // is dropped. A failed rewrite does not fail the inspection and leaves the flag at its default.
  if (auto rw = RewriteCreateTableDDL(m.ddl, table, table, true)) m.has_foreign_keys = rw->has_foreign_keys;
  return m;
}

// Returns the byte offset of the first "(" outside quotes, or -1. In CREATE TABLE `a(b` ( the
// parenthesis inside the name is passed over and the result is 19.
int64_t FindTopLevelOpenParen(std::string_view s) {
  enum { kNone, kBacktick, kSingle, kDouble } st = kNone;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    switch (st) {
      case kNone:
        if (c == '`') st = kBacktick;
        else if (c == '\'') st = kSingle;
        else if (c == '"') st = kDouble;
        else if (c == '(') return static_cast<int64_t>(i);
        break;
      case kBacktick:
        if (c == '`') {
          // A doubled backtick stands for one inside the name, so both are consumed and the name
          // goes on. A backslash has no special meaning here, unlike in the two string states.
          if (i + 1 < s.size() && s[i + 1] == '`') ++i;
          else st = kNone;
        }
        break;
      case kSingle:
        if (c == '\\') ++i;
        else if (c == '\'') {
          if (i + 1 < s.size() && s[i + 1] == '\'') ++i;
          else st = kNone;
        }
        break;
      case kDouble:
        // A doubled double quote needs no case of its own: the first closes the text and the
        // second opens it again at once.
        if (c == '\\') ++i;
        else if (c == '"') st = kNone;
        break;
    }
  }
  return -1;
}

// Recognises a foreign key with or without a constraint name. The name has to be skipped before
// the test, so CONSTRAINT `fk_a` FOREIGN KEY (`x`) matches, while a CHECK constraint whose name
// contains those words does not.
bool IsForeignKeyDefLine(std::string_view line) {
  const std::string u = AsciiUpper(TrimAsciiSpace(line));
  std::string_view s = u;
  if (s.starts_with("FOREIGN KEY ") || s.starts_with("FOREIGN KEY(")) return true;
  if (!s.starts_with("CONSTRAINT ")) return false;
  std::string_view rest = TrimAsciiSpace(s.substr(11));
  std::string after;
  if (!rest.empty() && rest[0] == '`') {
    size_t i = 1;
    while (i < rest.size()) {
      if (rest[i] == '`') {
        // A doubled backtick belongs to the name, so the search for the closing one continues
        // behind it.
        if (i + 1 < rest.size() && rest[i + 1] == '`') {
          i += 2;
          continue;
        }
        break;
      }
      ++i;
    }
    // The name was never closed, so nothing behind it can be judged and the line is kept.
    if (i >= rest.size()) return false;
    after = std::string(TrimAsciiSpace(rest.substr(i + 1)));
  } else {
    size_t j = 0;
    while (j < rest.size() && !IsAsciiSpace(rest[j])) ++j;
    after = JoinFields(rest.substr(j));
  }
  return after.starts_with("FOREIGN KEY ") || after.starts_with("FOREIGN KEY(");
}

// Removes the foreign key lines between the header and the closing parenthesis and tells whether
// there were any. Text without the expected line layout comes back unchanged with false.
std::pair<std::string, bool> StripForeignKeyLines(std::string_view ddl) {
  auto lines = SplitLines(ddl);
  // A quoted table name may hold newlines: the header runs up to the line of
  // the top-level "(", and none of it is a column or key line.
  const int64_t paren = FindTopLevelOpenParen(ddl);
  const size_t head = paren < 0 ? 0 : static_cast<size_t>(std::count(ddl.begin(), ddl.begin() + paren, '\n'));
  // Less than a header, one definition and a closing line leaves nothing to remove.
  if (lines.size() < head + 3) return {std::string(ddl), false};
  size_t close = 0;
  // Table options and partition clauses can follow on further lines, so the closing line is
  // searched for from the end instead of being taken as the last one.
  for (size_t i = lines.size() - 1; i > head; --i) {
    if (TrimAsciiSpace(lines[i]).starts_with(")")) {
      close = i;
      break;
    }
  }
  // Also covers a search that found nothing, since `close` is then still 0.
  if (close <= head + 1) return {std::string(ddl), false};
  std::vector<std::string> kept;
  bool dropped = false;
  for (size_t i = head + 1; i < close; ++i) {
    if (IsForeignKeyDefLine(lines[i])) {
      dropped = true;
      continue;
    }
    kept.emplace_back(lines[i]);
  }
  // Foreign keys usually stand last, so the line before them ends in a comma that would now
  // precede ")" and break the statement: "`id` int," becomes "`id` int". If a later line was kept,
  // it has no trailing comma and stays untouched.
  if (dropped && !kept.empty()) {
    std::string_view t = TrimRightSpaceTabCR(kept.back());
    if (t.ends_with(",")) kept.back() = std::string(t.substr(0, t.size() - 1));
  }
  std::string out(lines[0]);
  for (size_t i = 1; i <= head; ++i) {
    out += "\n";
    out += lines[i];
  }
  for (const auto& k : kept) {
    out += "\n";
    out += k;
  }
  for (size_t i = close; i < lines.size(); ++i) {
    out += "\n";
    out += lines[i];
  }
  return {out, dropped};
}

// Renames the table and, if asked, drops its foreign keys. The returned flag says whether the
// source has foreign keys, even when they are left in.
Result<RewrittenDDL> RewriteCreateTableDDL(std::string_view ddl, std::string_view source_table,
                                           std::string_view target_table, bool strip_foreign_keys) {
  const std::string_view t = TrimUnicodeSpace(ddl);
  if (t.empty()) return Fail("empty CREATE TABLE DDL");
  auto h = ReplaceCreateTableHeader(t, source_table, target_table);
  if (!h) return std::unexpected(h.error());
  // Runs in both cases because the flag comes from it; `h` is not changed, so the full text is
  // still there to return.
  auto [stripped, had] = StripForeignKeyLines(*h);
  return RewrittenDDL{strip_foreign_keys ? std::move(stripped) : std::move(*h), had};
}

// INFORMATION_SCHEMA.TABLES lists views as well, so a view of that name counts as existing. A
// failed query is an error, not a "no".
Result<bool> TableExists(const ContextPtr& ctx, const QueryRunner& r, std::string_view db, std::string_view table) {
  auto row = r.QueryRow(ctx, "SELECT COUNT(1) FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ?",
                        {std::string(db), std::string(table)});
  if (!row) return std::unexpected(row.error());
  return (*row)[0] && ParseDecimalInt64(*(*row)[0]).value_or(0) > 0;
}

// Takes half the packet limit, which leaves room for the rest of the statement, and keeps it
// between 64 KiB and 1 MiB. A packet of 1048576 gives 524288; one of 4194304 would give 2097152
// and is cut to 1048576. Zero or less counts as 4 MiB.
int64_t MaxInsertBytesFromPacket(int64_t packet) {
  if (packet <= 0) packet = 4194304;
  return std::clamp<int64_t>(packet / 2, 65536, 1048576);
}

int64_t ProbeMaxInsertBytes(const ContextPtr& ctx, const QueryRunner& r) {
  auto row = r.QueryRow(ctx, "SELECT @@max_allowed_packet");
  int64_t packet = 0;
  // On any failure `packet` stays 0, which the conversion turns into the 4 MiB default and so into
  // a result of 1 MiB.
  if (row && !row->empty() && (*row)[0]) packet = ParseDecimalInt64(*(*row)[0]).value_or(0);
  return MaxInsertBytesFromPacket(packet);
}

std::string ProbeServerVersion(const ContextPtr& ctx, const QueryRunner& r) {
  auto row = r.QueryRow(ctx, "SELECT VERSION()");
  if (!row || row->empty() || !(*row)[0]) return {};
  return *(*row)[0];
}

std::string ProbeSessionTimeZone(const ContextPtr& ctx, const QueryRunner& r) {
  auto row = r.QueryRow(ctx, "SELECT @@session.time_zone");
  if (!row || row->empty() || !(*row)[0]) return {};
  return std::string(TrimUnicodeSpace(*(*row)[0]));
}

// Joins host name, port and server id with newlines, so the fields cannot run into one another. A
// NULL field leaves its place empty, and a failed query gives an empty string, which a successful
// one cannot, as it contains the two newlines.
std::string ProbeServerIdentity(const ContextPtr& ctx, const QueryRunner& r) {
  auto row = r.QueryRow(ctx, "SELECT @@hostname, @@port, @@server_id");
  if (!row || row->size() < 3) return {};
  return (*row)[0].value_or("") + "\n" + (*row)[1].value_or("") + "\n" + (*row)[2].value_or("");
}

}  // namespace korvane::transfer
