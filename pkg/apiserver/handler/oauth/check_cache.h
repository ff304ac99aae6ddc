// What proving a bearer token found, kept so that a token presented again
// and again (every daemon cycle, every user call) is admitted without
// reading the secrets and the users and computing its signature each time.
//
// A kept check is never more lenient than a full one: it is used only while
// the stores of the secrets and of the users give the change counts read
// before it was made (so any commit to either since, such as a deleted user
// or a removed or replaced secret, sends the next request through the full
// proof), and only while the clock is within the token's claims (issued at
// or before now, not past its expiry). Only admissions are kept; a refusal
// is always the full proof's. A store without a change count (MySQL, which
// other servers may write) keeps nothing. Tokens are kept by their SHA-256
// digest, never as text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/crypto/jwt.h"
#include "util/result/result.h"

namespace quellith::db {
class Store;
}

namespace quellith::oauth {

class TokenCheckCache {
 public:
  // Checks kept at most; a check whose slot another token took is made again.
  static constexpr std::size_t kSlots = 256;

  // The full proof of one token: its claims when it admits its user.
  using Prove = std::function<Result<crypto::TokenClaims>()>;

  // The user name of `token` at `now_unix`: the kept check when it holds
  // (see above), else prove()'s answer, kept when it admits.
  Result<std::string> Check(std::string_view token, int64_t now_unix, const Prove& prove);

 private:
  // The stores a check depends on and their counts when it began.
  struct Counts {
    std::shared_ptr<db::Store> secrets, users;  // held: their addresses name no other store
    uint64_t secrets_count = 0, users_count = 0;
    bool operator==(const Counts&) const = default;
  };
  struct Entry {
    std::string digest;  // empty: an unused slot
    Counts counts;
    crypto::TokenClaims claims;
  };

  // None when either store gives no count: then nothing is kept or used.
  static std::optional<Counts> ReadCounts();

  std::mutex mu_;
  std::array<Entry, kSlots> slots_;
};

}  // namespace quellith::oauth
