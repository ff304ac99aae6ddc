#include "pkg/scheduler/framework/helper/affinity.h"

namespace quellith::scheduler::helper {

DecidingKey ChooseAffinityKey(const v1::Labels& affinity, const std::string& required,
                              const std::string& preferred) {
  if (auto it = affinity.find(preferred); it != affinity.end()) {
    return {AffinityChoice::kPreferred, it->second};
  }
  if (auto it = affinity.find(required); it != affinity.end()) {
    return {AffinityChoice::kRequired, it->second};
  }
  return {};
}

}  // namespace quellith::scheduler::helper
