// The command-line conventions every daemon shares.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace quellith::cliflags {

// Adds the levelled logger's options ("-v,--v", the verbosity) to `app`.
void AddLogFlags(CLI::App& app, int& verbosity);

// The command-line arguments (without the program name) with every
// one-letter form written with "=" ("-v=5", "-n=true") turned into its long
// form ("--v=5", "--new-networking=true"), which the parser takes; other
// arguments, and everything after "--", stay as they are.
std::vector<std::string> ExpandShortAssignments(const CLI::App& app, std::vector<std::string> args);

// Parses argv into the options bound to `app`. Returns the exit status when
// the program is to end now: 0 after printing help, 1 for a command line the
// parser rejects (its message logged at error level with "%s"); none to go
// on. Never throws.
std::optional<int> ParseOrExit(CLI::App& app, int argc, char** argv);

}  // namespace quellith::cliflags
