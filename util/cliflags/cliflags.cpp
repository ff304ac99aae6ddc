#include "util/cliflags/cliflags.h"

#include <CLI/CLI.hpp>

#include <algorithm>

#include "util/log/log.h"

namespace quellith::cliflags {

void AddLogFlags(CLI::App& app, int& verbosity) {
  app.add_option("-v,--v", verbosity, "number for the log level verbosity")->group("Logging");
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

std::optional<int> ParseOrExit(CLI::App& app, int argc, char** argv) {
  try {
    std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    args = ExpandShortAssignments(app, std::move(args));
    std::reverse(args.begin(), args.end());  // the parser takes them last first
    app.parse(std::move(args));
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);  // --help
    log::Error("{}", error.what());
    return 1;
  } catch (const std::exception& error) {
    log::Error("{}", error.what());
    return 1;
  }
  return std::nullopt;
}

}  // namespace quellith::cliflags
