// The values the agent's start-up makes of its command line.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "cmd/agent/app/options.h"
#include "util/result/result.h"

namespace quellith::agent_app {

struct StartValues {
  std::optional<int64_t> cpu_reserve;  // milli-cores, when --cpu-reserve is given
  std::optional<int64_t> mem_reserve;  // bytes, when --mem-reserve is given
  std::chrono::seconds clean_interval{0};
};

// The agent's start checks in order: fixes the model server port
// (SetModelServerPort), validates node IP and type, converts the reserves by
// kind (CPU in milli-cores, memory in bytes) and reads the clean interval.
// Fails with the first failure's text (the start-up logs it after "Agent
// start failed, "):
//   "paser env BRIMVALE_MODEL_SERVER_PORT error."
//   "BRIMVALE_MODEL_SERVER_PORT=<n> error, the model server port must be
//    from 1 to 65535" (likewise "--model-server-port=<n> ...")
//   "Agent start failed, <Validation's text>" (so the log holds the words
//    twice)
//   "parse cpu-reserve error, <cause>" / "parse mem-reserve error, <cause>",
//    a negative reserve among them ("the reserve must not be negative: -2")
//   "parse clean-interval-time error, <cause>"
Result<StartValues> PrepareStart(const Options& options);

}  // namespace quellith::agent_app
