#include "pkg/clientset/peer_tokens.h"

#include <array>
#include <exception>

#include "util/crypto/jwt.h"

namespace quellith::clientset {
namespace {

// The words with which an API server's token checks refuse a bearer token
// (a route's own check, and the one that admits users by token).
constexpr std::array<std::string_view, 2> kRefusalWords = {"Token interceptor: ",
                                                           "validate token failed, "};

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

bool IsTokenRefusal(std::string_view error) {
  for (std::string_view words : kRefusalWords) {
    if (error.find(words) != std::string_view::npos) return true;
  }
  return false;
}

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

PeerTokenStore::PeerTokenStore(std::string own_ip, std::string own_token, Fetch fetch,
                               Forget forget)
    : fetch_(std::move(fetch)), forget_(std::move(forget)) {
  tokens_.emplace(std::move(own_ip), Entry{.ready = true, .token = std::move(own_token)});
}

PeerTokenStore::PeerTokenStore(std::string own_ip, std::string own_token,
                               const std::shared_ptr<AdminTokenCache>& cache)
    : PeerTokenStore(
          std::move(own_ip), std::move(own_token),
          [cache](const std::string& ip) { return cache->Get(ip); },
          [cache](const std::string& ip, const std::string& token) { cache->Forget(ip, token); }) {}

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

void PeerTokenStore::Refused(const std::string& ip, std::string_view error) {
  if (!forget_ || !IsTokenRefusal(error)) return;
  std::string token;
  {
    std::lock_guard lock(mutex_);
    auto found = tokens_.find(ip);
    if (found == tokens_.end() || !found->second.ready || !found->second.token) return;
    token = *found->second.token;
  }
  forget_(ip, token);
}

}  // namespace quellith::clientset
