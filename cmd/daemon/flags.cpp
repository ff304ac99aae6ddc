#include "cmd/daemon/flags.h"

#include <CLI/CLI.hpp>

#include <string>

#include "util/cliflags/cliflags.h"
#include "util/cliflags/ranges.h"

namespace quellith::daemon {

void AddSharedFlags(CLI::App& app, Options& options, const FlagTexts& texts) {
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("-i,--node-ip", options.node_ip, std::string(texts.node_ip));
  app.add_option("-t,--node-type", options.node_type, std::string(texts.node_type));
  auto* interval = app.add_option("-s,--sync-interval-time", options.sync_interval_time,
                                  std::string(texts.sync_interval_time))
                       ->check(cliflags::IntervalSeconds());
  if (texts.show_interval_default) interval->capture_default_str();
  cliflags::AddLogFlags(app, options.log);
}

}  // namespace quellith::daemon
