#include "util/common/hostname.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quellith::util {

Result<std::string> GetHostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) {
    return std::unexpected(std::string("get hostname failed, ") + std::strerror(errno));
  }
  return std::string(name);
}

}  // namespace quellith::util
