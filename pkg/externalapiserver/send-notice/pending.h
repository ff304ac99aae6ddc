// The consent requests that wait for a person's answer on this node. Each
// one holds a worker until the person answers, so their number is bounded
// and one asking address waits for one answer at a time.
#pragma once

#include <cstddef>
#include <expected>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "util/result/result.h"

namespace quellith::sendnotice {

inline constexpr std::size_t kMaxPendingConsents = 8;

class PendingConsents {
 public:
  // Releases its place when destroyed.
  class Hold {
   public:
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&&) = delete;
    ~Hold();

   private:
    friend class PendingConsents;
    Hold(PendingConsents* owner, std::string origin);
    PendingConsents* owner_;
    std::string origin_;
  };

  explicit PendingConsents(std::size_t limit = kMaxPendingConsents) : limit_(limit) {}

  // A place for a consent request from `origin` (the caller gives one
  // spelling per address: the canonical one). Fails at once with "a consent
  // request from <origin> already waits for an answer" or "<n> consent
  // requests already wait for an answer".
  Result<Hold> Acquire(std::string_view origin);

 private:
  void Release(const std::string& origin);

  const std::size_t limit_;
  std::mutex mutex_;
  std::set<std::string, std::less<>> waiting_;
};

}  // namespace quellith::sendnotice
