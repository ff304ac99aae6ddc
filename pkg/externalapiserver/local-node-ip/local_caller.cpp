#include "pkg/externalapiserver/local-node-ip/local_caller.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/log/log.h"

namespace quellith::localnodeip {
namespace {

std::string Text(int family, const void* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(family, address, text, sizeof text) == nullptr) return {};
  return text;
}

// Canonical text of an IPv6 address with its zone ("" for none).
std::string Ipv6Text(const in6_addr& address, std::string_view zone) {
  if (IN6_IS_ADDR_V4MAPPED(&address)) return Text(AF_INET, address.s6_addr + 12);
  std::string text = Text(AF_INET6, &address);
  if (!zone.empty()) text += "%" + std::string(zone);
  return text;
}

bool OnLoopback(const std::string& canonical) {
  return canonical == "::1" ||
         (canonical.starts_with("127.") && canonical.find(':') == std::string::npos);
}

}  // namespace

std::optional<std::string> CanonicalAddress(std::string_view text) {
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  if (text.empty() || text.size() > 128 || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view zone;
  if (const size_t mark = text.find('%'); mark != std::string_view::npos) {
    zone = text.substr(mark + 1);
    text = text.substr(0, mark);
    if (zone.empty()) return std::nullopt;
  }
  const std::string address(text);
  in_addr v4{};
  if (zone.empty() && inet_pton(AF_INET, address.c_str(), &v4) == 1) return Text(AF_INET, &v4);
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) return Ipv6Text(v6, zone);
  return std::nullopt;
}

Result<std::vector<std::string>> NodeAddresses() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return std::unexpected(
        fmt::format("get local network Interfaces address info failed, {}", std::strerror(errno)));
  }
  std::vector<std::string> addresses;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) continue;
    if (entry->ifa_addr->sa_family == AF_INET) {
      addresses.push_back(
          Text(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr));
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      const auto& v6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
      // A link-local address is this node's only on its own link.
      const bool scoped = IN6_IS_ADDR_LINKLOCAL(&v6);
      addresses.push_back(Ipv6Text(v6, scoped ? entry->ifa_name : ""));
    }
  }
  freeifaddrs(list);
  return addresses;
}

bool IsNodeAddress(std::string_view peer, const std::vector<std::string>& node_addresses) {
  const auto canonical = CanonicalAddress(peer);
  if (!canonical) return false;
  if (OnLoopback(*canonical)) return true;
  return std::ranges::find(node_addresses, *canonical) != node_addresses.end();
}

bool IsLoopbackAddress(std::string_view text) {
  const auto canonical = CanonicalAddress(text);
  return canonical && OnLoopback(*canonical);
}

bool IsCallerOnThisNode(std::string_view peer) {
  auto addresses = NodeAddresses();
  if (!addresses) {
    log::Error("{}", addresses.error());
    return IsNodeAddress(peer, {});
  }
  return IsNodeAddress(peer, *addresses);
}

}  // namespace quellith::localnodeip
