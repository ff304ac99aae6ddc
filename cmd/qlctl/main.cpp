// qlctl: the users' command-line client of the system.
#include <csignal>

#include "cmd/qlctl/app/command.h"

int main(int argc, char** argv) {
  // A server that hangs up mid-request must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  return quellith::qlctl_app::Main(argc, argv);
}
