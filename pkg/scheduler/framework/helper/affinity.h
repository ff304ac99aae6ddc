// The choice between a required and a preferred affinity key of a job.
#pragma once

#include <string>

#include "pkg/api/v1/types.h"

namespace quellith::scheduler::helper {

enum class AffinityChoice { kNone, kRequired, kPreferred };

struct DecidingKey {
  AffinityChoice choice = AffinityChoice::kNone;
  std::string value;  // the deciding key's value
};

// The preferred key decides when present, whether or not the required one
// is also there; else the required key; kNone when neither is present.
DecidingKey ChooseAffinityKey(const v1::Labels& affinity, const std::string& required,
                              const std::string& preferred);

}  // namespace quellith::scheduler::helper
