#include "cmd/scheduler/app/command.h"

#include <CLI/CLI.hpp>

#include <exception>
#include <string>

#include "cmd/scheduler/app/options.h"
#include "cmd/scheduler/app/run.h"
#include "util/cliflags/cliflags.h"
#include "util/log/log.h"

namespace quellith::scheduler_app {

int Main(int argc, char** argv) {
  try {
    Options options;
    CLI::App app{std::string(kLongDescription), std::string(kCommandName)};
    AddFlags(app, options);
    if (auto status = cliflags::ParseOrExit(app, argc, argv)) return *status;
    log::SetVerbosity(options.verbosity);
    return Run(options);
  } catch (const std::exception& e) {
    log::Error("Scheduler start failed, {}", e.what());
  } catch (...) {
    log::Error("Scheduler start failed, unknown exception");
  }
  log::Flush();
  return 1;
}

}  // namespace quellith::scheduler_app
