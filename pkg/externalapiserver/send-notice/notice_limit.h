// The bounds on notices that other nodes post to this node's desktop: the
// size of a notice's text, and how many plain notices each asking address,
// and all of them together, may have shown within a minute. Built once at
// start-up and shared by the requests of the send-notice route.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "pkg/externalapiserver/send-notice/notice_info.h"
#include "util/result/result.h"

namespace quellith::sendnotice {

// The most bytes of text (application name, summary and message together)
// that a notice from another node may hold.
inline constexpr std::size_t kMaxNoticeBytes = 4096;

// Fails with "the notice from <address> holds <n> bytes of text, at most
// 4096 are shown." when the info's texts together exceed kMaxNoticeBytes.
Outcome CheckNoticeSize(const NoticeInfo& info, std::string_view address);

struct NoticeLimitSettings {
  // Plain notices shown per asking address, and from all addresses, within
  // `window`.
  int per_address = 6;
  int total = 60;
  std::chrono::steady_clock::duration window = std::chrono::minutes(1);
  // The clock; empty is steady_clock::now.
  std::function<std::chrono::steady_clock::time_point()> now;
};

class PlainNoticeLimit {
 public:
  explicit PlainNoticeLimit(NoticeLimitSettings settings = {});

  // Counts one plain notice from `address` (its canonical spelling) when
  // the bounds allow it. Fails, counting nothing, with "too many notices
  // from <address>, at most <n> a minute are shown, please try again in
  // <s>s." or "too many notices from other nodes, at most <n> a minute are
  // shown, please try again in <s>s.".
  Outcome Admit(std::string_view address);

 private:
  using Times = std::deque<std::chrono::steady_clock::time_point>;
  // Drops the times that left the window; called with the lock held.
  void Expire(Times& times, std::chrono::steady_clock::time_point now) const;
  std::string WaitText(const Times& times, std::chrono::steady_clock::time_point now) const;

  NoticeLimitSettings settings_;
  std::mutex mutex_;
  Times all_;  // every admitted notice within the window, oldest first
  // Per address; an address without a time in the window is dropped, so
  // the map holds at most `total` addresses after each call.
  std::map<std::string, Times, std::less<>> by_address_;
};

}  // namespace quellith::sendnotice
