#include "util/crypto/hmac.h"

#include <gcrypt.h>

#include <mutex>

namespace quellith::crypto {
namespace {

// libgcrypt is used for its HMAC alone: it is mapped by the programs'
// D-Bus and systemd libraries anyway and costs far less resident memory
// than a second crypto library. It must be set up once before any other
// call, and it keeps no secret of ours, so no secure memory is set aside.
void InitHmacLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

int GcryptDigest(HmacDigest digest) {
  switch (digest) {
    case HmacDigest::kSha256:
      return GCRY_MD_SHA256;
    case HmacDigest::kSha384:
      return GCRY_MD_SHA384;
    case HmacDigest::kSha512:
      return GCRY_MD_SHA512;
  }
  return GCRY_MD_SHA256;
}

}  // namespace

Result<std::string> Hmac(HmacDigest digest, std::string_view key, std::string_view data) {
  InitHmacLibrary();
  const int algo = GcryptDigest(digest);
  // The key's bytes are read only; the buffer type takes no const.
  gcry_buffer_t parts[2] = {};
  parts[0].size = parts[0].len = key.size();
  parts[0].data = const_cast<char*>(key.data());
  parts[1].size = parts[1].len = data.size();
  parts[1].data = const_cast<char*>(data.data());
  std::string out(gcry_md_get_algo_dlen(algo), '\0');
  if (out.empty() || gcry_md_hash_buffers(algo, GCRY_MD_FLAG_HMAC, out.data(), parts, 2) != 0) {
    return std::unexpected("HMAC computation failed");
  }
  return out;
}

std::string Sha256(std::string_view data) {
  InitHmacLibrary();
  std::string out(gcry_md_get_algo_dlen(GCRY_MD_SHA256), '\0');
  gcry_md_hash_buffer(GCRY_MD_SHA256, out.data(), data.data(), data.size());
  return out;
}

}  // namespace quellith::crypto
