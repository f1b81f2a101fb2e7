/*
 * Runs one chart query on a MySQL session and turns its rows into series. SetSessionZone comes
 * first: it issues SET time_zone and returns a SessionZone, which ExecuteChart must be given,
 * because ParseMySQLDateTime needs it to turn the server's wall-clock text back into instants.
 * ExecuteChart copies rows into one flat cell vector until a row or byte limit stops it, then
 * closes the result and passes the cells to Assemble.
 */
#include "chart/chart_run.hpp"

#include <mysql.h>

#include <date/tz.h>

namespace korvane::chart {
namespace {

// The sign is split off first, so the division works on a positive number: -12600 gives 12600,
// then "-03:30". Seconds below a full minute are dropped.
std::string OffsetValue(int32_t offset) {
  const char sign = offset < 0 ? '-' : '+';
  const int a = offset < 0 ? -offset : offset;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, (a / 3600) % 100, (a / 60) % 60);
  return buf;
}

int32_t OffsetAt(const date::time_zone* z, int64_t unix) {
  if (z == nullptr) return 0;
  return static_cast<int32_t>(z->get_info(date::sys_seconds{std::chrono::seconds{unix}}).offset.count());
}

bool IsDateType(int t) {
  return t == MYSQL_TYPE_DATE || t == MYSQL_TYPE_NEWDATE || t == MYSQL_TYPE_DATETIME || t == MYSQL_TYPE_TIMESTAMP;
}

// A false return can leave `out` partly built, so callers must not use it then.
bool Num(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Zone names and offsets are made of these only; anything else is not sent.
bool SafeZoneText(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '/' || c == '+' || c == '-' || c == ':';
    if (!ok) return false;
  }
  return true;
}

std::string SetZoneSQL(std::string_view value) { return "SET time_zone = '" + std::string(value) + "'"; }

}  // namespace

Result<SessionZone> SetSessionZone(const ContextPtr& ctx, sqldb::Conn& conn, int64_t from, int64_t to) {
  const date::time_zone* local = LocalZone();
  const int32_t at_from = OffsetAt(local, from);
  const int32_t at_to = OffsetAt(local, to);
  SessionZone z;
  if (local != nullptr && at_from != at_to) {
    // The zone's name keeps daylight-saving changes inside the window right;
    // the server knows it only when its time-zone tables are loaded.
    std::string name(local->name());
    // The name goes into a quoted SQL literal, so it is screened first. A name that fails the
    // screen or that the server rejects falls through to the offset.
    if (SafeZoneText(name) && conn.Exec(ctx, SetZoneSQL(name))) {
      z.mysql_value = std::move(name);
      z.zone = local;
      return z;
    }
    // Exec may have failed because the context ended; a second statement would then be pointless.
    if (auto e = ctx->Err()) return std::unexpected(*e);
  }
  // z.zone stays null here, which tells ParseMySQLDateTime to use the fixed offset.
  z.fixed = at_to;
  z.mysql_value = OffsetValue(at_to);
  if (auto r = conn.Exec(ctx, SetZoneSQL(z.mysql_value)); !r) return std::unexpected(r.error());
  return z;
}

std::optional<DateTime> ParseMySQLDateTime(std::string_view s, const SessionZone& zone) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  // The length test has to precede the reads of s[4] and s[7]; Num checks its own bounds.
  if (!Num(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !Num(s, 5, 2, mo) || s[7] != '-' || !Num(s, 8, 2, d)) {
    return std::nullopt;
  }
  int32_t nanos = 0;
  if (s.size() > 10) {
    if (s[10] != ' ' || !Num(s, 11, 2, h) || s.size() < 19 || s[13] != ':' || !Num(s, 14, 2, mi) || s[16] != ':' ||
        !Num(s, 17, 2, sec)) {
      return std::nullopt;
    }
    if (s.size() > 19) {
      if (s[19] != '.') return std::nullopt;
      // ".25" gives 2 * 100'000'000 + 5 * 10'000'000 = 250'000'000. After nine digits the scale is
      // 0, so further digits are checked but add nothing.
      int32_t scale = 100'000'000;
      for (size_t i = 20; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        nanos += (s[i] - '0') * scale;
        scale /= 10;
      }
    }
  }
  // Tested before the range check, which would reject month 0.
  if (y == 0 && mo == 0 && d == 0) {
    // A zero date reads as the zero date-time, which is no time.
    DateTime z = MakeDateTime(1, 1, 1, 0, 0, 0, 0, nullptr);
    z.zero = true;
    return z;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  return MakeDateTime(y, static_cast<unsigned>(mo), static_cast<unsigned>(d), h, mi, sec, nanos, zone.zone,
                      zone.zone ? std::nullopt : std::optional<int32_t>(zone.fixed.value_or(0)));
}

ChartResult<QueryOutcome> ExecuteChart(const ContextPtr& ctx, sqldb::Conn& conn, std::string_view sql,
                                       int64_t max_points, const SessionZone& zone, int64_t max_cell_bytes) {
  auto rows = conn.Query(ctx, sql);
  if (!rows) return std::unexpected(rows.error());
  const auto& meta = rows->Columns();
  std::vector<std::string> names;
  std::vector<bool> dates;
  names.reserve(meta.size());
  for (const auto& c : meta) {
    names.push_back(c.name);
    dates.push_back(IsDateType(c.mysql_type));
  }
  const int64_t limit = ScanLimit(DetectMode(names), max_points);
  std::vector<Value> cells;
  // Capped at 4096 rows so that a large limit does not allocate everything up front.
  cells.reserve(static_cast<size_t>(std::min<int64_t>(limit, 4096)) * names.size());
  int64_t held = 0;
  int64_t bytes = 0;
  QueryOutcome out;
  while (true) {
    auto more = rows->Next();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    int64_t row_bytes = 0;
    for (size_t i = 0; i < names.size(); ++i)
      row_bytes += static_cast<int64_t>(sizeof(Value) + rows->Get(static_cast<int>(i)).bytes.size());
    // Tested only after Next has delivered a row, so a result of exactly `limit` rows ends the
    // loop above and is not marked truncated.
    if (held >= limit || bytes + row_bytes > max_cell_bytes) {
      out.truncated = true;
      break;
    }
    bytes += row_bytes;
    for (size_t i = 0; i < names.size(); ++i) {
      const sqldb::Cell c = rows->Get(static_cast<int>(i));
      if (c.null()) {
        cells.emplace_back(std::monostate{});
      } else if (dates[i]) {
        if (auto dt = ParseMySQLDateTime(c.bytes, zone)) cells.emplace_back(std::move(*dt));
        else cells.emplace_back(std::string(c.bytes));
      } else {
        // Numbers come as the server's text; byte strings become text too.
        cells.emplace_back(std::string(c.bytes));
      }
    }
    ++held;
  }
  if (auto st = rows->Close(); !st) return std::unexpected(st.error());
  // Row r starts at r * names.size(), which holds because NULL cells are stored too.
  auto assembled = Assemble(names, RowsView{cells, names.size()});
  if (!assembled) return std::unexpected(assembled.error());
  out.result = std::move(*assembled);
  return out;
}

}  // namespace korvane::chart
