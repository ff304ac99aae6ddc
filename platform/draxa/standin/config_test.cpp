#include "platform/draxa/standin/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace quellith::draxa_standin {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(StandInConfig, ReadsEveryDirective) {
  const std::string text =
      "# a comment\n"
      "\n"
      "log /tmp/calls\n"
      "count -3\n"
      "describe 7 device is busy\n"
      "describe 8\n"
      "fail draxaInitDevs 9\n"
      "fail draxaGetDeviceUUID 1 7\n"
      "fail draxaGetDeviceUUID * 8\n"
      "device 2 vendor  Two  Spaces \n"
      "device 2 model\n"
      "device 2 status 4294967295\n"
      "device 2 type 5\n"
      "device 2 memory 18446744073709551615 1 0\n"
      "device 2 utilization 100 7\n"
      "device 2 sharing -2\n"
      "device 2 platform-version " +
      std::string(kMaxTextBytes, 'v') +
      "\n"
      "count 4\n";
  auto config = ParseConfig(text);
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->log_path, "/tmp/calls");
  EXPECT_EQ(config->count, 4);  // the later line wins
  EXPECT_EQ(config->descriptions.at(7), "device is busy");
  EXPECT_EQ(config->descriptions.at(8), "");
  EXPECT_FALSE(config->descriptions.contains(9));
  EXPECT_EQ(config->Failure("draxaInitDevs"), 9u);
  EXPECT_EQ(config->Failure("draxaGetDeviceUUID", 1), 7u);  // the index wins over "*"
  EXPECT_EQ(config->Failure("draxaGetDeviceUUID", 0), 8u);
  EXPECT_EQ(config->Failure("draxaGetDeviceModel", 1), std::nullopt);
  EXPECT_EQ(config->Failure("draxaFiniDevs"), std::nullopt);

  ASSERT_EQ(config->devices.size(), 1u);
  const Device& device = config->devices.at(2);
  EXPECT_EQ(device.vendor, " Two  Spaces ");
  EXPECT_EQ(device.model, "");
  EXPECT_EQ(device.status, 4294967295u);
  EXPECT_EQ(device.type, 5u);
  EXPECT_EQ(device.memory_total, 18446744073709551615u);
  EXPECT_EQ(device.memory_used, 1u);
  EXPECT_EQ(device.utilization_gpu, 100u);
  EXPECT_EQ(device.utilization_memory, 7u);
  EXPECT_EQ(device.sharing, -2);
  EXPECT_EQ(device.platform_version.size(), kMaxTextBytes);
}

TEST(StandInConfig, RefusesMalformedLinesNamingThem) {
  struct Case {
    std::string line;
    std::string fault;
  };
  const Case cases[] = {
      {"bogus 1", "unknown directive \"bogus\""},
      {"count x", "count \"x\" is not a number in range"},
      {"count 2147483648", "not a number in range"},
      {"count +1", "not a number in range"},
      {"count 1 2", "count takes 1 number(s)"},
      {"count", "not a number in range"},
      {"describe x text", "code \"x\" is not a number in range"},
      {"describe 1 " + std::string(kMaxTextBytes + 1, 'd'), "text longer than 1024 bytes"},
      {"device -1 vendor x", "device index must not be negative"},
      {"device x vendor x", "device index \"x\" is not a number in range"},
      {"device 0 colour red", "unknown device key \"colour\""},
      {"device 0 memory 1 2", "not a number in range"},
      {"device 0 memory 1 2 3 4", "memory takes 3 number(s)"},
      {"device 0 sharing 2147483648", "not a number in range"},
      {"device 0 type -1", "not a number in range"},
      {"device 0 uuid " + std::string(kMaxTextBytes + 1, 'u'), "text longer than 1024 bytes"},
      {"fail draxaErrString 1", "unknown function \"draxaErrString\""},
      {"fail nothing 1 1", "unknown function \"nothing\""},
      {"fail draxaGetDeviceUUID 1 0", "code 0 is success, not a failure"},
      {"fail draxaGetDeviceUUID -2 3", "index must be \"*\" or not negative"},
      {"fail draxaGetDeviceUUID 1", "not a number in range"},
      {"fail draxaInitDevs", "not a number in range"},
      {"fail draxaInitDevs 0 7", "code takes 1 number(s)"},
  };
  for (const Case& c : cases) {
    auto config = ParseConfig("count 1\n" + c.line + "\ncount 2\n");
    ASSERT_FALSE(config.has_value()) << c.line;
    EXPECT_THAT(config.error(), StartsWith("line 2: ")) << c.line;
    EXPECT_THAT(config.error(), HasSubstr(c.fault)) << c.line;
  }
}

TEST(StandInConfig, RefusesAnOversizedFile) {
  const std::string text(kMaxConfigBytes + 1, '\n');
  auto config = ParseConfig(text);
  ASSERT_FALSE(config.has_value());
  EXPECT_THAT(config.error(), HasSubstr("larger than"));
  EXPECT_TRUE(ParseConfig(std::string(kMaxConfigBytes, '\n')).has_value());
}

TEST(StandInConfig, FuzzEntryTakesAnyBytes) {
  const std::string inputs[] = {std::string("device 0 vendor \0x\n", 19),
                                "fail draxaGetDeviceVendor * 4294967295",
                                "device 2147483647 type 4294967295",
                                "\xff\xfe\n\r\n\t",
                                std::string(3000, ' '),
                                "describe 4294967296 x"};
  for (const std::string& input : inputs) {
    EXPECT_EQ(FuzzParseConfig(reinterpret_cast<const uint8_t*>(input.data()), input.size()), 0);
  }
}

}  // namespace
}  // namespace quellith::draxa_standin
