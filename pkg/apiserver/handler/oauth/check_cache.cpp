#include "pkg/apiserver/handler/oauth/check_cache.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "pkg/database/oauth_secret/oauth_secret.h"
#include "pkg/database/oauth_user/oauth_user.h"
#include "util/db/kept.h"
#include "util/db/registry.h"

namespace quellith::oauth {
namespace {

std::size_t SlotOf(const std::string& digest) {
  std::size_t at = 0;
  std::memcpy(&at, digest.data(), std::min(sizeof at, digest.size()));
  return at % TokenCheckCache::kSlots;
}

// Whether the claims admit at `now_unix`, by the rules VerifyToken applies.
bool Admits(const crypto::TokenClaims& claims, int64_t now_unix) {
  if (claims.expires_at && now_unix > *claims.expires_at) return false;
  return now_unix >= claims.issued_at;
}

// The store of a collection and its change count, if it has one.
bool ReadCount(std::string_view collection, std::shared_ptr<db::Store>& store, uint64_t& count) {
  store = db::GetDB(collection);
  const std::optional<uint64_t> read = db::CountToKeepUnder(store);
  if (!read) return false;
  count = *read;
  return true;
}

}  // namespace

std::optional<TokenCheckCache::Counts> TokenCheckCache::ReadCounts() {
  Counts counts;
  if (!ReadCount(database::Secrets().info().collection, counts.secrets, counts.secrets_count) ||
      !ReadCount(database::Users().info().collection, counts.users, counts.users_count)) {
    return std::nullopt;
  }
  return counts;
}

Result<std::string> TokenCheckCache::Check(std::string_view token, int64_t now_unix,
                                           const Prove& prove) {
  // The counts are read before anything is proven, so a commit that ends
  // while the proof runs leaves the check kept under an older count.
  std::optional<Counts> counts = ReadCounts();
  if (!counts) {
    auto claims = prove();
    if (!claims) return ErrorOf(claims);
    return std::move(claims->user_name);
  }
  std::string digest = crypto::TokenDigest(token);
  const std::size_t slot = SlotOf(digest);
  {
    std::lock_guard lock(mu_);
    const Entry& entry = slots_[slot];
    if (entry.digest == digest && entry.counts == *counts && Admits(entry.claims, now_unix)) {
      return entry.claims.user_name;
    }
  }
  auto claims = prove();
  if (!claims) return ErrorOf(claims);
  std::string user = claims->user_name;
  std::lock_guard lock(mu_);
  slots_[slot] =
      Entry{.digest = std::move(digest), .counts = std::move(*counts), .claims = std::move(*claims)};
  return user;
}

}  // namespace quellith::oauth
