#include "database/dump_format.hpp"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>
#include <tuple>

#include "base/strings.hpp"
#include "database/names.hpp"

namespace korvane::database {

namespace {

constexpr char kHex[] = "0123456789abcdef";
// DECIMAL holds at most 65 digits: a plain number with more digits (or
// a fraction past its 38) is not read back exactly.
constexpr size_t kDecimalMaxDigits = 65;
constexpr size_t kDecimalMaxScale = 30;

bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

void AppendHex(std::string& out, std::string_view bytes) {
  if (bytes.empty()) {
    out += "''";
    return;
  }
  const size_t at = out.size();
  out.resize(at + 2 + bytes.size() * 2);
  char* p = out.data() + at;
  *p++ = '0';
  *p++ = 'x';
  for (unsigned char b : bytes) {
    *p++ = kHex[b >> 4];
    *p++ = kHex[b & 0xf];
  }
}

void AppendQuoted(std::string& out, std::string_view text) {
  out += '\'';
  AppendEscapedLiteral(out, text);
  out += '\'';
}

// A double's text as the server gave it, unless a DECIMAL read-back would
// change it: then the shortest round-trip form with an exponent.
void AppendFloating(std::string& out, std::string_view text) {
  size_t int_digits = 0;
  size_t frac_digits = 0;
  bool frac = false;
  for (char c : text) {
    if (c == 'e' || c == 'E') {
      out += text;  // already read back as a double
      return;
    }
    if (c == '.') {
      frac = true;
    } else if (c >= '0' && c <= '9') {
      ++(frac ? frac_digits : int_digits);
    }
  }
  if (int_digits + frac_digits <= kDecimalMaxDigits && frac_digits <= kDecimalMaxScale) {
    out += text;
    return;
  }
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || errno == ERANGE) {
    out += text;
    return;
  }
  std::string g = GoFloat(v);
  if (!Contains(g, "e")) {
    // Too long for DECIMAL yet printed plain: force the exponent ("1e+70").
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    g = buf;
    if (!Contains(g, "e")) g += "e0";
  }
  out += g;
}

// "2024-01-02 03:04:05.250000" → "2024-01-02 03:04:05.25"; an all-zero
// fraction goes with its point.
void AppendDateTime(std::string& out, std::string_view text) {
  const size_t dot = text.rfind('.');
  if (dot == std::string_view::npos) {
    AppendQuoted(out, text);
    return;
  }
  size_t end = text.size();
  while (end > dot + 1 && text[end - 1] == '0') --end;
  if (end == dot + 1) end = dot;
  AppendQuoted(out, text.substr(0, end));
}

}  // namespace

bool IsBinaryTypeName(std::string_view t) {
  return Contains(t, "BLOB") || Contains(t, "BINARY") || Contains(t, "GEOMETRY") || t == "BIT" || t == "POINT" ||
         t == "LINESTRING" || t == "POLYGON";
}

bool IsNumericTypeName(std::string_view t) {
  return t == "REAL" || t == "YEAR" || t == "NUMERIC" || Contains(t, "INT") || Contains(t, "DECIMAL") ||
         Contains(t, "FLOAT") || Contains(t, "DOUBLE");
}

void AppendEscapedLiteral(std::string& out, std::string_view text) {
  size_t plain = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char* esc = nullptr;
    switch (c) {
      case '\0': esc = "\\0"; break;
      case '\n': esc = "\\n"; break;
      case '\r': esc = "\\r"; break;
      case '\x1a': esc = "\\Z"; break;
      case '\'': esc = "\\'"; break;
      case '\\': esc = "\\\\"; break;
      default: continue;
    }
    out.append(text.substr(plain, i - plain));
    out += esc;
    plain = i + 1;
  }
  out.append(text.substr(plain));
}

LiteralColumn LiteralColumnOf(const sqldb::Column& col) {
  LiteralColumn lc;
  lc.type = AsciiUpper(col.type_name);
  lc.binary = IsBinaryTypeName(lc.type);
  lc.numeric = IsNumericTypeName(lc.type);
  lc.floating = Contains(lc.type, "FLOAT") || Contains(lc.type, "DOUBLE") || lc.type == "REAL";
  lc.datetime = lc.type == "DATETIME" || lc.type == "TIMESTAMP";
  return lc;
}

void AppendSQLLiteral(std::string& out, const sqldb::Cell& cell, const LiteralColumn& col) {
  switch (cell.kind) {
    case sqldb::Kind::kNull: out += "NULL"; return;
    case sqldb::Kind::kInt: out += std::to_string(cell.i); return;
    case sqldb::Kind::kUint: out += std::to_string(cell.u); return;
    case sqldb::Kind::kDouble: AppendFloating(out, GoFloat(cell.d)); return;
    case sqldb::Kind::kText:
    case sqldb::Kind::kBlob: break;
  }
  const std::string_view bytes = cell.bytes;
  if (col.binary || !ValidUtf8(bytes)) {
    AppendHex(out, bytes);
    return;
  }
  if (col.numeric) {
    const std::string_view t = TrimUnicodeSpace(bytes);
    if (!t.empty()) {
      if (col.floating) AppendFloating(out, t);
      else out += t;
      return;
    }
  }
  if (col.datetime) {
    AppendDateTime(out, bytes);
    return;
  }
  AppendQuoted(out, bytes);
}

