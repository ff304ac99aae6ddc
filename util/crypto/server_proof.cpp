#include "util/crypto/server_proof.h"

#include "util/crypto/equal.h"
#include "util/crypto/hmac.h"
#include "util/crypto/random.h"

namespace quellith::crypto {
namespace {

// The derivation's label: a key made for another purpose from the same
// password never proves a server, and the password itself never keys it.
constexpr std::string_view kProofKeyLabel = "duzed-quellith server proof key v1";

std::string LowerHex(std::string_view bytes) {
  static constexpr char kProofHexDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += kProofHexDigits[b >> 4];
    out += kProofHexDigits[b & 0xF];
  }
  return out;
}

}  // namespace

Result<std::string> NewProofNonce() { return RandomHex(kProofNonceBytes); }

bool IsProofNonce(std::string_view nonce) {
  if (nonce.size() != kProofNonceBytes * 2) return false;
  for (const char c : nonce) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

ServerProofKey ServerProofKey::FromPassword(std::string_view admin_password) {
  ServerProofKey key;
  if (admin_password.empty()) return key;
  auto derived = Hmac(HmacDigest::kSha256, admin_password, kProofKeyLabel);
  if (derived) key.key_ = std::move(*derived);
  return key;
}

Result<std::string> ServerProofKey::Prove(std::string_view nonce, std::string_view address) const {
  if (!key_) return std::unexpected(std::string("no server proof key: no administrator password"));
  if (!IsProofNonce(nonce)) return std::unexpected(std::string("the proof nonce is malformed"));
  if (address.empty()) return std::unexpected(std::string("the server's own address is unknown"));
  // The nonce is hexadecimal, so the line break ends it unambiguously.
  std::string message;
  message.reserve(nonce.size() + 1 + address.size());
  message.append(nonce).append("\n").append(address);
  auto mac = Hmac(HmacDigest::kSha256, *key_, message);
  if (!mac) return ErrorOf(mac);
  return LowerHex(*mac);
}

bool ServerProofKey::Accepts(std::string_view nonce, std::string_view address,
                             std::string_view proof) const {
  auto expected = Prove(nonce, address);
  return expected && ConstantTimeEqual(*expected, proof);
}

}  // namespace quellith::crypto
