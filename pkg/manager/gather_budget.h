// What one gathering may hold of its members' replies: each read's reply
// is capped, the replies in flight and the rows kept from them share one
// budget for the whole cycle across all members, and replies are decoded
// one at a time (a reply's document takes several times its size while it
// is decoded). A member answering with large replies therefore costs the
// leader a bounded amount of memory, and never more than its share of what
// is left once the budget is spent.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace quellith::manager {

// The largest reply of one gathering read: a member's own node, device and
// task rows, or the accounts it holds, which the leader itself pushes in
// requests of at most v1::kMaxSyncRows rows.
inline constexpr std::size_t kGatherReadBytes = std::size_t{8} << 20;
// Reply bytes one gathering may hold at once, those in flight and those
// whose rows it keeps until they are stored.
inline constexpr std::size_t kGatherBytes = std::size_t{32} << 20;

class GatherBudget {
 public:
  explicit GatherBudget(std::size_t total = kGatherBytes, std::size_t per_read = kGatherReadBytes);

  // Waits until a read may start and returns the largest reply it may take
  // (at most the per-read cap), counted as held until Settle; 0 when the
  // budget is spent and no read in flight can give any back (the read is
  // then not sent).
  std::size_t Reserve();
  // The read that reserved `reserved` is done and its rows keep `kept` of
  // them (0 when the reply was dropped) until the gathering ends.
  void Settle(std::size_t reserved, std::size_t kept);
  // Held by whoever decodes a reply.
  std::mutex& decoding() { return decoding_; }

 private:
  const std::size_t total_;
  const std::size_t per_read_;
  std::mutex mutex_;
  std::condition_variable settled_;
  std::size_t held_ = 0;
  std::size_t in_flight_ = 0;
  std::mutex decoding_;
};

}  // namespace quellith::manager
