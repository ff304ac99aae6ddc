// share-quellith-scheduler: places pending jobs on the networking's leader.
#include <csignal>

#include "cmd/scheduler/app/command.h"

int main(int argc, char** argv) {
  // A peer that hangs up mid-reply must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  return quellith::scheduler_app::Main(argc, argv);
}
