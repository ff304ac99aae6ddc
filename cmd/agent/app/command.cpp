#include "cmd/agent/app/command.h"

#include <CLI/CLI.hpp>

#include <exception>
#include <string>

#include "cmd/agent/app/options.h"
#include "cmd/agent/app/run.h"
#include "util/cliflags/cliflags.h"
#include "util/log/log.h"

namespace quellith::agent_app {

int Main(int argc, char** argv, const Environment& environment) {
  try {
    Options options;
    CLI::App app{std::string(kLongDescription), std::string(kCommandName)};
    AddFlags(app, options);
    if (auto exit_status = cliflags::ParseOrExit(app, argc, argv)) return *exit_status;
    log::SetVerbosity(options.verbosity);
    return Run(options, environment);
  } catch (const std::exception& e) {
    log::Error("Agent start failed, {}", e.what());
  } catch (...) {
    log::Error("Agent start failed, unknown exception");
  }
  return 1;
}

}  // namespace quellith::agent_app
