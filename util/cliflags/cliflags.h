// The command-line conventions every daemon shares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/result/result.h"

namespace CLI {
class App;
}

namespace quellith::cliflags {

// The log file's size before it is moved aside, when the command line
// names none, and the bounds a command line may set it within.
inline constexpr int64_t kDefaultLogFileMiB = 20;
inline constexpr int64_t kLargestLogFileMiB = 1024;
// Copies of a full log file kept beside it ("<stem>.1.log" ...): the log
// of a program never takes more than (kKeptLogFiles + 1) times its size.
inline constexpr size_t kKeptLogFiles = 3;

// The levelled logger's options.
struct LogOptions {
  int verbosity = 0;  // log detail threshold; 5 or more logs routine detail
  // Where lines go: empty for standard output, else this file, moved
  // aside at `file_max_mib` MiB and kept in kKeptLogFiles copies.
  std::string file;
  int64_t file_max_mib = kDefaultLogFileMiB;
};

// Adds the levelled logger's options to `app`: "-v,--v" (the verbosity),
// "--log-file" and "--log-file-max-size" (MiB, refused outside 1 to
// kLargestLogFileMiB, naming the flag).
void AddLogFlags(CLI::App& app, LogOptions& options);

// Puts the parsed options to work: the verbosity, and the log file when
// one is named (log::ToRotatingFile). Called once by start-up, before any
// other thread logs. Fails as ToRotatingFile does, the verbosity set.
Outcome UseLogOptions(const LogOptions& options);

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
