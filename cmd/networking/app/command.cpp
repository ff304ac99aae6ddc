#include "cmd/networking/app/command.h"

#include <CLI/CLI.hpp>

#include <exception>
#include <string>

#include "cmd/networking/app/options.h"
#include "util/cliflags/cliflags.h"
#include "util/log/log.h"

namespace quellith::networking_app {

int Main(int argc, char** argv, const Environment& environment) {
  try {
    Options options;
    CLI::App app{std::string(kLongDescription), std::string(kCommandName)};
    AddFlags(app, options);
    if (auto exit_status = cliflags::ParseOrExit(app, argc, argv)) return *exit_status;
    log::SetVerbosity(options.verbosity);
    return Run(options, environment);
  } catch (const std::exception& e) {
    log::Error("Networking start failed, {}", e.what());
  } catch (...) {
    log::Error("Networking start failed, unknown exception");
  }
  return 1;
}

}  // namespace quellith::networking_app
