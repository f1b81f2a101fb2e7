/*
 * Runs TaskStore against a real store opened in a new temporary directory, so each test begins
 * with no tasks. The fixture owns the database and the TaskStore on top of it, and NewTask inserts
 * the rows the tests work on. No engine runs here: the tests make each state change by calling the
 * store, then read the result back through GetTask, GetChunks or ListTasks.
 */
#include "transfer/task_store.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace korvane::transfer {
namespace {

namespace fs = std::filesystem;

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so the template has to be a writable string that lives
    // through the call.
    std::string t = (fs::temp_directory_path() / "korvane-transfer-XXXXXX").string();
    dir_ = ::mkdtemp(t.data());
    auto db = store::DB::Open(dir_);
    ASSERT_TRUE(db.has_value()) << db.error().message();
    db_ = *db;
    store_ = std::make_unique<TaskStore>(*db_);
  }
  void TearDown() override {
    // TaskStore keeps a reference to the database, so it goes first; the files are removed after
    // the database is closed.
    store_.reset();
    db_->Close();
    // With an error_code, remove_all reports a failed cleanup there instead of throwing out of
    // TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  int64_t NewTask(std::string network = "online") {
    TaskRecord t;
    t.network = std::move(network);
    t.source_conn_id = 1;
    t.target_conn_id = 2;
    t.source_db = "s";
    t.source_table = "t";
    t.target_db = "d";
    t.target_table = "t__restore";
    auto id = store_->CreateTask(t);
    EXPECT_TRUE(id.has_value());
    // CreateTask hands out the id twice, as its result and in the record, and both must agree.
    EXPECT_EQ(t.id, *id);
    return *id;
  }

  std::string dir_;
  store::DBPtr db_;
  std::unique_ptr<TaskStore> store_;
};

TEST_F(StoreFixture, CreateAndRead) {
  const int64_t id = NewTask();
  auto t = store_->GetTask(id);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->status, "PENDING");
  EXPECT_EQ(t->phase, "Queued");
  EXPECT_TRUE(t->started_at.empty());
  EXPECT_TRUE(t->created_at.ends_with("Z")) << t->created_at;
  EXPECT_TRUE(t->cursor_column_names.empty());
  EXPECT_EQ(store_->GetTask(id + 100).error().message(), "transfer task not found");
}

TEST_F(StoreFixture, ChunksCheckpointsAndCompletionCountOnce) {
  const int64_t id = NewTask();
  ASSERT_TRUE(store_->SaveSchemaMetadata(id, "pk", {{"id", "int", "int(11)", false}}, 1000,
                                         {{"id", "int", "int(11)", false, false}}));
  // Two chunks that meet without overlap: everything up to 10, and everything from 11 on. A
  // missing bound leaves that side open.
  ASSERT_TRUE(store_->InitChunksAndMarkDDLApplied(
      id, {ChunkRange{std::nullopt, TypedValue{"int64", "10"}}, ChunkRange{TypedValue{"int64", "11"}, std::nullopt}}));
  ASSERT_TRUE(store_->MarkChunkRunning(id, 0));
  ASSERT_TRUE(store_->CheckpointChunkProgress(id, 0, {{"int64", "5"}}, 5));
  // Chunk 1 was not marked running, yet its rows still count: 5 + 2 gives the 7 checked below.
  ASSERT_TRUE(store_->CheckpointChunkProgress(id, 1, {{"int64", "12"}}, 2));
  ASSERT_TRUE(store_->MarkChunkCompleted(id, 0));
  // Completing the same chunk again must leave completed_chunks at 1.
  ASSERT_TRUE(store_->MarkChunkCompleted(id, 0));
  auto t = store_->GetTask(id);
  EXPECT_EQ(t->completed_chunks, 1);
  EXPECT_EQ(t->total_chunks, 2);
  EXPECT_EQ(t->copied_rows, 7);
  EXPECT_TRUE(t->ddl_applied);
  EXPECT_EQ(t->cursor_column_names, std::vector<std::string>{"id"});
  // 7 of the 1000 estimated rows is 0.7 percent.
  EXPECT_DOUBLE_EQ(t->progress_pct, 0.7);
  auto chunks = store_->GetChunks(id);
  ASSERT_EQ(chunks->size(), 2u);
  EXPECT_FALSE((*chunks)[0].range_start.has_value());
  EXPECT_EQ((*chunks)[0].range_end->v, "10");
  EXPECT_EQ((*chunks)[0].status, "COMPLETED");
  EXPECT_EQ((*chunks)[1].last_cursor, (Cursor{{"int64", "12"}}));

  // The reset clears cursors, row counts and chunk completion.
  ASSERT_TRUE(store_->ResetNoKeyProgress(id));
  t = store_->GetTask(id);
  EXPECT_EQ(t->copied_rows, 0);
  EXPECT_EQ(t->completed_chunks, 0);
  chunks = store_->GetChunks(id);
  EXPECT_TRUE((*chunks)[1].last_cursor.empty());
  EXPECT_EQ((*chunks)[0].status, "PENDING");
}

