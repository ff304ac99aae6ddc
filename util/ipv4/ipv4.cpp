#include "util/ipv4/ipv4.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <bit>
#include <cstring>

namespace quellith::ipv4 {

bool IsDottedIPv4(std::string_view text) {
  int parts = 0;
  size_t i = 0;
  while (true) {
    size_t digits = 0;
    int value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
      value = value * 10 + (text[i] - '0');
      ++digits;
      ++i;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    if (digits > 1 && text[i - digits] == '0') return false;
    ++parts;
    if (i == text.size()) return parts == 4;
    if (text[i] != '.' || parts == 4) return false;
    ++i;
  }
}

bool IsIPv6Text(std::string_view text) {
  if (text.find(':') == std::string_view::npos) return false;
  if (text.find_first_of("%/") != std::string_view::npos) return false;
  if (text.find('\0') != std::string_view::npos) return false;
  // The IPv4 tail, if any, must pass the stricter dotted-decimal rule.
  const size_t last_colon = text.rfind(':');
  const std::string_view tail = text.substr(last_colon + 1);
  if (tail.find('.') != std::string_view::npos && !IsDottedIPv4(tail)) return false;
  const std::string copy(text);  // inet_pton reads up to a NUL
  in6_addr address{};
  return inet_pton(AF_INET6, copy.c_str(), &address) == 1;
}

std::optional<IPv4> IPv4::Parse(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string copy(text);
  if (IsDottedIPv4(text)) {
    in_addr address{};
    if (inet_pton(AF_INET, copy.c_str(), &address) != 1) return std::nullopt;
    return IPv4(ntohl(address.s_addr));
  }
  if (!IsIPv6Text(text)) return std::nullopt;
  in6_addr address{};
  if (inet_pton(AF_INET6, copy.c_str(), &address) != 1 || !IN6_IS_ADDR_V4MAPPED(&address)) {
    return std::nullopt;
  }
  uint32_t network_order = 0;
  std::memcpy(&network_order, address.s6_addr + 12, sizeof network_order);
  return IPv4(ntohl(network_order));
}

std::string IPv4::Text() const {
  return fmt::format("{}.{}.{}.{}", number_ >> 24, (number_ >> 16) & 0xff, (number_ >> 8) & 0xff,
                     number_ & 0xff);
}

std::optional<int> PrefixLength(uint32_t mask) {
  const int bits = std::countl_one(mask);
  if (PrefixMask(bits) != mask) return std::nullopt;
  return bits;
}

}  // namespace quellith::ipv4
