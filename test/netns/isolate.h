// Moves a test process into a network namespace of its own with only its
// loopback interface up, so that fixed ports are free and no connection can
// leave the machine whatever the code under test does. Include from tests
// only.
#pragma once

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace quellith::nettest {

// Brings the loopback interface of the calling thread's network namespace
// up; false when it cannot.
inline bool BringLoopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP;
  up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  close(fd);
  return up;
}

// Enters a fresh network namespace with its loopback interface up, once per
// process; false when the process may not (not root). Call it from the
// test's main thread before any thread is started: only the calling thread
// and the threads it starts afterwards move.
inline bool IsolateNetwork() {
  static const bool isolated = [] { return unshare(CLONE_NEWNET) == 0 && BringLoopbackUp(); }();
  return isolated;
}

}  // namespace quellith::nettest
