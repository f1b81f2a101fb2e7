// POST/PUT/DELETE /tables/:table/data and POST /tables/:table/data/batch:
// row edits by primary key, one at a time or in one transaction.

#include <chrono>

#include "activity/activity_service.hpp"
#include "jsonout/writer.hpp"
#include "response/codes.hpp"
#include "response/response.hpp"
#include "table/edits.hpp"
#include "table/grid.hpp"
#include "table/table_service.hpp"

namespace korvane::table {

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
namespace codes = response::codes;

constexpr auto kEditTimeout = 60s;

int64_t MillisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

response::DataFn DetailAndDuration(std::string detail, int64_t ms) {
  return [detail = std::move(detail), ms](jsonout::Writer& w) {
    w.BeginObject();
    w.Field("detail", detail);
    w.Field("duration", ms);
    w.EndObject();
  };
}

void ChangeReply(http::Ctx& c, int64_t affected, int64_t ms, std::string_view sql) {
  response::OKWith(c, [&](jsonout::Writer& w) {
    w.BeginObject();
    w.Field("affectedRows", affected);
    w.Field("duration", ms);
    w.Field("sql", sql);
    w.EndObject();
  });
}

// The body as one JSON value (null for an empty body), or nothing after answering.
std::optional<json> ReadBody(http::Ctx& c) {
  auto text = c.ReadAllBody();
  if (!text) {
    response::Fail(c, codes::kTableEditInvalidRequest);
    return std::nullopt;
  }
  auto v = DecodeJSONWithNumbers(*text);
  if (!v) {
    response::Fail(c, codes::kTableEditInvalidRequest);
    return std::nullopt;
  }
  return std::move(*v);
}

struct Planned {
  BuiltStmt stmt;
  std::string display;
};

}  // namespace

void Service::CreateRow(http::Ctx& c) { RunSingle(c, SingleEdit::kInsert); }
void Service::UpdateRow(http::Ctx& c) { RunSingle(c, SingleEdit::kUpdate); }
void Service::DeleteRow(http::Ctx& c) { RunSingle(c, SingleEdit::kDelete); }

void Service::RunSingle(http::Ctx& c, SingleEdit kind) {
  const auto p = ParseParams(c);
  if (!p) return;
  const std::string table(c.Param("table"));
  auto meta = LoadTableMeta(c, p->id, p->db, table);
  if (!meta) return response::FailFrom(c, codes::kTableMetaFailed, meta.error());
  if (kind != SingleEdit::kInsert && meta->primary_keys.empty())
    return response::Fail(c, kind == SingleEdit::kUpdate ? codes::kTableNoPKEdit : codes::kTableNoPKDelete);
  const auto body = ReadBody(c);
  if (!body) return;
  const std::string dialect = ConnType(p->id);
  BuiltStmt stmt;
  switch (kind) {
    case SingleEdit::kInsert:
      if (!body->is_null() && !body->is_object()) return response::Fail(c, codes::kTableEditInvalidRequest);
      stmt = BuildInsertRowSQL(dialect, p->db, table, *meta, *body);
      break;
    case SingleEdit::kUpdate: {
      if (!body->is_object()) return response::Fail(c, codes::kTableEditInvalidRequest);
      const json data = body->value("data", json::object());
      const json keys = body->value("keys", json::object());
      auto built = BuildUpdateRowSQL(dialect, p->db, table, *meta, data, keys);
      if (!built) return response::FailFrom(c, codes::kTableUpdateBuild, built.error());
      stmt = std::move(*built);
      break;
    }
    case SingleEdit::kDelete: {
      if (!body->is_null() && !body->is_object()) return response::Fail(c, codes::kTableEditInvalidRequest);
      auto built = BuildDeleteRowSQL(dialect, p->db, table, *meta, *body);
      if (!built) return response::FailFrom(c, codes::kTableKeyBuild, built.error());
      stmt = std::move(*built);
      break;
    }
  }
  const auto pool = Pool(c, p->id);
  if (!pool) return;
  const ContextPtr ctx = Context::WithTimeout(c.Context(), kEditTimeout);
  const auto start = std::chrono::steady_clock::now();
  auto r = (*pool)->Exec(ctx, stmt.sql, stmt.args);
  const int64_t ms = MillisSince(start);
  if (!r) {
    const response::Code& code = kind == SingleEdit::kInsert   ? codes::kTableInsertFailed
                                 : kind == SingleEdit::kUpdate ? codes::kTableUpdateFailed
                                                               : codes::kTableDeleteFailed;
    return response::Fail(c, code, DetailAndDuration(r.error().message(), ms));
  }
  const std::string display = InterpolateSQL(stmt.sql, stmt.args, stmt.types);
  const std::string_view action = kind == SingleEdit::kInsert   ? "create_row"
                                  : kind == SingleEdit::kUpdate ? "update_row"
                                                                : "delete_row";
  LogAct(c, action, p->id, p->db, table, display, true, "");
  ChangeReply(c, r->rows_affected, ms, display);
}

