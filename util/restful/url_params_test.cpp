#include "util/restful/url_params.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quellith::restful {
namespace {

using ::testing::HasSubstr;

TEST(GenUrlWithParamsMap, MergesIntoTheExistingQueryInKeyOrder) {
  struct Case {
    std::string base;
    std::map<std::string, ParamValue> params;
    std::string want;
  };
  const Case cases[] = {
      {"http://h:1/p?a=1", {{"b", 2}, {"a", 3}}, "http://h:1/p?a=3&b=2"},
      {"http://h:1/p",
       {{"labels", std::vector<std::string>{"x=1", "y=2"}}},
       "http://h:1/p?labels=x%3D1&labels=y%3D2"},
      {"http://h/p",
       {{"name", "a b"}, {"on", true}, {"off", false}},
       "http://h/p?name=a+b&off=false&on=true"},
      {"http://h/p",
       {{"n", int64_t{-42}}, {"f", 0.25}, {"big", 1e6}},
       "http://h/p?big=1e%2B06&f=0.25&n=-42"},
      {"http://h/p?a=1&keep=2", {{"a", std::vector<std::string>{}}}, "http://h/p?keep=2"},
      {"http://h/p?x=1", {}, "http://h/p?x=1"},
      // Invalid UTF-8 goes as the JSON writer writes it, one U+FFFD per
      // byte, so that a name matches what a body with it created.
      {"http://h/p",
       {{"name", "a\xff\xfe"}, {"labels", std::vector<std::string>{"k=\xc3"}}},
       "http://h/p?labels=k%3D%EF%BF%BD&name=a%EF%BF%BD%EF%BF%BD"},
      {"http://h/p", {{"k\x80", "\xe2\x82\xac"}}, "http://h/p?k%EF%BF%BD=%E2%82%AC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto url = GenUrlWithParamsMap(c.base, c.params);
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(*url, c.want);
  }
}

TEST(GenUrlWithParamsMap, RefusesBadInput) {
  const std::string long_value(kMaxParamLength + 1, 'v');
  struct Case {
    std::string base;
    std::map<std::string, ParamValue> params;
    std::string want;
  };
  const Case cases[] = {
      {"http://h/p", {{"ip", long_value}}, "parameter too long, key=ip"},
      {"http://h/p",
       {{"ip", std::vector<std::string>{"ok", long_value}}},
       "parameter too long, key=ip"},
      {"http://h/p", {{std::string(kMaxParamLength + 1, 'k'), "v"}}, "parameter too long, key=kkk"},
      {"http://h/p", {{"", "v"}}, "empty parameter key"},
      {"h/p", {{"a", "v"}}, "invalid base URL: parse \"h/p\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto url = GenUrlWithParamsMap(c.base, c.params);
    ASSERT_FALSE(url.has_value());
    EXPECT_THAT(url.error(), HasSubstr(c.want));
  }
  // A value of exactly the limit is accepted.
  EXPECT_TRUE(GenUrlWithParamsMap("http://h/p", {{"ip", std::string(kMaxParamLength, 'v')}}));
}

TEST(ParamValue, WritesNumbersInTheirShortestForm) {
  const std::pair<ParamValue, std::string> cases[] = {
      {3.0, "3"},
      {0.1, "0.1"},
      {123456.5, "123456.5"},
      {1e6, "1e+06"},
      {1234567.0, "1.234567e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {-2.5e-7, "-2.5e-07"},
      {uint8_t{200}, "200"},
      {int64_t{9007199254740993}, "9007199254740993"},
  };
  for (const auto& [value, want] : cases) {
    ASSERT_EQ(value.Texts().size(), 1u);
    EXPECT_EQ(value.Texts()[0], want);
  }
}

TEST(GenUrlWithParamsStrings, ReplacesTheQuery) {
  auto url = GenUrlWithParamsStrings("http://h/p?old=1", {"a=1", "b=x y", "a=2"});
  ASSERT_TRUE(url.has_value()) << url.error();
  EXPECT_EQ(*url, "http://h/p?a=2&b=x+y");
  EXPECT_EQ(GenUrlWithParamsStrings("http://h/p?old=1", {}), "http://h/p?old=1");

  for (const std::string bad : {"b=", "=1", "b", "a=1=2"}) {
    auto refused = GenUrlWithParamsStrings("http://h/p", {"a=1", bad});
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_EQ(refused.error(), "generate new url failed, input param=\"" + bad +
                                   "\" format error, please input like \"key=value\"");
  }
  EXPECT_THAT(GenUrlWithParamsStrings("nope", {"a=1"}).error(), HasSubstr("invalid base URL"));
}

}  // namespace
}  // namespace quellith::restful
