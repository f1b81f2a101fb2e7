/*
 * Checks the Redis settings helpers and the SSH private key lookup they depend on.
 * NormalizeRedisSettings is run over a table of requests with the expected defaults or error text.
 * The key lookup is tried against real files in a temporary directory, and the address codec is
 * checked in both directions, including text that must decode to an empty list.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "redisutil/redisutil.hpp"
#include "redisutil/settings.hpp"
#include "tunnel/tunnel.hpp"

namespace korvane::redisutil {
namespace {

TEST(NormalizeRedisSettings, DefaultsAndChecks) {
  // The inputs come first, then the want_ fields. A row with want_err leaves the other want_
  // fields empty, since they are not compared.
  struct Case {
    const char* name;
    std::string type, mode;
    int port;
    std::string host, master;
    std::vector<std::string> addrs;
    std::string want_type, want_mode;
    int want_port;
    std::string want_err;
  };
  const Case cases[] = {
      {"sentinel port", "redis", "sentinel", 0, "h", "m", {}, "redis", "sentinel", 26379, ""},
      {"standalone port", "redis", "standalone", 0, "h", "", {}, "redis", "standalone", 6379, ""},
      {"cluster port", "redis", "cluster", 0, "h", "", {}, "redis", "cluster", 6379, ""},
      {"empty mode", "redis", "", 0, "h", "", {}, "redis", "standalone", 6379, ""},
      {"mode kept as given", "redis", "Cluster", 7000, "", "", {}, "redis", "Cluster", 7000, ""},
      {"port kept", "redis", "sentinel", 5, "h", "m", {}, "redis", "sentinel", 5, ""},
      {"no master", "redis", "sentinel", 0, "h", "", {"a:1"}, "", "", 0, "sentinel master name is required"},
      {"blank master", "redis", "sentinel", 0, "h", "  \t", {"a:1"}, "", "", 0, "sentinel master name is required"},
      {"no sentinel", "redis", "sentinel", 0, "", "m", {}, "", "", 0, "at least one sentinel address is required"},
      {"no seed", "redis", "cluster", 0, "", "", {}, "", "", 0, "at least one cluster seed address is required"},
      {"host is a seed", "redis", "cluster", 0, "h", "", {}, "redis", "cluster", 6379, ""},
      {"other types untouched", "", "", 0, "", "", {}, "mysql", "", 0, ""},
      {"mongodb untouched", "mongodb", "sentinel", 0, "", "", {}, "mongodb", "sentinel", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Copies, because the function writes its defaults through these references and the table is
    // const.
    std::string type = c.type, mode = c.mode;
    int port = c.port;
    auto s = NormalizeRedisSettings(type, mode, port, c.host, c.master, c.addrs);
    if (!c.want_err.empty()) {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message(), c.want_err);
      // What a failed call leaves in type, mode and port is not checked.
      continue;
    }
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(type, c.want_type);
    EXPECT_EQ(mode, c.want_mode);
    EXPECT_EQ(port, c.want_port);
  }
}

TEST(ResolveSSHPrivateKey, FileOrPastedKey) {
  // The process id keeps test runs going on at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("korvane-sshkey-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "id").string();
  // The temporary stream is closed at the end of this statement, so the text is on disk before it
  // is read back.
  std::ofstream(file) << "KEY FROM FILE";
  // A path of blanks counts as no path, and the pasted key is used.
  EXPECT_EQ(tunnel::ResolvePrivateKey("pasted", "  "), "pasted");
  // The path is trimmed first, and the file's content wins over the pasted key.
  EXPECT_EQ(tunnel::ResolvePrivateKey("pasted", " " + file + " "), "KEY FROM FILE");
  // A directory is refused as reading it fails, not taken as an empty key.
  auto d = tunnel::ResolvePrivateKey("pasted", dir.string());
  // The pasted key is no fallback here: once a path is given, failing to read it is an error.
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), "read SSH private key file: read " + dir.string() + ": is a directory");
  // The error names the step that failed: "open" for a missing file, "read" for the directory
  // above.
  auto missing = tunnel::ResolvePrivateKey("", file + ".none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "read SSH private key file: open " + file + ".none: no such file or directory");
  std::filesystem::remove_all(dir);
}

TEST(RedisAddrs, Codec) {
  EXPECT_EQ(EncodeRedisAddrs({}), "");
  EXPECT_EQ(EncodeRedisAddrs({"10.0.0.1:26379", "10.0.0.2:26379"}), R"(["10.0.0.1:26379","10.0.0.2:26379"])");
  EXPECT_EQ(EncodeRedisAddrs({"a&b<c>\"d"}), R"(["a\u0026b\u003cc\u003e\"d"])");
  using V = std::vector<std::string>;
  // Blanks around the array are accepted, and a bracketed IPv6 entry comes back unchanged.
  EXPECT_EQ(DecodeRedisAddrs(R"( ["a:1","[::1]:2"] )"), V({"a:1", "[::1]:2"}));
  // From here on, empty text, an empty array, broken JSON, an object and a mixed array must give
  // the same empty list, without an error.
  EXPECT_EQ(DecodeRedisAddrs(""), V());
  EXPECT_EQ(DecodeRedisAddrs("[]"), V());
  EXPECT_EQ(DecodeRedisAddrs("not json"), V());
  EXPECT_EQ(DecodeRedisAddrs(R"({"a":"b"})"), V());
  EXPECT_EQ(DecodeRedisAddrs(R"(["a", 1])"), V());
  EXPECT_EQ(DecodeRedisAddrs(EncodeRedisAddrs({"x:1", "y:2"})), V({"x:1", "y:2"}));

  // A decoded list wins, and the host and port beside it are ignored.
  EXPECT_EQ(ParseRedisAddrs(R"(["a:1"])", "h", 5), V({"a:1"}));
  // An empty or unreadable list falls back to the host, with 6379 for port 0; without a host, as
  // in the next check, nothing is left.
  EXPECT_EQ(ParseRedisAddrs("[]", "h", 0), V({"h:6379"}));
  EXPECT_EQ(ParseRedisAddrs("garbage", "", 0), V());
  EXPECT_EQ(ParseRedisAddrs("", "::1", 7000), V({"[::1]:7000"}));
}

}  // namespace
}  // namespace korvane::redisutil
