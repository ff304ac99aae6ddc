// Runs of consecutive IPv4 addresses, so that a whole address block can join
// or leave a networking in one request.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/ipv4/ipv4.h"
#include "util/result/result.h"

namespace quellith::continuous_ip {

using ipv4::IPv4;

// The most addresses one run walks through while collecting its count. A
// non-contiguous mask can make most addresses network or broadcast ones;
// past this many the run gives up instead of walking on.
inline constexpr int kMaxWalk = 65536;

// `count` addresses from `start` on, in order, in dotted decimal. With a
// non-empty `mask`, addresses that are the network or broadcast address of
// themselves under it are skipped and do not count. After 255.255.255.255
// comes 0.0.0.0. A count of 0 or less gives none.
// Failures: "invalid IP address: <start>" (not IPv4, nor IPv4-mapped IPv6);
// getNetworkAndBroadcastIPs' errors; "subnet mask <mask> leaves fewer than
// two host addresses, every address is a network or broadcast address" (a
// mask with fewer than two zero bits); "no <count> usable addresses within
// 65536 addresses from <start> under subnet mask <mask>".
Result<std::vector<std::string>> GenContinuousIPs(std::string_view start, std::string_view mask,
                                                  int count);

// The network (address AND mask) and broadcast (network OR NOT mask)
// addresses of `ip` under `mask`; any IPv4 address serves as a mask, its bits
// need not be contiguous. Failure: "invalid subnet mask: <mask>".
Result<std::pair<IPv4, IPv4>> getNetworkAndBroadcastIPs(const IPv4& ip, std::string_view mask);

}  // namespace quellith::continuous_ip
