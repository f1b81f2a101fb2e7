/*
 * Exercises the history functions directly on a temporary store, without HTTP. SaveHistory reports
 * no result, so the tests judge it by what ListHistory or plain SQL on query_history finds
 * afterwards. Online and offline rows share that table, and several tests put rows of both modes
 * in it to show that trimming, deleting and clearing touch just one. The last test breaks a row
 * and then closes the store to tell the error messages apart.
 */
#include "query/history.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "http/testing/temp_store.hpp"
#include "store/keyset.hpp"

namespace korvane::query {
namespace {

// A metadata store in a fresh temporary data directory.
class HistoryTest : public ::testing::Test {
 protected:
  // Connection 7, database "shop" and 12 ms are fixed here, and the read-back test expects exactly
  // these values. The mode comes before the success flag, so a failed run has to name its mode
  // too.
  void Save(std::string_view sql, std::string_view network = "online", bool ok = true, std::string_view err = "") {
    SaveHistory(*db_, 7, "shop", sql, 12, ok, err, network);
  }
  // A failed listing is recorded as a test failure and yields an empty page, so callers assert the
  // size before indexing. Tests that expect an error call ListHistory themselves.
  HistoryPage List(HistoryQuery q) {
    auto page = ListHistory(*db_, q);
    EXPECT_TRUE(page) << page.error().message();
    return page ? *page : HistoryPage{};
  }
  // Cursor 0 starts at the newest row.
  static HistoryQuery Online(std::string search = "", int limit = 40, int64_t cursor = 0) {
    return HistoryQuery{"online", std::move(search), limit, cursor};
  }

