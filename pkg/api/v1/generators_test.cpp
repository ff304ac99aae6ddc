#include "pkg/api/v1/generators.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quellith::v1 {
namespace {

TEST(GeneratorsTest, VerificationCodeIsFourDigits) {
  std::set<std::string> seen;
  bool leading_zero = false;
  for (int i = 0; i < 2000; ++i) {
    const std::string code = GenVerificationCode();
    ASSERT_EQ(code.size(), 4u) << code;
    for (char c : code) ASSERT_TRUE(c >= '0' && c <= '9') << code;
    leading_zero = leading_zero || code[0] == '0';
    seen.insert(code);
  }
  // A tenth of all codes start with 0; 2000 uniform draws out of 10000
  // repeat only a few codes.
  EXPECT_TRUE(leading_zero);
  EXPECT_GT(seen.size(), 1500u);
}

TEST(GeneratorsTest, DeviceTypeFactoryKey) {
  const struct {
    const char* type;
    const char* factory;
    const char* want;
  } cases[] = {
      {"GPU", "", "gpu"},
      {"GPU", "Acme", "gpu/acme"},
      {"npu", "ACME-2", "npu/acme-2"},
      {"", "Acme", "/acme"},
      {"", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(GenDeviceTypeFactoryKey(c.type, c.factory), c.want);
}

}  // namespace
}  // namespace quellith::v1
