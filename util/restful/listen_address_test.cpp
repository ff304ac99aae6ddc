#include "util/restful/listen_address.h"

#include <gtest/gtest.h>

namespace quellith::restful {
namespace {

TEST(SplitListenAddress, AcceptsTheListenForms) {
  EXPECT_EQ(SplitListenAddress(":10200"), (std::pair<std::string, int>{"0.0.0.0", 10200}));
  EXPECT_EQ(SplitListenAddress("127.0.0.1:0"), (std::pair<std::string, int>{"127.0.0.1", 0}));
  EXPECT_EQ(SplitListenAddress("[::1]:6060"), (std::pair<std::string, int>{"::1", 6060}));
  for (const char* bad : {"", "10200", ":", ":x", ":70000", "::1:80", ":-1"}) {
    EXPECT_FALSE(SplitListenAddress(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace quellith::restful
