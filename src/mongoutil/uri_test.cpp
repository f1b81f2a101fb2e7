#include "mongoutil/uri.hpp"

#include <gtest/gtest.h>

namespace korvane::mongoutil {
namespace {

struct UriCase {
  const char* name;
  Config cfg;
  bool mask;
  const char* want;  // URI, or the error text when want_error
  bool want_error = false;
};

Config Standalone(std::string host, int port = 0) {
  Config c;
  c.host = std::move(host);
  c.port = port;
  return c;
}

std::vector<UriCase> Cases() {
  std::vector<UriCase> cs;
  cs.push_back(
      {"standalone_default_port", Standalone("10.0.0.5"), false, "mongodb://10.0.0.5:27017/?directConnection=true"});
  {
    Config c = Standalone("10.0.0.5");
    c.username = "app";
    c.password = "p@ss w/rd";
    cs.push_back({"standalone_user", c, false,
                  "mongodb://app:p%40ss+w%2Frd@10.0.0.5:27017/?authSource=admin&directConnection=true"});
    cs.push_back({"standalone_user_masked", c, true,
                  "mongodb://app:%2A%2A%2A%2A%2A%2A@10.0.0.5:27017/?authSource=admin&directConnection=true"});
  }
  cs.push_back({"ipv6", Standalone("::1"), false, "mongodb://[::1]:27017/?directConnection=true"});
  cs.push_back({"blank_host", Standalone("  "), false, "host is required", true});
  cs.push_back(
      {"whole_uri_kept", Standalone(" mongodb://app:secret@10.0.0.5/ "), false, "mongodb://app:secret@10.0.0.5/"});
  cs.push_back({"whole_uri_masked", Standalone("mongodb://app:secret@10.0.0.5/"), true,
                "mongodb://app:%2A%2A%2A%2A%2A%2A@10.0.0.5/"});
  cs.push_back({"whole_uri_without_password_masked", Standalone("mongodb://app@h1:1,h2:2/db?replicaSet=x"), true,
                "mongodb://app:%2A%2A%2A%2A%2A%2A@h1:1,h2:2/db?replicaSet=x"});
  cs.push_back({"whole_uri_without_user", Standalone("mongodb+srv://cluster.example.com/"), true,
                "mongodb+srv://cluster.example.com/"});
  cs.push_back({"whole_uri_bad_escape", Standalone("mongodb://app:pa%zz@h/"), true, "invalid URL", true});
  {
    Config c;
    c.mode = "replicaSet";
    c.hosts = {"10.0.0.1:27017", "10.0.0.2:27017"};
    c.replica_set = "rs0";
    cs.push_back({"replica_set", c, false, "mongodb://10.0.0.1:27017,10.0.0.2:27017/?replicaSet=rs0"});
    c.replica_set = " ";
    cs.push_back({"replica_set_no_name", c, false, "replica set name is required", true});
    c.hosts.clear();
    cs.push_back({"replica_set_no_seed", c, false, "at least one seed address is required", true});
  }
  {
    Config c;
    c.mode = "sharded";
    c.hosts = {"r1:27017"};
    cs.push_back({"sharded_one", c, false, "mongodb://r1:27017/?directConnection=true"});
    c.hosts.push_back("r2:27017");
    cs.push_back({"sharded_two", c, false, "mongodb://r1:27017,r2:27017/"});
    c.hosts.clear();
    cs.push_back({"sharded_none", c, false, "at least one mongos address is required", true});
  }
  {
    Config c;
    c.mode = "loadBalanced";
    c.host = " srv.example.com ";
    c.use_tls = true;
    c.tls_skip_verify = true;
    cs.push_back(
        {"load_balanced", c, false, "mongodb+srv://srv.example.com/?loadBalanced=true&tls=true&tlsInsecure=true"});
    c.host = "";
    cs.push_back({"load_balanced_no_host", c, false, "SRV host is required", true});
  }
  {
    Config c = Standalone("h");
    c.mode = "Standalone";
    cs.push_back({"mode_case_matters", c, false, "unsupported mongodb deployment mode", true});
  }
  {
    Config c = Standalone("h", 1);
    c.username = "a user@x";
    c.password = "pw";
    cs.push_back({"user_escaped", c, false, "mongodb://a+user%40x:pw@h:1/?authSource=admin&directConnection=true"});
  }
  {
    Config c;
    c.mode = "firestore";
    c.host = "uid1";
    c.replica_set = "nam5";
    c.auth_source = "db1";
    c.auth_method = "accessToken";
    c.password = "tok";
    c.use_tls = false;
    c.tls_skip_verify = true;
    cs.push_back(
        {"firestore_token", c, false,
         "mongodb://access_token:tok@uid1.nam5.firestore.goog:443/db1?authMechanism=PLAIN&authSource=%24external&"
         "loadBalanced=true&retryWrites=false&tls=true"});
    c.password = "";
    cs.push_back({"firestore_token_missing", c, false, "access token is required", true});
    c.auth_method = "serviceAccount";
    cs.push_back({"firestore_sa_preview", c, true,
                  "mongodb://access_token:%2A%2A%2A%2A%2A%2A@uid1.nam5.firestore.goog:443/db1?authMechanism=PLAIN&"
                  "authSource=%24external&loadBalanced=true&retryWrites=false&tls=true"});
    c.auth_method = "scram";
    cs.push_back({"firestore_scram_no_user", c, false,
                  "mongodb://uid1.nam5.firestore.goog:443/db1?loadBalanced=true&retryWrites=false&tls=true"});
    c.username = "u";
    c.password = "p";
    cs.push_back({"firestore_scram_user", c, false,
                  "mongodb://u:p@uid1.nam5.firestore.goog:443/db1?authMechanism=SCRAM-SHA-256&authSource=db1&"
                  "loadBalanced=true&retryWrites=false&tls=true"});
    c.replica_set = "";
    cs.push_back({"firestore_no_location", c, false, "location is required", true});
  }
  return cs;
}

class TargetUriTest : public testing::TestWithParam<UriCase> {};

TEST_P(TargetUriTest, Builds) {
  const auto& tc = GetParam();
  auto got = TargetURI(tc.cfg, tc.mask);
  if (tc.want_error) {
    ASSERT_FALSE(got.has_value()) << *got;
    EXPECT_EQ(got.error().message(), tc.want);
  } else {
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, tc.want);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, TargetUriTest, testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FormatCommandTest, QuotesMaskedUriOrFallsBack) {
  EXPECT_EQ(FormatCommand(Standalone("mongodb://app:secret@10.0.0.5/")),
            "mongosh \"mongodb://app:%2A%2A%2A%2A%2A%2A@10.0.0.5/\"");
  EXPECT_EQ(FormatCommand(Standalone("mongodb://app:pa%zz@h/")), "mongosh");
  EXPECT_EQ(FormatCommand(Standalone("")), "mongosh");
  EXPECT_EQ(Quote("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\x01\"");
}

TEST(FirestoreEndpointTest, Parses) {
  struct Case {
    const char* in;
    const char* uid;
    const char* location;
    const char* db;
    const char* err;
  };
  const Case cases[] = {
      {"abc.nam5.firestore.goog", "abc", "nam5", "", nullptr},
      {"abc.eur3.x.firestore.goog:443", "abc", "eur3.x", "", nullptr},
      {"abc.nam5.firestore.goog.", "abc", "nam5", "", nullptr},
      {"mongodb://u:p@abc.nam5.firestore.goog:443/mydb/?tls=true", "abc", "nam5", "mydb", nullptr},
      {"abc.firestore.goog", nullptr, nullptr, nullptr, "Firestore host must look like UID.LOCATION.firestore.goog"},
      {"mongodb://", nullptr, nullptr, nullptr, "invalid Firestore connection string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = ParseFirestoreEndpoint(c.in);
    if (c.err) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.err);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->uid, c.uid);
    EXPECT_EQ(got->location, c.location);
    EXPECT_EQ(got->database, c.db);
  }
}

}  // namespace
}  // namespace korvane::mongoutil
