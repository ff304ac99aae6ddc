// The root command of share-quellith-scheduler.
#pragma once

namespace quellith::scheduler_app {

// Parses the command line and runs the scheduler. Returns the exit status:
// 0 after --help, 1 for a bad command line (the parser's message logged at
// error level) or a failed start (see Run); a started scheduler never
// returns.
int Main(int argc, char** argv);

}  // namespace quellith::scheduler_app
