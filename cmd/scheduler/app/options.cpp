#include "cmd/scheduler/app/options.h"

#include <CLI/CLI.hpp>

#include "util/cliflags/cliflags.h"
#include "util/cliflags/ranges.h"

namespace quellith::scheduler_app {

void AddFlags(CLI::App& app, Options& options) {
  // As with most command lines, a repeated flag takes its last value.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("-i,--node-ip", options.node_ip, "The node's ip.");
  app.add_option("-t,--node-type", options.node_type,
                 "The node's node-type, node-type in [server, end-side]");
  app.add_option("-s,--sync-interval-time", options.sync_interval_time,
                 "The time is scheduler schedule job interval time, default is 10 second.")
      ->check(cliflags::IntervalSeconds());
  cliflags::AddLogFlags(app, options.verbosity);
  app.add_option("args", options.positional)
      ->group("")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

}  // namespace quellith::scheduler_app
