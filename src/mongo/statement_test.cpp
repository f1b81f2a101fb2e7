/*
 * Runs the statement language through table-driven tests: a script is split into texts, one text
 * is parsed into a Statement, and the readers for arguments, quoted strings and identifiers are
 * also called on their own. A table row holds an input with either the wanted result or an error
 * text, and a non-empty error text selects the failure path. Messages are compared whole, so
 * rewording one in the parser breaks rows here. The tests share no state and can run in any order.
 */
#include "mongo/statement.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::mongo {
namespace {

struct SplitCase {
  const char* name;
  std::string script;
  std::vector<std::string> want;
  // Empty means the split must succeed; otherwise `want` is ignored, so failing rows leave it as
  // {}.
  std::string err;
};

TEST(SplitStatementsTest, Table) {
  std::string fifty, fiftyone;
  // Every call ends in a semicolon, so the empty text after the fiftieth must not count as a
  // statement. The extra call in `fiftyone` is the first one over the limit. The 50 is written out
  // here and in the "fifty" row, so a change to kMaxStatements means changing both.
  for (int i = 0; i < 50; ++i) fifty += "db.c.find();";
  fiftyone = fifty + "db.c.find()";
  // A line break splits before "db." or "getCollection(", but not inside a call or before
  // ".limit". In "depth_never_negative" the second ) would take the bracket depth from 0 to -1;
  // the semicolon would then not be at depth 0 and both calls would stay one text.
  const std::vector<SplitCase> cases = {
      {"semicolons", "db.a.find(); db.b.find()", {"db.a.find()", "db.b.find()"}, ""},
      {"line_breaks_alone", "db.a.find()\ndb.b.find()", {"db.a.find()", "db.b.find()"}, ""},
      {"crlf_and_blank_lines", "db.a.find()\r\n\r\n  db.b.find()", {"db.a.find()", "db.b.find()"}, ""},
      {"get_collection_line",
       "db.a.find()\ngetCollection('x').find()",
       {"db.a.find()", "getCollection('x').find()"},
       ""},
      {"break_inside_call", "db.a.find(\n{x: 1})", {"db.a.find(\n{x: 1})"}, ""},
      {"modifier_line_continues", "db.a.find()\n.limit(5)", {"db.a.find()\n.limit(5)"}, ""},
      {"semicolon_in_string", "db.a.insertOne({s: 'a;b'})", {"db.a.insertOne({s: 'a;b'})"}, ""},
      {"escaped_quote_in_string",
       R"(db.a.insertOne({s: "x\";y"}); db.b.find())",
       {R"(db.a.insertOne({s: "x\";y"}))", "db.b.find()"},
       ""},
      {"semicolon_inside_brackets", "db.a.find({a: [1;2]})", {"db.a.find({a: [1;2]})"}, ""},
      {"depth_never_negative", "db.a.find()); db.b.find()", {"db.a.find())", "db.b.find()"}, ""},
      {"doubled_semicolons", "db.c.find();;", {"db.c.find()"}, ""},
      {"only_semicolons", " ; ;\n ;", {}, "empty script"},
      {"empty", "", {}, "empty script"},
      {"unclosed_quote", "db.a.find({s: 'x})", {}, "unterminated string"},
      {"fifty", fifty, std::vector<std::string>(50, "db.c.find()"), ""},
      {"fifty_one", fiftyone, {}, "too many statements"},
  };
  for (const auto& c : cases) {
    // All rows fail on the same source lines, so the row's name has to be added to the failure
    // output.
    SCOPED_TRACE(c.name);
    auto got = SplitStatements(c.script);
    if (!c.err.empty()) {
      // An ASSERT, because error() may only be read when there is no value. It leaves the whole
      // test, so later rows do not run after a failure here.
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.err);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ParseStatementTest, FindWithModifiers) {
  auto st = ParseStatement("db.orders.find({a: 1}).sort({b: -1}).limit(10);");
  ASSERT_TRUE(st.has_value()) << st.error().message();
  // Only the final semicolon goes; the modifiers stay part of `raw` although they are also parsed
  // into fields.
  EXPECT_EQ(st->raw, "db.orders.find({a: 1}).sort({b: -1}).limit(10)");
  EXPECT_EQ(st->collection, "orders");
  EXPECT_EQ(st->op, "find");
  EXPECT_EQ(st->args, std::vector<std::string>{"{a: 1}"});
  // The sort document stays text, braces included; nothing here checks that it is valid JSON.
  EXPECT_EQ(st->sort, "{b: -1}");
  EXPECT_EQ(st->limit, 10);
  EXPECT_TRUE(st->has_limit);
  EXPECT_EQ(st->skip, 0);
}

