#include "cmd/scheduler/app/options.h"

#include <CLI/CLI.hpp>

namespace quellith::scheduler_app {

void AddFlags(CLI::App& app, Options& options) {
  daemon::AddSharedFlags(
      app, options,
      {.node_ip = "The node's ip.",
       .node_type = "The node's node-type, node-type in [server, end-side]",
       .sync_interval_time =
           "The time is scheduler schedule job interval time, default is 10 second.",
       .show_interval_default = false});
  app.add_option("args", options.positional)
      ->group("")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

}  // namespace quellith::scheduler_app
