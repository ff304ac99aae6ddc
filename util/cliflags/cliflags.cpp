#include "util/cliflags/cliflags.h"

#include <CLI/CLI.hpp>

#include <algorithm>

#include "util/cliflags/ranges.h"
#include "util/log/log.h"

namespace quellith::cliflags {

void AddLogFlags(CLI::App& app, LogOptions& options) {
  app.add_option("-v,--v", options.verbosity, "number for the log level verbosity")
      ->group("Logging");
  app.add_option("--log-file", options.file,
                 "write the log to this file instead of standard output, moved aside when "
                 "full and kept in a few copies (<stem>.1.log ...)")
      ->group("Logging");
  app.add_option("--log-file-max-size", options.file_max_mib,
                 "the log file's size in MiB before it is moved aside")
      ->check(Within(
          {.min = 1, .max = kLargestLogFileMiB, .what = "a log file's size", .unit = " MiB"}))
      ->capture_default_str()
      ->group("Logging");
}

Outcome UseLogOptions(const LogOptions& options) {
  log::SetVerbosity(options.verbosity);
  if (options.file.empty()) return {};
  return log::ToRotatingFile(options.file, static_cast<size_t>(options.file_max_mib) << 20,
                             kKeptLogFiles);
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
