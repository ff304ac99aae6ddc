// The one IPv4 address type of the code base: the parse of a node address,
// of a scan's bounds and of the continuous ranges, with the prefix and mask
// arithmetic they share. A leaf (standard headers only), so util and pkg
// both build on it.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quellith::ipv4 {

// Four dot-separated decimal parts of 1 to 3 digits, each at most 255,
// without a leading zero.
bool IsDottedIPv4(std::string_view text);

// The text form of an IPv6 address, an embedded IPv4 tail included (which
// must pass IsDottedIPv4); a zone ("%eth0") or a prefix length makes it
// invalid.
bool IsIPv6Text(std::string_view text);

class IPv4 {
 public:
  constexpr IPv4() = default;
  // From a host-order number: 10.0.0.1 is 0x0a000001.
  constexpr explicit IPv4(uint32_t number) : number_(number) {}
  constexpr explicit IPv4(const std::array<uint8_t, 4>& bytes)
      : number_((uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
                (uint32_t{bytes[2]} << 8) | bytes[3]) {}

  // An address in dotted decimal (IsDottedIPv4) or an IPv4-mapped IPv6
  // address ("::ffff:10.0.0.1", "::ffff:c0a8:0101"); none for any other
  // text, a NUL anywhere and IPv6 addresses included.
  static std::optional<IPv4> Parse(std::string_view text);

  constexpr uint32_t Number() const { return number_; }
  constexpr std::array<uint8_t, 4> Bytes() const {
    return {static_cast<uint8_t>(number_ >> 24), static_cast<uint8_t>(number_ >> 16),
            static_cast<uint8_t>(number_ >> 8), static_cast<uint8_t>(number_)};
  }
  // Dotted decimal.
  std::string Text() const;

  friend constexpr auto operator<=>(const IPv4&, const IPv4&) = default;

 private:
  uint32_t number_ = 0;
};

// An inclusive range of IPv4 addresses, as host-order numbers.
struct IPv4Range {
  uint32_t first = 0;
  uint32_t last = 0;
  friend bool operator==(const IPv4Range&, const IPv4Range&) = default;
};

// The netmask of a prefix length (0 to 32).
constexpr uint32_t PrefixMask(int bits) { return bits <= 0 ? 0 : ~uint32_t{0} << (32 - bits); }

// The range of the prefix `address`/`bits`; the address is masked, so
// 10.1.2.3/8 is 10.0.0.0-10.255.255.255.
constexpr IPv4Range PrefixRange(uint32_t address, int bits) {
  const uint32_t mask = PrefixMask(bits);
  return {address & mask, (address & mask) | ~mask};
}

// The prefix length of a netmask that is a run of ones followed by zeros;
// none for any other mask.
std::optional<int> PrefixLength(uint32_t mask);

}  // namespace quellith::ipv4
