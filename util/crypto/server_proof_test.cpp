#include "util/crypto/server_proof.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

namespace quellith::crypto {
namespace {

constexpr std::string_view kProofPassword = "networking-password-1";
constexpr std::string_view kProofAddress = "198.18.0.2";

// HMAC-SHA256 through OpenSSL, an implementation apart from ours.
std::string ReferenceHmac(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &size);
  return std::string(reinterpret_cast<const char*>(out), size);
}

std::string HexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 0xF];
  }
  return out;
}

std::string FreshNonce() {
  auto nonce = NewProofNonce();
  EXPECT_TRUE(nonce.has_value());
  return nonce.value_or("");
}

TEST(ServerProofTest, TheProofIsTheHmacOfNonceAndAddressUnderADerivedKey) {
  const std::string nonce = FreshNonce();
  ASSERT_TRUE(IsProofNonce(nonce));
  auto proof = ServerProofKey::FromPassword(kProofPassword).Prove(nonce, kProofAddress);
  ASSERT_TRUE(proof.has_value()) << proof.error();
  const std::string key = ReferenceHmac(kProofPassword, "duzed-quellith server proof key v1");
  EXPECT_EQ(*proof, HexOf(ReferenceHmac(key, nonce + "\n" + std::string(kProofAddress))));
  // The password itself never keys the proof.
  EXPECT_NE(*proof,
            HexOf(ReferenceHmac(kProofPassword, nonce + "\n" + std::string(kProofAddress))));
  EXPECT_TRUE(ServerProofKey::FromPassword(kProofPassword).Accepts(nonce, kProofAddress, *proof));
}

TEST(ServerProofTest, AProofFromAnyOtherServerOrChallengeIsRefused) {
  const ServerProofKey caller = ServerProofKey::FromPassword(kProofPassword);
  const std::string nonce = FreshNonce();
  const std::string earlier = FreshNonce();
  ASSERT_NE(nonce, earlier);
  struct ProofCase {
    const char* what;
    ServerProofKey server;
    std::string nonce;    // the nonce the server proved
    std::string address;  // the address the server proved
  };
  const ProofCase cases[] = {
      {"a server with another password", ServerProofKey::FromPassword("another-password"), nonce,
       std::string(kProofAddress)},
      {"another node's server, relayed", caller, nonce, "198.18.0.3"},
      {"an answer replayed from an earlier challenge", caller, earlier, std::string(kProofAddress)},
      {"a listener without the password", ServerProofKey::FromPassword(""), nonce,
       std::string(kProofAddress)},
  };
  for (const auto& c : cases) {
    auto proof = c.server.Prove(c.nonce, c.address);
    const std::string answer = proof.value_or("");
    EXPECT_FALSE(caller.Accepts(nonce, kProofAddress, answer)) << c.what;
  }
  auto right = caller.Prove(nonce, kProofAddress);
  ASSERT_TRUE(right.has_value());
  std::string tampered = *right;
  tampered[0] = tampered[0] == '0' ? '1' : '0';
  for (const std::string& bad : {tampered, right->substr(1), std::string()}) {
    EXPECT_FALSE(caller.Accepts(nonce, kProofAddress, bad)) << bad;
  }
}

TEST(ServerProofTest, NothingIsProvenForAMalformedChallengeOrWithoutAKey) {
  const ServerProofKey key = ServerProofKey::FromPassword(kProofPassword);
  const std::string nonce = FreshNonce();
  for (const std::string& bad : {std::string(), nonce.substr(1), nonce + "0", std::string(64, 'A'),
                                 nonce.substr(0, 63) + "\n", std::string(64, 'g')}) {
    EXPECT_FALSE(IsProofNonce(bad)) << bad;
    EXPECT_FALSE(key.Prove(bad, kProofAddress).has_value()) << bad;
  }
  EXPECT_FALSE(key.Prove(nonce, "").has_value());
  EXPECT_FALSE(ServerProofKey::FromPassword("").Prove(nonce, kProofAddress).has_value());
  EXPECT_FALSE(ServerProofKey().Accepts(nonce, kProofAddress, ""));
}

}  // namespace
}  // namespace quellith::crypto
