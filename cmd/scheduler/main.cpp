// share-quellith-scheduler: places pending jobs on the networking's leader.
#include "cmd/daemon/runner.h"
#include "cmd/scheduler/app/command.h"

int main(int argc, char** argv) {
  // An interrupt or a stop request ends the cycles' loop between two
  // cycles (never inside a placement's binding and write-back) and the idle
  // wait.
  return quellith::daemon::RunProcess(argc, argv, quellith::scheduler_app::Main);
}
