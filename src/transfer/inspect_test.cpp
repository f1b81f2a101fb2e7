/*
 * Checks the naming, DDL and probe helpers that work on plain values, with no server or query
 * runner involved. Each test passes literal input to one or two functions and compares the result
 * text, the flag or the exact error message. The DDL tests follow a CREATE TABLE text through the
 * rewrite: the header gets the new name, and the foreign key lines go or stay. The line test and
 * the parenthesis search pin down the parts this rewrite depends on. Since error messages are
 * compared word for word, a change in wording breaks these tests.
 */
#include "transfer/inspect.hpp"

#include <gtest/gtest.h>

namespace korvane::transfer {
namespace {

using namespace std::literals;

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The repeated character takes three bytes in UTF-8, so the 64-fold name is 192 bytes long and
// still valid: the limit counts code points, not bytes. The name with a NUL is built with an
// explicit length, because a plain literal would end at the NUL and pass as "a".
TEST(Identifiers, Validity) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"orders", true},
      {" padded ", true},
      {Repeat("\xe8\xa1\xa8", 64), true},
      {Repeat("\xe8\xa1\xa8", 65), false},
      {"a\tb", false},
      {"a`b", false},
      {"   ", false},
      {"", false},
      {std::string("a\0b", 3), false},
      {"a\x7f", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidIdent(c.name), c.ok) << c.name;
}

// The pattern is trimmed and each placeholder is replaced. A fixed name is accepted for a single
// table only, since several tables would end up with the same target. The validity check sees the
// expanded name, as the message with a`t shows.
TEST(Identifiers, TargetNames) {
  EXPECT_EQ(*ResolveTargetTableName("", "t", false), "t__restore");
  EXPECT_EQ(*ResolveTargetTableName("  x_${table}_${table}  ", "t", true), "x_t_t");
  EXPECT_EQ(*ResolveTargetTableName("copy", "t", false), "copy");
  EXPECT_EQ(ResolveTargetTableName("copy", "t", true).error().message(),
            "target name pattern must include ${table} when transferring multiple tables");
  EXPECT_EQ(ResolveTargetTableName("a`${table}", "t", false).error().message(),
            "invalid target table name \"a`t\" (must be 1-64 valid characters without backticks)");
}

TEST(CursorTypes, UnsupportedIncludeEnumSetBit) {
  for (auto t : {"text", "double", "json", "geometry", "enum", "set", "bit"}) EXPECT_TRUE(IsUnsupportedCursorType(t));
  for (auto t : {"int", "varchar", "datetime", "decimal", "varbinary"}) EXPECT_FALSE(IsUnsupportedCursorType(t));
}

// The CHECK constraint starts with CONSTRAINT just like the named foreign key, so a filter that
// looked only at that word would drop it too.
constexpr const char* kDDL =
    "CREATE TABLE `orders` (\n"
    "  `id` int(11) NOT NULL,\n"
    "  `cust` int(11) DEFAULT NULL,\n"
    "  PRIMARY KEY (`id`),\n"
    "  CONSTRAINT `chk` CHECK (`cust` > 0),\n"
    "  CONSTRAINT `fk_c` FOREIGN KEY (`cust`) REFERENCES `c` (`id`),\n"
    "  FOREIGN KEY (`id`) REFERENCES `x` (`id`)\n"
    ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4";

