#include "pkg/clientset/peer_tokens.h"

#include <exception>
#include <optional>

namespace quellith::clientset {
namespace {

// The fetch's answer; an exception becomes its error.
Result<std::string> FetchOnce(const PeerTokenStore::Fetch& fetch, const std::string& ip) {
  if (!fetch) return std::unexpected(std::string("get admin token failed, no fetch"));
  try {
    return fetch(ip);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("get admin token failed, ") + e.what());
  } catch (...) {
    return std::unexpected(std::string("get admin token failed, unknown exception"));
  }
}

}  // namespace

PeerTokenStore::PeerTokenStore(std::string own_ip, std::string own_token, Fetch fetch)
    : fetch_(std::move(fetch)) {
  std::promise<Result<std::string>> own;
  own.set_value(std::move(own_token));
  tokens_.emplace(std::move(own_ip), own.get_future().share());
}

const Result<std::string>& PeerTokenStore::TokenFor(const std::string& ip) {
  std::optional<std::promise<Result<std::string>>> fetching;
  const std::shared_future<Result<std::string>>* token = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto it = tokens_.find(ip);
    if (it == tokens_.end()) {
      fetching.emplace();
      it = tokens_.emplace(ip, fetching->get_future().share()).first;
    }
    // Entries are never removed or replaced, so the future stays in place.
    token = &it->second;
  }
  // Only the first asker fetches, outside the lock; the others wait for it.
  if (fetching) fetching->set_value(FetchOnce(fetch_, ip));
  return token->get();
}

}  // namespace quellith::clientset