struct ParseCase {
  const char* name;
  std::string text;
  // On success: collection, op and the argument texts.
  std::string collection;
  std::string op;
  // Texts are expected without the blanks around them, and commas inside braces or quotes do not
  // separate: {s: 'a,b)'} is one argument.
  std::vector<std::string> args;
  std::string err;
};

TEST(ParseStatementTest, Table) {
  // Some rows depend on which check comes first. "find(,{})" keeps its leading empty text, so it
  // has two arguments and fails on the count, while "find({},)" is refused for the empty argument
  // itself. "count().skip(0)" passes because Statement has no flag for a given skip, unlike
  // `has_limit`, so a skip of 0 looks the same as none.
  const std::vector<ParseCase> cases = {
      {"dotted_collection", "db.a.b.find()", "a.b", "find", {}, ""},
      {"bare_collection", "orders.find()", "orders", "find", {}, ""},
      {"space_before_paren", "db.c.find ({})", "c", "find", {"{}"}, ""},
      {"two_args", "db.c.updateOne({a: 1}, {$set: {b: 2}})", "c", "updateOne", {"{a: 1}", "{$set: {b: 2}}"}, ""},
      {"comma_in_string_arg", "db.c.insertOne({s: 'a,b)'})", "c", "insertOne", {"{s: 'a,b)'}"}, ""},
      {"drop_database", "db.dropDatabase()", "", "dropDatabase", {}, ""},
      {"create_collection", "db.createCollection('x')", "", "createCollection", {"'x'"}, ""},
      {"get_collection_dotted", "db.getCollection('a.b').find()", "a.b", "find", {}, ""},
      {"get_collection_bare_word", "getCollection(orders).count()", "orders", "count", {}, ""},
      {"get_collection_escaped_quote", R"(db.getCollection("a\"b").find())", "a\"b", "find", {}, ""},
      {"get_collection_keeps_inner_blanks", "db.getCollection(' x ').find()", " x ", "find", {}, ""},
      {"modifier_on_next_line", "db.a.find()\n.limit(5)", "a", "find", {}, ""},
      {"skip_zero_on_count", "db.c.count().skip(0)", "c", "count", {}, ""},
      {"trailing_blanks_and_semicolons", "  db.c.find() ; ;\n", "c", "find", {}, ""},

      {"empty", " ;; ", "", "", {}, "empty statement"},
      {"use", "use shop", "", "", {}, "use is not supported; select the database in the toolbar"},
      {"use_upper", "USE shop", "", "", {}, "use is not supported; select the database in the toolbar"},
      {"show_dbs", "show dbs", "", "", {}, "expected method call"},
      {"db_find", "db.find()", "", "", {}, "expected db.collection.find()"},
      {"no_collection", ".find()", "", "", {}, "collection is required"},
      {"empty_middle", "db..find()", "", "", {}, "collection is required"},
      {"drop_database_with_collection", "db.x.dropDatabase()", "", "", {}, "expected db.dropDatabase()"},
      {"create_collection_on_collection", "x.createCollection('a')", "", "", {}, "expected db.createCollection()"},
      {"blanks_in_head", "db . c . find()", "", "", {}, "invalid method call"},
      {"no_dot", "find()", "", "", {}, "expected db.collection.method()"},
      {"empty_head", "({a: 1})", "", "", {}, "invalid method call"},
      {"unknown_method", "db.c.explain()", "", "", {}, "unsupported method explain"},
      {"get_collection_drop_database",
       R"(getCollection("x").dropDatabase())",
       "",
       "",
       {},
       "unsupported method dropDatabase"},
      {"get_collection_unknown", "db.getCollection('x').explain()", "", "", {}, "unsupported method explain"},
      {"get_collection_alone", "db.getCollection('x')", "", "", {}, "expected a method after getCollection"},
      {"get_collection_no_call", "db.getCollection('x').find", "", "", {}, "expected method call"},
      {"get_collection_two_args", "db.getCollection('x', 'y').find()", "", "", {}, "getCollection expects 1 argument"},
      {"get_collection_blank_name",
       "db.getCollection(' ').find()",
       "",
       "",
       {},
       "getCollection expects a collection name"},
      {"get_collection_bad_string",
       "db.getCollection('x' y).find()",
       "",
       "",
       {},
       "getCollection expects a collection name"},
      {"limit_zero", "db.c.find().limit(0)", "c", "find", {}, ""},
      {"limit_negative", "db.c.find().limit(-1)", "", "", {}, "invalid limit"},
      {"limit_text", "db.c.find().limit(x)", "", "", {}, "invalid limit"},
      {"skip_negative", "db.c.find().skip(-3)", "", "", {}, "invalid skip"},
      {"limit_on_count", "db.c.count().limit(5)", "", "", {}, ".limit/.skip/.sort/.projection are only valid on find"},
      {"sort_on_delete",
       "db.c.deleteMany().sort({a: 1})",
       "",
       "",
       {},
       ".limit/.skip/.sort/.projection are only valid on find"},
      {"leading_empty_arg", "db.c.find(,{})", "", "", {}, "find expects at most 1 argument"},
      {"trailing_empty_arg", "db.c.find({},)", "", "", {}, "empty argument"},
      {"unterminated_call", "db.c.find({a:1}", "", "", {}, "unterminated call"},
      {"unbalanced", "db.c.find({a:1}])", "", "", {}, "unbalanced parenthesis"},
      {"not_a_chain", "db.c.find() x", "", "", {}, "unexpected trailing input"},
      {"chain_no_name", "db.c.find().(1)", "", "", {}, "expected chain method"},
      {"chain_no_parens", "db.c.find().limit", "", "", {}, "expected () after limit"},
      {"chain_no_arg", "db.c.find().foo()", "", "", {}, "foo expects 1 argument"},
      {"chain_unknown", "db.c.find().foo(1)", "", "", {}, "unsupported chain .foo()"},
      {"drop_with_arg", "db.c.drop(1)", "", "", {}, "drop expects no arguments"},
      {"insert_no_arg", "db.c.insertOne()", "", "", {}, "insertOne expects 1 argument"},
      {"update_one_arg", "db.c.updateMany({})", "", "", {}, "updateMany expects 2 arguments"},
      {"create_collection_no_arg", "db.createCollection()", "", "", {}, "createCollection expects 1 argument"},
      {"aggregate_two", "db.c.aggregate([], {})", "", "", {}, "aggregate expects 1 argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = ParseStatement(c.text);
    if (!c.err.empty()) {
      // The streamed `st->op` is evaluated only when the assertion fails, which is just when a
      // value exists to read.
      ASSERT_FALSE(st.has_value()) << st->op;
      EXPECT_EQ(st.error().message(), c.err);
      continue;
    }
    ASSERT_TRUE(st.has_value()) << st.error().message();
    // Modifier fields are not compared, so a row such as "limit_zero" proves only that the text is
    // accepted.
    EXPECT_EQ(st->collection, c.collection);
    EXPECT_EQ(st->op, c.op);
    EXPECT_EQ(st->args, c.args);
  }
}

