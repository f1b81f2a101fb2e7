/*
 * Runs parsed MongoDB statements through the C driver and shapes the replies as tables or as
 * affected-row counts. ExecuteScript splits a script, then parses and runs one statement at a time
 * on a single held client, stopping at the first failure. Runner picks a method by operation name;
 * reads go through a cursor into a table, writes take their counts from the driver's reply. Runner
 * leaves index, source text and durations unset, and ExecuteScript fills them in. The WriteJson
 * overloads then write the results out.
 */
#include "mongo/execute.hpp"

#include <mongoc/mongoc.h>

#include <chrono>
#include <memory>

#include "base/strings.hpp"
#include "mongo/relaxed_json.hpp"

namespace korvane::mongo {
namespace {

using Bound = mongoutil::Client::Bound;

// These deleters give the driver's handles to unique_ptr, so the early error returns below release
// them too.
struct CollectionFree {
  void operator()(mongoc_collection_t* c) const { mongoc_collection_destroy(c); }
};
struct DatabaseFree {
  void operator()(mongoc_database_t* d) const { mongoc_database_destroy(d); }
};
struct CursorFree {
  void operator()(mongoc_cursor_t* c) const { mongoc_cursor_destroy(c); }
};
using CollectionPtr = std::unique_ptr<mongoc_collection_t, CollectionFree>;
using DatabasePtr = std::unique_ptr<mongoc_database_t, DatabaseFree>;
using CursorPtr = std::unique_ptr<mongoc_cursor_t, CursorFree>;

std::unexpected<Error> Bad(std::string msg) { return Fail(ErrorCode::kInvalidArgument, std::move(msg)); }

// The driver works on C strings: a name holding a NUL would silently name
// another collection.
bool HasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

int64_t MillisSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

// A key that is absent or not numeric reads as 0, so a reply without the count does not fail the
// statement.
int64_t ReplyInt(const bson_t& reply, const char* key) {
  bson_iter_t it;
  if (bson_iter_init_find(&it, &reply, key) && BSON_ITER_HOLDS_NUMBER(&it)) return bson_iter_as_int64(&it);
  return 0;
}

// One statement's run on a held client.
class Runner {
 public:
  // Keeps references to the client and the held connection, so both must outlive the Runner. The
  // database name is copied into a string because the driver needs a terminated C string, which a
  // string_view does not promise.
  Runner(mongoutil::Client& client, Bound& bound, std::string_view database, i18n::Lang lang)
      : client_(client), bound_(bound), db_(database), lang_(lang) {}

  Result<StatementResult> Run(const Statement& st) {
    // Both names are checked before dispatch, so the methods below can pass them on with c_str().
    if (HasNul(db_)) return Bad("invalid database name");
    if (HasNul(st.collection)) return Bad("invalid collection name");
    const std::string& op = st.op;
    if (op == "find" || op == "findOne") return Find(st);
    if (op == "count" || op == "countDocuments") return Count(st);
    if (op == "aggregate") return Aggregate(st);
    if (op == "insertOne") return InsertOne(st);
    if (op == "insertMany") return InsertMany(st);
    if (op == "updateOne" || op == "updateMany") return Update(st);
    if (op == "deleteOne" || op == "deleteMany") return Delete(st);
    if (op == "drop") return Drop(st);
    if (op == "dropDatabase") return DropDatabase();
    if (op == "createCollection") return CreateCollection(st);
    return Bad("unsupported method " + op);
  }

 private:
  // A failed driver call: the context's own error once it has ended (the
  // driver then only saw a socket time-out), else the driver's message
  // with secrets masked.
  Error DriverErr(const bson_error_t& e) const {
    if (auto ce = bound_.ContextErr()) return *ce;
    return Error(ErrorCode::kUnknown, client_.Scrub(e.message));
  }
  std::unexpected<Error> FailDriver(const bson_error_t& e) const { return std::unexpected(DriverErr(e)); }

  CollectionPtr Coll(const Statement& st) const {
    return CollectionPtr(mongoc_client_get_collection(bound_.get(), db_.c_str(), st.collection.c_str()));
  }

  static Result<Doc> FilterArg(const Statement& st) {
    // A missing or blank argument becomes an empty document, which matches every document in the
    // collection. Delete uses this as well, so deleteMany with no filter empties the collection.
    if (st.args.empty() || TrimUnicodeSpace(st.args[0]).empty()) return Doc();
    auto d = DecodeDoc(st.args[0]);
    if (!d) return Bad("invalid filter: " + d.error().message());
    return d;
  }

