// The addresses of the networking's members, as a listener sees its peers:
// connections from them get room that no other peer can take (server.h).
// The set is replaced as the member table changes; readers on any thread.
//
// Some of them are this node's own (loopback and the node's IP): a peer at
// such an address is a program of this machine, and any local account can
// connect from there, so the listener asks the kernel who owns the caller's
// socket before it gives that connection a member's room.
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

  // Names this node's own addresses (besides every loopback address, which
  // is always its own). They are members only through Replace.
  void ReplaceOwn(std::vector<std::string> own);
  // Whether `ip` is a loopback address (127.0.0.0/8, ::1, or their
  // IPv4-mapped form) or one that ReplaceOwn named.
  bool IsOwn(std::string_view ip) const;

 private:
  mutable std::shared_mutex mutex_;
  std::set<std::string, std::less<>> addresses_;
  std::set<std::string, std::less<>> own_;
};

}  // namespace quellith::httpserver
