#include "cmd/qlctl/app/list_flag.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quellith::qlctl_app {
namespace {

using ::testing::HasSubstr;

TEST(SplitListEntries, EntriesOfOneValue) {
  struct Case {
    std::string value;
    std::vector<std::string> entries;
  };
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a,b", {"a", "b"}},
      {"k1=v1,k2=v2", {"k1=v1", "k2=v2"}},
      {R"("a,b",c)", {"a,b", "c"}},
      {R"("say ""hi""",x)", {R"(say "hi")", "x"}},
      {R"("")", {""}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}},
      {" a , b", {" a ", " b"}},
  };
  for (const auto& c : cases) {
    auto entries = SplitListEntries(c.value);
    ASSERT_TRUE(entries) << c.value << ": " << entries.error();
    EXPECT_EQ(*entries, c.entries) << c.value;
  }
}

TEST(SplitListEntries, RefusesBrokenQuoting) {
  struct Case {
    std::string value;
    std::string error;
  };
  const Case cases[] = {
      {R"("a,b)", "unterminated quote"},
      {R"(a,"b)", "unterminated quote"},
      {R"(a"b)", "bare or stray quote"},
      {R"("a"b,c)", "bare or stray quote"},
  };
  for (const auto& c : cases) {
    auto entries = SplitListEntries(c.value);
    ASSERT_FALSE(entries) << c.value;
    EXPECT_THAT(entries.error(), HasSubstr(c.error)) << c.value;
  }
}

}  // namespace
}  // namespace quellith::qlctl_app
