/*
 * Answers the HTTP requests for query history and for editor completion. The handlers read and
 * check the request, call the function of the same name in the query namespace and turn its result
 * into a reply. History requests are bound to the panel mode taken from the request; completion
 * requests need an open connection pool and run under a time-out. On a failed check or call a
 * handler returns at once, so that only one reply is sent.
 */
#include "query/history_service.hpp"

#include "base/strings.hpp"
#include "cursorpage/cursorpage.hpp"
#include "jsonout/writer.hpp"
#include "panelmode/panelmode.hpp"
#include "query/completion.hpp"
#include "query/history.hpp"
#include "query/splitter.hpp"
#include "response/response.hpp"

namespace korvane::query {

void WriteJson(jsonout::Writer& w, const HistoryItem& h) {
  w.BeginObject();
  w.Field("id", h.id);
  w.Field("connectionId", h.connection_id);
  w.Field("database", h.database);
  w.Field("sql", h.sql);
  w.Field("duration", h.duration_ms);
  w.Field("success", h.success);
  if (!h.error.empty()) w.Field("error", h.error);
  w.Field("executedAt", h.executed_at);
  w.Field("network", h.network);
  w.EndObject();
}

void WriteJson(jsonout::Writer& w, const ColumnMetaItem& m) {
  w.BeginObject();
  w.Field("name", m.name);
  w.Field("type", m.type);
  w.Field("columnType", m.column_type);
  w.Field("isPrimary", m.is_primary);
  w.Field("comment", m.comment);
  w.EndObject();
}

namespace codes = response::codes;

namespace {

// Answers a failed completion read: the catalogue read with its detail, or
// the generic read/iterate failure.
void CompletionFailed(http::Ctx& c, const CompletionError& e, const response::Code& list_failed,
                      std::string_view read_message, std::string_view iterate_message) {
  // The query stage answers with the caller's own code and the cause as detail, for instance
  // SQLite's "table not found". The two later stages share the internal code and differ in their
  // message.
  switch (e.stage) {
    case CompletionStage::kQuery: response::Fail(c, list_failed, response::Detail(e.cause.message())); return;
    case CompletionStage::kRead: response::FailWith(c, codes::kInternal, read_message, e.cause); return;
    case CompletionStage::kIterate: response::FailWith(c, codes::kInternal, iterate_message, e.cause); return;
  }
}

}  // namespace

HistoryService::HistoryService(store::DB& db, PoolLookup pools) : db_(db), pools_(std::move(pools)) {}

void HistoryService::ListHistory(http::Ctx& c) {
  const cursorpage::Params params = cursorpage::Parse(c);
  HistoryQuery q;
  q.network = std::string(panelmode::FromRequest(c));
  q.search = std::string(TrimUnicodeSpace(c.Query("search")));
  q.limit = params.limit;
  q.cursor = params.cursor;
  // The query:: prefix is needed: inside the class the plain name finds the method of the same
  // name, which hides the free function.
  auto page = query::ListHistory(db_, q);
  if (!page) {
    response::FailWith(c, codes::kInternal, page.error().message(), page.error());
    return;
  }
  // The lambda refers to the local page, so it must not be kept beyond this call.
  response::OKWith(c, [&page](jsonout::Writer& w) { cursorpage::WriteJson(w, *page); });
}

void HistoryService::DeleteHistoryItem(http::Ctx& c) {
  const auto id = route::PathID(c, "hid", codes::kQueryInvalidHistoryID);
  if (!id) return;
  auto deleted = query::DeleteHistoryItem(db_, *id, panelmode::FromRequest(c));
  if (!deleted) {
    response::FailWith(c, codes::kInternal, deleted.error().message(), deleted.error());
    return;
  }
  // A false result is no failure of the store: the entry is missing or belongs to another panel
  // mode, and the reply does not tell which.
  if (!*deleted) {
    response::Fail(c, codes::kQueryHistoryNotFound);
    return;
  }
  response::OK(c);
}

void HistoryService::ClearHistory(http::Ctx& c) {
  if (auto st = query::ClearHistory(db_, panelmode::FromRequest(c)); !st) {
    response::FailWith(c, codes::kInternal, st.error().message(), st.error());
    return;
  }
  response::OK(c);
}

void HistoryService::ListTablesForComplete(http::Ctx& c) {
  const auto id = route::ConnectionID(c, codes::kInvalidConnID);
  if (!id) return;
  const std::string database(c.Query("database"));
  // Checked before the pool is opened, so an incomplete request costs no connection.
  if (database.empty()) {
    response::Fail(c, codes::kQueryDatabaseRequired);
    return;
  }
  const auto pool = route::OpenPool(c, pools_, *id, codes::kQueryConnNotActive);
  if (!pool) return;
  // The time-out starts after the pool is open, so the time spent on opening does not shorten the
  // query's share.
  const ContextPtr ctx = Context::WithTimeout(c.Context(), kCompletionTimeout);
  auto names = query::ListTablesForComplete(ctx, **pool, database);
  if (!names) {
    CompletionFailed(c, names.error(), codes::kQueryListTablesFailed, "failed to read tables",
                     "failed to iterate tables");
    return;
  }
  // An empty list is a success too, as for an unknown database on MySQL.
  response::OK(c, *names);
}

void HistoryService::ListColumnsForComplete(http::Ctx& c) {
  const auto id = route::ConnectionID(c, codes::kInvalidConnID);
  if (!id) return;
  const std::string_view rich_param = c.Query("rich");
  // Only these two exact spellings ask for the rich form; "TRUE" or "yes" gives plain names.
  const bool rich = rich_param == "1" || rich_param == "true";
  const std::string database(c.Query("database"));
  const std::string table(c.Query("table"));
  if (database.empty() || table.empty()) {
    response::Fail(c, codes::kQueryDatabaseTableRequired);
    return;
  }
  const auto pool = route::OpenPool(c, pools_, *id, codes::kQueryConnNotActive);
  if (!pool) return;
  const ContextPtr ctx = Context::WithTimeout(c.Context(), kCompletionTimeout);
  // Names or rich items, answered alike.
  const auto reply = [&c](const auto& listed) {
    if (!listed) {
      return CompletionFailed(c, listed.error(), codes::kQueryListColumnsFailed, "failed to read columns",
                              "failed to iterate columns");
    }
    response::OK(c, *listed);
  };
  if (rich) return reply(query::ListColumnMetaForComplete(ctx, **pool, database, table));
  reply(query::ListColumnNamesForComplete(ctx, **pool, database, table));
}

// The handlers capture this, so the service has to outlive the routes registered here and below.
void HistoryService::RegisterHistoryRoutes(const http::Group& api, const http::Handler& guard) {
  api.GET("/query/history", {guard, [this](http::Ctx& c) { ListHistory(c); }});
  // The name after the colon is the one DeleteHistoryItem passes to PathID; both must change
  // together.
  api.DELETE("/query/history/:hid", {guard, [this](http::Ctx& c) { DeleteHistoryItem(c); }});
  api.DELETE("/query/history", {guard, [this](http::Ctx& c) { ClearHistory(c); }});
}

// The paths are relative to the group passed in, and the handlers take the connection id from the
// request.
void HistoryService::RegisterCompletionRoutes(const http::Group& conn) {
  conn.GET("/metadata/tables", [this](http::Ctx& c) { ListTablesForComplete(c); });
  conn.GET("/metadata/columns", [this](http::Ctx& c) { ListColumnsForComplete(c); });
}

}  // namespace korvane::query
