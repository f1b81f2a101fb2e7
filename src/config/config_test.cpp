/*
 * Checks flag parsing, number and path helpers, address formatting, the precedence of settings and
 * the life of the key file. Most cases are table rows run through one loop. Environment values
 * come from a map and files go into a temporary directory per case, so results do not depend on
 * the machine's own settings. The key tests use the real filesystem, including threads racing to
 * create one key.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "base/strings.hpp"

namespace korvane::config {
namespace {

namespace fs = std::filesystem;

// Owns a fresh directory and deletes it with its content when the scope ends, also when an ASSERT
// leaves the test early.
class TempDir {
 public:
  TempDir() {
    // A named, writable string is needed because mkdtemp replaces the X's in place.
    std::string t = (fs::temp_directory_path() / "korvane-config-XXXXXX").string();
    path_ = ::mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    // Owner rights are restored on the top directory first so that its entries can be removed. The
    // error_code overloads keep cleanup failures from throwing out of the destructor.
    fs::permissions(path_, fs::perms::owner_all, ec);
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Binary mode keeps the bytes as stored, which the exact size checks need. A file that cannot be
// opened reads as "".
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The map is moved into the lambda, so the lookup stays valid after this call returns. A missing
// name gives nullopt and does not fall back to the process environment.
EnvLookup EnvOf(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& k) -> std::optional<std::string> {
    auto it = vars.find(k);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// want is compared only when exit_status is -1; otherwise the status and first_line are.
struct FlagCase {
  std::vector<std::string> args;
  int exit_status;  // -1: parses
  std::string first_line;
  Flags want;
};

TEST(ParseFlags, GoFlagRules) {
  // Port flags accept base prefixes and underscores: "0x1F" is 31, "017" is 1 * 8 + 7 = 15 and
  // "1_000" is 1000. The Atoi test below shows that KORVANE_PORT is stricter.
  const std::vector<FlagCase> cases = {
      {{}, -1, "", {}},
      {{"-host", "h1", "--port=9000"}, -1, "", {"h1", 9000, "", false}},
      {{"--data-dir", "/x", "-version"}, -1, "", {"", 0, "/x", true}},
      {{"-version=false", "-port", "0x1F"}, -1, "", {"", 31, "", false}},
      {{"-port", "1_000"}, -1, "", {"", 1000, "", false}},
      {{"-port=017"}, -1, "", {"", 15, "", false}},
      {{"-port=-5"}, -1, "", {"", -5, "", false}},
      // Parsing stops at the first non-flag and after "--".
      {{"run", "-port", "x"}, -1, "", {}},
      {{"-host=a", "--", "-port", "x"}, -1, "", {"a", 0, "", false}},
      {{"-host=a", "-", "-port", "x"}, -1, "", {"a", 0, "", false}},
      // A boolean never takes the next argument as its value.
      {{"-version", "false"}, -1, "", {"", 0, "", true}},
      {{"-h"}, 0, "Usage of korvane:", {}},
      {{"--help"}, 0, "Usage of korvane:", {}},
      {{"-nope"}, 2, "flag provided but not defined: -nope", {}},
      {{"-port"}, 2, "flag needs an argument: -port", {}},
      {{"-port", "abc"}, 2, "invalid value \"abc\" for flag -port: parse error", {}},
      {{"-port=1__0"}, 2, "invalid value \"1__0\" for flag -port: parse error", {}},
      {{"-port=99999999999999999999"},
       2,
       "invalid value \"99999999999999999999\" for flag -port: value out of range",
       {}},
      {{"-version=maybe"}, 2, "invalid boolean value \"maybe\" for -version: parse error", {}},
      {{"---host"}, 2, "bad flag syntax: ---host", {}},
      {{"-=x"}, 2, "bad flag syntax: -=x", {}},
  };
  for (const auto& c : cases) {
    // Used only to name the failing row in the test output.
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    auto r = ParseFlags(c.args, "korvane");
    if (c.exit_status < 0) {
      // ASSERT rather than EXPECT, because reading r-> below is invalid when r holds an error.
      ASSERT_TRUE(r.has_value()) << r.error().output;
      EXPECT_EQ(r->host, c.want.host);
      EXPECT_EQ(r->port, c.want.port);
      EXPECT_EQ(r->data_dir, c.want.data_dir);
      EXPECT_EQ(r->version, c.want.version);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().status, c.exit_status);
      EXPECT_EQ(r.error().output.substr(0, r.error().output.find('\n')), c.first_line);
      // The usage text must follow an error message too, not just answer a help request.
      EXPECT_NE(r.error().output.find("Usage of korvane:\n"), std::string::npos);
    }
  }
}

TEST(ParseFlags, UsageLayout) {
  // The whole text is compared, so a change in wording, flag order or the tab before a description
  // fails here. The program path is printed as given.
  EXPECT_EQ(Usage("/bin/korvane"),
            "Usage of /bin/korvane:\n"
            "  -data-dir string\n"
            "    \tDirectory for Korvane state and SQLite store\n"
            "  -host string\n"
            "    \tWeb server listen host (default 0.0.0.0)\n"
            "  -port int\n"
            "    \tWeb server listen port\n"
            "  -version\n"
            "    \tShow version and exit\n");
}

TEST(Atoi, DecimalOnly) {
  EXPECT_EQ(Atoi("9000").value(), 9000);
  EXPECT_EQ(Atoi("-7").value(), -7);
  EXPECT_EQ(Atoi("+7").value(), 7);
  // Atoi does not trim, so the blank makes the text invalid and is quoted back in the message.
  EXPECT_EQ(Atoi(" 9000").error().message(), "strconv.Atoi: parsing \" 9000\": invalid syntax");
  EXPECT_EQ(Atoi("0x10").error().message(), "strconv.Atoi: parsing \"0x10\": invalid syntax");
  EXPECT_EQ(Atoi("1_0").error().message(), "strconv.Atoi: parsing \"1_0\": invalid syntax");
  // One past the largest int64_t fails, while the same digits with a minus sign are exactly the
  // smallest value and pass.
  EXPECT_EQ(Atoi("9223372036854775808").error().message(),
            "strconv.Atoi: parsing \"9223372036854775808\": value out of range");
  EXPECT_EQ(Atoi("-9223372036854775808").value(), INT64_MIN);
}

TEST(CleanPath, GoRules) {
  // In "../../a/.." the leading ".." pair is kept, then "a" is pushed and popped, leaving "../..".
  // In "/a/b/../../.." the third ".." has nothing to pop and is dropped at the root.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "."},
      {".", "."},
      {"a//b", "a/b"},
      {"a/./b/", "a/b"},
      {"a/../b", "b"},
      {"../a", "../a"},
      {"../../a/..", "../.."},
      {"/..", "/"},
      {"/a/b/../../..", "/"},
      {"a/..", "."},
      {"./.korvane", ".korvane"},
      {"//x///y/.", "/x/y"},
      {"a/b/../../../c", "../c"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

TEST(TrimSpace, AsciiAndUnicode) {
  EXPECT_EQ(TrimUnicodeSpace("  a b \t\n"), "a b");
  // Spaces of more than one byte go at both ends, while the last case is a multi-byte character
  // that is no space and must keep all its bytes.
  EXPECT_EQ(TrimUnicodeSpace("\xc2\xa0x\xe3\x80\x80"), "x");
  EXPECT_EQ(TrimUnicodeSpace("   "), "");
  EXPECT_EQ(TrimUnicodeSpace("\xe4\xb8\xad"), "\xe4\xb8\xad");
}

TEST(Executable, EphemeralDirs) {
  // "/tmp" and "/opt/temp" are false because the match needs a slash after the name. The Windows
  // paths match only after backslashes are turned and letters lower-cased.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/home/u/bin", false},
      {"/tmp", false},
      {"/tmp/go-build123/b001/exe", true},
      {"/tmp/x", true},
      {"C:\\Users\\u\\AppData\\Local\\Temp\\go-build1", true},
      {"C:\\Users\\u\\TEMP\\x", true},
      {"/var/cache/go-buildx", true},
      {"/opt/temp", false},
  };
  for (const auto& [dir, want] : cases) EXPECT_EQ(IsEphemeralExecutableDir(dir), want) << dir;
}

TEST(Config, AddrAndLoopback) {
  Config c;
  c.port = 8080;
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"127.0.0.1", "127.0.0.1:8080", true},
      {"localhost", "localhost:8080", true},
      {"LOCALHOST", "LOCALHOST:8080", false},
      {"127.0.0.2", "127.0.0.2:8080", false},
      {"::1", "[::1]:8080", true},
      {"[::1]", "[::1]:8080", true},
      {"0.0.0.0", "0.0.0.0:8080", false},
  };
  for (const auto& [host, addr, loop] : cases) {
    c.host = host;
    EXPECT_EQ(c.Addr(), addr);
    EXPECT_EQ(c.IsLoopback(), loop) << host;
  }
}

// host and port are compared only when want_error is empty, so failing rows hold placeholders
// there.
struct ResolveCase {
  std::string name;
  Flags flags;
  std::map<std::string, std::string> env;
  std::string want_error;  // empty: succeeds
  std::string host;
  int port;
};

TEST(Resolve, FlagsEnvironmentDefaults) {
  // The rows fix the order default, environment, flag. A blank host flag and a zero port flag
  // count as absent, yet a malformed KORVANE_PORT fails even beside a valid flag.
  const std::vector<ResolveCase> cases = {
      {"defaults", {}, {}, "", "0.0.0.0", 8080},
      {"env", {}, {{"KORVANE_HOST", " 10.0.0.1 "}, {"KORVANE_PORT", "9001"}}, "", "10.0.0.1", 9001},
      {"flag wins",
       {"127.0.0.1", 9002, "", false},
       {{"KORVANE_HOST", "h"}, {"KORVANE_PORT", "9001"}},
       "",
       "127.0.0.1",
       9002},
      {"blank host flag", {"   ", 0, "", false}, {{"KORVANE_HOST", "envhost"}}, "", "envhost", 8080},
      {"bad env port beats flag",
       {"", 9000, "", false},
       {{"KORVANE_PORT", "abc"}},
       "invalid KORVANE_PORT: strconv.Atoi: parsing \"abc\": invalid syntax",
       "",
       0},
      {"env port blanks",
       {},
       {{"KORVANE_PORT", " 9000"}},
       "invalid KORVANE_PORT: strconv.Atoi: parsing \" 9000\": invalid syntax",
       "",
       0},
      {"env port zero", {}, {{"KORVANE_PORT", "0"}}, "invalid port: 0", "", 0},
      {"flag port zero keeps env", {"", 0, "", false}, {{"KORVANE_PORT", "7000"}}, "", "0.0.0.0", 7000},
      {"flag port too big", {"", 65536, "", false}, {}, "invalid port: 65536", "", 0},
      {"flag port negative", {"", -1, "", false}, {}, "invalid port: -1", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each row means that every successful row also generates its own key in a
    // "state" directory that did not exist.
    TempDir dir;
    auto r = Resolve(c.flags, EnvOf(c.env), dir.path() + "/state");
    if (c.want_error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(r->host, c.host);
      EXPECT_EQ(r->port, c.port);
      EXPECT_EQ(r->data_dir, dir.path() + "/state");
      // Base64 turns each group of 3 bytes into 4 characters: 32 bytes need 11 groups, so 44
      // characters.
      EXPECT_EQ(r->secret_key.size(), 44u);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.want_error);
    }
  }
}

TEST(Resolve, DataDirChoiceIsTrimmedAndCleaned) {
  TempDir dir;
  // Trimming removes the outer blanks; cleaning then collapses "//", drops "." and lets ".."
  // cancel "x", which leaves "/env" under the temporary directory.
  auto r = Resolve({}, EnvOf({{"KORVANE_DATA_DIR", "  " + dir.path() + "//env/./x/../ "}}), "/nonexistent/default");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->data_dir, dir.path() + "/env");

  Flags f;
  // Flag and variable are both set here, so the result shows that the flag wins and that its
  // trailing slash is cleaned off.
  f.data_dir = dir.path() + "/flag/";
  r = Resolve(f, EnvOf({{"KORVANE_DATA_DIR", dir.path() + "/env"}}), "/nonexistent/default");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->data_dir, dir.path() + "/flag");
}

TEST(Resolve, VersionTouchesNothing) {
  Flags f;
  f.version = true;
  // This directory cannot be created and the port below cannot be parsed, so getting the version
  // error shows that neither was tried.
  f.data_dir = "/proc/cannot/create";
  auto r = Resolve(f, EnvOf({{"KORVANE_PORT", "abc"}}), "");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(IsShowVersion(r.error()));
}

TEST(SecretKey, CreatedOnceWithOwnerOnlyModes) {
  TempDir dir;
  // Both "a" and "b" are missing, so the creation of parents is covered as well.
  std::string data = dir.path() + "/a/b";
  auto k1 = LoadOrCreateSecretKey(data);
  ASSERT_TRUE(k1.has_value()) << k1.error().message();
  EXPECT_EQ(k1->size(), 44u);
  // 32 bytes are 10 full groups and 2 bytes over, so the last group ends in a single '='.
  EXPECT_EQ(k1->back(), '=');
  std::string file = ReadAll(data + "/secret.key");
  // The 44 characters of the key plus the newline, which the returned key does not have.
  EXPECT_EQ(file.size(), 45u);
  EXPECT_EQ(file, *k1 + "\n");

  struct stat st;
  ASSERT_EQ(::stat((data + "/secret.key").c_str(), &st), 0);
  // The mask strips the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The second call has to read the file and trim its newline to get the same text; generating
  // again would give another key.
  auto k2 = LoadOrCreateSecretKey(data);
  ASSERT_TRUE(k2.has_value());
  EXPECT_EQ(*k2, *k1);
  // No temporary file is left behind.
  int entries = 0;
  // The iterator skips "." and "..", so secret.key is the one entry expected.
  for ([[maybe_unused]] auto& e : fs::directory_iterator(data)) entries++;
  EXPECT_EQ(entries, 1);
}

TEST(SecretKey, ExistingContent) {
  TempDir dir;
  std::string path = dir.path() + "/secret.key";
  { std::ofstream(path) << " \n\t "; }
  auto r = LoadOrCreateSecretKey(dir.path());
  ASSERT_FALSE(r.has_value());
  // A file with only white space is reported rather than replaced with a new key.
  EXPECT_EQ(r.error().message(), "secret key file is empty: " + path);

  { std::ofstream(path) << "  any text at all\n"; }
  r = LoadOrCreateSecretKey(dir.path());
  ASSERT_TRUE(r.has_value());
  // Existing text is neither decoded nor checked for length: outer blanks go, inner ones stay.
  EXPECT_EQ(*r, "any text at all");
  EXPECT_EQ(ReadAll(path), "  any text at all\n");  // never rewritten
}

TEST(SecretKey, Failures) {
  TempDir dir;
  std::string file = dir.path() + "/plain";
  { std::ofstream(file) << "x"; }
  auto r = LoadOrCreateSecretKey(file + "/sub");
  ASSERT_FALSE(r.has_value());
  // The message names the plain file, not "/sub": the recursion reaches the parent, finds that it
  // exists and is no directory, and stops there.
  EXPECT_EQ(r.error().message(), "create data dir: mkdir " + file + ": not a directory");

  fs::create_directory(dir.path() + "/d");
  // Opening a directory read-only succeeds and only the read fails, hence the second "read" in the
  // message.
  fs::create_directory(dir.path() + "/d/secret.key");
  r = LoadOrCreateSecretKey(dir.path() + "/d");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "read secret key: read " + dir.path() + "/d/secret.key: is a directory");

  if (::geteuid() != 0) {  // root ignores directory permissions
    fs::create_directory(dir.path() + "/ro");
    // Without the write right the lookup still reports the key as missing, but the temporary file
    // cannot be created. Only the start of the message is compared.
    fs::permissions(dir.path() + "/ro", fs::perms::owner_read | fs::perms::owner_exec);
    r = LoadOrCreateSecretKey(dir.path() + "/ro");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with("write secret key: ")) << r.error().message();
  }
}

TEST(SecretKey, RacingStartsAgreeOnOneKey) {
  // One round may happen to run its threads one after another, so repeating raises the chance of
  // real overlap.
  for (int round = 0; round < 20; round++) {
    TempDir dir;
    constexpr int kThreads = 8;
    // Sized in advance so that each thread writes only its own slot; no lock is needed and nothing
    // is reallocated.
    std::vector<std::string> keys(kThreads);
    std::vector<std::string> errors(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++) {
      threads.emplace_back([&, i] {
        // "/data" does not exist yet, so the threads race on creating the directory as well as the
        // key.
        auto r = LoadOrCreateSecretKey(dir.path() + "/data");
        if (r) keys[i] = *r;
        else errors[i] = r.error().message();
      });
    }
    for (auto& t : threads) t.join();
    // Read only after every join. A failed thread leaves "" in its slot, which would show up as an
    // additional distinct value.
    std::set<std::string> distinct(keys.begin(), keys.end());
    for (const auto& e : errors) EXPECT_EQ(e, "");
    EXPECT_EQ(distinct.size(), 1u);
    // The returned key must also be the stored one, not merely the same in all threads.
    EXPECT_EQ(ReadAll(dir.path() + "/data/secret.key"), *distinct.begin() + "\n");
  }
}

TEST(LoadFrom, UsageExitAndDefaultDir) {
  Inputs in;
  // An unknown flag ends LoadFrom before Resolve runs, so this test creates no key file.
  in.args = {"-bogus"};
  auto r = LoadFrom(in);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().status, 2);

  // The location of the test binary varies, so the default is checked against its parts instead of
  // a fixed path.
  EXPECT_EQ(DefaultDataDir(), JoinPath(ExecutableBaseDir(), ".korvane"));
}

}  // namespace
}  // namespace korvane::config
