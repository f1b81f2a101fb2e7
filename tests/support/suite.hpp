#pragma once

// Suite bases for end-to-end tests of the SQL side: a ServerSuite with the
// MariaDB peer opened directly (to set up and check data behind the
// server's back) and the MySQL and SQLite saved connections, made once per
// suite; ConsoleSuite adds the console's run route and the peer's process
// list.
//
//   class TableE2E : public e2e::SqlSuite<TableE2E> {};
//   TEST_F(TableE2E, Reads) {
//     if (!NeedMySQL()) GTEST_SKIP() << "KORVANE_TEST_MYSQL not set";
//     const std::string db = Database("t");  // dropped when the suite ends
//     Peer({"CREATE DATABASE `" + db + "`"});
//     auto r = http_->Get("/api/v1/connections/" + std::to_string(MySQL()) + "/databases");
//   }
//
// The template argument gives every suite its own server, peer and ids.

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/context.hpp"
#include "sqldb/mysql.hpp"
#include "support/fixture.hpp"
#include "support/harness.hpp"
#include "support/server_suite.hpp"

namespace korvane::e2e {

/// Which of the MariaDB peer's users a suite works as.
enum class PeerUser {
  kRoot,     ///< KORVANE_TEST_MYSQL_USER, no default database
  kLimited,  ///< KORVANE_TEST_MYSQL_LIMITED_USER in KORVANE_TEST_MYSQL_DB
};

/// Pool options for the MariaDB peer as `user`; nullopt when KORVANE_TEST_MYSQL is unset.
inline std::optional<sqldb::MySQLOptions> MySQLPeerOptions(PeerUser user) {
  const char* addr = Env("KORVANE_TEST_MYSQL");
  if (!addr) return std::nullopt;
  auto str = [](const char* var) { return std::string(Env(var) ? Env(var) : ""); };
  sqldb::MySQLOptions o;
  o.host = AddrHost(addr);
  o.port = static_cast<unsigned>(AddrPort(addr));
  if (user == PeerUser::kRoot) {
    o.user = str("KORVANE_TEST_MYSQL_USER");
    o.password = str("KORVANE_TEST_MYSQL_PASSWORD");
  } else {
    o.user = str("KORVANE_TEST_MYSQL_LIMITED_USER");
    o.password = str("KORVANE_TEST_MYSQL_LIMITED_PASSWORD");
    o.database = str("KORVANE_TEST_MYSQL_DB");
  }
  return o;
}

/// `name` as a MySQL identifier in backticks.
inline std::string QuoteName(const std::string& name) {
  std::string out = "`";
  for (char c : name) out += c == '`' ? std::string("``") : std::string(1, c);
  return out + "`";
}

/// A ServerSuite with the MariaDB peer (`peer_`, opened as the suite's
/// user) and the MySQL and SQLite saved connections.
template <class Suite>
class SqlSuite : public ServerSuite<Suite> {
  using Server = ServerSuite<Suite>;

 protected:
  using Server::http_;
  using Server::srv_;

  static void SetUpTestSuite() { StartSuite(); }
  static void TearDownTestSuite() { StopSuite(); }

  /// Starts the server and opens the peer as `user` (left empty when the
  /// peer is not configured or refuses).
  static void StartSuite(StartOptions opts = {}, PeerUser user = PeerUser::kRoot) {
    user_ = user;
    Server::StartServer(std::move(opts));
    if (auto o = MySQLPeerOptions(user))
      if (auto pool = sqldb::OpenMySQL(*o)) peer_ = *pool;
  }
  /// Drops the databases given to DropAtEnd, closes the peer and stops the server.
  static void StopSuite() {
    if (peer_) {
      auto ctx = Context::WithTimeout(Context::Background(), std::chrono::seconds(30));
      for (const auto& db : dropped_) (void)peer_->Exec(ctx, "DROP DATABASE IF EXISTS " + QuoteName(db));
      peer_->Close();
      peer_.reset();
    }
    Server::StopServer();
  }

  /// True when the peer is there; false (a failure when peers are required) when not.
  bool NeedMySQL() {
    if (Env("KORVANE_TEST_MYSQL") && peer_) return true;
    if (RequirePeers()) ADD_FAILURE() << "MariaDB peer missing";
    return false;
  }

