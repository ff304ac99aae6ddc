#include "cmd/apiserver/app/options.h"

#include <CLI/CLI.hpp>

namespace quellith::apiserver_app {

void AddFlags(CLI::App& app, Options& options) {
  // As with most command lines, a repeated flag takes its last value.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("-i,--ip", options.ip,
                 "The apiserver ip, you can set it according to config too.");
  app.add_option("-p,--port", options.port,
                 "The apiserver port, you can set it according to config or envoriment "
                 "\"BRIMVALE_API_SERVER_PORT\" too.");
  app.add_option("-c,--config", options.config,
                 "duzed-quellith apiserver config file. include apiserver database information.");
  app.add_flag("-n,--new-networking", options.new_networking,
               "If is true, it will create a new networking and will clear all data from "
               "database.");
  app.add_option("-v,--v", options.verbosity, "number for the log level verbosity")
      ->group("Logging");
  app.add_option("args", options.positional)
      ->group("")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

std::vector<std::string> ExpandShortAssignments(const CLI::App& app,
                                                std::vector<std::string> args) {
  for (std::string& arg : args) {
    if (arg == "--") break;
    const bool short_assignment =
        arg.size() >= 3 && arg[0] == '-' && arg[1] != '-' && arg[2] == '=';
    if (!short_assignment) continue;
    const CLI::Option* option = app.get_option_no_throw(arg.substr(0, 2));
    if (option == nullptr || option->get_lnames().empty()) continue;
    arg = "--" + option->get_lnames().front() + arg.substr(2);
  }
  return args;
}

}  // namespace quellith::apiserver_app
