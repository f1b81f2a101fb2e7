// Firestore token refresh: which connections get a task, the task's end
// with its entry, the generation check of the swap, and a swap while a
// request still holds the old client (against the MongoDB peer).

#include "connection/firestore_refresh.hpp"

#include <mongoc/mongoc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/peer_env.hpp"
#include "connection/client_connect.hpp"

namespace korvane::connection {
namespace {

using namespace std::chrono_literals;

using peer_env::Env;

template <class F>
bool WaitUntil(F f, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return f();
}

// Installs a stand-in MongoDB client under `id`; `closed` turns true when
// its clean-up has run. Returns the installed entry.
std::shared_ptr<Entry> InstallFake(Manager& m, int64_t id, std::shared_ptr<std::atomic<bool>> closed,
                                   mongoutil::ClientPtr client = std::make_shared<mongoutil::Client>(nullptr)) {
  std::shared_ptr<Entry> entry;
  auto st = m.Connect(
      id, Type::kMongo,
      [&]() -> Result<Installed> {
        Installed i;
        i.mongo = client;
        i.cleanup = [closed] { closed->store(true); };
        return i;
      },
      [](const Installed&) -> Status { return {}; }, [&](const std::shared_ptr<Entry>& e) { entry = e; });
  EXPECT_TRUE(st);
  return entry;
}

mongoutil::Config Firestore(std::string method) {
  mongoutil::Config c;
  c.mode = "firestore";
  c.host = "uid";
  c.replica_set = "nam5";
  c.auth_method = std::move(method);
  c.username = "access_token";
  c.password = "old-token";
  return c;
}

// Puts a gcloud that always fails first on PATH for the test's lifetime.
class FailingGcloud {
 public:
  FailingGcloud() {
    char tmpl[] = "/tmp/korvane-fake-gcloud-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    const std::string p = dir_ + "/gcloud";
    std::ofstream(p) << "#!/bin/sh\necho 'ERROR: offline' >&2\nexit 1\n";
    ::chmod(p.c_str(), 0755);
    const char* old = std::getenv("PATH");
    old_path_ = old ? old : "";
    ::setenv("PATH", (dir_ + ":" + old_path_).c_str(), 1);
  }
  ~FailingGcloud() {
    ::setenv("PATH", old_path_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }

 private:
  std::string dir_;
  std::string old_path_;
};

TEST(FirestoreRefresher, RunsOnlyForTokenAuthenticationAndEndsWithItsEntry) {
  Manager m;
  FirestoreRefresher r(m);
  auto closed = std::make_shared<std::atomic<bool>>(false);
  auto entry = InstallFake(m, 1, closed);
  ASSERT_TRUE(entry);

  mongoutil::Config plain;
  plain.mode = "standalone";
  plain.host = "h";
  r.Start(1, entry, plain);
  r.Start(1, entry, Firestore("scram"));
  EXPECT_EQ(r.RunningForTest(), 0u);

  r.Start(1, entry, Firestore("accessToken"));
  EXPECT_EQ(r.RunningForTest(), 1u);
  // A second start on the same entry replaces the first task.
  r.Start(1, entry, Firestore("serviceAccount"));
  EXPECT_TRUE(WaitUntil([&] { return r.RunningForTest() == 1u; }));

  m.Disconnect(1);
  EXPECT_TRUE(closed->load());
  EXPECT_TRUE(WaitUntil([&] { return r.RunningForTest() == 0u; }));

  // An entry that is no longer current gets no task.
  r.Start(1, entry, Firestore("accessToken"));
  EXPECT_EQ(r.RunningForTest(), 0u);
}

TEST(FirestoreRefresher, SwapNeedsTheCurrentEntryAndGeneration) {
  Manager m;
  auto closed = std::make_shared<std::atomic<bool>>(false);
  auto entry = InstallFake(m, 2, closed);
  ASSERT_TRUE(entry);
  const uint64_t gen = entry->refresh_gen;
  auto fresh = std::make_shared<mongoutil::Client>(nullptr);

  EXPECT_FALSE(ReplaceMongoClient(m, 2, entry, gen + 1, fresh, [] {}));
  EXPECT_FALSE(closed->load());
  // A task of generation 0 after a newer start took the entry's place.
  ASSERT_TRUE(m.UpdateEntry(2, entry, [](Entry& e) { ++e.refresh_gen; }));
  EXPECT_FALSE(ReplaceMongoClient(m, 2, entry, gen, fresh, [] {}));
  EXPECT_FALSE(closed->load());

  auto fresh_closed = std::make_shared<std::atomic<bool>>(false);
  EXPECT_TRUE(ReplaceMongoClient(m, 2, entry, gen + 1, fresh, [fresh_closed] { fresh_closed->store(true); }));
  EXPECT_TRUE(WaitUntil([&] { return closed->load(); }));  // the old one, on its own thread
  auto got = GetMongo(m, 2);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->get(), fresh.get());
  EXPECT_EQ(m.StatusOf(2), "Connected");

