// The command line of share-quellith-scheduler.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/daemon/flags.h"

namespace CLI {
class App;
}

namespace quellith::scheduler_app {

inline constexpr std::string_view kCommandName = "duzed-quellith-scheduler";
inline constexpr std::string_view kShortDescription =
    "duzed-quellith scheduler schedule node resources for user jobs.";
inline constexpr std::string_view kLongDescription =
    "duzed-quellith scheduler schedule node resources for user jobs, node resources include cpu, "
    "mem, xpu (gpu/npu/tpu etc); \n\t\tscheduler will according schedule policy to allocate fit "
    "node to jobs, and it will create tasks for job in allocated node too.";

// The shared flags (node, interval, verbosity: 5 or more logs routine
// detail) and the arguments other than flags.
struct Options : daemon::Options {
  std::vector<std::string> positional;  // accepted and ignored
};

// Adds the flags (long names and one-letter forms; the shared ones,
// daemon::AddSharedFlags) to `app`, bound to `options`, and takes any
// other argument.
void AddFlags(CLI::App& app, Options& options);

}  // namespace quellith::scheduler_app
