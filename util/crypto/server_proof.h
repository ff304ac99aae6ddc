// The proof with which an API server shows a program of another node that
// it holds the networking's administrator password before that program
// sends it a credential: while a node's API server is down any account of
// that node may listen on its port, and must get nothing.
//
// The caller sends a fresh random nonce; the server answers
// HMAC-SHA256(key, nonce "\n" address), where the key is derived from the
// administrator password under a fixed label (never the password itself)
// and the address is the server's own node IP (from its env file, never
// from the request). A listener without the password cannot answer, and
// another node's API server answers for another address, so a relay of the
// challenge to a real server fails too.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "util/result/result.h"

namespace quellith::crypto {

// Bytes of a nonce's randomness; the nonce is their hexadecimal text.
inline constexpr size_t kProofNonceBytes = 32;

// A fresh nonce: kProofNonceBytes from the system's random source as
// lowercase hexadecimal. Fails when the random source fails.
Result<std::string> NewProofNonce();

// Whether `nonce` has the form NewProofNonce gives (a server proves
// nothing else).
bool IsProofNonce(std::string_view nonce);

class ServerProofKey {
 public:
  // The key of `admin_password`: HMAC-SHA256 of a fixed label keyed by the
  // password. A key that could not be derived proves nothing and accepts
  // nothing (the programs fail closed).
  static ServerProofKey FromPassword(std::string_view admin_password);

  // The proof of the server at `address` for `nonce` as lowercase
  // hexadecimal. Fails, proving nothing, for a nonce that IsProofNonce
  // refuses, an empty address or a key that could not be derived.
  Result<std::string> Prove(std::string_view nonce, std::string_view address) const;

  // Whether `proof` is the proof of `address` for `nonce` under this key,
  // compared in constant time.
  bool Accepts(std::string_view nonce, std::string_view address, std::string_view proof) const;

 private:
  std::optional<std::string> key_;
};

}  // namespace quellith::crypto
