#include "util/continuous-ip/continuous_ip.h"

#include <fmt/format.h>

#include <bit>

#include "pkg/api/v1/validation.h"
#include "util/log/log.h"

namespace quellith::continuous_ip {
namespace {

uint32_t ToNumber(const IPv4& ip) {
  return (uint32_t{ip[0]} << 24) | (uint32_t{ip[1]} << 16) | (uint32_t{ip[2]} << 8) | ip[3];
}

IPv4 FromNumber(uint32_t n) {
  return {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
          static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
}

std::string Text(const IPv4& ip) { return fmt::format("{}.{}.{}.{}", ip[0], ip[1], ip[2], ip[3]); }

}  // namespace

Result<std::pair<IPv4, IPv4>> getNetworkAndBroadcastIPs(const IPv4& ip, std::string_view mask) {
  const auto mask_bytes = v1::ParseIPv4(mask);
  if (!mask_bytes) return std::unexpected(fmt::format("invalid subnet mask: {}", mask));
  IPv4 network{};
  IPv4 broadcast{};
  for (size_t i = 0; i < 4; ++i) {
    network[i] = ip[i] & (*mask_bytes)[i];
    broadcast[i] = network[i] | static_cast<uint8_t>(~(*mask_bytes)[i]);
  }
  return std::pair{network, broadcast};
}

Result<std::vector<std::string>> GenContinuousIPs(std::string_view start, std::string_view mask,
                                                  int count) {
  const auto first = v1::ParseIPv4(start);
  if (!first) return std::unexpected(fmt::format("invalid IP address: {}", start));
  if (!mask.empty()) {
    const auto mask_bytes = v1::ParseIPv4(mask);
    if (!mask_bytes) return std::unexpected(fmt::format("invalid subnet mask: {}", mask));
    // With fewer than two host bits every address is its own network or
    // broadcast address, and the run would never collect anything.
    if (std::popcount(~ToNumber(*mask_bytes)) < 2) {
      return std::unexpected(fmt::format(
          "subnet mask {} leaves fewer than two host addresses, every address is a network or "
          "broadcast address",
          mask));
    }
  }
  std::vector<std::string> addresses;
  uint32_t current = ToNumber(*first);
  for (int walked = 0; static_cast<int>(addresses.size()) < count; ++walked, ++current) {
    if (walked == kMaxWalk) {
      return std::unexpected(
          fmt::format("no {} usable addresses within {} addresses from {} under subnet mask {}",
                      count, kMaxWalk, start, mask));
    }
    const IPv4 ip = FromNumber(current);
    if (!mask.empty()) {
      auto bounds = getNetworkAndBroadcastIPs(ip, mask);
      if (!bounds) return ErrorOf(bounds);
      if (ip == bounds->first || ip == bounds->second) {
        log::Info("ip={} is network or broadcast, cannot been add to ips.\n", Text(ip));
        continue;
      }
    }
    addresses.push_back(Text(ip));
  }
  return addresses;
}

}  // namespace quellith::continuous_ip
