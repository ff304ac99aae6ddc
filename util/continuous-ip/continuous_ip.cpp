#include "util/continuous-ip/continuous_ip.h"

#include <fmt/format.h>

#include <bit>

#include "pkg/api/v1/ipv4.h"
#include "util/log/log.h"

namespace quellith::continuous_ip {
namespace {

uint32_t ToNumber(const IPv4& ip) { return v1::IPv4(ip).Number(); }

IPv4 FromNumber(uint32_t n) { return v1::IPv4(n).Bytes(); }

std::string Text(const IPv4& ip) { return v1::IPv4(ip).Text(); }

// The bytes of an address (v1::IPv4::Parse).
std::optional<IPv4> ParseBytes(std::string_view text) {
  auto address = v1::IPv4::Parse(text);
  if (!address) return std::nullopt;
  return address->Bytes();
}

}  // namespace

Result<std::pair<IPv4, IPv4>> getNetworkAndBroadcastIPs(const IPv4& ip, std::string_view mask) {
  const auto mask_bytes = ParseBytes(mask);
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
  const auto first = ParseBytes(start);
  if (!first) return std::unexpected(fmt::format("invalid IP address: {}", start));
  if (!mask.empty()) {
    const auto mask_bytes = ParseBytes(mask);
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
