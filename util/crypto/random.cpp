#include "util/crypto/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace quellith::crypto {

namespace {

// Fills `out` from the kernel's random source (getrandom, which waits
// only until the source has been seeded once after boot).
bool FillRandom(std::vector<unsigned char>& out) {
  size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

Result<std::string> RandomHex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (!FillRandom(raw)) {
    return std::unexpected(std::string("random source failed: ") + std::strerror(errno));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char b : raw) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

}  // namespace quellith::crypto
