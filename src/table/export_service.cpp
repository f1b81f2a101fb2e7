// POST /tables/:table/data/export: the filtered, ordered table as a CSV or
// JSON download. Tables with a key (or SQLite's rowid) are read in keyset
// batches of 500, each seeking past the previous one; others in one
// streamed statement. A download that fails part-way gets no final chunk,
// so the browser never takes it for a complete file.

#include <array>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <span>
#include <thread>

#include "activity/activity_service.hpp"
#include "exportfile/exportfile.hpp"
#include "http/bind.hpp"
#include "response/codes.hpp"
#include "response/response.hpp"
#include "route/route.hpp"
#include "sqldb/mysql.hpp"
#include "table/grid.hpp"
#include "table/ident.hpp"
#include "table/order.hpp"
#include "table/table_service.hpp"

namespace korvane::table {

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
namespace codes = response::codes;

constexpr auto kExportTimeout = 900s;
constexpr size_t kBatchRows = 500;
constexpr std::string_view kRowIDAlias = "__korvane_rowid";

// One cell as the download shows it. Texts point into the driver's row.
exportfile::Cell ExportCell(const sqldb::Cell& cell, const query::ColumnShape& shape, bool blob) {
  using sqldb::Kind;
  using F = query::ColumnShape::Family;
  switch (cell.kind) {
    case Kind::kNull: return std::monostate{};
    case Kind::kInt: return cell.i;
    case Kind::kUint: return cell.u;
    case Kind::kDouble: return cell.d;
    case Kind::kText:
    case Kind::kBlob: break;
  }
  const std::string_view t = cell.bytes;
  if (!shape.sqlite) {
    switch (shape.family) {
      case F::kInt: {
        if (shape.is_unsigned) {
          uint64_t u = 0;
          auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), u);
          if (ec == std::errc() && p == t.data() + t.size()) return u;
        } else {
          int64_t i = 0;
          auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), i);
          if (ec == std::errc() && p == t.data() + t.size()) return i;
        }
        return t;
      }
      case F::kFloat32:
      case F::kDouble: {
        double d = 0;
        auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
        if (ec == std::errc() && p == t.data() + t.size()) {
          if (shape.family == F::kFloat32) return static_cast<float>(d);
          return d;
        }
        return t;
      }
      case F::kDate: return t;
      case F::kDateTime: return query::TrimDateTimeFraction(t);
      case F::kPlain: break;
    }
  }
  if (blob) return exportfile::BlobMarker{static_cast<int64_t>(t.size())};
  return t;
}

// A delivered value kept past the read of its row: the cursor's source.
// Reused from row to row, so its bytes buffer is not reallocated.
struct KeptValue {
  sqldb::Kind kind = sqldb::Kind::kNull;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  std::string bytes;

  void Keep(const sqldb::Cell& cell) {
    kind = cell.kind;
    i = cell.i;
    u = cell.u;
    d = cell.d;
    bytes.assign(cell.bytes);
  }
  // The value as an argument of the next batch's predicate; nullopt is NULL.
  std::optional<sqldb::Arg> AsArg(bool binary_column) const {
    switch (kind) {
      case sqldb::Kind::kNull: return std::nullopt;
      case sqldb::Kind::kInt: return i;
      case sqldb::Kind::kUint: return u;
      case sqldb::Kind::kDouble: return d;
      case sqldb::Kind::kBlob: return sqldb::Blob{bytes};
      case sqldb::Kind::kText: break;
    }
    if (binary_column) return sqldb::Blob{bytes};
    return bytes;
  }
};

// One batch of download rows, row after row, `columns` cells each. Texts
// are copied into `arena` and their cells point there once sealed.
struct ExportBatch {
  struct Text {
    size_t cell = 0;
    size_t off = 0;
    size_t len = 0;
  };
  size_t rows = 0;
  std::vector<exportfile::Cell> cells;
  std::string arena;
  std::vector<Text> texts;
  bool last = false;           // no batch follows
  std::optional<Error> error;  // the read failed: nothing of this batch is written