  // Select and Exec keep the type text in step with the variant's alternative; build results
  // through them so that the two cannot disagree.
  static StatementResult Select(SelectResult r) {
    StatementResult out;
    out.type = "select";
    out.result = std::move(r);
    return out;
  }
  static StatementResult Exec(int64_t affected, std::string message) {
    StatementResult out;
    out.type = "exec";
    ExecResult r;
    r.affected_rows = affected;
    r.message = std::move(message);
    out.result = std::move(r);
    return out;
  }
  static SelectResult TableOf(const std::vector<Doc>& docs) {
    Table t = DocsToTable(docs);
    SelectResult r;
    r.columns = std::move(t.columns);
    r.rows = std::move(t.rows);
    r.row_count = static_cast<int64_t>(r.rows.size());
    return r;
  }

  // Reads the cursor to its end or `max` documents; the cursor's error after that.
  Status Drain(mongoc_cursor_t* cur, int64_t max, std::vector<Doc>& docs) const {
    const bson_t* doc = nullptr;
    // The size test comes first, so the cursor is not advanced once max documents are held. The
    // copy is needed because the driver's document is valid just until the next call on the
    // cursor.
    while (static_cast<int64_t>(docs.size()) < max && mongoc_cursor_next(cur, &doc)) {
      docs.emplace_back(bson_copy(doc));
    }
    bson_error_t err{};
    // mongoc_cursor_next returns false both at the end and on failure, so only this check tells a
    // complete read from a broken one.
    if (mongoc_cursor_error(cur, &err)) return FailDriver(err);
    return {};
  }

  Result<StatementResult> Find(const Statement& st) {
    auto filter = FilterArg(st);
    if (!filter) return Fail(filter.error());
    const bool one = st.op == "findOne";
    Doc opts;
    // The same limit goes to the server and to Drain, so the server does not prepare documents
    // that would be left unread.
    const int64_t limit = FindLimit(st);
    BSON_APPEND_INT64(opts.get(), "limit", limit);
    // Asks the server to close the cursor after the first batch, as no more than one document is
    // wanted.
    if (one) BSON_APPEND_BOOL(opts.get(), "singleBatch", true);
    if (st.skip > 0) BSON_APPEND_INT64(opts.get(), "skip", st.skip);
    if (!st.sort.empty()) {
      // Sort and projection are kept as source text and decoded here, so a mistake in either is
      // reported before anything is sent.
      auto sort = DecodeDoc(st.sort);
      if (!sort) return Bad("invalid sort: " + sort.error().message());
      BSON_APPEND_DOCUMENT(opts.get(), "sort", sort->get());
    }
    if (!st.projection.empty()) {
      auto proj = DecodeDoc(st.projection);
      if (!proj) return Bad("invalid projection: " + proj.error().message());
      BSON_APPEND_DOCUMENT(opts.get(), "projection", proj->get());
    }
    auto coll = Coll(st);
    // Declared after the collection handle, so the cursor is destroyed before it.
    CursorPtr cur(mongoc_collection_find_with_opts(coll.get(), filter->get(), opts.get(), nullptr));
    std::vector<Doc> docs;
    if (auto s = Drain(cur.get(), limit, docs); !s) return Fail(s.error());
    return Select(TableOf(docs));
  }

  Result<StatementResult> Count(const Statement& st) {
    auto filter = FilterArg(st);
    if (!filter) return Fail(filter.error());
    auto coll = Coll(st);
    bson_error_t err{};
    const int64_t n = mongoc_collection_count_documents(coll.get(), filter->get(), nullptr, nullptr, nullptr, &err);
    // The driver signals failure with -1; 0 is a valid count and gives a row like any other.
    if (n < 0) return FailDriver(err);
    SelectResult r;
    r.columns = {"count"};
    r.rows.push_back({Cell(n)});
    r.row_count = 1;
    return Select(std::move(r));
  }

