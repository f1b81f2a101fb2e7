/*
 * Checks the logger through its public functions, with records caught in memory in place of
 * standard output. Tests that emit records create a Capture first, log, then compare copies of the
 * caught lines. The sink and the level are process-wide, so Capture puts both back when a test
 * ends.
 */
#include "log/log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

namespace korvane::log {
namespace {

// The installed sink holds this object's address, so it must stay in place while installed. One at
// a time: destroying any Capture removes whichever sink is current.
class Capture {
 public:
  Capture() {
    SetSinkForTest([this](std::string_view line) {
      // The logger already serialises sink calls; this lock guards against lines() reading from
      // another thread meanwhile.
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  ~Capture() {
    // Clearing the sink takes the logger's mutex, so it waits for a running callback before the
    // members go away.
    SetSinkForTest(nullptr);
    SetLevel(Level::kInfo);
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Strips "time=... " so records compare without the clock.
std::string WithoutTime(const std::string& line) {
  // The timestamp holds no space, so the first one ends the time field.
  auto sp = line.find(' ');
  return line.substr(sp + 1);
}

TEST(Log, RecordShape) {
  Capture cap;
  Info("Korvane starting", {{"addr", "0.0.0.0:8080"}, {"data_dir", "/srv/x y"}});
  Warn("WARNING: Korvane is listening on a non-loopback address.");
  Error("config error", {{"error", korvane::Error(ErrorCode::kInternal, "invalid port: 0")}});
  Info("request", {{"method", "GET"}, {"path", "/"}, {"status", 404}});
  auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(WithoutTime(lines[0]), "level=INFO msg=\"Korvane starting\" addr=0.0.0.0:8080 data_dir=\"/srv/x y\"\n");
  EXPECT_EQ(WithoutTime(lines[1]), "level=WARN msg=\"WARNING: Korvane is listening on a non-loopback address.\"\n");
  EXPECT_EQ(WithoutTime(lines[2]), "level=ERROR msg=\"config error\" error=\"invalid port: 0\"\n");
  EXPECT_EQ(WithoutTime(lines[3]), "level=INFO msg=request method=GET path=/ status=404\n");
  // Both zone forms are accepted because the offset depends on the machine's local time zone.
  EXPECT_TRUE(
      std::regex_match(lines[0], std::regex(R"(time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d) .*\n)")))
      << lines[0];
}

TEST(Log, LevelFilter) {
  Capture cap;
  // Dropped because the level is still the default, info.
  Debug("hidden");
  SetLevel(Level::kWarn);
  Info("hidden too");
  Warn("shown");
  SetLevel(Level::kDebug);
  Debug("shown");
  EXPECT_EQ(cap.lines().size(), 2u);
}

TEST(Log, Quoting) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"", "\"\""},
      {"a=b", "\"a=b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "back\\slash"},
      {"line\nbreak", "\"line\\nbreak\""},
      {"\xe4\xb8\xad\xe6\x96\x87", "\xe4\xb8\xad\xe6\x96\x87"},
      {"bad\xff", "\"bad\\xff\""},
      {"sur\xed\xa0\x80", "\"sur\\xed\\xa0\\x80\""},  // an encoded surrogate is not UTF-8
      {"nb\xc2\xa0sp", "\"nb\xc2\xa0sp\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(QuoteIfNeeded(in), want) << in;
}

TEST(Log, ConcurrentRecordsStayWhole) {
  Capture cap;
  constexpr int kThreads = 8, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; i++) Info("request", {{"thread", t}, {"i", i}, {"path", std::string(100, 'x')}});
    });
  }
  for (auto& th : threads) th.join();
  auto lines = cap.lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kEach));
  for (const auto& l : lines) {
    // The first newline must be the last character, so two records run together in one line would
    // fail here.
    ASSERT_EQ(l.find('\n'), l.size() - 1);
    ASSERT_NE(l.find("msg=request thread="), std::string::npos);
  }
}

TEST(Log, LevelNames) {
  EXPECT_EQ(LevelName(Level::kDebug), "DEBUG");
  EXPECT_EQ(LevelName(Level::kError), "ERROR");
  // 2 lies between info (0) and warn (4), so it is named from the lower one.
  EXPECT_EQ(LevelName(static_cast<Level>(2)), "INFO+2");
}

}  // namespace
}  // namespace korvane::log