TEST_F(StoreFixture, RecoveryTouchesOnlyActiveTasksAndRunningChunks) {
  const int64_t running = NewTask();
  const int64_t paused = NewTask();
  ASSERT_TRUE(store_->InitChunksAndMarkDDLApplied(running, {ChunkRange{}}));
  ASSERT_TRUE(store_->InitChunksAndMarkDDLApplied(paused, {ChunkRange{}}));
  ASSERT_TRUE(store_->SetStatusPhase(running, "STREAMING", "Streaming table data", ""));
  ASSERT_TRUE(store_->MarkChunkRunning(running, 0));
  ASSERT_TRUE(store_->SetStatusPhase(paused, "PAUSED", "Paused", ""));
  ASSERT_TRUE(store_->RecoverInterruptedOnStartup());
  auto t = store_->GetTask(running);
  EXPECT_EQ(t->status, "INTERRUPTED");
  // The escaped bytes are the UTF-8 form of an em dash; the space after them ends the last hex
  // escape.
  EXPECT_EQ(t->phase, "Interrupted by server restart \xE2\x80\x94 click Resume to continue");
  EXPECT_FALSE(t->started_at.empty());
  EXPECT_EQ(store_->GetTask(paused)->status, "PAUSED");
  auto ch = store_->GetChunks(running);
  EXPECT_EQ((*ch)[0].status, "PENDING");
  // Rows may have been written after the last checkpoint, so the interrupted chunk must be
  // replayed idempotently.
  EXPECT_TRUE((*ch)[0].need_idempotent_first);
  EXPECT_FALSE((*store_->GetChunks(paused))[0].need_idempotent_first);
}

TEST_F(StoreFixture, ListLimitsAndScopedDelete) {
  for (int i = 0; i < 3; ++i) NewTask();
  const int64_t off = NewTask("offline");
  // 0, -5 and 201 are out of range and become 100, enough for all three online tasks; 2 is taken
  // as given. The offline task must not be counted.
  for (int64_t limit : {0, -5, 201, 2}) {
    auto l = store_->ListTasks("online", limit);
    ASSERT_TRUE(l.has_value());
    EXPECT_EQ(l->size(), limit == 2 ? 2u : 3u);
    EXPECT_GT(l->front().id, l->back().id);
  }
  // The wrong panel mode deletes nothing, which the second call proves by still finding the row.
  EXPECT_FALSE(*store_->DeleteTask(off, "online"));
  EXPECT_TRUE(*store_->DeleteTask(off, "offline"));
}

TEST_F(StoreFixture, StatusTimes) {
  const int64_t id = NewTask();
  ASSERT_TRUE(store_->IncrementRetry(id, "Reconnecting", "boom"));
  auto t = store_->GetTask(id);
  EXPECT_EQ(t->status, "RETRYING_NET");
  EXPECT_EQ(t->retry_count, 1);
  EXPECT_EQ(t->error_message, "boom");
  ASSERT_TRUE(store_->SetStatusPhase(id, "COMPLETED", "Completed", ""));
  t = store_->GetTask(id);
  EXPECT_FALSE(t->finished_at.empty());
  EXPECT_EQ(t->error_message, "");
  // Completion sets 100 percent even though this task copied no rows.
  EXPECT_EQ(t->progress_pct, 100);
}

}  // namespace
}  // namespace korvane::transfer
