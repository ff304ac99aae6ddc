// A test seam on the agent cycle: stand-ins for the workers' own passes and
// the clean-up's clock, so that a test can drive one part of a cycle alone.
// Nothing here reaches outside the process (that is peers::Remote's); the
// program leaves every member empty, and the real passes and the system's
// clock run.
#pragma once

#include <functional>

#include "pkg/manager/auto_clean.h"
#include "pkg/manager/members.h"
#include "util/result/result.h"

namespace quellith::manager {

struct ResourceManager;
struct GarbageManager;

struct PassStandIns {
  // In place of the resource worker's LocalPass and SyncLeader.
  std::function<Outcome(ResourceManager& worker)> local_pass;
  std::function<Outcome(ResourceManager& worker, const Members& members)> leader_sync;
  // In place of the garbage worker's leader or member pass (the worker's
  // `leader` tells which).
  std::function<Outcome(GarbageManager& worker)> garbage_recycle;
  // The clean-up's clock; empty members read the system's.
  Clock clock;
};

}  // namespace quellith::manager