  void Reset() {
    rows = 0;
    cells.clear();
    arena.clear();
    texts.clear();
    last = false;
    error.reset();
  }
  void Add(exportfile::Cell cell) {
    if (const auto* sv = std::get_if<std::string_view>(&cell)) {
      texts.push_back({cells.size(), arena.size(), sv->size()});
      arena.append(*sv);
    }
    cells.push_back(cell);
  }
  void Seal() {
    const std::string_view all = arena;
    for (const Text& t : texts) cells[t.cell] = all.substr(t.off, t.len);
  }
};

// Two batch buffers between the reader thread and the writer: the reader
// fills one while the writer sends the other, so the next batch's statement
// runs while the current one is formatted and written.
class BatchPipe {
 public:
  BatchPipe() : empty_{&bufs_[0], &bufs_[1]} {}

  // A buffer to fill; null once stopped.
  ExportBatch* TakeEmpty() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return stopped_ || !empty_.empty(); });
    if (stopped_) return nullptr;
    ExportBatch* b = empty_.back();
    empty_.pop_back();
    return b;
  }
  void PushFull(ExportBatch* b) {
    {
      std::lock_guard lock(mu_);
      full_.push_back(b);
    }
    cv_.notify_all();
  }
  // The next filled buffer in read order; null once stopped with none left.
  ExportBatch* TakeFull() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return stopped_ || !full_.empty(); });
    if (full_.empty()) return nullptr;
    ExportBatch* b = full_.front();
    full_.pop_front();
    return b;
  }
  void GiveBack(ExportBatch* b) {
    {
      std::lock_guard lock(mu_);
      empty_.push_back(b);
    }
    cv_.notify_all();
  }
  void Stop() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::array<ExportBatch, 2> bufs_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<ExportBatch*> empty_;
  std::deque<ExportBatch*> full_;
  bool stopped_ = false;
};

// The batch statements of a keyset export, one after another, each seeking
// past the last row of the one before. On MySQL they run on one connection
// held for the export, as text with the arguments written in by the
// session's escaping: text rows stream with no per-value conversion and
// cost a round trip less than a prepared statement. SQLite's single
// connection is taken per batch, so other requests can run between batches.
class KeysetReader {
 public:
  KeysetReader(const ContextPtr& ctx, sqldb::Pool& pool, std::string_view dialect, std::string select,
               std::string_view quoted, const Where& where, std::string_view order_sql,
               const std::vector<OrderCol>& order, bool uses_rowid, const TableMeta& meta)
      : ctx_(ctx),
        pool_(pool),
        dialect_(dialect),
        select_(std::move(select)),
        quoted_(quoted),
        where_(where),
        order_sql_(order_sql),
        order_(order),
        uses_rowid_(uses_rowid),
        meta_(meta) {}

