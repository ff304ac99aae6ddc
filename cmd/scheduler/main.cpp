// share-quellith-scheduler: places pending jobs on the networking's leader.
#include <csignal>

#include "cmd/scheduler/app/command.h"
#include "util/common/signals.h"
#include "util/log/log.h"

int main(int argc, char** argv) {
  // A peer that hangs up mid-reply must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // An interrupt or a stop request ends the cycles' loop between two
  // cycles (never inside a placement's binding and write-back) and the idle
  // wait.
  if (auto handled = quellith::util::SetupSignalHandler({}, {SIGINT, SIGTERM}); !handled) {
    quellith::log::Error("{}", handled.error());
    return 1;
  }
  return quellith::scheduler_app::Main(argc, argv);
}
