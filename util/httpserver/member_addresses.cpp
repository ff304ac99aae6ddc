#include "util/httpserver/member_addresses.h"

#include <arpa/inet.h>

namespace quellith::httpserver {
namespace {

bool IsLoopbackText(std::string_view ip) {
  const std::string text(ip);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

}  // namespace

MemberAddresses::MemberAddresses(std::vector<std::string> addresses) {
  Replace(std::move(addresses));
}

bool MemberAddresses::Contains(std::string_view ip) const {
  std::shared_lock lock(mutex_);
  return addresses_.find(ip) != addresses_.end();
}

void MemberAddresses::Replace(std::vector<std::string> addresses) {
  std::set<std::string, std::less<>> fresh(std::make_move_iterator(addresses.begin()),
                                           std::make_move_iterator(addresses.end()));
  std::unique_lock lock(mutex_);
  addresses_.swap(fresh);
}

void MemberAddresses::ReplaceOwn(std::vector<std::string> own) {
  std::set<std::string, std::less<>> fresh(std::make_move_iterator(own.begin()),
                                           std::make_move_iterator(own.end()));
  std::unique_lock lock(mutex_);
  own_.swap(fresh);
}

bool MemberAddresses::IsOwn(std::string_view ip) const {
  if (IsLoopbackText(ip)) return true;
  std::shared_lock lock(mutex_);
  return own_.find(ip) != own_.end();
}

size_t MemberAddresses::size() const {
  std::shared_lock lock(mutex_);
  return addresses_.size();
}

}  // namespace quellith::httpserver
