// The command line of share-quellith-apiserver.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/cliflags/cliflags.h"

namespace CLI {
class App;
}

namespace quellith::apiserver_app {

inline constexpr std::string_view kCommandName = "duzed-quellith-apiserver";
inline constexpr std::string_view kShortDescription =
    "duzed-quellith apiserver which provides rest api interface to other components and user.";
inline constexpr std::string_view kLongDescription =
    "duzed-quellith apiserver which provides rest api interface to other components and user, "
    "apiserver validates and configures data\n"
    "for the api objects which include nodes, jobs, devices, tasks and networking information.";

struct Options {
  std::string ip;                       // accepted; the node address comes from the node env file
  int port = 0;                         // API port unless the configuration file names one
  std::string config;                   // path of the YAML configuration file (required)
  bool new_networking = false;          // empty the database before the tables are created
  cliflags::LogOptions log;             // verbosity (5 or more logs routine detail), log file
  std::vector<std::string> positional;  // accepted and ignored
};

// Adds the flags (long names and one-letter forms) and the logger's
// options to `app`, bound to `options`. The parse refuses, naming
// the flag, a port outside 0 to 65535 (cliflags/ranges.h).
void AddFlags(CLI::App& app, Options& options);

// The command-line arguments (without the program name) with every
// one-letter form written with "=" ("-v=5", "-n=true") turned into its long
// form ("--v=5", "--new-networking=true"), which the parser takes; other
// arguments, and everything after "--", stay as they are.
std::vector<std::string> ExpandShortAssignments(const CLI::App& app, std::vector<std::string> args);

}  // namespace quellith::apiserver_app
