// share-quellith-agent: reports its node's resources and, on the leader,
// keeps every member's records in step.
#include <csignal>

#include "cmd/agent/app/command.h"
#include "util/common/signals.h"
#include "util/log/log.h"

int main(int argc, char** argv) {
  // A peer that hangs up mid-reply must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // An interrupt or a stop request ends the cycles' loop and the idle wait.
  if (auto handled = quellith::util::SetupSignalHandler({}, {SIGINT, SIGTERM}); !handled) {
    quellith::log::Error("{}", handled.error());
    return 1;
  }
  return quellith::agent_app::Main(argc, argv);
}
