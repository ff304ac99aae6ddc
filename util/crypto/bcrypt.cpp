#include "util/crypto/bcrypt.h"

#include <crypt.h>

#include <memory>

#include "util/crypto/equal.h"

namespace quellith::crypto {
namespace {

Outcome CheckPassword(std::string_view password) {
  if (password.size() > kBcryptMaxPasswordBytes) {
    return std::unexpected("bcrypt: password length exceeds 72 bytes");
  }
  if (password.find('\0') != std::string_view::npos) {
    return std::unexpected("bcrypt: password holds a NUL byte");
  }
  return {};
}

// crypt_rn of the password with the setting (a salt, or a whole hash).
Result<std::string> Crypt(std::string_view password, const std::string& setting) {
  auto data = std::make_unique<crypt_data>();
  const std::string phrase(password);
  const char* out = crypt_rn(phrase.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  if (out == nullptr || out[0] == '*') return std::unexpected("bcrypt: invalid hash or setting");
  return std::string(out);
}

}  // namespace

Result<std::string> BcryptHash(std::string_view password, int cost) {
  if (auto ok = CheckPassword(password); !ok) return ErrorOf(ok);
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  // A null random source makes libxcrypt draw the salt from the system's
  // cryptographic source.
  if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, salt, sizeof salt) ==
      nullptr) {
    return std::unexpected("bcrypt: cannot make a salt");
  }
  return Crypt(password, salt);
}

Outcome BcryptCompare(std::string_view hash, std::string_view password) {
  if (auto ok = CheckPassword(password); !ok) return ErrorOf(ok);
  if (!hash.starts_with("$2"))
    return std::unexpected("crypto/bcrypt: hashedSecret is not a bcrypt hash");
  auto computed = Crypt(password, std::string(hash));
  if (!computed) return ErrorOf(computed);
  if (!ConstantTimeEqual(*computed, hash)) {
    return std::unexpected("crypto/bcrypt: hashedPassword is not the hash of the given password");
  }
  return {};
}

}  // namespace quellith::crypto