void Service::BatchRows(http::Ctx& c) {
  const auto p = ParseParams(c);
  if (!p) return;
  const std::string table(c.Param("table"));
  auto meta = LoadTableMeta(c, p->id, p->db, table);
  if (!meta) return response::FailFrom(c, codes::kTableMetaFailed, meta.error());
  const auto body = ReadBody(c);
  if (!body) return;
  if (!body->is_object() && !body->is_null()) return response::Fail(c, codes::kTableEditInvalidRequest);
  const json batch = body->is_null() ? json::object() : *body;
  auto list = [&](const char* key) -> std::optional<json> {
    auto it = batch.find(key);
    if (it == batch.end() || it->is_null()) return json::array();
    if (!it->is_array()) return std::nullopt;
    return *it;
  };
  const auto inserts = list("inserts");
  const auto updates = list("updates");
  const auto deletes = list("deletes");
  const auto preview_it = batch.find("preview");
  if (!inserts || !updates || !deletes ||
      (preview_it != batch.end() && !preview_it->is_boolean() && !preview_it->is_null()))
    return response::Fail(c, codes::kTableEditInvalidRequest);
  const bool preview = preview_it != batch.end() && preview_it->is_boolean() && preview_it->get<bool>();
  if ((!updates->empty() || !deletes->empty()) && meta->primary_keys.empty())
    return response::Fail(c, codes::kTableNoPKBatch);

  const std::string dialect = ConnType(p->id);
  std::vector<Planned> plan;
  plan.reserve(inserts->size() + updates->size() + deletes->size());
  auto add = [&](BuiltStmt s) {
    std::string display = InterpolateSQL(s.sql, s.args, s.types);
    plan.push_back({std::move(s), std::move(display)});
  };
  for (const auto& row : *inserts) {
    if (!row.is_object() && !row.is_null()) return response::Fail(c, codes::kTableEditInvalidRequest);
    add(BuildInsertRowSQL(dialect, p->db, table, *meta, row));
  }
  for (const auto& item : *updates) {
    if (!item.is_object()) return response::Fail(c, codes::kTableEditInvalidRequest);
    auto built = BuildUpdateRowSQL(dialect, p->db, table, *meta, item.value("data", json::object()),
                                   item.value("keys", json::object()));
    if (!built) return response::FailFrom(c, codes::kTableUpdateBuild, built.error());
    add(std::move(*built));
  }
  for (const auto& keys : *deletes) {
    if (!keys.is_object() && !keys.is_null()) return response::Fail(c, codes::kTableEditInvalidRequest);
    auto built = BuildDeleteRowSQL(dialect, p->db, table, *meta, keys);
    if (!built) return response::FailFrom(c, codes::kTableKeyBuild, built.error());
    add(std::move(*built));
  }
  std::vector<std::string> statements;
  std::string joined;
  statements.reserve(plan.size());
  for (const auto& s : plan) {
    statements.push_back(s.display + ";");
    if (!joined.empty()) joined += '\n';
    joined += statements.back();
  }
  if (preview) {
    return response::OKWith(c, [&](jsonout::Writer& w) {
      w.BeginObject();
      w.Field("sql", joined);
      w.Field("statements", statements);
      w.EndObject();
    });
  }
  if (plan.empty()) return ChangeReply(c, 0, 0, "");

  const auto pool = Pool(c, p->id);
  if (!pool) return;
  const ContextPtr ctx = Context::WithTimeout(c.Context(), kEditTimeout);
  const auto start = std::chrono::steady_clock::now();
  auto tx = (*pool)->Begin(ctx);
  if (!tx) return response::Fail(c, codes::kTableBatchBeginFailed, tx.error(), response::Detail(tx.error().message()));
  int64_t affected = 0;
  for (size_t k = 0; k < plan.size(); ++k) {
    auto r = tx->Exec(ctx, plan[k].stmt.sql, plan[k].stmt.args);
    if (!r) {
      (void)tx->Rollback();
      LogAct(c, "batch_rows", p->id, p->db, table, plan[k].display, false, r.error().message());
      return response::Fail(c, codes::kTableBatchFailedAt, {static_cast<int64_t>(k + 1)},
                            DetailAndDuration(r.error().message(), MillisSince(start)));
    }
    affected += r->rows_affected;
  }
  if (auto st = tx->Commit(); !st)
    return response::Fail(c, codes::kTableBatchCommitFailed, st.error(), response::Detail(st.error().message()));
  const int64_t ms = MillisSince(start);
  LogAct(c, "batch_rows", p->id, p->db, table, joined, true, "");
  ChangeReply(c, affected, ms, joined);
}

}  // namespace korvane::table
