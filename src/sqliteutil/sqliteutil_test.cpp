/*
 * Tests the adapter's guard around the metadata store: opening the store itself is refused, and so
 * is attaching or vacuuming into its directory, while other files work normally. The fixture
 * creates a real store file and registers it through SetInternalDatabasePath, which sets
 * process-wide state that Open and the attach check consult on later calls. Relative names depend
 * on the working directory, also process-wide, so tests move it deliberately and the fixture
 * restores both.
 */
#include "sqliteutil/sqliteutil.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace korvane::sqliteutil {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SQLiteAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("sqliteutil-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "sub");
    store_ = dir_ / "korvane.db";
    auto st = Open({store_.string()});  // before it is marked internal
    ASSERT_TRUE(st);
    // Puts the store file on disk. Hard links can only be made to an existing file, and the
    // comparison by device and inode needs both files to exist.
    ASSERT_TRUE(Ping(*st->pool));
    st->pool->Close();
    SetInternalDatabasePath(store_.string());
    old_cwd_ = fs::current_path();
    // From "sub", the name "../korvane.db" leads to the store.
    fs::current_path(dir_ / "sub");
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    // An empty path turns the guard off, so this store does not stay registered for tests that run
    // later in the process.
    SetInternalDatabasePath("");
    fs::remove_all(dir_);
  }
  fs::path dir_, store_, old_cwd_;
};

TEST_F(SQLiteAdapterTest, RefusesTheMetadataStoreUnderAnyName) {
  fs::create_symlink(store_, dir_ / "link.db");
  fs::create_hard_link(store_, dir_ / "hard.db");
  // The spellings are caught in different ways: padding is trimmed, stat resolves ".." and follows
  // the symbolic link, and the hard link shares the store's device and inode.
  const std::string names[] = {store_.string(),
                               "../korvane.db",
                               "  ../korvane.db  ",
                               (dir_ / "sub/../korvane.db").string(),
                               (dir_ / "link.db").string(),
                               (dir_ / "hard.db").string(),
                               "..//./korvane.db"};
  for (const auto& n : names) {
    SCOPED_TRACE(n);
    auto r = Open({n});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "cannot open Korvane's internal metadata database");
    EXPECT_FALSE(TestConnection({n}));
  }
  EXPECT_FALSE(IsInternalDatabase(":MEMORY:"));
  // This file does not exist, so stat fails and the resolved names are compared instead.
  EXPECT_FALSE(IsInternalDatabase((dir_ / "other.db").string()));
  // The WAL side file is another file.
  EXPECT_FALSE(IsInternalDatabase(store_.string() + "-wal"));
}

TEST_F(SQLiteAdapterTest, OpensLiteralTrimmedPathsInWalMode) {
  EXPECT_EQ(Open({"   "}).error().message(), "database file path is required");
  // The outer spaces and the tab are trimmed, but "?mode=ro#x.db" stays part of the name. Read as
  // a URI parameter, it would have made the database read-only and the CREATE TABLE below would
  // fail.
  auto r = Open({"  q?mode=ro#x.db \t"});
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->cleanup);
  ASSERT_TRUE(Ping(*r->pool));
  auto ctx = Context::WithTimeout(Context::Background(), 10s);
  ASSERT_TRUE(r->pool->Exec(ctx, "CREATE TABLE p(id INTEGER PRIMARY KEY); CREATE TABLE c(p REFERENCES p(id))"));
  // Foreign keys are enforced.
  auto fk = r->pool->Exec(ctx, "INSERT INTO c VALUES (42)");
  ASSERT_FALSE(fk);
  EXPECT_EQ(fk.error().message(), "FOREIGN KEY constraint failed");
  auto jm = sqldb::QueryRow(*r->pool, ctx, "PRAGMA journal_mode");
  ASSERT_TRUE(jm);
  EXPECT_EQ((*jm)[0], "wal");
  r->pool->Close();
  EXPECT_TRUE(fs::exists(dir_ / "sub" / "q?mode=ro#x.db"));

  auto mem = Open({":memory:"});
  ASSERT_TRUE(mem);
  EXPECT_TRUE(Ping(*mem->pool));
  // Capitals pass the settings check, so they must open memory too, not a file.
  const auto cwd = fs::current_path();
  // Moved so that a file wrongly created as ":MEMORY:" would land exactly where the check below
  // looks.
  fs::current_path(dir_);
  auto upper = Open({" :MEMORY: "});
  ASSERT_TRUE(upper);
  EXPECT_TRUE(Ping(*upper->pool));
  upper->pool->Close();
  fs::current_path(cwd);
  EXPECT_FALSE(fs::exists(dir_ / ":MEMORY:"));
  auto missing = TestConnection({(dir_ / "nodir" / "x.db").string()});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "unable to open database file");
}