  // Must stay declared before db_, whose initializer takes the address of the database inside it.
  korvane::testing::TempStore store_;
  store::DB* db_ = &store_.db();
};

TEST(HistoryTextTest, StoredTextLimitAndLikeEscape) {
  const std::string exact(kHistoryTextLimit, 'x');
  EXPECT_EQ(HistoryStoredText(exact), exact);
  // 65536 bytes of the 70000 are kept and the 15-byte marker is added, so a stored text can be
  // longer than the limit itself.
  const std::string big(70000, 'y');
  const std::string stored = HistoryStoredText(big);
  EXPECT_EQ(stored.size(), 65536u + 15u);
  EXPECT_EQ(stored.substr(65536), "\n-- [truncated]");
  // The cut is a byte count, also inside a multi-byte character.
  std::string wide = std::string(65535, 'a') + "\xC3\xA9" + "tail";
  // The two-byte character starts at index 65535, so its first byte is the last one kept and \xA9
  // is dropped.
  EXPECT_EQ(HistoryStoredText(wide).substr(65535, 1), "\xC3");

  EXPECT_EQ(store::EscapeLike("50%_off"), "50\\%\\_off");
  EXPECT_EQ(store::EscapeLike("a\\b"), "a\\\\b");
  // Backslash and percent are each escaped once, giving three backslashes and the percent.
  // Escaping the percent first and all backslashes afterwards would give four, leaving the percent
  // a wildcard.
  EXPECT_EQ(store::EscapeLike("\\%"), "\\\\\\%");
}

TEST_F(HistoryTest, RecordsAndReadsBackAnEntry) {
  Save("SELECT 1");
  Save("SELECT nope", "online", false, "Error 1054 (42S22): Unknown column 'nope'");
  const HistoryPage page = List(Online());
  ASSERT_EQ(page.items.size(), 2u);
  EXPECT_FALSE(page.has_more);
  EXPECT_FALSE(page.next_cursor.has_value());
  const HistoryItem& failed = page.items[0];  // newest first
  EXPECT_EQ(failed.sql, "SELECT nope");
  EXPECT_FALSE(failed.success);
  EXPECT_EQ(failed.error, "Error 1054 (42S22): Unknown column 'nope'");
  const HistoryItem& ok = page.items[1];
  EXPECT_TRUE(ok.success);
  EXPECT_EQ(ok.error, "");
  EXPECT_EQ(ok.connection_id, 7);
  EXPECT_EQ(ok.database, "shop");
  EXPECT_EQ(ok.duration_ms, 12);
  EXPECT_EQ(ok.network, "online");
  // Whole seconds with a literal Z and no fraction.
  EXPECT_TRUE(std::regex_match(ok.executed_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << ok.executed_at;
}

// The offline row is saved first and so is older than every online one; trimming that ignored the
// mode would remove it before any of them.
TEST_F(HistoryTest, KeepsNewest500PerModeAndLeavesOtherModeAlone) {
  Save("offline one", "offline");
  for (int i = 1; i <= 501; ++i) Save("run " + std::to_string(i));
  auto count = db_->QueryRow(Context::Background(),
                             "SELECT COUNT(*), MIN(sql_text) FROM query_history WHERE network = 'online'");
  ASSERT_TRUE(count);
  EXPECT_EQ((*count)[0].Int(), 500);
  // Ordered by id, because the texts do not sort by age: "run 10" comes before "run 2". Of 501
  // saved runs, only "run 1" is gone.
  auto oldest = db_->QueryRow(Context::Background(),
                              "SELECT sql_text FROM query_history WHERE network = 'online' ORDER BY id LIMIT 1");
  ASSERT_TRUE(oldest);
  EXPECT_EQ((*oldest)[0].Text(), "run 2");
  const HistoryPage offline = List(HistoryQuery{"offline", "", 40, 0});
  ASSERT_EQ(offline.items.size(), 1u);
  EXPECT_EQ(offline.items[0].sql, "offline one");
}

// Unescaped, the search "50%_off" would also match '50% off', with the underscore standing for the
// space. The backslash search covers the escape character itself.
TEST_F(HistoryTest, SearchIsAPlainCaseInsensitiveSubstring) {
  Save("SELECT '50%_off'");
  Save("SELECT '50% off'");
  Save("SELECT '500ff'");
  Save("SELECT 'a\\b'");
  Save("update t set a = 1");

  auto sqls = [&](const std::string& search) {
    std::vector<std::string> out;
    for (const auto& it : List(Online(search)).items) out.push_back(it.sql);
    return out;
  };
  EXPECT_EQ(sqls("50%_off"), std::vector<std::string>{"SELECT '50%_off'"});
  EXPECT_EQ(sqls("\\"), std::vector<std::string>{"SELECT 'a\\b'"});
  EXPECT_EQ(sqls("select").size(), 4u);
  EXPECT_EQ(sqls("UPDATE"), std::vector<std::string>{"update t set a = 1"});
  EXPECT_TRUE(sqls("nothing like it").empty());
}

// Five rows at two a page come as q5 q4, q3 q2 and q1. The cursor is the id of the last row shown
// and is itself excluded: after q4 the next page starts at q3.
TEST_F(HistoryTest, PagesFollowTheCursorToTheEnd) {
  for (int i = 1; i <= 5; ++i) Save("q" + std::to_string(i));
  HistoryPage p1 = List(Online("", 2));
  ASSERT_EQ(p1.items.size(), 2u);
  EXPECT_TRUE(p1.has_more);
  ASSERT_TRUE(p1.next_cursor);
  EXPECT_EQ(p1.items[0].sql, "q5");
  EXPECT_EQ(*p1.next_cursor, p1.items[1].id);

  HistoryPage p2 = List(Online("", 2, *p1.next_cursor));
  ASSERT_EQ(p2.items.size(), 2u);
  EXPECT_EQ(p2.items[0].sql, "q3");
  HistoryPage p3 = List(Online("", 2, *p2.next_cursor));
  ASSERT_EQ(p3.items.size(), 1u);
  EXPECT_EQ(p3.items[0].sql, "q1");
  EXPECT_FALSE(p3.has_more);
  EXPECT_FALSE(p3.next_cursor.has_value());

  // Exactly `limit` rows left: no further page.
  HistoryPage exact = List(Online("", 5));
  // A full page alone must not count as a sign that more rows follow.
  EXPECT_EQ(exact.items.size(), 5u);
  EXPECT_FALSE(exact.has_more);
}

TEST_F(HistoryTest, DeleteAndClearStayInTheirMode) {
  Save("online a");
  Save("offline a", "offline");
  const int64_t offline_id = List(HistoryQuery{"offline", "", 40, 0}).items.at(0).id;

  // Two results are nested here: the outer one says whether the store worked, the inner one
  // whether a row was deleted. A wrong mode or an unknown id is a plain false, not an error.
  auto wrong_mode = DeleteHistoryItem(*db_, offline_id, "online");
  ASSERT_TRUE(wrong_mode);
  EXPECT_FALSE(*wrong_mode);
  auto missing = DeleteHistoryItem(*db_, 99999, "offline");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  auto deleted = DeleteHistoryItem(*db_, offline_id, "offline");
  ASSERT_TRUE(deleted);
  EXPECT_TRUE(*deleted);

  // The first offline row was just deleted, so a new one is needed to show that clearing online
  // leaves it alone.
  Save("offline b", "offline");
  ASSERT_TRUE(ClearHistory(*db_, "online"));
  EXPECT_TRUE(List(Online()).items.empty());
  EXPECT_EQ(List(HistoryQuery{"offline", "", 40, 0}).items.size(), 1u);
}

TEST_F(HistoryTest, BrokenRowsAndClosedStoreAreReported) {
  // The query itself succeeds, but the NULL connection id cannot be read into an item. The whole
  // listing then fails instead of skipping the row, with a different message from the one for a
  // closed store below.
  ASSERT_TRUE(db_->Exec(Context::Background(),
                        "INSERT INTO query_history (connection_id, database_name, sql_text, network) "
                        "VALUES (NULL, 'd', 'x', 'online')"));
  auto page = ListHistory(*db_, Online());
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().message(), "failed to read history");
  EXPECT_EQ(page.error().key(), "history.read_failed");

  db_->Close();
  auto closed = ListHistory(*db_, Online());
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "failed to list history");
  EXPECT_EQ(ClearHistory(*db_, "online").error().message(), "failed to clear history");
  EXPECT_EQ(DeleteHistoryItem(*db_, 1, "online").error().message(), "failed to delete history item");
  SaveHistory(*db_, 1, "", "SELECT 1", 0, true, "", "online");  // ignored, never throws
}

}  // namespace
}  // namespace korvane::query