TEST(ParseStatementTest, ModifiersKeepTheLaterValue) {
  // .project and .projection write the same field, so the second replaces the first, as limit 3
  // gives way to 7. The plus sign also shows that a signed positive number is accepted.
  auto st = ParseStatement("db.c.find().limit(3).skip(2).project({a: 1}).projection({b: 1}).limit(+7)");
  ASSERT_TRUE(st.has_value()) << st.error().message();
  EXPECT_EQ(st->limit, 7);
  EXPECT_EQ(st->skip, 2);
  EXPECT_EQ(st->projection, "{b: 1}");
}

TEST(ParseArgsTest, Shapes) {
  auto a = ParseArgs("(,x) rest");
  ASSERT_TRUE(a.has_value());
  // The empty text before the comma is kept as an argument, which lets the later count check see
  // two.
  EXPECT_EQ(a->args, (std::vector<std::string>{"", "x"}));
  // The rest begins right after the closing parenthesis with its blank kept, so whoever reads it
  // has to skip white space.
  EXPECT_EQ(a->rest, " rest");
  a = ParseArgs("(  )");
  ASSERT_TRUE(a.has_value());
  // Blanks alone mean no arguments, not one empty argument; otherwise "find( )" would carry an
  // argument.
  EXPECT_TRUE(a->args.empty());
  // A ] that brings the depth to 0 does not end the call.
  EXPECT_EQ(ParseArgs("(]").error().message(), "unterminated call");
  EXPECT_EQ(ParseArgs("x").error().message(), "expected (");
  // The parenthesis inside the quotes is text, so the input ends with the call still open.
  EXPECT_EQ(ParseArgs("('a)'").error().message(), "unterminated call");
}

