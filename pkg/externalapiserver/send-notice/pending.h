// The consent requests that wait for a person's answer on this node. Each
// one holds a worker until the person answers (or its caller goes away), so
// their number is bounded, one asking address waits for one answer at a
// time, and the addresses of one range (one host's many addresses, or one
// subnet) hold only a few places between them, so that a host with many
// addresses cannot keep every other node's join waiting.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "util/result/result.h"

namespace quellith::sendnotice {

inline constexpr std::size_t kMaxPendingConsents = 8;
inline constexpr std::size_t kMaxPendingConsentsPerRange = 2;

// The range an address counts in: its IPv4 /24 ("192.0.2.0/24") or IPv6 /64
// ("2001:db8:1:2::/64"); any other text is a range of its own.
std::string ConsentRangeOf(std::string_view address);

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

  explicit PendingConsents(std::size_t limit = kMaxPendingConsents,
                           std::size_t per_range = kMaxPendingConsentsPerRange)
      : limit_(limit), per_range_(per_range) {}

  // A place for a consent request from `origin` (the caller gives one
  // spelling per address: the canonical one). Fails at once with "a consent
  // request from <origin> already waits for an answer", "<n> consent
  // requests already wait for an answer" or "<n> consent requests from
  // <range> already wait for an answer, please try again later".
  Result<Hold> Acquire(std::string_view origin);

 private:
  void Release(const std::string& origin);

  const std::size_t limit_;
  const std::size_t per_range_;
  std::mutex mutex_;
  std::set<std::string, std::less<>> waiting_;
  std::map<std::string, std::size_t, std::less<>> per_range_waiting_;
};

}  // namespace quellith::sendnotice
