#include "cmd/apiserver/app/command.h"

#include <CLI/CLI.hpp>

#include <string>

#include "cmd/apiserver/app/options.h"
#include "cmd/apiserver/app/run.h"
#include "util/cliflags/cliflags.h"
#include "util/log/log.h"

namespace quellith::apiserver_app {

int Main(int argc, char** argv) {
  Options options;
  CLI::App app{std::string(kLongDescription), std::string(kCommandName)};
  AddFlags(app, options);
  if (auto exit_status = cliflags::ParseOrExit(app, argc, argv)) return *exit_status;
  if (auto logging = cliflags::UseLogOptions(options.log); !logging) {
    log::Error("Apiserver start failed, {}", logging.error().text());
    return 1;
  }
  return Run(options);
}

}  // namespace quellith::apiserver_app
