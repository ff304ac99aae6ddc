// A private session bus for tests: a dbus-daemon of its own, listening on a
// socket in a temporary directory, ended and removed with this object.
#pragma once

#include <sys/types.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "util/result/result.h"

namespace quellith::dbusnotice::testing {

class PrivateBus {
 public:
  // Starts `dbus-daemon --session` on unix:path=<temp dir>/bus and waits
  // until it prints its address. Fails with the cause.
  static Result<std::unique_ptr<PrivateBus>> Start();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }
  const std::string& directory() const { return directory_; }

  // The unique names of the connections on the bus, the asking one left
  // out.
  std::vector<std::string> Connections() const;

 private:
  PrivateBus() = default;
  pid_t pid_ = -1;
  std::string directory_;
  std::string address_;
};

}  // namespace quellith::dbusnotice::testing
