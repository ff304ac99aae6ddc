// The interface listing and its split into wired and wireless ones, read
// inside a network namespace that the test makes (and that ends with the
// thread that entered it), holding veth pairs with documentation-range
// addresses only.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstring>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "pkg/api/v1/json.h"
#include "pkg/externalapiserver/local-node-ip/local_node_ip.h"
#include "pkg/externalapiserver/server-manager/run.h"

namespace quellith::localnodeip {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;

// Runs `fn` on a thread of its own inside a new, empty network namespace.
// Fails the test (and skips fn) when the namespace cannot be made.
void InNewNetworkNamespace(const std::function<void()>& fn) {
  std::string failure;
  std::thread([&] {
    if (unshare(CLONE_NEWNET) != 0) {
      failure = std::string("unshare(CLONE_NEWNET) failed: ") + std::strerror(errno);
      return;
    }
    fn();
  }).join();
  ASSERT_EQ(failure, "");
}

// One `ip` command in the current namespace; fails the test when it does.
void Ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/sbin/ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = servermanager::RunProgram(argv, std::chrono::seconds(10));
  ASSERT_TRUE(run.has_value()) << run.error();
  ASSERT_EQ(run->failure, "") << fmt::format("{}", fmt::join(argv, " ")) << ": " << run->output;
}

// A veth pair: `name` (up, with the MAC) and its peer `veth<tag>`, up or
// left down. Neither gets an IPv6 link-local address of its own.
void Pair(const std::string& name, const std::string& tag, const std::string& mac, bool peer_up) {
  const std::string peer = "veth" + tag;
  Ip({"link", "add", name, "type", "veth", "peer", "name", peer});
  Ip({"link", "set", "dev", name, "addrgenmode", "none"});
  Ip({"link", "set", "dev", peer, "addrgenmode", "none"});
  if (!mac.empty()) Ip({"link", "set", "dev", name, "address", mac});
  Ip({"link", "set", "dev", name, "up"});
  if (peer_up) Ip({"link", "set", "dev", peer, "up"});
}

void Addr(const std::string& name, const std::string& address) {
  if (address.find(':') != std::string::npos) {
    Ip({"-6", "addr", "add", address, "dev", name, "nodad"});
  } else {
    Ip({"addr", "add", address, "dev", name});
  }
}

void BuildInterfaces() {
  Ip({"link", "set", "dev", "lo", "up"});
  Pair("eth0", "e0", "02:00:00:AA:BB:01", true);
  Ip({"link", "set", "dev", "eth0", "mtu", "1400"});
  Addr("eth0", "192.0.2.10/24");
  Addr("eth0", "2001:db8::10/64");
  Addr("eth0", "192.0.2.20/28");  // later: replaces the first
  Pair("wlan0", "w0", "02:00:00:aa:bb:02", true);
  Addr("wlan0", "198.51.100.5/24");
  Pair("enp3s0", "p0", "02:00:00:aa:bb:03", false);  // its peer down: not running
  Addr("enp3s0", "198.51.100.77/32");
  Pair("usb0", "u0", "02:00:00:aa:bb:04", true);
  Addr("usb0", "203.0.113.7/26");
  Pair("docker0", "d0", "", true);
  Addr("docker0", "192.0.2.99/24");
  Pair("br0", "b0", "", true);
  // Up on neither end: not listed, whatever its name.
  Ip({"link", "add", "ens9", "type", "veth", "peer", "name", "vethn0"});
}

// The listing once the link states have settled (the kernel reports a
// carrier change shortly after it happens).
std::vector<LocalNodeIp> SettledListing() {
  std::vector<LocalNodeIp> listed;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    auto got = getLocalNodeAllNetIps();
    EXPECT_TRUE(got.has_value()) << got.error();
    if (!got) return {};
    listed = *got;
    const bool settled = std::ranges::count_if(listed, [](const LocalNodeIp& node) {
                           return node.Status == kStatusRunning;
                         }) == 3;
    if (settled) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < until);
  return listed;
}

class EnvFile {
 public:
  explicit EnvFile(std::optional<std::string> cards) {
    path_ = (std::filesystem::temp_directory_path() /
             ("quellith-local-ip-env-" + std::to_string(getpid()) + "-" + std::to_string(++count_)))
                .string();
    std::ofstream out(path_);
    out << "NODE_IP=192.0.2.10\nNODE_TYPE=server\n";
    if (cards) out << "NETWORK_CARD=" << *cards << "\n";
  }
  ~EnvFile() { std::filesystem::remove(path_); }
  const std::string& path() const { return path_; }

