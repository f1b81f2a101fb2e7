#pragma once

// A metadata store in a scratch directory for unit tests, removed afterwards.

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "store/store.hpp"

namespace korvane::testing {

class TempStore {
 public:
  TempStore() {
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("korvane-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    auto db = store::DB::Open(dir_.string());
    EXPECT_TRUE(db) << (db ? "" : db.error().message());
    if (db) db_ = *db;
  }
  ~TempStore() {
    if (db_) db_->Close();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  store::DB& db() { return *db_; }
  /// First cell of the first row as text ("NULL", or "ERR ..." on failure).
  std::string One(std::string_view sql, const sqldb::Args& args = {}) {
    auto r = db_->QueryRow(Context::Background(), sql, args);
    if (!r) return "ERR " + r.error().message();
    return (*r)[0].null() ? "NULL" : (*r)[0].Text();
  }
  void Exec(std::string_view sql, const sqldb::Args& args = {}) {
    auto r = db_->Exec(Context::Background(), sql, args);
    ASSERT_TRUE(r) << r.error().message();
  }

 private:
  std::filesystem::path dir_;
  store::DBPtr db_;
};

}  // namespace korvane::testing
