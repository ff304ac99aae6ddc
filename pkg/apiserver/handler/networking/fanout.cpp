#include "pkg/apiserver/handler/networking/fanout.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace quellith::networkingapi {

void FanOut(size_t count, const std::function<void(size_t)>& work, size_t max_workers) {
  if (count == 0) return;
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) work(i);
  };
  const size_t workers = std::clamp<size_t>(max_workers, 1, count);
  std::vector<std::jthread> group;
  group.reserve(workers);
  for (size_t w = 0; w < workers; ++w) {
    try {
      group.emplace_back(worker);
    } catch (const std::system_error&) {
      break;  // the workers already started take the remaining items
    }
  }
  if (group.empty()) worker();  // no thread to be had: work the items here
  // the jthreads join here, before the caller reads what the workers wrote
}

}  // namespace quellith::networkingapi