bool InsertBatcher::AddRow(std::string_view row) {
  if (rows_ > 0 && bytes_ + row.size() >= kInsertMaxBytes) {
    if (!EndStatement()) return false;
  }
  if (rows_ == 0) {
    if (!write_(head_)) return false;
    bytes_ = head_.size();
  } else {
    if (!write_(",\n")) return false;
    bytes_ += 2;
  }
  if (!write_(row)) return false;
  bytes_ += row.size();
  ++rows_;
  if (rows_ >= kInsertMaxRows || bytes_ >= kInsertMaxBytes) return EndStatement();
  return true;
}

bool InsertBatcher::EndStatement() {
  if (rows_ == 0) return true;
  rows_ = 0;
  bytes_ = 0;
  return write_(";\n");
}

std::string StripOwnQualifier(std::string_view ddl, std::string_view database) {
  const std::string qualifier = QuoteID(database) + ".";
  std::string out;
  out.reserve(ddl.size());
  const size_t n = ddl.size();
  size_t i = 0;
  while (i < n) {
    const char c = ddl[i];
    if (c == '\'' || c == '"') {
      // A string literal is copied whole: a backslash escapes, a doubled quote stays inside.
      const size_t start = i++;
      while (i < n) {
        if (ddl[i] == '\\') {
          i += 2;
          continue;
        }
        if (ddl[i] == c) {
          if (i + 1 < n && ddl[i + 1] == c) {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      out.append(ddl.substr(start, std::min(i, n) - start));
      continue;
    }
    if (c == '`') {
      if (ddl.substr(i, qualifier.size()) == qualifier) {
        i += qualifier.size();
        continue;
      }
      // Another quoted name, copied whole (a doubled backtick stays inside).
      const size_t start = i++;
      while (i < n) {
        if (ddl[i] == '`') {
          if (i + 1 < n && ddl[i + 1] == '`') {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      out.append(ddl.substr(start, i - start));
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

namespace {

// The names written between backticks outside string literals.
std::set<std::string> QuotedNames(std::string_view ddl) {
  std::set<std::string> out;
  const size_t n = ddl.size();
  for (size_t i = 0; i < n;) {
    const char c = ddl[i];
    if (c == '\'' || c == '"') {
      for (++i; i < n; ++i) {
        if (ddl[i] == '\\') {
          ++i;
        } else if (ddl[i] == c) {
          if (i + 1 < n && ddl[i + 1] == c) {
            ++i;
          } else {
            break;
          }
        }
      }
      ++i;
      continue;
    }
    if (c != '`') {
      ++i;
      continue;
    }
    std::string name;
    for (++i; i < n; ++i) {
      if (ddl[i] == '`') {
        if (i + 1 < n && ddl[i + 1] == '`') {
          name += '`';
          ++i;
          continue;
        }
        break;
      }
      name += ddl[i];
    }
    ++i;
    out.insert(std::move(name));
  }
  return out;
}

}  // namespace

void OrderViewsByDependency(std::vector<ViewDDL>& views) {
  std::set<std::string> names;
  for (const auto& v : views) names.insert(v.name);
  std::vector<std::set<std::string>> deps(views.size());
  for (size_t i = 0; i < views.size(); ++i) {
    if (!views[i].ddl) continue;
    for (auto& n : QuotedNames(*views[i].ddl))
      if (n != views[i].name && names.contains(n)) deps[i].insert(n);
  }
  std::vector<ViewDDL> ordered;
  std::vector<bool> placed(views.size(), false);
  std::set<std::string> done;
  while (ordered.size() < views.size()) {
    size_t pick = views.size();
    for (size_t i = 0; i < views.size() && pick == views.size(); ++i) {
      if (placed[i]) continue;
      bool ready = true;
      for (const auto& d : deps[i]) ready = ready && done.contains(d);
      if (ready) pick = i;
    }
    // A cycle: the first view left goes next, as the plain name order would have it.
    for (size_t i = 0; i < views.size() && pick == views.size(); ++i)
      if (!placed[i]) pick = i;
    placed[pick] = true;
    done.insert(views[pick].name);
    ordered.push_back(std::move(views[pick]));
  }
  views = std::move(ordered);
}

void OrderTriggersByAction(std::vector<TriggerItem>& triggers) {
  std::map<std::tuple<std::string, std::string, std::string>, std::vector<size_t>> groups;
  for (size_t i = 0; i < triggers.size(); ++i)
    groups[{triggers[i].table, triggers[i].timing, triggers[i].event}].push_back(i);
  std::vector<TriggerItem> out(triggers.size());
  for (auto& [key, slots] : groups) {
    std::vector<size_t> members = slots;
    std::stable_sort(members.begin(), members.end(),
                     [&](size_t a, size_t b) { return triggers[a].action_order < triggers[b].action_order; });
    for (size_t k = 0; k < slots.size(); ++k) out[slots[k]] = std::move(triggers[members[k]]);
  }
  triggers = std::move(out);
}

std::string TriggerDDL(std::string_view name, std::string_view timing, std::string_view event, std::string_view table,
                       std::string_view statement) {
  std::string s = "CREATE TRIGGER ";
  s += QuoteID(name);
  s += ' ';
  s += timing;
  s += ' ';
  s += event;
  s += " ON ";
  s += QuoteID(table);
  s += " FOR EACH ROW ";
  s += statement;
  return s;
}

}  // namespace korvane::database
