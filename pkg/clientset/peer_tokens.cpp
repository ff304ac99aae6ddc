#include "pkg/clientset/peer_tokens.h"

#include <exception>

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
  tokens_.emplace(std::move(own_ip), Entry{.ready = true, .token = std::move(own_token)});
}

const Result<std::string>& PeerTokenStore::TokenFor(const std::string& ip) {
  std::unique_lock lock(mutex_);
  auto [it, first] = tokens_.try_emplace(ip);
  // Entries are never removed or replaced, so the entry stays in place.
  Entry& entry = it->second;
  if (!first) {
    fetched_.wait(lock, [&entry] { return entry.ready; });
    return entry.token;
  }
  // Only the first asker fetches, outside the lock; the others wait for it.
  lock.unlock();
  auto token = FetchOnce(fetch_, ip);
  lock.lock();
  entry.token = std::move(token);
  entry.ready = true;
  lock.unlock();
  fetched_.notify_all();
  return entry.token;
}

}  // namespace quellith::clientset
