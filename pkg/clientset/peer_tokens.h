// The administrator tokens of peer API servers, fetched once per cycle.
#pragma once

#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>

#include "util/result/result.h"

namespace quellith::clientset {

// Administrator tokens of peer API servers for one cycle. Seeded with this
// node's own token; each peer's token is fetched at most once per store
// (concurrent askers wait for the one fetch); a failed fetch is remembered
// and returned to every later asker. Never logs a token or password.
//
// Production fetch: a lambda calling healthz::GetAdminOauthToken(ip,
// admin_password, port). A store is made at the start of a cycle and
// destroyed at its end, so a silent peer costs one wait per cycle.
class PeerTokenStore {
 public:
  using Fetch = std::function<Result<std::string>(const std::string& ip)>;
  PeerTokenStore(std::string own_ip, std::string own_token, Fetch fetch);
  PeerTokenStore(const PeerTokenStore&) = delete;
  PeerTokenStore& operator=(const PeerTokenStore&) = delete;

  // The token of the API server at `ip`, or the error of its one fetch (an
  // exception thrown by the fetch counts as a failed fetch). Safe to call
  // from any number of threads. The answer is the store's own (asked for
  // every node of every placement, so not copied): it lives as long as the
  // store.
  const Result<std::string>& TokenFor(const std::string& ip);

 private:
  Fetch fetch_;
  std::mutex mutex_;
  std::map<std::string, std::shared_future<Result<std::string>>> tokens_;
};

}  // namespace quellith::clientset