  // Reads the next batch into `b` (sets `last` when none follows).
  Status Read(ExportBatch& b) {
    sqldb::Args args = where_.args;
    std::string filter_and_seek = where_.sql;
    if (cursor_) {
      auto pred = BuildKeysetPredicate(dialect_, order_, *cursor_);
      if (!pred) return Fail(pred.error());
      filter_and_seek = MergeWhere(where_.sql, pred->sql);
      for (auto& a : pred->args) args.push_back(std::move(a));
    }
    args.emplace_back(static_cast<int64_t>(kBatchRows + 1));
    auto rows = Run(
        "SELECT " + select_ + " FROM " + std::string(quoted_) + filter_and_seek + std::string(order_sql_) + " LIMIT ?",
        args);
    if (!rows) return Fail(rows.error());
    if (table_pos_.empty())
      if (auto st = Locate(rows->Columns()); !st) return st;
    const size_t ncols = table_pos_.size();
    b.cells.reserve(kBatchRows * ncols);
    bool more_rows = false;
    for (;;) {
      auto more = rows->Next();
      if (!more) return Fail(more.error());
      if (!*more) break;
      if (b.rows == kBatchRows) {
        more_rows = true;
        break;
      }
      for (size_t k = 0; k < ncols; ++k) {
        const int pos = table_pos_[k];
        b.Add(pos < 0 ? exportfile::Cell{} : ExportCell(rows->Get(pos), shapes_[pos], blob_[k]));
      }
      for (size_t k = 0; k < order_pos_.size(); ++k) kept_[k].Keep(rows->Get(order_pos_[k]));
      ++b.rows;
    }
    (void)rows->Close();
    if (!more_rows) {
      b.last = true;
      return {};
    }
    std::vector<std::optional<sqldb::Arg>> next;
    next.reserve(order_pos_.size());
    for (size_t k = 0; k < order_pos_.size(); ++k) next.push_back(kept_[k].AsArg(cols_binary_[k]));
    // The same cursor twice would read the same batch for ever.
    std::string key;
    for (const auto& v : next) key += v ? FormatSQLLiteral(*v, "") + "\x1f" : "\x1e";
    if (key == last_key_) {
      b.last = true;
      return {};
    }
    last_key_ = std::move(key);
    cursor_ = std::move(next);
    return {};
  }

 private:
  Result<sqldb::Rows> Run(const std::string& sql, const sqldb::Args& args) {
    if (pool_.driver() != sqldb::Driver::kMySQL) return pool_.Query(ctx_, sql, args);
    if (!conn_) {
      auto conn = pool_.Acquire(ctx_);
      if (!conn) return Fail(conn.error());
      conn_.emplace(std::move(*conn));
    }
    auto text = sqldb::InterpolateForConn(*conn_, sql, args);
    if (!text) return Fail(text.error());
    return conn_->Query(ctx_, *text);
  }

  // The result column of each table column and of each order column.
  Status Locate(const std::vector<sqldb::Column>& cols) {
    shapes_ = query::ShapesOf(cols, pool_.driver());
    for (const auto& col : meta_.columns) {
      int found = -1;
      for (size_t i = 0; i < cols.size(); ++i)
        if (cols[i].name == col.field && !(uses_rowid_ && i == 0)) {
          found = static_cast<int>(i);
          break;
        }
      table_pos_.push_back(found);
      blob_.push_back(IsBlobType(col.type));
    }
    for (const auto& o : order_) {
      int found = -1;
      if (uses_rowid_ && o.name == "rowid") {
        found = 0;
      } else {
        for (size_t i = 0; i < cols.size(); ++i)
          if (cols[i].name == o.name && !(uses_rowid_ && i == 0)) {
            found = static_cast<int>(i);
            break;
          }
      }
      if (found < 0) return Fail(ErrorCode::kInternal, "order column missing from the result: " + o.name);
      order_pos_.push_back(found);
      cols_binary_.push_back(cols[found].binary);
    }
    kept_.resize(order_pos_.size());
    return {};
  }

  const ContextPtr& ctx_;
  sqldb::Pool& pool_;
  std::string_view dialect_;
  std::string select_;
  std::string_view quoted_;
  const Where& where_;
  std::string_view order_sql_;
  const std::vector<OrderCol>& order_;
  bool uses_rowid_;
  const TableMeta& meta_;

  std::optional<std::vector<std::optional<sqldb::Arg>>> cursor_;
  std::string last_key_;  // the previous cursor's values, to stop a batch that does not move
  std::vector<int> table_pos_;
  std::vector<int> order_pos_;
  std::vector<bool> blob_;         // per table column: written as the blob marker
  std::vector<bool> cols_binary_;  // per order column: bound as bytes
  std::vector<query::ColumnShape> shapes_;
  std::vector<KeptValue> kept_;  // the order columns of the last row read
  std::optional<sqldb::Conn> conn_;
};

struct ExportRequest {
  std::string format;
  std::string sort_field;
  std::string sort_order;
  json filters;
};

}  // namespace