  // Replaced by a new connect: the old task's swap is refused.
  auto closed2 = std::make_shared<std::atomic<bool>>(false);
  auto entry2 = InstallFake(m, 2, closed2);
  EXPECT_TRUE(fresh_closed->load());
  EXPECT_FALSE(ReplaceMongoClient(m, 2, entry, gen + 1, std::make_shared<mongoutil::Client>(nullptr), [] {}));
  EXPECT_FALSE(closed2->load());
  m.Disconnect(2);
  EXPECT_FALSE(
      ReplaceMongoClient(m, 2, entry2, entry2->refresh_gen, std::make_shared<mongoutil::Client>(nullptr), [] {}));
}

TEST(FirestoreRefresher, AFailedRefreshKeepsTheOldClient) {
  FailingGcloud gcloud;
  Manager m;
  FirestoreRefresher r(m);
  r.SetIntervalForTest(20ms);
  auto closed = std::make_shared<std::atomic<bool>>(false);
  auto old = std::make_shared<mongoutil::Client>(nullptr);
  auto entry = InstallFake(m, 3, closed, old);
  r.Start(3, entry, Firestore("accessToken"));
  std::this_thread::sleep_for(150ms);  // several ticks, each failing at the token
  auto got = GetMongo(m, 3);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->get(), old.get());
  EXPECT_FALSE(closed->load());
  auto tok = FirestoreRefreshToken(Context::Background(), Firestore("accessToken"));
  ASSERT_FALSE(tok);
  EXPECT_EQ(tok.error().message(), "gcloud auth print-access-token failed: ERROR: offline");
  m.Disconnect(3);
  EXPECT_TRUE(WaitUntil([&] { return r.RunningForTest() == 0u; }));
}

// A request that leased the old client keeps working through the swap; the
// old pool goes once the lease is back.
TEST(FirestoreRefresher, SwapWhileARequestHoldsTheOldClient) {
  const char* addr = Env("KORVANE_TEST_MONGO");
  if (!addr) {
    if (peer_env::PeersRequired()) FAIL() << "KORVANE_TEST_MONGO is not set";
    GTEST_SKIP() << "KORVANE_TEST_MONGO is not set";
  }
  const std::string a = addr;
  mongoutil::Config cfg;
  cfg.mode = "standalone";
  cfg.host = a.substr(0, a.rfind(':'));
  cfg.port = std::stoi(a.substr(a.rfind(':') + 1));
  cfg.username = Env("KORVANE_TEST_MONGO_USER");
  cfg.password = Env("KORVANE_TEST_MONGO_PASSWORD");
  cfg.auth_source = "admin";

  Manager m;
  std::shared_ptr<Entry> entry;
  ASSERT_TRUE(ConnectMongo(m, 4, cfg, [&](const std::shared_ptr<Entry>& e, const mongoutil::Config&) { entry = e; }));
  auto old = GetMongo(m, 4);
  ASSERT_TRUE(old);
  auto lease = (*old)->Acquire();
  ASSERT_TRUE(lease);

  auto next = mongoutil::Open(cfg);
  ASSERT_TRUE(next);
  ASSERT_TRUE(ReplaceMongoClient(m, 4, entry, entry->refresh_gen, next->client, next->close));
  EXPECT_TRUE(WaitUntil([&] { return (*old)->closed(); }));
  EXPECT_FALSE((*old)->Acquire());  // no new leases from the old client

  bson_t cmd = BSON_INITIALIZER;
  BSON_APPEND_INT32(&cmd, "ping", 1);
  bson_t reply;
  bson_error_t err{};
  EXPECT_TRUE(mongoc_client_command_simple(lease->get(), "admin", &cmd, nullptr, &reply, &err)) << err.message;
  bson_destroy(&cmd);
  bson_destroy(&reply);
  lease = {};

  auto now = GetMongo(m, 4);
  ASSERT_TRUE(now);
  EXPECT_TRUE(mongoutil::Ping(**now));
  m.Disconnect(4);
}

}  // namespace
}  // namespace korvane::connection