TEST_F(SQLiteAdapterTest, AttachAndVacuumIntoNeverReachTheDataDirectory) {
  // A sibling of the data directory, not a child, so walking up from it never meets the data
  // directory. TearDown does not cover it, so the test removes it at the end.
  const fs::path out = dir_.string() + "-outside";
  fs::remove_all(out);
  fs::create_directories(out);
  fs::create_symlink(store_, out / "store-link.db");
  fs::create_symlink(dir_, out / "data-link");
  fs::create_hard_link(store_, out / "hard.db");
  // Not a database: the guard covers whatever lies in the directory, not just the store.
  std::ofstream(dir_ / "secret.key") << "k";
  // Relative names start outside the data directory.
  fs::current_path(out);
  auto opened = Open({(out / "target.db").string()});
  ASSERT_TRUE(opened) << opened.error().message();
  sqldb::Pool& pool = *opened->pool;
  auto ctx = Context::WithTimeout(Context::Background(), 10s);

  const std::string escaped_store = [&] {
    std::string p = store_.string();
    return p.substr(0, p.size() - 9) + "%6Borvane.db";  // "korvane.db" with its k percent-encoded
  }();
  // Targets such as new.db and copy.db do not exist yet, so they are judged by the nearest
  // existing directory. The "file:" name passes when read literally and is caught once its scheme
  // and query are stripped. The name joined with || is known only when the statement runs, so the
  // check cannot rest on the SQL text.
  const std::string refused[] = {
      "ATTACH '" + store_.string() + "' AS k",
      "ATTACH DATABASE '../" + dir_.filename().string() + "/sub/../korvane.db' AS k",
      "ATTACH 'data-link/korvane.db' AS k",
      "ATTACH '" + (dir_ / "sub" / ".." / "korvane.db").string() + "' AS k",
      "ATTACH '" + (out / "store-link.db").string() + "' AS k",
      "ATTACH '" + (out / "hard.db").string() + "' AS k",
      "ATTACH '" + (out / "data-link" / "korvane.db").string() + "' AS k",
      "ATTACH '" + (out / "data-link" / "new.db").string() + "' AS k",
      "ATTACH '" + (dir_ / "secret.key").string() + "' AS k",
      "ATTACH '" + (dir_ / "sub" / "fresh.db").string() + "' AS k",
      "ATTACH 'file:" + store_.string() + "?mode=ro' AS k",
      "ATTACH 'FILE://localhost" + escaped_store + "' AS k",
      "ATTACH ('" + dir_.string() + "/' || 'korvane.db') AS k",
      "VACUUM INTO '" + (dir_ / "copy.db").string() + "'",
      "VACUUM INTO '" + (out / "data-link" / "copy.db").string() + "'",
  };
  for (const std::string& sql : refused) {
    SCOPED_TRACE(sql);
    auto r = pool.Exec(ctx, sql);
    ASSERT_FALSE(r);
    // Checking the code separates a refusal by the guard from an error of SQLite's own, which
    // secret.key could also cause by not being a database.
    EXPECT_EQ(r.error().code(), ErrorCode::kPermissionDenied) << r.error().message();
  }
  EXPECT_FALSE(fs::exists(dir_ / "copy.db"));
  EXPECT_FALSE(fs::exists(dir_ / "new.db"));

  // Other files attach and vacuum as before; an attached connection is not shared.
  {
    // Attached databases belong to one connection, so ATTACH and the statements using it need the
    // same lease.
    auto conn = pool.Acquire(ctx);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->Exec(ctx,
                           "ATTACH 'other.db' AS o; CREATE TABLE o.t (a); "
                           "INSERT INTO o.t VALUES (1); ATTACH ':memory:' AS m; ATTACH '' AS tmp"));
    auto n = sqldb::QueryRow(*conn, ctx, "SELECT COUNT(*) FROM o.t");
    ASSERT_TRUE(n);
    EXPECT_EQ((*n)[0], "1");
  }
  // A fresh connection lists just its main database. The one used above would list at least four:
  // main, o, m and tmp.
  auto listed = sqldb::QueryRow(pool, ctx, "SELECT COUNT(*) FROM pragma_database_list");
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)[0], "1") << "the pool handed out the connection that had files attached";
  ASSERT_TRUE(pool.Exec(ctx, "VACUUM INTO '" + (out / "copy.db").string() + "'"));
  EXPECT_TRUE(fs::exists(out / "copy.db"));
  EXPECT_TRUE(fs::exists(out / "other.db"));
  ASSERT_TRUE(pool.Exec(ctx, "ATTACH 'file:other.db' AS f")) << "a name that only looks like a URI";
  pool.Close();
  fs::remove_all(out);
}

TEST(SQLitePreview, QuotesLikeGo) {
  EXPECT_EQ(FormatTestSQL({"/data/app.db"}), "sqlite3 \"/data/app.db\"");
  // Each backslash and each double quote gains a backslash in front, so the path stays within one
  // quoted argument.
  EXPECT_EQ(FormatTestSQL({"C:\\data\\a \"b\".db"}), "sqlite3 \"C:\\\\data\\\\a \\\"b\\\".db\"");
  EXPECT_EQ(FormatTestSQL({"a\nb\x01\x7f"}), "sqlite3 \"a\\nb\\x01\\x7f\"");
  // The two bytes of é form valid UTF-8 and pass through unchanged, while the lone 0xFF does not
  // and is written as \xff.
  EXPECT_EQ(FormatTestSQL({"caf\xC3\xA9 \xFF"}), "sqlite3 \"caf\xC3\xA9 \\xff\"");
  // A no-break space or a zero-width joiner is not printable: escaped as Go does.
  EXPECT_EQ(FormatTestSQL({"a\u00a0b\u200dc"}), "sqlite3 \"a\\u00a0b\\u200dc\"");
}

}  // namespace
}  // namespace korvane::sqliteutil
