// Throughput of the MongoDB statement language and of cell rendering.
//
//   mongo_bench parse [MEGABYTES]   split, parse and rewrite ~MEGABYTES (default 10)
//                                   of mixed statements; also the Extended JSON read
//   mongo_bench render [DOCS]       DOCS (default 100000) documents of mixed types
//                                   into tables of 5000 rows and their JSON text
//
// Prints the best of five rounds.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "jsonout/writer.hpp"
#include "mongo/extjson.hpp"
#include "mongo/relaxed_json.hpp"
#include "mongo/render.hpp"
#include "mongo/statement.hpp"

namespace {

using korvane::mongo::Doc;

// Generates pseudo-random MongoDB input and times two paths over it. Parse splits scripts into
// statements, parses them, rewrites their arguments as JSON text and reads that text into BSON.
// Render turns batches of BSON documents into tables and serialises the rows. Both build their
// input before the clock starts and report the fastest of five rounds. The generator starts from a
// fixed seed, so the mix of statements is the same on every run.
struct Rng {
  uint64_t s = 0x9E3779B97F4A7C15ULL;
  uint64_t Next() {
    // A xorshift step: the state must not be zero, since shifts and XORs would then yield zero
    // forever.
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  // n must be above zero because it is the divisor; results run from 0 to n - 1.
  size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }
};

// Picks one of six templates, which mix syntax that strict JSON lacks: bare keys, single quotes,
// trailing commas, regex literals and constructor calls. The quoted "b;c" checks that a semicolon
// inside a string does not end a statement. The number i varies the text in several templates.
std::string Statement(Rng& rng, int i) {
  const std::string n = std::to_string(i);
  switch (rng.Below(6)) {
    case 0:
      return "db.orders.find({status: 'open', total: {$gte: " + n + ", $lt: 99.5}, tags: {$in: ['a', \"b;c\",]}})" +
             ".sort({createdAt: -1, _id: 1}).limit(50)";
    case 1:
      return "db.orders.insertOne({_id: ObjectId('65a1b2c3d4e5f60718293a4b'), n: NumberLong(" + n +
             "), at: new ISODate('2024-01-02T03:04:05.100Z'), name: 'caf\\u00e9 ' , note: \"it's\", " +
             "nested: {a: [1, 2, {b: null}], ok: true}, price: NumberDecimal('12.50')})";
    case 2:
      return "db.getCollection('a.b').updateMany({name: /^ab\\.c/i}, {$set: {seen: true, n: " + n +
             "}, $inc: {hits: 1}})";
    case 3:
      return "db.orders.aggregate([{$match: {status: 'open'}}, {$group: {_id: '$customer', total: {$sum: '$total'}}},"
             " {$sort: {total: -1}}, {$limit: 10},])";
    case 4: return "db.orders.deleteMany({createdAt: {$lt: Date('2023-01-01')}, flag: undefined})";
    default: return "db.orders.insertMany([{a: 1, b: 'x'}, {a: 2, b: 'y', c: [1, 2, 3]}, {a: " + n + ", d: {e: 'f'}}])";
  }
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Returns 1 at the first statement that fails to split, parse, rewrite or read, so a printed rate
// covers only complete rounds.
int Parse(double megabytes) {
  // Scripts of 50 statements each, separated by line breaks and semicolons.
  Rng rng;
  std::vector<std::string> scripts;
  size_t total = 0;
  const size_t want = static_cast<size_t>(megabytes * 1024 * 1024);
  int i = 0;
  // Whole scripts are added until the target is reached, so the total can pass it by less than one
  // script; the rates use the real total.
  while (total < want) {
    std::string script;
    for (int k = 0; k < 50; ++k) {
      script += Statement(rng, i++);
      // Alternates the separators: statement 0 ends with a line break alone, statement 1 with a
      // semicolon and a line break.
      script += (k % 2) ? ";\n" : "\n";
    }
    total += script.size();
    scripts.push_back(std::move(script));
  }
  // Starts far above any real round time, so the first round replaces it.
  double best_rewrite = 1e9, best_read = 1e9;
  // Sums BSON lengths so that the reads have a visible result. Five equal rounds add up here,
  // hence the division by 5 when it is printed.
  size_t checksum = 0;
  for (int round = 0; round < 5; ++round) {
    std::vector<std::string> rewritten;
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& s : scripts) {
      auto texts = korvane::mongo::SplitStatements(s);
      if (!texts) return std::fprintf(stderr, "split: %s\n", texts.error().message().c_str()), 1;
      for (const auto& t : *texts) {
        auto st = korvane::mongo::ParseStatement(t);
        if (!st) return std::fprintf(stderr, "parse: %s\n", st.error().message().c_str()), 1;
        for (const auto& a : st->args) {
          auto j = korvane::mongo::RelaxJSON(a);
          if (!j) return std::fprintf(stderr, "rewrite %s: %s\n", a.c_str(), j.error().message().c_str()), 1;
          rewritten.push_back(std::move(*j));
        }
        // The sort text is held apart from args, so it is rewritten here to join the same read
        // phase.
        if (!st->sort.empty()) rewritten.push_back(*korvane::mongo::RelaxJSON(st->sort));
      }
    }
    const auto t1 = std::chrono::steady_clock::now();
    for (const auto& j : rewritten) {
      // The first character selects the expected top level: insertMany and aggregate pass arrays,
      // the other templates documents.
      auto d = korvane::mongo::ReadExtJSON(
          j, j[0] == '[' ? korvane::mongo::ExtJSONTop::kArray : korvane::mongo::ExtJSONTop::kDocument);
      if (!d) return std::fprintf(stderr, "read %s: %s\n", j.c_str(), d.error().message().c_str()), 1;
      checksum += d->get()->len;
    }
    const auto t2 = std::chrono::steady_clock::now();
    best_rewrite = std::min(best_rewrite, Seconds(t1 - t0));
    best_read = std::min(best_read, Seconds(t2 - t1));
  }
  // Both rates are based on the size of the original scripts, not of the rewritten JSON.
  const double mb = static_cast<double>(total) / (1024 * 1024);
  std::printf("split+parse+rewrite: %.1f MB in %.3f s = %.0f MB/s\n", mb, best_rewrite, mb / best_rewrite);
  std::printf("extended JSON read of the rewritten arguments: %.3f s (%.0f MB/s of statement text), checksum %zu\n",
              best_read, mb / best_read, checksum / 5);
  return 0;
}

Doc MixedDoc(Rng& rng, int i) {
  Doc d;
  bson_t* b = d.get();
  bson_oid_t oid;
  bson_oid_init(&oid, nullptr);
  BSON_APPEND_OID(b, "_id", &oid);
  BSON_APPEND_INT32(b, "n", i);
  // The shift clears the top bit, so the signed value is never negative.
  BSON_APPEND_INT64(b, "big", static_cast<int64_t>(rng.Next() >> 1));
  BSON_APPEND_DOUBLE(b, "price", static_cast<double>(rng.Below(100000)) / 100.0);
  BSON_APPEND_UTF8(b, "name", "customer name with some words");
  BSON_APPEND_DATE_TIME(b, "at", 1700000000000LL + static_cast<int64_t>(rng.Below(1000000000)));
  BSON_APPEND_BOOL(b, "ok", (i & 1) != 0);
  // The child writes into the parent's buffer, so nothing may be appended to b until the matching
  // end call.
  bson_t sub;
  BSON_APPEND_DOCUMENT_BEGIN(b, "address", &sub);
  BSON_APPEND_UTF8(&sub, "city", "Springfield");
  BSON_APPEND_INT32(&sub, "zip", 12345);
  bson_append_document_end(b, &sub);
  bson_t arr;
  BSON_APPEND_ARRAY_BEGIN(b, "tags", &arr);
  // BSON stores an array as a document whose keys are the decimal indexes "0", "1" and so on.
  BSON_APPEND_UTF8(&arr, "0", "a");
  BSON_APPEND_UTF8(&arr, "1", "b");
  bson_append_array_end(b, &arr);
  // Only documents 0, 3, 6 and so on have this field, so the rows of a table do not all share the
  // same fields.
  if (i % 3 == 0) BSON_APPEND_NULL(b, "maybe");
  return d;
}

int Render(int docs) {
  Rng rng;
  std::vector<std::vector<Doc>> batches;
  // The inner loop advances i, so 12,000 documents become batches of 5,000, 5,000 and 2,000.
  for (int i = 0; i < docs;) {
    std::vector<Doc> batch;
    for (int k = 0; k < 5000 && i < docs; ++k, ++i) batch.push_back(MixedDoc(rng, i));
    batches.push_back(std::move(batch));
  }
  double best = 1e9;
  size_t bytes = 0;
  for (int round = 0; round < 5; ++round) {
    // Reset in each round so that the printed size is that of one round, not of five.
    bytes = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& b : batches) {
      const auto table = korvane::mongo::DocsToTable(b);
      korvane::jsonout::Writer w;
      w.Value(table.rows);
      bytes += w.str().size();
    }
    best = std::min(best, Seconds(std::chrono::steady_clock::now() - t0));
  }
  std::printf("render: %d documents into cells and JSON (%.1f MB) in %.3f s = %.0f documents/s\n", docs,
              static_cast<double>(bytes) / (1024 * 1024), best, docs / best);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "parse";
  if (mode == "parse") return Parse(argc > 2 ? std::atof(argv[2]) : 10.0);
  if (mode == "render") return Render(argc > 2 ? std::atoi(argv[2]) : 100000);
  std::fprintf(stderr, "usage: mongo_bench parse [MEGABYTES] | render [DOCS]\n");
  return 2;
}
