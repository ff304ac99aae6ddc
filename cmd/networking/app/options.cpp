#include "cmd/networking/app/options.h"

#include <CLI/CLI.hpp>

#include "util/cliflags/ranges.h"

namespace quellith::networking_app {

void AddFlags(CLI::App& app, Options& options) {
  daemon::AddSharedFlags(
      app, options,
      {.node_ip = "The ip of node will join networking.",
       .node_type = "The type of node will join networking, node-type in [server, end-side]",
       .sync_interval_time =
           "The time between networking twice synchronizations, default is 10 second."});
  app.add_flag("-n,--new-networking", options.new_networking,
               "If is true, it will create a new networking and will clear all nodes information "
               "from database.");
  app.add_option("-a,--sync-actions-numbers", options.sync_actions_numbers,
                 "get actions numbers from leader database and sync to all networking nodes, "
                 "default is 100 record.")
      ->capture_default_str()
      ->check(cliflags::Within({.min = 0,
                                .max = kMaxSyncActionsNumbers,
                                .what = "the number of actions",
                                .unit = ""}));
}

}  // namespace quellith::networking_app