 private:
  static inline int count_ = 0;
  std::string path_;
};

std::vector<std::string> Names(const std::vector<LocalNodeIp>& list) {
  std::vector<std::string> names;
  for (const auto& node : list) names.push_back(node.Name);
  return names;
}

TEST(LocalInterfaces, ListingAndWiredWirelessSplitInANamespace) {
  InNewNetworkNamespace([] {
    BuildInterfaces();
    if (::testing::Test::HasFatalFailure()) return;
    const auto listed = SettledListing();

    const LocalNodeIp eth0{.Name = "eth0",
                           .HardwareAddress = "02:00:00:aa:bb:01",
                           .MTU = 1400,
                           .Status = "Running",
                           .IPv4 = "192.0.2.20",
                           .IPv4Net = "192.0.2.20/28",
                           .IPv6 = "2001:db8::10",
                           .IPv6Net = "2001:db8::10/64"};
    const LocalNodeIp wlan0{.Name = "wlan0",
                            .HardwareAddress = "02:00:00:aa:bb:02",
                            .MTU = 1500,
                            .Status = "Running",
                            .IPv4 = "198.51.100.5",
                            .IPv4Net = "198.51.100.5/24"};
    const LocalNodeIp enp3s0{.Name = "enp3s0",
                             .HardwareAddress = "02:00:00:aa:bb:03",
                             .MTU = 1500,
                             .Status = "Failed",
                             .IPv4 = "198.51.100.77",
                             .IPv4Net = "198.51.100.77/32"};
    const LocalNodeIp usb0{.Name = "usb0",
                           .HardwareAddress = "02:00:00:aa:bb:04",
                           .MTU = 1500,
                           .Status = "Running",
                           .IPv4 = "203.0.113.7",
                           .IPv4Net = "203.0.113.7/26"};
    EXPECT_THAT(listed, ElementsAre(eth0, wlan0, enp3s0, usb0));

    // The wire form: hardwareAddress always, every other key only when set.
    EXPECT_EQ(v1::ToJson(wlan0),
              R"({"name":"wlan0","hardwareAddress":"02:00:00:aa:bb:02","mtu":1500,)"
              R"("status":"Running","ipv4":"198.51.100.5","ipv4Net":"198.51.100.5/24"})");
    EXPECT_EQ(v1::ToJson(LocalNodeIp{.Name = "x"}), R"({"name":"x","hardwareAddress":""})");

    struct Case {
      std::string name;
      std::optional<std::string> cards;  // nullopt: no NETWORK_CARD line
      std::vector<std::string> wired, wireless;
    };
    const Case cases[] = {
        // enp3s0 is not running; usb0 is wired only when a card names it.
        {"usb prefix", "usb", {"eth0", "usb0"}, {"wlan0"}},
        {"empty value names no card", "", {"eth0"}, {"wlan0"}},
        {"empty item among others", " ,usb", {"eth0", "usb0"}, {"wlan0"}},
        {"two prefixes of one name", "usb, us", {"eth0", "usb0", "usb0"}, {"wlan0"}},
        {"a card that names nothing here", "ib", {"eth0"}, {"wlan0"}},
        // Unreadable: the lists as gathered up to usb0.
        {"no NETWORK_CARD line", std::nullopt, {"eth0"}, {"wlan0"}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      EnvFile env(c.cards);
      const NetIps sorted = SortNetIps(listed, env.path());
      EXPECT_EQ(Names(sorted.wired), c.wired);
      EXPECT_EQ(Names(sorted.wireless), c.wireless);
    }
    EnvFile env("usb");
    auto direct = GetLocalWireLessAndWiredNetIpsInfo(env.path());
    ASSERT_TRUE(direct.has_value()) << direct.error();
    EXPECT_THAT(direct->wired, ElementsAre(eth0, usb0));
    EXPECT_THAT(direct->wireless, ElementsAre(wlan0));

    auto text = GetLocalNodeIpInfo(true, env.path());
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(*text, v1::ToJson(listed));
  });
}

}  // namespace
}  // namespace quellith::localnodeip
