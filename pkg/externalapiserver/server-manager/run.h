// One run of a program by its argument vector, never through a shell, bounded
// in time and in the output it keeps.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "util/result/result.h"

namespace quellith::servermanager {

struct RunResult {
  // "" when the program exited with status 0, else what went wrong
  // ("exit status 3", "killed by signal 9").
  std::string failure;
  // Standard output and standard error together, at most the cap.
  std::string output;
};

// Runs argv[0] (an absolute path) with the arguments, standard input from
// /dev/null, in a process group of its own. When `limit` passes first, the
// whole group is killed and reaped as far as it is the run's child, so no
// helper it started (sudo's child, a shell's background job) outlives the
// run. Output beyond `output_cap` bytes is read and dropped. Fails (no
// result) only when the program cannot be started or the limit passed;
// the text says which.
Result<RunResult> RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                             size_t output_cap = 64 * 1024);

}  // namespace quellith::servermanager
