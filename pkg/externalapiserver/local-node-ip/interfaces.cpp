#include <arpa/inet.h>
#include <fmt/format.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <map>

#include "pkg/externalapiserver/local-node-ip/local_node_ip.h"
#include "util/result/result.h"

namespace quellith::localnodeip {
namespace {

constexpr std::array<std::string_view, 7> kNeverListed = {"docker", "cni", "flannel", "br",
                                                          "veth",   "lo",  "tun"};

bool NeverListed(std::string_view name) {
  return std::ranges::any_of(kNeverListed, [&](auto prefix) { return name.starts_with(prefix); });
}

std::string MacText(const sockaddr_ll& link) {
  std::string text;
  const size_t length = std::min<size_t>(link.sll_halen, sizeof link.sll_addr);
  for (size_t i = 0; i < length; ++i) {
    if (i > 0) text += ':';
    text += fmt::format("{:02x}", link.sll_addr[i]);
  }
  return text;
}

// Leading one bits of the mask; 0 when the mask is not ones then zeros.
int PrefixLength(const unsigned char* mask, size_t bytes) {
  int ones = 0;
  size_t i = 0;
  for (; i < bytes && mask[i] == 0xff; ++i) ones += 8;
  if (i < bytes) {
    const unsigned char partial = mask[i];
    const int lead = std::countl_one(partial);
    if (static_cast<unsigned char>(partial << lead) != 0) return 0;
    ones += lead;
    for (++i; i < bytes; ++i) {
      if (mask[i] != 0) return 0;
    }
  }
  return ones;
}

int Mtu(int sock, const std::string& name) {
  if (sock < 0 || name.size() >= IFNAMSIZ) return 0;
  ifreq request{};
  std::memcpy(request.ifr_name, name.c_str(), name.size());
  return ioctl(sock, SIOCGIFMTU, &request) == 0 ? request.ifr_mtu : 0;
}

struct Found {
  int index = 0;
  LocalNodeIp record;
};

}  // namespace

Result<std::vector<LocalNodeIp>> getLocalNodeAllNetIps() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return std::unexpected(
        fmt::format("get local network Interfaces info failed, {}", std::strerror(errno)));
  }
  // The link entries name every interface with its flags and MAC; the
  // address entries follow in the system's order.
  std::map<std::string, Found> kept;
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    const std::string name = entry->ifa_name;
    if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK) || NeverListed(name)) {
      continue;
    }
    const auto& link = *reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    Found found;
    found.index = link.sll_ifindex;
    found.record.Name = name;
    found.record.HardwareAddress = MacText(link);
    found.record.MTU = Mtu(sock, name);
    found.record.Status =
        std::string((entry->ifa_flags & IFF_RUNNING) ? kStatusRunning : kStatusFailed);
    kept.emplace(name, std::move(found));
  }
  if (sock >= 0) close(sock);

  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr) continue;
    auto at = kept.find(entry->ifa_name);
    if (at == kept.end()) continue;
    LocalNodeIp& record = at->second.record;
    char text[INET6_ADDRSTRLEN] = {};
    if (entry->ifa_addr->sa_family == AF_INET) {
      const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      const auto* mask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask);
      if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) continue;
      record.IPv4 = text;
      record.IPv4Net = fmt::format(
          "{}/{}", text, PrefixLength(reinterpret_cast<const unsigned char*>(&mask->sin_addr), 4));
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      const auto* mask = reinterpret_cast<const sockaddr_in6*>(entry->ifa_netmask);
      if (inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text) == nullptr) continue;
      record.IPv6 = text;
      record.IPv6Net = fmt::format("{}/{}", text, PrefixLength(mask->sin6_addr.s6_addr, 16));
    }
  }
  freeifaddrs(list);

  std::vector<Found> ordered;
  for (auto& [name, found] : kept) ordered.push_back(std::move(found));
  std::ranges::sort(ordered, {}, &Found::index);
  std::vector<LocalNodeIp> records;
  for (auto& found : ordered) records.push_back(std::move(found.record));
  return records;
}

}  // namespace quellith::localnodeip
