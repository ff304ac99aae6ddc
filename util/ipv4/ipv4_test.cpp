#include "util/ipv4/ipv4.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quellith::ipv4 {
namespace {

TEST(IPv4Test, ParseTakesDottedDecimalAndMappedFormsOnly) {
  using Bytes = std::array<uint8_t, 4>;
  struct Case {
    std::string_view text;
    std::optional<Bytes> bytes;
  };
  const Case cases[] = {
      {"192.168.1.253", Bytes{192, 168, 1, 253}},
      {"0.0.0.0", Bytes{0, 0, 0, 0}},
      {"255.255.255.255", Bytes{255, 255, 255, 255}},
      {"::ffff:10.0.0.1", Bytes{10, 0, 0, 1}},
      {"::ffff:c0a8:0101", Bytes{192, 168, 1, 1}},
      {"fe80::1", std::nullopt},
      {"::1", std::nullopt},
      {"::", std::nullopt},
      {"192.168.1.010", std::nullopt},
      {"1.2.3", std::nullopt},
      {"", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"256.1.1.1", std::nullopt},
      {"1.2.3.4/8", std::nullopt},
      {"::ffff:1.2.3.04", std::nullopt},
      {"::ffff:1.2.3.4%eth0", std::nullopt},
      {std::string_view("1.2.3.4\0junk", 12), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = IPv4::Parse(c.text);
    ASSERT_EQ(parsed.has_value(), c.bytes.has_value()) << c.text;
    if (!parsed) continue;
    EXPECT_EQ(parsed->Bytes(), *c.bytes) << c.text;
    EXPECT_EQ(IPv4(*c.bytes), *parsed) << c.text;
  }
}

TEST(IPv4Test, NumbersTextsAndPrefixes) {
  const IPv4 address = *IPv4::Parse("10.1.2.3");
  EXPECT_EQ(address.Number(), 0x0a010203u);
  EXPECT_EQ(address.Text(), "10.1.2.3");
  EXPECT_EQ(IPv4(0xffffffffu).Text(), "255.255.255.255");
  EXPECT_LT(*IPv4::Parse("10.0.0.9"), *IPv4::Parse("10.0.0.10"));

  EXPECT_EQ(PrefixMask(0), 0u);
  EXPECT_EQ(PrefixMask(24), 0xffffff00u);
  EXPECT_EQ(PrefixMask(32), 0xffffffffu);
  EXPECT_EQ(PrefixRange(address.Number(), 8), (IPv4Range{0x0a000000u, 0x0affffffu}));
  EXPECT_EQ(PrefixRange(address.Number(), 32), (IPv4Range{0x0a010203u, 0x0a010203u}));
  EXPECT_EQ(PrefixRange(address.Number(), 0), (IPv4Range{0u, 0xffffffffu}));
  EXPECT_EQ(PrefixLength(0xffff0000u), 16);
  EXPECT_EQ(PrefixLength(0u), 0);
  EXPECT_EQ(PrefixLength(0xff00ff00u), std::nullopt);
}

}  // namespace
}  // namespace quellith::ipv4
