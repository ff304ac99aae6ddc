#include "pkg/externalapiserver/scan-nodes/ipv4.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "util/log/log.h"

namespace quellith::scannodes {

Result<Ipv4Range> ParseIPv4Prefix(std::string_view text) {
  auto invalid = [&] {
    return std::unexpected(
        fmt::format("invalid scan range \"{}\", want an IPv4 prefix such as 10.0.0.0/8.", text));
  };
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return invalid();
  const auto address = ParseIPv4(text.substr(0, slash));
  const std::string_view length = text.substr(slash + 1);
  int bits = -1;
  const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), bits);
  if (!address || length.empty() || length.size() > 2 || ec != std::errc{} ||
      end != length.data() + length.size() || bits < 0 || bits > 32) {
    return invalid();
  }
  return v1::PrefixRange(*address, bits);
}

std::string FormatRange(const Ipv4Range& range) {
  const uint32_t size_minus_one = range.last - range.first;
  if (range.first <= range.last && (size_minus_one & (size_minus_one + 1)) == 0 &&
      (range.first & size_minus_one) == 0) {
    const int bits = 32 - std::popcount(size_minus_one);
    return fmt::format("{}/{}", FormatIPv4(range.first), bits);
  }
  return fmt::format("{}-{}", FormatIPv4(range.first), FormatIPv4(range.last));
}

Result<std::vector<Ipv4Range>> ParseScanRanges(const std::vector<std::string>& prefixes) {
  std::vector<Ipv4Range> ranges;
  ranges.reserve(prefixes.size());
  for (const auto& prefix : prefixes) {
    auto range = ParseIPv4Prefix(prefix);
    if (!range) return ErrorOf(range);
    ranges.push_back(*range);
  }
  return ranges;
}

Result<std::vector<Ipv4Range>> InterfaceSubnets() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return std::unexpected(
        fmt::format("get local network Interfaces info failed, {}", std::strerror(errno)));
  }
  std::vector<Ipv4Range> subnets;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr ||
        entry->ifa_addr->sa_family != AF_INET) {
      continue;
    }
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    const auto* mask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask);
    const auto bits = v1::PrefixLength(ntohl(mask->sin_addr.s_addr));
    // A mask that is no prefix allows the address alone.
    subnets.push_back(v1::PrefixRange(ntohl(address->sin_addr.s_addr), bits.value_or(32)));
  }
  freeifaddrs(list);
  return subnets;
}

std::vector<Ipv4Range> DefaultScanRanges() {
  std::vector<Ipv4Range> ranges;
  for (const char* prefix : {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "100.64.0.0/10",
                             "169.254.0.0/16", "127.0.0.0/8"}) {
    ranges.push_back(*ParseIPv4Prefix(prefix));
  }
  auto subnets = InterfaceSubnets();
  if (!subnets) {
    log::Error("{}", subnets.error());
    return ranges;
  }
  // A subnet inside a range already listed (the loopback interface's
  // 127.0.0.0/8, a LAN inside 192.168.0.0/16) adds nothing but a second
  // mention in the list that refusals show.
  for (const Ipv4Range& subnet : *subnets) {
    if (!RangeCovered(subnet, ranges)) ranges.push_back(subnet);
  }
  return ranges;
}

bool RangeCovered(const Ipv4Range& range, const std::vector<Ipv4Range>& allowed) {
  std::vector<Ipv4Range> sorted = allowed;
  std::sort(sorted.begin(), sorted.end(),
            [](const Ipv4Range& a, const Ipv4Range& b) { return a.first < b.first; });
  // Walk the allowed ranges in order, extending the covered stretch that
  // begins at range.first; 64-bit so that the end of the space cannot wrap.
  uint64_t next_uncovered = range.first;
  for (const auto& piece : sorted) {
    if (piece.first > piece.last) continue;
    if (piece.first > next_uncovered) {
      if (next_uncovered <= range.last) return false;
      break;
    }
    next_uncovered = std::max<uint64_t>(next_uncovered, uint64_t{piece.last} + 1);
    if (next_uncovered > range.last) return true;
  }
  return next_uncovered > range.last;
}

}  // namespace quellith::scannodes