Result<std::string> Service::WriteExportByCursor(const ContextPtr& ctx, sqldb::Pool& pool, std::string_view dialect,
                                                 std::string_view quoted, const Where& where,
                                                 std::string_view order_sql, const std::vector<OrderCol>& order,
                                                 bool uses_rowid, const TableMeta& meta,
                                                 exportfile::Writer& writer) const {
  const std::string select =
      uses_rowid ? QuoteColumnFor(dialect, "rowid") + " AS " + QuoteColumnFor(dialect, kRowIDAlias) + ", *" : "*";
  const std::string shown = "SELECT " + select + " FROM " + std::string(quoted) + where.sql + std::string(order_sql);
  // The reader's statements end with the export, and sooner when writing fails.
  const ContextPtr read_ctx = Context::WithCancel(ctx);
  KeysetReader reader(read_ctx, pool, dialect, select, quoted, where, order_sql, order, uses_rowid, meta);
  BatchPipe pipe;
  std::thread read_thread([&] {
    for (;;) {
      ExportBatch* b = pipe.TakeEmpty();
      if (b == nullptr) return;
      b->Reset();
      if (auto st = reader.Read(*b); !st) {
        b->error = st.error();
        b->last = true;
      }
      b->Seal();
      const bool last = b->last;
      pipe.PushFull(b);
      if (last) return;
    }
  });
  const size_t ncols = meta.columns.size();
  Status written;
  for (;;) {
    ExportBatch* b = pipe.TakeFull();
    if (b == nullptr) break;
    if (b->error) {
      written = std::unexpected(*b->error);
      break;
    }
    const std::span<const exportfile::Cell> cells(b->cells);
    for (size_t r = 0; r < b->rows && written; ++r) written = writer.WriteRow(cells.subspan(r * ncols, ncols));
    if (!written) break;
    writer.Flush();
    const bool last = b->last;
    pipe.GiveBack(b);
    if (last) break;
  }
  pipe.Stop();
  if (!written) read_ctx->Cancel();
  read_thread.join();
  if (!written) return Fail(written.error());
  return shown;
}

Result<std::string> Service::WriteExportStream(const ContextPtr& ctx, sqldb::Pool& pool, std::string_view quoted,
                                               const Where& where, std::string_view order_sql, const TableMeta& meta,
                                               exportfile::Writer& writer) const {
  std::string filter = where.sql;
  if (!filter.empty() && filter.front() != ' ') filter.insert(0, " ");
  const std::string sql = "SELECT * FROM " + std::string(quoted) + filter + std::string(order_sql);
  auto rows = pool.Query(ctx, sql, where.args);
  if (!rows) return Fail(rows.error());
  const auto& cols = rows->Columns();
  const auto shapes = query::ShapesOf(cols, pool.driver());
  std::vector<int> pos;
  std::vector<bool> blob;
  for (const auto& col : meta.columns) {
    blob.push_back(IsBlobType(col.type));
    int found = -1;
    for (size_t i = 0; i < cols.size(); ++i)
      if (cols[i].name == col.field) {
        found = static_cast<int>(i);
        break;
      }
    pos.push_back(found);
  }
  std::vector<exportfile::Cell> cells(pos.size());
  for (;;) {
    auto more = rows->Next();
    if (!more) return Fail(more.error());
    if (!*more) break;
    for (size_t k = 0; k < pos.size(); ++k)
      cells[k] = pos[k] < 0 ? exportfile::Cell{} : ExportCell(rows->Get(pos[k]), shapes[pos[k]], blob[k]);
    if (auto st = writer.WriteRow(cells); !st) return Fail(st.error());
  }
  writer.Flush();
  return sql;
}