struct QuotedCase {
  const char* name;
  std::string in;
  std::string want;
  std::string err;
};

TEST(ReadQuotedTest, Table) {
  const std::vector<QuotedCase> cases = {
      {"plain_double", R"("abc")", "abc", ""},
      {"other_quote_inside", R"('say "hi"')", "say \"hi\"", ""},
      {"escapes", R"("a\"b\'c\/d\\e\nf\rg\th")", "a\"b'c/d\\e\nf\rg\th", ""},
      {"unicode", R"('\u00e9')", "\xC3\xA9", ""},
      {"lone_surrogate", R"('\ud800')", "\xEF\xBF\xBD", ""},
      {"backslash_d", R"('\d')", "d", ""},
      {"short_unicode", R"('\u12')", "", "bad unicode escape"},
      {"not_hex", R"('\u12g4')", "", "bad unicode escape"},
      {"bad_escape_at_end", "'abc\\", "", "bad escape"},
      {"unterminated", "'abc", "", "unterminated string"},
      {"not_a_string", "abc", "", "expected string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto q = ReadQuoted(c.in);
    if (!c.err.empty()) {
      ASSERT_FALSE(q.has_value());
      EXPECT_EQ(q.error().message(), c.err);
      continue;
    }
    ASSERT_TRUE(q.has_value()) << q.error().message();
    EXPECT_EQ(q->text, c.want);
    // `end` counts input bytes, quotes and escapes included: "abc" in quotes gives 5, not 3. This
    // holds only while successful rows have nothing after the closing quote.
    EXPECT_EQ(q->end, c.in.size());
  }
}

TEST(ArgToStringTest, Forms) {
  // Blanks outside the quotes are dropped, the one inside is kept.
  EXPECT_EQ(*ArgToString(" 'a b' "), "a b");
  EXPECT_EQ(*ArgToString("orders"), "orders");
  EXPECT_EQ(*ArgToString("5"), "5");
  EXPECT_EQ(ArgToString("  ").error().message(), "empty string");
  // Text after the closing quote is an error here, whereas ReadQuoted reports where the string
  // ended and leaves the rest to its caller.
  EXPECT_EQ(ArgToString("'a' b").error().message(), "invalid string");
  EXPECT_EQ(ArgToString("'a").error().message(), "unterminated string");
}

TEST(IdentTest, UnicodeLettersAndDigits) {
  EXPECT_EQ(ReadIdent("$gt: 1"), 3u);
  EXPECT_EQ(ReadIdent("_a1b"), 4u);
  // A digit may continue an identifier but not start one, so the length is 0.
  EXPECT_EQ(ReadIdent("1a"), 0u);
  // The length is in bytes, not characters: 2 + 1 + 2 = 5 for three letters.
  EXPECT_EQ(ReadIdent("\xC3\xA9t\xC3\xA9 x"), 5u);  // "été"
  EXPECT_EQ(ReadIdent(""), 0u);
  // NBSP takes two bytes and the blank one, so the x is at index 3.
  EXPECT_EQ(SkipSpace("\xC2\xA0 x", 0), 3u);  // NBSP and a blank
  EXPECT_TRUE(IsUseStatement("\tUse  x"));
  // The whole first word is compared, so a name that merely begins with "use" is not taken for the
  // command.
  EXPECT_FALSE(IsUseStatement("user.find()"));
}

}  // namespace
}  // namespace korvane::mongo