  Result<StatementResult> Aggregate(const Statement& st) {
    // The pipeline is required: args[0] is read without a test, so the statement must carry at
    // least one argument.
    auto pipeline = DecodeArray(st.args[0]);
    if (!pipeline) return Bad("invalid pipeline: " + pipeline.error().message());
    auto coll = Coll(st);
    CursorPtr cur(mongoc_collection_aggregate(coll.get(), MONGOC_QUERY_NONE, pipeline->get(), nullptr, nullptr));
    std::vector<Doc> docs;
    // A pipeline has no limit option here, so reading simply stops after kMaxResultDocs documents
    // and the cursor is dropped.
    if (auto s = Drain(cur.get(), kMaxResultDocs, docs); !s) return Fail(s.error());
    return Select(TableOf(docs));
  }

  // The document with an _id in front when it has none, as the server
  // would otherwise make one we could not report.
  static Doc WithID(const Doc& d, Cell& id) {
    bson_iter_t it;
    // An _id already present is kept, whatever its type and position, and the document is copied
    // unchanged.
    if (bson_iter_init_find(&it, d.get(), "_id")) {
      id = FormatValue(it);
      return Doc(bson_copy(d.get()));
    }
    Doc out;
    bson_oid_t oid;
    bson_oid_init(&oid, nullptr);
    BSON_APPEND_OID(out.get(), "_id", &oid);
    // Appends the caller's fields after the new _id, which keeps their order.
    bson_concat(out.get(), d.get());
    // An object id prints as 24 hex digits plus the terminating NUL.
    char hex[25];
    bson_oid_to_string(&oid, hex);
    id = std::string(hex);
    return out;
  }

  Result<StatementResult> InsertOne(const Statement& st) {
    auto doc = DecodeDoc(st.args[0]);
    // The decoder's message is passed on as it is, without the prefix the other methods add.
    if (!doc) return Fail(doc.error());
    Cell id(nullptr);
    Doc full = WithID(*doc, id);
    auto coll = Coll(st);
    bson_t reply;
    bson_error_t err{};
    const bool ok = mongoc_collection_insert_one(coll.get(), full.get(), nullptr, &reply, &err);
    // The driver initialises the reply on failure as well, so it is destroyed before the result is
    // looked at.
    bson_destroy(&reply);
    if (!ok) return FailDriver(err);
    return Exec(1, i18n::T(lang_, "mongo.inserted_one", {CellText(id)}));
  }

  Result<StatementResult> InsertMany(const Statement& st) {
    auto arr = DecodeArray(st.args[0]);
    if (!arr) return Bad("invalid documents: " + arr.error().message());
    std::vector<Doc> docs;
    bson_iter_t it;
    if (bson_iter_init(&it, arr->get())) {
      while (bson_iter_next(&it)) {
        // All elements are checked before the insert is sent, so a bad one means nothing is
        // written. The position counts from 0: in [{}, 5] the message names element 1.
        if (!BSON_ITER_HOLDS_DOCUMENT(&it)) {
          return Bad("invalid documents: element " + std::to_string(docs.size()) + " is not a document");
        }
        uint32_t len = 0;
        const uint8_t* data = nullptr;
        bson_iter_document(&it, &len, &data);
        // Copies the bytes, so the element does not depend on the array it came from.
        Doc d(bson_new_from_data(data, len));
        Cell id(nullptr);
        docs.push_back(WithID(d, id));
      }
    }
    if (docs.empty()) return Bad("insertMany expects at least 1 document");
    // A plain array: bson_t's alignment attribute does not survive template arguments.
    std::unique_ptr<void, decltype(&bson_free)> mem(bson_malloc(sizeof(bson_t*) * docs.size()), bson_free);
    const bson_t** ptrs = static_cast<const bson_t**>(mem.get());
    // The array borrows its pointers from docs, which must stay alive and unchanged until the
    // insert returns.
    for (size_t i = 0; i < docs.size(); ++i) ptrs[i] = docs[i].get();
    auto coll = Coll(st);
    bson_t reply;
    bson_error_t err{};
    const bool ok = mongoc_collection_insert_many(coll.get(), ptrs, docs.size(), nullptr, &reply, &err);
    // The count has to be read before the reply is destroyed. On failure it is dropped and the
    // error alone is returned, though documents inserted before the failing one stay in the
    // collection.
    const int64_t n = ReplyInt(reply, "insertedCount");
    bson_destroy(&reply);
    if (!ok) return FailDriver(err);
    return Exec(n, i18n::T(lang_, "mongo.inserted_many", {n}));
  }

