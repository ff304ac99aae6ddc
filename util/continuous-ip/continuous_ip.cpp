#include "util/continuous-ip/continuous_ip.h"

#include <fmt/format.h>

#include <bit>

#include "util/log/log.h"

namespace quellith::continuous_ip {

Result<std::pair<IPv4, IPv4>> getNetworkAndBroadcastIPs(const IPv4& ip, std::string_view mask) {
  const auto bits = IPv4::Parse(mask);
  if (!bits) return std::unexpected(fmt::format("invalid subnet mask: {}", mask));
  const uint32_t network = ip.Number() & bits->Number();
  return std::pair{IPv4(network), IPv4(network | ~bits->Number())};
}

Result<std::vector<std::string>> GenContinuousIPs(std::string_view start, std::string_view mask,
                                                  int count) {
  const auto first = IPv4::Parse(start);
  if (!first) return std::unexpected(fmt::format("invalid IP address: {}", start));
  if (!mask.empty()) {
    const auto bits = IPv4::Parse(mask);
    if (!bits) return std::unexpected(fmt::format("invalid subnet mask: {}", mask));
    // With fewer than two host bits every address is its own network or
    // broadcast address, and the run would never collect anything.
    if (std::popcount(~bits->Number()) < 2) {
      return std::unexpected(fmt::format(
          "subnet mask {} leaves fewer than two host addresses, every address is a network or "
          "broadcast address",
          mask));
    }
  }
  std::vector<std::string> addresses;
  uint32_t current = first->Number();
  for (int walked = 0; static_cast<int>(addresses.size()) < count; ++walked, ++current) {
    if (walked == kMaxWalk) {
      return std::unexpected(
          fmt::format("no {} usable addresses within {} addresses from {} under subnet mask {}",
                      count, kMaxWalk, start, mask));
    }
    const IPv4 ip(current);
    if (!mask.empty()) {
      auto bounds = getNetworkAndBroadcastIPs(ip, mask);
      if (!bounds) return ErrorOf(bounds);
      if (ip == bounds->first || ip == bounds->second) {
        log::Info("ip={} is network or broadcast, cannot been add to ips.\n", ip.Text());
        continue;
      }
    }
    addresses.push_back(ip.Text());
  }
  return addresses;
}

}  // namespace quellith::continuous_ip
