#include "cmd/agent/app/options.h"

#include <CLI/CLI.hpp>

#include "util/cliflags/ranges.h"

namespace quellith::agent_app {

void AddFlags(CLI::App& app, Options& options) {
  daemon::AddSharedFlags(
      app, options,
      {.node_ip = "The node's ip.",
       .node_type = "The node's node-type, node-type in [server, end-side]",
       .sync_interval_time =
           "The time is agent sync resource interval time, default is 10 second."});
  app.add_option("-c,--cpu-reserve", options.cpu_reserve,
                 "cpu reserve for system use, eg: 1c or 100m, 1=1c");
  app.add_option("-m,--mem-reserve", options.mem_reserve,
                 "memory reserve for system use, eg: 500Mi, 1Gi");
  app.add_option("-p,--model-server-port", options.model_server_port,
                 "The model server port, you can set it according to envoriment "
                 "\"BRIMVALE_MODEL_SERVER_PORT\" too.")
      ->capture_default_str()
      ->check(cliflags::PortOrZero());
  app.add_flag("-x,--xpu-enable", options.xpu_enable,
               "Enable xpu plugins to manager devices for node.");
  app.add_flag("--model-enable", options.model_enable,
               "Enable model plugins to manager models for node.");
  app.add_flag("--resources-collect-enable", options.resources_collect_enable,
               "Enable resources collect for end-side node (default disabled), server node "
               "default enable collect.");
  app.add_option("-l,--clean-interval-time", options.clean_interval_time,
                 "Auto cleanning jobs which created by user after clean-interval-time, if "
                 "clean-interval-time=\"0s\" or \"<0s\" it will not clean data.")
      ->capture_default_str()
      ->check(cliflags::DurationText());
  app.add_option("--metrics-threshold", options.metrics_threshold,
                 "Set metrics threshold, if cpu/memory/gpu metrics bigger threshold, it will "
                 "alarm.")
      ->capture_default_str();
  app.add_option("--alert-interval-time", options.alert_interval_time,
                 "alert-interval-time, setting two alert time interval.");
}

}  // namespace quellith::agent_app
