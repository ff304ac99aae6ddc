#include "util/restful/url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quellith::restful {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(ParseUrl, SplitsAbsoluteUrls) {
  struct Case {
    std::string text, scheme, host, port, path, query, authority;
  };
  const Case cases[] = {
      {"http://10.0.0.5:18080/duzed-quellith/api/resources/nodes?ip=1&x=2", "http", "10.0.0.5",
       "18080", "/duzed-quellith/api/resources/nodes", "ip=1&x=2", "10.0.0.5:18080"},
      {"HTTP://host.example", "http", "host.example", "", "", "", "host.example"},
      {"http://[fd00::1]:10200/heartbeat", "http", "fd00::1", "10200", "/heartbeat", "",
       "[fd00::1]:10200"},
      {"https://a-b_c.local/x%20y?", "https", "a-b_c.local", "", "/x%20y", "", "a-b_c.local"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = ParseUrl(c.text);
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url->query, c.query);
    EXPECT_EQ(url->Authority(), c.authority);
  }
}

TEST(ParseUrl, RefusesMalformedUrlsWithoutShowingTheQuery) {
  struct Case {
    std::string text, why;
  };
  const Case cases[] = {
      {"10.0.0.5:18080/x?password=hunter2", "missing protocol scheme"},
      {"http://:80/x?password=hunter2", "missing host"},
      {"http://h:99999/x?password=hunter2", "invalid port"},
      {"http://h:8a/x?password=hunter2", "invalid port"},
      {"http://fd00::1:80/x?password=hunter2", "brackets"},
      {"http://[fd00::zz]:80/?password=hunter2", "invalid IPv6"},
      {"http://admin:pw@h/x?password=hunter2", "user information"},
      {"http://h/a b?password=hunter2", "invalid character"},
      {"http://h/a%zz?password=hunter2", "invalid URL escape"},
      {"1http://h/?password=hunter2", "invalid protocol scheme"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = ParseUrl(c.text);
    ASSERT_FALSE(url.has_value());
    EXPECT_THAT(url.error(), HasSubstr(c.why));
    EXPECT_THAT(url.error(), Not(HasSubstr("hunter2")));
  }
}

TEST(ParseUrl, RedactedAndStringForms) {
  auto url = ParseUrl("http://[::1]:8080/p/q?user-name=admin&password=x#frag");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->Redacted(), "http://[::1]:8080/p/q");
  EXPECT_EQ(url->String(), "http://[::1]:8080/p/q?user-name=admin&password=x#frag");
  EXPECT_EQ(RedactUrl("not a url?password=x"), "not a url");
  EXPECT_EQ(RedactUrl("http://h/p#f?x"), "http://h/p");
}

TEST(JoinHostPort, BracketsIpv6Only) {
  EXPECT_EQ(JoinHostPort("10.0.0.5", 18080), "10.0.0.5:18080");
  EXPECT_EQ(JoinHostPort("node-1", 10200), "node-1:10200");
  EXPECT_EQ(JoinHostPort("fd00::5", 18080), "[fd00::5]:18080");
}

TEST(Query, EscapeParseAndEncode) {
  EXPECT_EQ(QueryEscape("a b&c=d/é~_.-"), "a+b%26c%3Dd%2F%C3%A9~_.-");
  const QueryValues parsed = ParseQuery("b=2&a=x+y&a=%3D&bad=%zz&&flag");
  EXPECT_EQ(parsed, (QueryValues{{"a", {"x y", "="}}, {"b", {"2"}}, {"flag", {""}}}));
  EXPECT_EQ(EncodeQuery(parsed), "a=x+y&a=%3D&b=2&flag=");
  EXPECT_EQ(EncodeQuery({}), "");
}

}  // namespace
}  // namespace quellith::restful