TEST(DDL, RewriteStripsForeignKeys) {
  auto r = RewriteCreateTableDDL(kDDL, "orders", "orders__restore", true);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_TRUE(r->has_foreign_keys);
  // Both foreign key lines were the last definitions, so the comma after the CHECK line has to go
  // with them. The flag reports what the source had, which is why it is also true for the copy
  // that keeps its keys.
  EXPECT_EQ(r->ddl,
            "CREATE TABLE `orders__restore` (\n"
            "  `id` int(11) NOT NULL,\n"
            "  `cust` int(11) DEFAULT NULL,\n"
            "  PRIMARY KEY (`id`),\n"
            "  CONSTRAINT `chk` CHECK (`cust` > 0)\n"
            ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
  auto kept = RewriteCreateTableDDL(kDDL, "orders", "o2", false);
  EXPECT_TRUE(kept->has_foreign_keys);
  EXPECT_NE(kept->ddl.find("FOREIGN KEY (`id`)"), std::string::npos);
  EXPECT_TRUE(kept->ddl.starts_with("CREATE TABLE `o2` ("));
}

TEST(DDL, HeaderForms) {
  auto ansi = RewriteCreateTableDDL("CREATE TABLE \"a\"\"b\" (\n  x int\n)", "a\"b", "t`1", true);
  ASSERT_TRUE(ansi.has_value());
  EXPECT_EQ(ansi->ddl, "CREATE TABLE `t``1` (\n  x int\n)");
  auto tick = RewriteCreateTableDDL("CREATE TABLE `a``b` (x int)", "a`b", "c", true);
  EXPECT_EQ(tick->ddl, "CREATE TABLE `c` (x int)");
  EXPECT_EQ(RewriteCreateTableDDL("  ", "a", "b", true).error().message(), "empty CREATE TABLE DDL");
  EXPECT_EQ(RewriteCreateTableDDL("CREATE VIEW v AS SELECT 1", "a", "b", true).error().message(),
            "unexpected DDL header (does not start with CREATE TABLE)");
  EXPECT_EQ(RewriteCreateTableDDL("CREATE TABLE `x`", "x", "b", true).error().message(),
            "malformed CREATE TABLE DDL (missing opening parenthesis)");
  EXPECT_EQ(RewriteCreateTableDDL("CREATE TABLE `x` (a int)", "y", "b", true).error().message(),
            "could not locate table identifier `y` in CREATE TABLE header");
  // The parentheses at 15, 21 and 28 all lie inside quotes. The backslash before the inner double
  // quote keeps that string open, so 31 is the first one that counts.
  EXPECT_EQ(FindTopLevelOpenParen("CREATE TABLE `a(b` 'c(' \"d\\\"(\" ("), 31);
}

TEST(DDL, HeaderSpanningLines) {
  // A newline inside a quoted header part: the header line that looks like a
  // key line stays, with the new name in it.
  struct Case {
    std::string_view ddl;
    std::string_view want;  // empty: only the new name must survive
  };
  const Case cases[] = {
      {"CREATE TABLE \"s\n  FOREIGN KEY z\".\"t\" (\n  x int,\n  FOREIGN KEY (x) REFERENCES p (id)\n)",
       "CREATE TABLE \"s\n  FOREIGN KEY z\".`t__restore` (\n  x int\n)"},
      {"CREATE TABLEt:\" (\n  FOREIGN KEY \"ABLECERATETB ALT \"t\" (\xff\xff\xff\xff\xff\xff\xff\xff\xff:\"il\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n  \"a\" int,\n  CONSTRAINT2 c CHE CK(a > a\" int \"a\" \x97\x91\xf5\xdf\xc8\xdf\xbc\xafNSTRAINT c\x03\x00\x00\x00\x00\x00\x00\x01\n > 0)99999999\n\n\n\n\n\n\n\n9999999999999999999\n)"sv,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ddl);
    for (bool strip : {false, true}) {
      auto r = RewriteCreateTableDDL(c.ddl, "t", "t__restore", strip);
      ASSERT_TRUE(r.has_value());
      EXPECT_NE(r->ddl.find("`t__restore`"), std::string::npos);
      if (strip && !c.want.empty()) {
        EXPECT_EQ(r->ddl, c.want);
      }
    }
  }
}

// Keywords match in either case and with uneven spacing, and a constraint name may hold a doubled
// backtick. An ordinary index called fk is not a foreign key.
TEST(DDL, ForeignKeyLines) {
  EXPECT_TRUE(IsForeignKeyDefLine("  CONSTRAINT `a``b` FOREIGN KEY (`x`) REFERENCES t (id),"));
  EXPECT_TRUE(IsForeignKeyDefLine("constraint fk   foreign   key(x) references t(id)"));
  EXPECT_TRUE(IsForeignKeyDefLine("FOREIGN KEY(x) REFERENCES t(id)"));
  EXPECT_FALSE(IsForeignKeyDefLine("CONSTRAINT `c` CHECK (x > 0)"));
  EXPECT_FALSE(IsForeignKeyDefLine("KEY `fk` (`x`)"));
  EXPECT_FALSE(StripForeignKeyLines("CREATE TABLE t (a int)").second);
}

// Half of 64 MiB is cut to 1 MiB, half of 100 KiB is raised to 64 KiB, and 1 MiB gives 512 KiB
// unchanged. A packet of 0 counts as unknown.
TEST(Probes, InsertBudget) {
  EXPECT_EQ(MaxInsertBytesFromPacket(64 << 20), 1 << 20);
  EXPECT_EQ(MaxInsertBytesFromPacket(100 << 10), 64 << 10);
  EXPECT_EQ(MaxInsertBytesFromPacket(1 << 20), 512 << 10);
  EXPECT_EQ(MaxInsertBytesFromPacket(0), 1 << 20);
}

}  // namespace
}  // namespace korvane::transfer