  Result<StatementResult> Update(const Statement& st) {
    Doc filter;
    // A blank filter leaves the empty document in place, so updateMany then touches the whole
    // collection. Both args[0] and args[1] are read untested, so the statement must carry two
    // arguments.
    if (!TrimUnicodeSpace(st.args[0]).empty()) {
      auto f = DecodeDoc(st.args[0]);
      if (!f) return Bad("invalid filter: " + f.error().message());
      filter = std::move(*f);
    }
    auto update = DecodeDoc(st.args[1]);
    if (!update) return Bad("invalid update: " + update.error().message());
    auto coll = Coll(st);
    bson_t reply;
    bson_error_t err{};
    const bool ok = st.op == "updateMany"
                        ? mongoc_collection_update_many(coll.get(), filter.get(), update->get(), nullptr, &reply, &err)
                        : mongoc_collection_update_one(coll.get(), filter.get(), update->get(), nullptr, &reply, &err);
    const int64_t matched = ReplyInt(reply, "matchedCount");
    const int64_t modified = ReplyInt(reply, "modifiedCount");
    bson_destroy(&reply);
    if (!ok) return FailDriver(err);
    // Affected rows are the modified ones. A document that matches but already holds the new
    // values counts as matched only: 3 matched with 1 already up to date reports 2.
    return Exec(modified, i18n::T(lang_, "mongo.updated", {matched, modified}));
  }

  Result<StatementResult> Delete(const Statement& st) {
    auto filter = FilterArg(st);
    if (!filter) return Fail(filter.error());
    auto coll = Coll(st);
    bson_t reply;
    bson_error_t err{};
    // Any operation other than deleteMany takes the single-document call, so a mix-up of names
    // would delete less, not more.
    const bool ok = st.op == "deleteMany"
                        ? mongoc_collection_delete_many(coll.get(), filter->get(), nullptr, &reply, &err)
                        : mongoc_collection_delete_one(coll.get(), filter->get(), nullptr, &reply, &err);
    const int64_t n = ReplyInt(reply, "deletedCount");
    bson_destroy(&reply);
    if (!ok) return FailDriver(err);
    return Exec(n, i18n::T(lang_, "mongo.deleted", {n}));
  }

  Result<StatementResult> Drop(const Statement& st) {
    auto coll = Coll(st);
    bson_error_t err{};
    // Dropping a collection that does not exist is no error (code 26, "ns not found").
    if (!mongoc_collection_drop_with_opts(coll.get(), nullptr, &err) && err.code != 26 &&
        std::string_view(err.message).find("ns not found") == std::string_view::npos) {
      return FailDriver(err);
    }
    // Commands that change no rows report 0 affected rows and leave the outcome to the message.
    return Exec(0, i18n::T(lang_, "mongo.dropped_collection", {st.collection}));
  }

  Result<StatementResult> DropDatabase() {
    // The target is the database the Runner was built with; nothing from the statement is used.
    DatabasePtr db(mongoc_client_get_database(bound_.get(), db_.c_str()));
    bson_error_t err{};
    if (!mongoc_database_drop_with_opts(db.get(), nullptr, &err)) return FailDriver(err);
    return Exec(0, i18n::T(lang_, "mongo.dropped_database", {db_}));
  }

  Result<StatementResult> CreateCollection(const Statement& st) {
    auto name = ArgToString(st.args[0]);
    // Trimming serves the blank test alone; the name goes to the server with its spaces as typed.
    if (!name || TrimUnicodeSpace(*name).empty()) return Bad("createCollection expects a name");
    // Run checked st.collection, but this name comes from the arguments and needs its own test.
    if (HasNul(*name)) return Bad("invalid collection name");
    DatabasePtr db(mongoc_client_get_database(bound_.get(), db_.c_str()));
    bson_error_t err{};
    // The returned handle is kept just to tell success from failure and to be freed.
    CollectionPtr made(mongoc_database_create_collection(db.get(), name->c_str(), nullptr, &err));
    if (!made) return FailDriver(err);
    return Exec(0, i18n::T(lang_, "mongo.created_collection", {*name}));
  }

