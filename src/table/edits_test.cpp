/*
 * Checks the row-edit builders by comparing their SQL text, arguments and errors with exact
 * strings; no statement is run. Both tests are plain calls: one covers decoding JSON values into
 * arguments, the other passes a table description from Meta to the INSERT, UPDATE and DELETE
 * builders in the MySQL and SQLite dialects.
 */
#include "table/edits.hpp"

#include <gtest/gtest.h>

#include "table/meta.hpp"

namespace korvane::table {
namespace {

using nlohmann::json;

// Builds a table with a two-column key, id and k, so the tests can leave one key out. The column
// list, name set and type map are filled together and must agree.
TableMeta Meta(bool auto_inc) {
  TableMeta m;
  for (auto [n, t] :
       std::vector<std::pair<std::string, std::string>>{{"id", "int"}, {"k", "varbinary(4)"}, {"v", "varchar(9)"}}) {
    ColumnSchema c;
    c.field = n;
    c.type = t;
    if (n == "id" && auto_inc) c.extra = "auto_increment";
    m.columns.push_back(c);
    m.column_set.insert(n);
    m.col_types[n] = t;
  }
  m.primary_keys = {"id", "k"};
  return m;
}

TEST(Edits, NumbersStayAsWritten) {
  auto v = DecodeJSONWithNumbers(R"({"a":42,"b":1.50,"c":12345678901234567890,"d":-2.5e3})");
  ASSERT_TRUE(v);
  EXPECT_EQ(std::get<int64_t>(NormalizeJSONArg((*v)["a"]).value()), 42);
  EXPECT_EQ(std::get<std::string>(NormalizeJSONArg((*v)["b"]).value()), "1.50");
  EXPECT_EQ(std::get<std::string>(NormalizeJSONArg((*v)["c"]).value()), "12345678901234567890");
  EXPECT_EQ(std::get<std::string>(NormalizeJSONArg((*v)["d"]).value()), "-2.5e3");
  EXPECT_FALSE(DecodeJSONWithNumbers("{"));
  EXPECT_EQ(std::get<sqldb::Blob>(NormalizeJSONArg(json{{"type", "blob"}, {"hex", "0x0A0B"}}).value()).data,
            "\x0a\x0b");
  // Hex that can't be decoded falls back to a string argument, not an error.
  EXPECT_TRUE(std::holds_alternative<std::string>(NormalizeJSONArg(json{{"type", "blob"}, {"hex", "zz"}}).value()));
}

TEST(Edits, Statements) {
  const auto m = Meta(true);
  // The blank auto_increment id is dropped and x is not a column, so no column is left to list.
  EXPECT_EQ(BuildInsertRowSQL("mysql", "d", "t", m, json{{"id", ""}, {"x", 1}}).sql,
            "INSERT INTO `d`.`t` () VALUES ()");
  EXPECT_EQ(BuildInsertRowSQL("sqlite", "main", "t", m, json::object()).sql, "INSERT INTO \"t\" DEFAULT VALUES");
  // A 0 for the auto_increment column is kept, unlike the empty string above.
  auto ins = BuildInsertRowSQL("mysql", "d", "t", m, json{{"id", 0}, {"v", "a"}});
  EXPECT_EQ(ins.sql, "INSERT INTO `d`.`t` (`id`,`v`) VALUES (?,?)");
  auto up = BuildUpdateRowSQL("mysql", "d", "t", m, json{{"v", "b"}}, json{{"id", 1}, {"k", "0x01ff"}});
  ASSERT_TRUE(up);
  EXPECT_EQ(up->sql, "UPDATE `d`.`t` SET `v` = ? WHERE `id` = ? AND `k` = ? LIMIT 1");
  // Arguments follow the placeholders: v, id, then k at index 2. The 0x text for the varbinary key
  // has become two bytes.
  EXPECT_EQ(std::get<sqldb::Blob>(up->args[2].value()).data, "\x01\xff");
  auto missing = BuildUpdateRowSQL("mysql", "d", "t", m, json{{"v", "b"}}, json{{"id", 1}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "missing primary key: k");
  // Both keys are given, so the error can only come from having no known column to set.
  auto none = BuildUpdateRowSQL("sqlite", "main", "t", m, json{{"nope", 1}}, json{{"id", 1}, {"k", 1}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().key(), "table.no_fields_to_update");
  auto del = BuildDeleteRowSQL("sqlite", "main", "t", m, json{{"id", 1}, {"k", "01ff"}});
  ASSERT_TRUE(del);
  EXPECT_EQ(del->sql, "DELETE FROM \"t\" WHERE \"id\" = ? AND \"k\" = ?");
  // Without the 0x prefix, and under sqlite, the same digits stay text.
  EXPECT_EQ(std::get<std::string>(del->args[1].value()), "01ff");
}

}  // namespace
}  // namespace korvane::table
