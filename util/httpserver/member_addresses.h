// The addresses of the networking's members, as a listener sees its peers:
// connections from them get room that no other peer can take (server.h).
// The set is replaced as the member table changes; readers on any thread.
#pragma once

#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quellith::httpserver {

class MemberAddresses {
 public:
  MemberAddresses() = default;
  // Starts with these addresses (IPv4 or IPv6 texts, as a peer reads).
  explicit MemberAddresses(std::vector<std::string> addresses);

  // Whether `ip` is one of the addresses (compared exactly).
  bool Contains(std::string_view ip) const;
  // Replaces every address.
  void Replace(std::vector<std::string> addresses);
  // How many addresses are held.
  size_t size() const;

 private:
  mutable std::shared_mutex mutex_;
  std::set<std::string, std::less<>> addresses_;
};

}  // namespace quellith::httpserver
