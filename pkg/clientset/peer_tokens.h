// The administrator tokens of API servers, this node's and its peers': held
// for as long as the program runs, and handed to each cycle.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "util/result/result.h"

namespace quellith::clientset {

// The administrator tokens a program holds, by the IP of the API server
// that issued them. Fetching one proves the administrator's password, which
// costs the receiving server a bcrypt check (tens of milliseconds of CPU),
// so a token is fetched only when none is held, when the held one expires
// within kRenewAhead (its "exp" claim), or after the server refused it
// (Forget, Refused). A failed fetch is not held: the next asker tries
// again. Safe to use from any number of threads; never logs a token or
// password.
//
// Production fetch: a lambda calling healthz::GetAdminOauthToken(ip,
// admin_password, port). A daemon makes one cache at start and keeps it,
// and every way its calls go out tells it of a refusal: the typed clients
// through their keptTokens, the peers' servers through
// peers::ForgettingRefusedTokens.
class AdminTokenCache {
 public:
  using Fetch = std::function<Result<std::string>(const std::string& ip)>;
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  static constexpr std::chrono::minutes kRenewAhead{10};

  // `clock` reads the wall clock (token expiries are wall-clock times)
  // when empty.
  explicit AdminTokenCache(Fetch fetch, Clock clock = {});
  AdminTokenCache(const AdminTokenCache&) = delete;
  AdminTokenCache& operator=(const AdminTokenCache&) = delete;

  // The token held for `ip`, or the answer of a new fetch (an exception
  // thrown by the fetch counts as a failed fetch: "get admin token failed,
  // <what>"). An empty token is handed on but not held.
  Result<std::string> Get(const std::string& ip);

  // Drops the token held for `ip` if it is `token` (one the server refused;
  // a newer one fetched meanwhile stays).
  void Forget(const std::string& ip, const std::string& token);

  // Tells the cache how a call to `ip` that carried `token` failed: when
  // the server refused the token (ErrorKind::kTokenRefused), Forget(ip,
  // token). Any other failure, and a token the cache does not hold (a
  // user's), change nothing.
  void Refused(const std::string& ip, std::string_view token, const Error& error);

 private:
  struct Held {
    std::string token;
    std::optional<std::chrono::system_clock::time_point> expires;
  };
  bool Fresh(const Held& held) const;

  Fetch fetch_;
  Clock clock_;
  std::mutex mutex_;
  std::unordered_map<std::string, Held> held_;
};

// Administrator tokens of API servers for one cycle. Seeded with this
// node's own token; each peer's token is asked for at most once per store
// (concurrent askers wait for the one answer); a failed answer is
// remembered and returned to every later asker of the cycle. Never logs a
// token or password.
//
// A store is made at the start of a cycle and destroyed at its end, so a
// silent peer costs one wait per cycle. Made over an AdminTokenCache, it
// asks the cache, so tokens outlive the cycle; a token that a server
// refused in this cycle the cache forgets (told by the clients that made
// the call), so the next cycle fetches it once again.
class PeerTokenStore {
 public:
  using Fetch = std::function<Result<std::string>(const std::string& ip)>;
  // Each peer's token from `fetch`.
  PeerTokenStore(std::string own_ip, std::string own_token, Fetch fetch);
  // Each peer's token from the program's cache.
  PeerTokenStore(std::string own_ip, std::string own_token,
                 const std::shared_ptr<AdminTokenCache>& cache);
  PeerTokenStore(const PeerTokenStore&) = delete;
  PeerTokenStore& operator=(const PeerTokenStore&) = delete;

  // The token of the API server at `ip`, or the error of its one fetch (an
  // exception thrown by the fetch counts as a failed fetch). Safe to call
  // from any number of threads. The answer is the store's own (asked for
  // every node of every placement, so not copied): it lives as long as the
  // store.
  const Result<std::string>& TokenFor(const std::string& ip);

 private:
  // One peer's token: `token` is written once, by its first asker, before
  // `ready` is set under the lock, and never changed after.
  struct Entry {
    bool ready = false;
    Result<std::string> token;
  };
  Fetch fetch_;
  std::mutex mutex_;
  std::condition_variable fetched_;  // some entry became ready
  // Node-based: an entry stays in place while others are added.
  std::unordered_map<std::string, Entry> tokens_;
};

}  // namespace quellith::clientset
