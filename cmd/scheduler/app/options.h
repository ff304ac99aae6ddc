// The command line of share-quellith-scheduler.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

struct Options {
  std::string node_ip;
  std::string node_type;
  int64_t sync_interval_time = 10;      // seconds
  int verbosity = 0;                    // log detail threshold; 5 or more logs routine detail
  std::vector<std::string> positional;  // accepted and ignored
};

// Adds the flags (long names and one-letter forms) and the logger's
// verbosity option to `app`, bound to `options`. The parse refuses, naming
// the flag, a sync interval outside 0 to 36500 days in seconds
// (cliflags/ranges.h).
void AddFlags(CLI::App& app, Options& options);

}  // namespace quellith::scheduler_app
