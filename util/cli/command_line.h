// Command-line parsing shared by the programs (on CLI11).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace quellith::cli {

// The command-line arguments (without the program name) with every
// one-letter form written with "=" ("-v=5", "-n=true") turned into its long
// form ("--v=5", "--new-networking=true"), which the parser takes; other
// arguments, and everything after "--", stay as they are.
std::vector<std::string> ExpandShortAssignments(const CLI::App& app, std::vector<std::string> args);

// Parses the program's arguments into `app` (one-letter forms with "="
// included). Returns none when the program goes on, else its exit status:
// 0 after --help (the help printed), 1 for a command line the parser
// rejects (its message logged at error level).
std::optional<int> ParseCommandLine(CLI::App& app, int argc, char** argv);

}  // namespace quellith::cli
