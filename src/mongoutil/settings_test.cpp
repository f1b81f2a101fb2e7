#include "mongoutil/settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace korvane::mongoutil {
namespace {

MongoFields Mongo(std::string mode) {
  MongoFields f;
  f.type = "mongodb";
  f.mode = std::move(mode);
  return f;
}

TEST(MongoSettingsTest, HostLists) {
  auto got = NormalizeMongoHosts({" 10.0.0.1 ", "10.0.0.1:27017", "10.0.0.2:27018"});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (std::vector<std::string>{"10.0.0.1:27017", "10.0.0.2:27018"}));
  EXPECT_EQ(*NormalizeMongoAddr("[::1]"), "[::1]:27017");
  EXPECT_EQ(NormalizeMongoAddr("::1").error().message(), "invalid address ::1, use host:port");
  EXPECT_EQ(NormalizeMongoAddr("  ").error().message(), "address is empty");
}

TEST(MongoSettingsTest, Modes) {
  {
    auto f = Mongo("standalone");
    f.host = "h";
    f.hosts = {""};
    EXPECT_EQ(ApplyMongoSettings(f).error().message(), "address is empty");
  }
  {
    auto f = Mongo(" replicaSet ");
    f.hosts = {"10.0.0.2:27018"};
    f.replica_set = " rs0 ";
    ASSERT_TRUE(ApplyMongoSettings(f).has_value());
    EXPECT_EQ(f.mode, "replicaSet");
    EXPECT_EQ(f.host, "10.0.0.2");
    EXPECT_EQ(f.port, 27018);
    EXPECT_EQ(f.database, "admin");
    EXPECT_EQ(f.redis_mode, "replicaSet");
    EXPECT_EQ(f.sentinel_master, "rs0");
    EXPECT_EQ(f.redis_addrs, f.hosts);
  }
  {
    auto f = Mongo("ReplicaSet");
    EXPECT_EQ(ApplyMongoSettings(f).error().message(), "unsupported mongodb deployment mode");
  }
  {
    auto f = Mongo("sharded");
    f.hosts = {"10.0.0.3:"};
    EXPECT_EQ(ApplyMongoSettings(f).error().message(), "invalid address 10.0.0.3:");
  }
  {
    auto f = Mongo("loadBalanced");
    f.host = "mongodb+srv://u:p@cluster0.example.net/db?retryWrites=true";
    ASSERT_TRUE(ApplyMongoSettings(f).has_value());
    EXPECT_EQ(f.host, "cluster0.example.net");
    EXPECT_EQ(f.port, 27017);
  }
  {
    // A password inside a pasted URI moves to the password field.
    auto f = Mongo("");
    f.host = "mongodb://app:s%40cret@10.0.0.5/";
    ASSERT_TRUE(ApplyMongoSettings(f).has_value());
    EXPECT_EQ(f.mode, "standalone");
    EXPECT_EQ(f.host, "mongodb://app@10.0.0.5/");
    EXPECT_EQ(f.password, "s@cret");
    EXPECT_EQ(WithURIPassword(f.host, f.password), "mongodb://app:s%40cret@10.0.0.5/");
  }
}

// A raw "/", "?" or "#" in a pasted password used to leave the password in
// the stored host text, in clear.
TEST(MongoSettingsTest, RawSpecialCharactersInUriPasswordAreRefused) {
  const char* refused[] = {"mongodb://app:123/zz@10.0.0.5:27017/", "mongodb://app:sec?x@10.0.0.5/",
                           "mongodb://app:sec/ret#x?y@10.0.0.5/"};
  for (const char* host : refused) {
    SCOPED_TRACE(host);
    auto f = Mongo("standalone");
    f.host = host;
    auto st = ApplyMongoSettings(f);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message().find("sec"), std::string::npos);
  }
  const char* kept[] = {"mongodb://10.0.0.5:27017/db?appName=a@b", "mongodb://app:s%2Fc@10.0.0.5/"};
  for (const char* host : kept) {
    SCOPED_TRACE(host);
    auto f = Mongo("standalone");
    f.host = host;
    EXPECT_TRUE(ApplyMongoSettings(f).has_value());
  }
}

TEST(MongoSettingsTest, Firestore) {
  {
    auto f = Mongo("firestore");
    f.host = "uid1.nam5.firestore.goog:443";
    f.database = "db";
    f.auth_method = "oidc";
    f.key_path = "/k.json";
    f.use_tls = false;
    f.tls_skip_verify = true;
    ASSERT_TRUE(ApplyMongoSettings(f).has_value());
    EXPECT_EQ(f.host, "uid1");
    EXPECT_EQ(f.replica_set, "nam5");
    EXPECT_EQ(f.port, 443);
    EXPECT_TRUE(f.use_tls);
    EXPECT_FALSE(f.tls_skip_verify);
    EXPECT_EQ(f.auth_method, "scram");
    EXPECT_EQ(f.key_path, "");
  }
  {
    auto f = Mongo("firestore");
    f.host = "mongodb://x:y@uid2.eur3.firestore.goog./mydb?tls=true";
    f.auth_method = "accessToken";
    ASSERT_TRUE(ApplyMongoSettings(f).has_value());
    EXPECT_EQ(f.host, "uid2");
    EXPECT_EQ(f.replica_set, "eur3");
    EXPECT_EQ(f.database, "mydb");
    EXPECT_EQ(f.username, "access_token");
  }
  {
    auto f = Mongo("firestore");
    f.host = "uid";
    f.replica_set = "nam5";
    f.database = "db";
    f.auth_method = "serviceAccount";
    f.key_path = std::filesystem::temp_directory_path().string();
    EXPECT_EQ(ApplyMongoSettings(f).error().message(), "service account key file is not accessible");
  }
  {
    auto f = Mongo("firestore");
    f.host = "u id";
    f.replica_set = "nam5";
    f.database = "db";
    EXPECT_EQ(ApplyMongoSettings(f).error().message(), "database UID and location cannot contain spaces");
  }
}

TEST(MongoSettingsTest, OtherTypesUntouched) {
  MongoFields f;
  f.mode = "bogus";
  ASSERT_TRUE(ApplyMongoSettings(f).has_value());
  EXPECT_EQ(f.type, "mysql");
  EXPECT_EQ(f.mode, "bogus");
}

}  // namespace
}  // namespace korvane::mongoutil
