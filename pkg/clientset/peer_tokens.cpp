#include "pkg/clientset/peer_tokens.h"

#include <exception>

#include "util/crypto/jwt.h"

namespace quellith::clientset {
namespace {

// The fetch's answer; an exception becomes its error.
Result<std::string> FetchOnce(const std::function<Result<std::string>(const std::string&)>& fetch,
                              const std::string& ip) {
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

AdminTokenCache::AdminTokenCache(Fetch fetch, Clock clock)
    : fetch_(std::move(fetch)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

bool AdminTokenCache::Fresh(const Held& held) const {
  return !held.expires || clock_() + kRenewAhead < *held.expires;
}

Result<std::string> AdminTokenCache::Get(const std::string& ip) {
  {
    std::lock_guard lock(mutex_);
    auto found = held_.find(ip);
    if (found != held_.end() && Fresh(found->second)) return found->second.token;
  }
  // Fetched outside the lock: one slow server holds up no other. Two
  // askers of one server at once may both fetch; the later answer is held.
  auto token = FetchOnce(fetch_, ip);
  std::lock_guard lock(mutex_);
  if (!token || token->empty()) {
    held_.erase(ip);
    return token;
  }
  Held held{.token = *token, .expires = std::nullopt};
  if (auto exp = crypto::UnprovenExpiry(*token)) {
    held.expires = std::chrono::system_clock::time_point(std::chrono::seconds(*exp));
  }
  held_[ip] = std::move(held);
  return token;
}

void AdminTokenCache::Forget(const std::string& ip, const std::string& token) {
  std::lock_guard lock(mutex_);
  auto found = held_.find(ip);
  if (found != held_.end() && found->second.token == token) held_.erase(found);
}

void AdminTokenCache::Refused(const std::string& ip, std::string_view token, const Error& error) {
  if (token.empty() || !error.Is(ErrorKind::kTokenRefused)) return;
  Forget(ip, std::string(token));
}

PeerTokenStore::PeerTokenStore(std::string own_ip, std::string own_token, Fetch fetch)
    : fetch_(std::move(fetch)) {
  tokens_.emplace(std::move(own_ip), Entry{.ready = true, .token = std::move(own_token)});
}

PeerTokenStore::PeerTokenStore(std::string own_ip, std::string own_token,
                               const std::shared_ptr<AdminTokenCache>& cache)
    : PeerTokenStore(std::move(own_ip), std::move(own_token),
                     [cache](const std::string& ip) { return cache->Get(ip); }) {}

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
