#include "util/httpserver/member_addresses.h"

namespace quellith::httpserver {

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

size_t MemberAddresses::size() const {
  std::shared_lock lock(mutex_);
  return addresses_.size();
}

}  // namespace quellith::httpserver
