#include "cmd/apiserver/app/router/common/conditions.h"

#include <gtest/gtest.h>

#include "util/httpserver/request.h"
#include "util/log/log.h"
#include "util/log/log_capture.h"

namespace quellith::router::common {
namespace {

using Query = std::map<std::string, std::vector<std::string>>;

TEST(ConvertConditionsParamsTest, MergesBodyAndQuery) {
  struct Case {
    const char* name;
    Query query;
    const char* body;
    ConditionsParams expected;
  };
  const Case cases[] = {
      {"the documented example",
       {{"name", {"c"}}},
       R"({"name":["a","b","a"],"ip":1000000})",
       {{"name", {"a", "b", "c"}}, {"ip", {"1e+06"}}}},
      {"a body key alone keeps its repeats",
       {},
       R"({"name":["a","b","a"]})",
       {{"name", {"a", "b", "a"}}}},
      {"query values alone lose their repeats",
       {{"ip", {"1.1.1.1", "2.2.2.2", "1.1.1.1"}}},
       "",
       {{"ip", {"1.1.1.1", "2.2.2.2"}}}},
      {"numbers, truth values and small fractions",
       {},
       R"({"a":2,"b":1.5,"c":true,"d":0.00001,"e":123456.7,"f":[1,false,"x"],"g":"text"})",
       {{"a", {"2"}},
        {"b", {"1.5"}},
        {"c", {"true"}},
        {"d", {"1e-05"}},
        {"e", {"123456.7"}},
        {"f", {"1", "false", "x"}},
        {"g", {"text"}}}},
      {"a body key the query repeats",
       {{"limit", {"5", "5"}}},
       R"({"limit":5})",
       {{"limit", {"5"}}}},
      {"an empty body", {{"k", {""}}}, "", {{"k", {""}}}},
  };
  for (const Case& c : cases) {
    auto conditions = ConvertConditionsParams(c.query, c.body);
    ASSERT_TRUE(conditions.has_value()) << c.name << ": " << conditions.error();
    EXPECT_EQ(*conditions, c.expected) << c.name;
  }
}

TEST(ConvertConditionsParamsTest, RefusesABodyThatIsNoObject) {
  for (const char* body : {R"(["a"])", "1", "{", R"("x")"}) {
    auto conditions = ConvertConditionsParams({}, body);
    ASSERT_FALSE(conditions.has_value()) << body;
    EXPECT_EQ(conditions.error().rfind("parse json params failed, ", 0), 0u) << conditions.error();
  }
}

TEST(ConvertConditionsParamsTest, LogLineHidesSecretValues) {
  log::LogCapture capture(5);
  auto conditions = ConvertConditionsParams(
      {{"password", {"hunter2"}}, {"user-name", {"bob"}}},
      R"({"token":"eyJsecret","verification-code":"4711","ip":"10.0.0.1"})");
  ASSERT_TRUE(conditions.has_value());
  const std::string logged = capture.Text();
  EXPECT_NE(logged.find("convert input json params to conditions params: map[ip:[10.0.0.1] "
                        "password:[***] token:[***] user-name:[bob] verification-code:[***]]"),
            std::string::npos)
      << logged;
  for (const char* secret : {"hunter2", "eyJsecret", "4711"}) {
    EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
  }
}

// A request's conditions come from its URL query and its JSON body; a
// form-encoded body is never read as query values.
TEST(ConvertConditionsParamsTest, RequestQueryComesFromTheUrlAlone) {
  httpserver::Request request;
  request.query = {{"name", {"c"}}};
  request.body = R"({"name":["a"]})";
  auto conditions = ConvertConditionsParams(request);
  ASSERT_TRUE(conditions.has_value()) << conditions.error();
  EXPECT_EQ(*conditions, (ConditionsParams{{"name", {"a", "c"}}}));

  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = "name=x&admin=true";
  auto form = ConvertConditionsParams(request);
  ASSERT_FALSE(form.has_value());
  EXPECT_EQ(form.error().rfind("parse json params failed, ", 0), 0u) << form.error();
}

}  // namespace
}  // namespace quellith::router::common
