#include <gtest/gtest.h>

#include "pkg/externalapiserver/duzed-service-manager/duzed_service.h"

namespace quellith::duzedservice {
namespace {

using localnodeip::LocalNodeIp;

LocalNodeIp Up(std::string name, std::string ipv4) {
  return {.Name = std::move(name), .Status = "Running", .IPv4 = std::move(ipv4)};
}
LocalNodeIp Down(std::string name, std::string ipv4) {
  return {.Name = std::move(name), .Status = "Failed", .IPv4 = std::move(ipv4)};
}

TEST(ChooseAddress, ByNetTypeFromRunningInterfacesWithIPv4) {
  const LocalNodeIp eth0 = Up("eth0", "192.0.2.10");
  const LocalNodeIp enp1 = Up("enp1s0", "192.0.2.11");
  const LocalNodeIp wlan0 = Up("wlan0", "198.51.100.5");
  LocalNodeIp v6_only = Up("eth1", "");
  v6_only.IPv6 = "2001:db8::1";
  struct Case {
    std::string name, net_type;
    localnodeip::NetIps interfaces;
    std::string want;  // the address, or the error text
    bool ok;
  };
  const Case cases[] = {
      {"wireless", "wireless", {{wlan0}, {eth0}}, "198.51.100.5", true},
      {"wired", "wired", {{wlan0}, {eth0}}, "192.0.2.10", true},
      {"random prefers wired", "random", {{wlan0}, {eth0}}, "192.0.2.10", true},
      {"empty is random", "", {{wlan0}, {eth0}}, "192.0.2.10", true},
      {"random falls back to wireless",
       "random",
       {{wlan0}, {Down("eth0", "192.0.2.10")}},
       "198.51.100.5",
       true},
      {"first qualifying in order",
       "wired",
       {{}, {Down("eth0", "192.0.2.10"), v6_only, enp1, eth0}},
       "192.0.2.11",
       true},
      {"other letters",
       "Wired",
       {{wlan0}, {eth0}},
       "input params net-type error, net-type must in (wireless、wired or random).",
       false},
      {"unknown word",
       "ethernet",
       {{wlan0}, {eth0}},
       "input params net-type error, net-type must in (wireless、wired or random).",
       false},
      {"no wireless", "wireless", {{}, {eth0}}, "not found wireless net ip.", false},
      {"no wired", "wired", {{wlan0}, {}}, "not found wired net ip.", false},
      {"nothing running",
       "random",
       {{Down("wlan0", "198.51.100.5")}, {Down("eth0", "192.0.2.10")}},
       "all net ip not available.",
       false},
      {"no IPv4 address", "wired", {{}, {v6_only}}, "all net ip not available.", false},
      {"no interfaces", "", {}, "all net ip not available.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ip = ChooseAddress(c.net_type, c.interfaces);
    ASSERT_EQ(ip.has_value(), c.ok);
    EXPECT_EQ(c.ok ? *ip : ip.error().text(), c.want);
  }
}

}  // namespace
}  // namespace quellith::duzedservice
