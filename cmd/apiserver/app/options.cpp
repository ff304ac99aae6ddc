#include "cmd/apiserver/app/options.h"

#include <CLI/CLI.hpp>

#include "util/cliflags/cliflags.h"
#include "util/cliflags/ranges.h"

namespace quellith::apiserver_app {

void AddFlags(CLI::App& app, Options& options) {
  // As with most command lines, a repeated flag takes its last value.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("-i,--ip", options.ip,
                 "The apiserver ip, you can set it according to config too.");
  app.add_option("-p,--port", options.port,
                 "The apiserver port, you can set it according to config or envoriment "
                 "\"BRIMVALE_API_SERVER_PORT\" too.")
      ->check(cliflags::PortOrZero());
  app.add_option("-c,--config", options.config,
                 "duzed-quellith apiserver config file. include apiserver database information.");
  app.add_flag("-n,--new-networking", options.new_networking,
               "If is true, it will create a new networking and will clear all data from "
               "database.");
  cliflags::AddLogFlags(app, options.log);
  app.add_option("args", options.positional)
      ->group("")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

std::vector<std::string> ExpandShortAssignments(const CLI::App& app,
                                                std::vector<std::string> args) {
  return cliflags::ExpandShortAssignments(app, std::move(args));
}

}  // namespace quellith::apiserver_app
