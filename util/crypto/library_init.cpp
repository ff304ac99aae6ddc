#include "util/crypto/library_init.h"

#include <openssl/crypto.h>

namespace quellith::crypto {

void LeaveErrorTextsUnloaded() {
  // The library's own once-only set-up: the first call decides, and the
  // texts cannot be loaded by any later implicit initialisation.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS, nullptr);
}

}  // namespace quellith::crypto
