// The ranges a scan is allowed to touch, over the one IPv4 type (v1::IPv4).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/api/v1/ipv4.h"
#include "util/result/result.h"

namespace quellith::scannodes {

// An inclusive range of IPv4 addresses, as host-order numbers.
using Ipv4Range = v1::IPv4Range;

// The address as a host-order number (v1::IPv4::Parse): dotted IPv4, or an
// IPv4-mapped IPv6 address (::ffff:a.b.c.d). None for anything else, IPv6
// included.
inline std::optional<uint32_t> ParseIPv4(std::string_view text) {
  auto address = v1::IPv4::Parse(text);
  if (!address) return std::nullopt;
  return address->Number();
}

// Dotted decimal.
inline std::string FormatIPv4(uint32_t address) { return v1::IPv4(address).Text(); }

// The range of a prefix "a.b.c.d/n" (0 <= n <= 32; the address is masked,
// so "10.1.2.3/8" is 10.0.0.0/8). Fails with "invalid scan range
// \"<text>\", want an IPv4 prefix such as 10.0.0.0/8.".
Result<Ipv4Range> ParseIPv4Prefix(std::string_view text);

// "first/n" when the range is one prefix, else "first-last".
std::string FormatRange(const Ipv4Range& range);

// The ranges of a "scan-ranges" setting: every item a prefix; the first bad
// item fails (ParseIPv4Prefix's text).
Result<std::vector<Ipv4Range>> ParseScanRanges(const std::vector<std::string>& prefixes);

// The ranges a scan may touch when nothing is set: the private ranges
// 10.0.0.0/8, 172.16.0.0/12 and 192.168.0.0/16, the shared range
// 100.64.0.0/10, link-local 169.254.0.0/16, loopback 127.0.0.0/8, and the
// IPv4 subnet of every address on this node's interfaces that those ranges
// do not cover already, each once (read when called; interfaces that cannot
// be read add nothing, logged).
std::vector<Ipv4Range> DefaultScanRanges();

// The IPv4 subnet (address masked by its netmask) of every address on this
// node's interfaces. Fails with "get local network Interfaces info failed,
// <cause>".
Result<std::vector<Ipv4Range>> InterfaceSubnets();

// True when every address of `range` lies inside the union of `allowed`
// (ranges may overlap or touch).
bool RangeCovered(const Ipv4Range& range, const std::vector<Ipv4Range>& allowed);

}  // namespace quellith::scannodes
