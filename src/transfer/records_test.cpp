#include "transfer/records.hpp"

#include <gtest/gtest.h>

namespace korvane::transfer {
namespace {

TEST(TypedValues, EmptyTextsStandForNothing) {
  EXPECT_EQ(MarshalTypedValues({}), "");
  EXPECT_EQ(MarshalTypedSingle(std::nullopt), "");
  auto c = UnmarshalTypedValues("");
  ASSERT_TRUE(c.has_value());
  EXPECT_TRUE(c->empty());
  auto b = UnmarshalTypedSingle("");
  ASSERT_TRUE(b.has_value());
  EXPECT_FALSE(b->has_value());
}

TEST(TypedValues, CompactJSONRoundTrip) {
  const Cursor c{{"int64", "-5"}, {"string", "a\"b"}, {"bytes_hex", "00ff"}};
  const std::string s = MarshalTypedValues(c);
  EXPECT_EQ(s, R"([{"k":"int64","v":"-5"},{"k":"string","v":"a\"b"},{"k":"bytes_hex","v":"00ff"}])");
  auto back = UnmarshalTypedValues(s);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, c);
  EXPECT_EQ(MarshalTypedSingle(TypedValue{"uint64", "7"}), R"({"k":"uint64","v":"7"})");
  EXPECT_FALSE(UnmarshalTypedValues("{not json").has_value());
  EXPECT_FALSE(UnmarshalTypedSingle("[1]").has_value());
}

TEST(TypedValues, QueryArguments) {
  struct Case {
    TypedValue v;
    bool ok;
    std::string error;
  } cases[] = {
      {{"uint64", "18446744073709551615"}, true, ""},
      {{"int64", "18446744073709551615"}, false, "invalid syntax"},
      {{"int64", "-9223372036854775808"}, true, ""},
      {{"uint64", "-1"}, false, "invalid syntax"},
      {{"bytes_hex", "0aff"}, true, ""},
      {{"bytes_hex", "0g"}, false, "invalid byte"},
      {{"string", "x"}, true, ""},
      {{"", "x"}, true, ""},
      {{"float", "1"}, false, "unsupported cursor value kind: float"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v.k + "=" + c.v.v);
    auto a = ToQueryArg(c.v);
    EXPECT_EQ(a.has_value(), c.ok);
    if (!c.ok && !a) {
      EXPECT_NE(a.error().message().find(c.error), std::string::npos) << a.error().message();
    }
  }
  auto b = ToQueryArg({"bytes_hex", "0aff"});
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(std::get<sqldb::Blob>(b->value()).data, std::string("\x0a\xff", 2));
  auto u = ToQueryArg({"uint64", "18446744073709551615"});
  EXPECT_EQ(std::get<uint64_t>(u->value()), UINT64_MAX);
}

TEST(Progress, Percentages) {
  EXPECT_EQ(ComputeProgressPct("COMPLETED", 0, 0), 100);
  EXPECT_EQ(ComputeProgressPct("STREAMING", 10, 0), 0);
  EXPECT_EQ(ComputeProgressPct("STREAMING", 50, 200), 25);
  EXPECT_EQ(ComputeProgressPct("STREAMING", 500, 200), 99.5);
}

TEST(Statuses, Sets) {
  for (auto s : {kPending, kPrechecking, kDDLApplying, kStreaming, kAnalyzing, kRetryingNet}) {
    EXPECT_TRUE(IsActiveStatus(s)) << s;
  }
  for (auto s : {kFailed, kPaused, kInterrupted}) EXPECT_TRUE(IsResumableStatus(s)) << s;
  EXPECT_FALSE(IsActiveStatus(kPaused));
  EXPECT_TRUE(IsFinishedStatus(kCancelled));
  EXPECT_FALSE(IsFinishedStatus(kFailed));
}

TEST(ColumnLists, RoundTripAndBadText) {
  std::vector<ColumnSpec> cols{{"id", "bigint", "bigint(20) unsigned", false, true},
                               {"a`b", "text", "text", true, false}};
  auto back = UnmarshalColumnSpecs(MarshalColumnSpecs(cols));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].name, "a`b");
  EXPECT_TRUE(back[0].is_unsigned);
  EXPECT_TRUE(back[1].nullable);
  EXPECT_TRUE(UnmarshalColumnSpecs("garbage").empty());
  EXPECT_TRUE(UnmarshalCursorColumns("").empty());
}

}  // namespace
}  // namespace korvane::transfer