void Service::ExportData(http::Ctx& c) {
  const auto p = ParseParams(c);
  if (!p) return;
  const std::string table(c.Param("table"));
  auto text = c.ReadAllBody();
  if (!text) return response::Fail(c, codes::kTableExportInvalidRequest);
  json body = json::parse(*text, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return response::Fail(c, codes::kTableExportInvalidRequest);
  ExportRequest req;
  auto text_field = [&](const char* key, std::string& out) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!text_field("format", req.format) || !text_field("sortField", req.sort_field) ||
      !text_field("sortOrder", req.sort_order))
    return response::Fail(c, codes::kTableExportInvalidRequest);
  std::vector<FilterCondition> filters;
  if (auto it = body.find("filters"); it != body.end() && !it->is_null()) {
    auto parsed = ParseFilters(it->dump());
    if (!parsed) return response::Fail(c, codes::kTableExportInvalidRequest);
    filters = std::move(*parsed);
  }
  const std::string format = exportfile::NormalizeFormat(req.format);
  const std::string sort_order = AsciiUpper(req.sort_order) == "DESC" ? "DESC" : "ASC";

  auto meta = LoadTableMeta(c, p->id, p->db, table);
  if (!meta) return response::FailFrom(c, codes::kTableMetaFailed, meta.error());
  if (!req.sort_field.empty() && !meta->column_set.contains(req.sort_field))
    return response::Fail(c, codes::kTableInvalidSort);
  const auto pool = Pool(c, p->id);
  if (!pool) return;
  const ContextPtr ctx = Context::WithTimeout(c.Context(), kExportTimeout);
  const std::string dialect = ConnType(p->id);
  auto where = BuildWhere(dialect, filters, *meta);
  if (!where) return response::FailFrom(c, codes::kTableFilterRefused, where.error());
  const std::string quoted = QuoteTableFor(dialect, p->db, table);
  ExportOrder order = ExportOrderCols(dialect, *meta, req.sort_field, sort_order);
  if (order.uses_rowid) {
    // A view answers the probe too, with NULL row ids: that counts as none.
    bool has_rowid = false;
    if (auto probe = (*pool)->Query(ctx, "SELECT rowid FROM " + quoted + " LIMIT 1")) {
      auto row = probe->Next();
      has_rowid = row && (!*row || !probe->IsNull(0));
      (void)probe->Close();
    }
    if (!has_rowid) {
      // No row id: the requested order alone, in one statement.
      order.cols = DefaultOrderCols(*meta, req.sort_field, sort_order);
      order.uses_rowid = false;
      order.unique = false;
    }
  }
  const std::string order_sql = BuildOrderClause(dialect, order.cols);

  std::vector<std::string> columns;
  for (const auto& col : meta->columns) columns.push_back(col.field);
  http::StreamWriter& stream = exportfile::SetDownloadHeaders(c, format, exportfile::SafeFilename(table, format));
  exportfile::StreamOutput out(stream);
  auto writer = exportfile::Writer::New(out, format, std::move(columns));
  if (!writer) return;
  const bool keyset = !order.cols.empty() && order.unique;
  auto result = keyset ? WriteExportByCursor(ctx, **pool, dialect, quoted, *where, order_sql, order.cols,
                                             order.uses_rowid, *meta, *writer)
                       : WriteExportStream(ctx, **pool, quoted, *where, order_sql, *meta, *writer);
  const std::string shown = keyset ? "SELECT " +
                                         (order.uses_rowid ? QuoteColumnFor(dialect, "rowid") + " AS " +
                                                                 QuoteColumnFor(dialect, kRowIDAlias) + ", *"
                                                           : std::string("*")) +
                                         " FROM " + quoted + where->sql + order_sql
                                   : "SELECT * FROM " + quoted + where->sql + order_sql;
  if (!result) {
    // No final chunk: the browser sees a cut download, never a complete file.
    writer->Abort();
    ctx->Cancel();
    (void)writer->Close();
    LogAct(c, "export_data", p->id, p->db, table, shown, false, result.error().message());
    return;
  }
  if (auto st = writer->Close(); !st || !stream.Finish()) {
    LogAct(c, "export_data", p->id, p->db, table, shown, false, st ? "write: client went away" : st.error().message());
    return;
  }
  LogAct(c, "export_data", p->id, p->db, table, shown, true, "");
}

}  // namespace korvane::table