  /// Saves and connects `body` once per suite, keeping its id in `id`; the id.
  int64_t Connect(int64_t& id, const nlohmann::json& body) {
    if (id == 0) id = SaveAndConnect(*http_, body);
    return id;
  }
  /// The saved connection to the peer as the suite's user, made on first use.
  int64_t MySQL() {
    if (mysql_id_ != 0) return mysql_id_;
    nlohmann::json body = MySQLPeerBody(user_ == PeerUser::kRoot ? "root" : "peer");
    if (user_ == PeerUser::kRoot) {
      body["username"] = Env("KORVANE_TEST_MYSQL_USER");
      body["password"] = Env("KORVANE_TEST_MYSQL_PASSWORD");
    }
    return Connect(mysql_id_, body);
  }
  /// The saved connection to SQLitePath(), made on first use.
  int64_t SQLite() { return Connect(sqlite_id_, {{"name", "lite"}, {"type", "sqlite"}, {"host", SQLitePath()}}); }
  /// The file behind the SQLite connection, in the server's data directory.
  static std::string SQLitePath() { return srv_->DataDir() + "/target.db"; }

  /// Runs statements on the peer, in order on one session; fails the test on an error.
  static void Peer(const std::vector<std::string>& stmts) {
    auto ctx = Context::WithTimeout(Context::Background(), std::chrono::seconds(300));
    auto conn = peer_->Acquire(ctx);
    ASSERT_TRUE(conn) << conn.error().message();
    for (const auto& s : stmts) {
      auto r = conn->Exec(ctx, s);
      ASSERT_TRUE(r) << s << ": " << r.error().message();
    }
  }
  /// Every row of a query on the peer as text cells ("<NULL>" for NULL).
  static std::vector<std::vector<std::string>> Rows(const std::string& sql, const sqldb::Args& args = {}) {
    auto ctx = Context::WithTimeout(Context::Background(), std::chrono::seconds(60));
    std::vector<std::vector<std::string>> out;
    auto rows = peer_->Query(ctx, sql, args);
    EXPECT_TRUE(rows) << sql << ": " << rows.error().message();
    if (!rows) return out;
    for (;;) {
      auto more = rows->Next();
      EXPECT_TRUE(more) << more.error().message();
      if (!more || !*more) break;
      std::vector<std::string> row;
      for (int i = 0; i < rows->ColumnCount(); ++i)
        row.push_back(rows->IsNull(i) ? "<NULL>" : std::string(rows->Bytes(i)));
      out.push_back(std::move(row));
    }
    return out;
  }

  /// The path of a saved connection's routes.
  static std::string Base(int64_t id) { return "/api/v1/connections/" + std::to_string(id); }

  /// Has the peer's database `name` dropped when the suite ends.
  static void DropAtEnd(const std::string& name) { dropped_.push_back(name); }
  /// "<base>_<pid>", dropped when the suite ends.
  static std::string Database(const std::string& base) {
    std::string db = base + "_" + std::to_string(::getpid());
    DropAtEnd(db);
    return db;
  }

  static inline sqldb::PoolPtr peer_;
  static inline PeerUser user_ = PeerUser::kRoot;
  static inline std::vector<std::string> dropped_;
  static inline int64_t mysql_id_ = 0;
  static inline int64_t sqlite_id_ = 0;
};

/// A SqlSuite as the peer's limited user in its database, for the console:
/// its run route and the statements the peer is still running.
template <class Suite>
class ConsoleSuite : public SqlSuite<Suite> {
  using Sql = SqlSuite<Suite>;

 protected:
  using Sql::http_;
  using Sql::peer_;

  static void SetUpTestSuite() { Sql::StartSuite({}, PeerUser::kLimited); }

  /// The limited user's database.
  static std::string DB() { return Env("KORVANE_TEST_MYSQL_DB"); }

  /// One console run on connection `id`.
  Response Run(int64_t id, const nlohmann::json& body) { return http_->PostJSON(Sql::Base(id) + "/query", body); }
  /// A console run expected to succeed; its data.
  nlohmann::json RunOK(int64_t id, const nlohmann::json& body) {
    auto r = Run(id, body);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Json()["code"], 0) << r.body;
    return r.Json()["data"];
  }

  /// How many of the limited user's statements on the peer hold `marker` (99 when unknown).
  size_t ServerStatementsWith(const std::string& marker) {
    auto ctx = Context::WithTimeout(Context::Background(), std::chrono::seconds(10));
    auto rows = peer_->Query(ctx, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE '%" + marker +
                                      "%' AND INFO NOT LIKE '%PROCESSLIST%'");
    if (!rows) return 99;
    auto more = rows->Next();
    return more && *more ? static_cast<size_t>(rows->Int64(0)) : 99;
  }
  /// Waits up to 5 s until a statement holding `marker` runs on the peer; whether one did.
  bool WaitSeen(const std::string& marker) {
    for (int i = 0; i < 100; ++i) {
      if (ServerStatementsWith(marker) > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  /// Waits up to 5 s until no statement holding `marker` runs on the peer; how many still do.
  size_t WaitGone(const std::string& marker) {
    size_t left = 1;
    for (int i = 0; i < 50 && left > 0; ++i) {
      left = ServerStatementsWith(marker);
      if (left) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return left;
  }
};

}  // namespace korvane::e2e