  mongoutil::Client& client_;
  Bound& bound_;
  std::string db_;
  i18n::Lang lang_;
};

// Takes the position counted from 1, as shown to the user, and puts the cause's message into the
// translated text. The code becomes kInvalidArgument whatever the cause was.
Error StatementFailed(size_t index, const Error& e) {
  return i18n::NewError(ErrorCode::kInvalidArgument, "mongo.stmt_failed", {static_cast<int64_t>(index), e.message()});
}

}  // namespace

// Without a limit the answer is 100; limit 20 gives 20; 0, -5 and 9000 all give the 5000 cap. For
// findOne the answer is 1 even if a limit was set.
int64_t FindLimit(const Statement& st) {
  if (st.op == "findOne") return 1;
  if (!st.has_limit) return kDefaultFindLimit;
  if (st.limit <= 0 || st.limit > kMaxResultDocs) return kMaxResultDocs;
  return st.limit;
}

Result<StatementResult> ExecuteStatement(mongoutil::Client& client, const ContextPtr& ctx, std::string_view database,
                                         const Statement& st, i18n::Lang lang) {
  auto bound = client.AcquireBound(ctx);
  if (!bound) return Fail(bound.error());
  // The Runner is a temporary that borrows the held client, which lives until this function
  // returns.
  return Runner(client, **bound, database, lang).Run(st);
}

ScriptOutcome ExecuteScript(mongoutil::Client& client, const ContextPtr& ctx, std::string_view database,
                            std::string_view script, i18n::Lang lang) {
  ScriptOutcome out;
  // Checked before the text is split, so an oversized script costs no parsing. Exactly 1048576
  // bytes still pass.
  if (script.size() > kMaxScriptBytes) {
    out.error = i18n::NewError(ErrorCode::kTooLarge, "mongo.script_too_large");
    return out;
  }
  const std::string_view db = TrimUnicodeSpace(database);
  if (db.empty()) {
    out.error = i18n::NewError(ErrorCode::kInvalidArgument, "mongo.db_required");
    return out;
  }
  auto texts = SplitStatements(script);
  if (!texts) {
    out.error = texts.error();
    return out;
  }
  // From here on results holds a list, even an empty one, so a later error comes with the entries
  // of the statements that had already run.
  out.results.emplace();
  // One client serves the whole script. It is taken when the first statement has parsed, so a
  // script that fails on its first statement, or holds none, does not occupy one.
  std::unique_ptr<Bound> bound;
  for (size_t i = 0; i < texts->size(); ++i) {
    const std::string& text = (*texts)[i];
    auto st = ParseStatement(text);
    if (!st) {
      out.error = StatementFailed(i + 1, st.error());
      return out;
    }
    if (!bound) {
      auto b = client.AcquireBound(ctx);
      if (!b) {
        out.error = StatementFailed(i + 1, b.error());
        return out;
      }
      bound = std::move(*b);
    }
    // Started after the client is acquired, so waiting for a connection is not counted in the
    // statement's duration.
    const auto t0 = std::chrono::steady_clock::now();
    auto r = Runner(client, *bound, db, lang).Run(*st);
    const int64_t ms = MillisSince(t0);
    if (!r) {
      // Returning here keeps the earlier results; writes already made are not rolled back.
      out.error = StatementFailed(i + 1, r.error());
      return out;
    }
    r->index = static_cast<int64_t>(i + 1);
    r->sql = std::string(TrimUnicodeSpace(text));
    r->duration = ms;
    // The duration appears both on the entry and inside its result, so the same value is stored in
    // whichever alternative the variant holds.
    std::visit([ms](auto& res) { res.duration = ms; }, r->result);
    out.results->push_back(std::move(*r));
  }
  return out;
}

// The key names are read by whoever consumes the JSON, so renaming one changes the output format
// even if the struct stays the same.
void WriteJson(jsonout::Writer& w, const SelectResult& r) {
  w.BeginObject();
  w.Field("columns", r.columns);
  w.Field("rows", r.rows);
  w.Field("rowCount", r.row_count);
  w.Field("duration", r.duration);
  w.Field("truncated", r.truncated);
  w.EndObject();
}

void WriteJson(jsonout::Writer& w, const ExecResult& r) {
  w.BeginObject();
  w.Field("affectedRows", r.affected_rows);
  w.Field("duration", r.duration);
  w.Field("message", r.message);
  w.EndObject();
}

void WriteJson(jsonout::Writer& w, const StatementResult& r) {
  w.BeginObject();
  w.Field("index", r.index);
  w.Field("type", r.type);
  w.Field("sql", r.sql);
  w.Field("duration", r.duration);
  w.Key("result");
  // The held alternative selects the overload, so a new result type in the variant needs its own
  // WriteJson to compile.
  std::visit([&w](const auto& res) { WriteJson(w, res); }, r.result);
  w.EndObject();
}

}  // namespace korvane::mongo
