// share-quellith-networking: registers its node in the networking and, on a
// server, keeps the networking's members and leader in step.
#include <csignal>

#include "cmd/networking/app/command.h"
#include "util/common/signals.h"

int main(int argc, char** argv) {
  // A peer that hangs up mid-reply must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // An interrupt or a stop request ends the cycles' loop and the idle wait.
  quellith::util::SetupSignalHandler({}, {SIGINT, SIGTERM});
  return quellith::networking_app::Main(argc, argv);
}
