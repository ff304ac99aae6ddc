#include "util/crypto/equal.h"

namespace quellith::crypto {

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Every byte is looked at, whatever came before; the volatile keeps the
  // compiler from ending the loop at the first difference.
  volatile unsigned char differ = 0;
  for (std::string_view::size_type i = 0; i < a.size(); ++i) {
    differ = differ | static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return differ == 0;
}

}  // namespace quellith::crypto
