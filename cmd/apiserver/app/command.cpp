#include "cmd/apiserver/app/command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "cmd/apiserver/app/options.h"
#include "cmd/apiserver/app/run.h"
#include "util/log/log.h"

namespace quellith::apiserver_app {

int Main(int argc, char** argv) {
  Options options;
  CLI::App app{std::string(kLongDescription), std::string(kCommandName)};
  AddFlags(app, options);
  try {
    std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    args = ExpandShortAssignments(app, std::move(args));
    std::reverse(args.begin(), args.end());  // the parser takes them last first
    app.parse(std::move(args));
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);  // --help
    log::Error("{}", error.what());
    return 1;
  }
  log::SetVerbosity(options.verbosity);
  return Run(options);
}

}  // namespace quellith::apiserver_app
