// share-quellith-apiserver: the REST API of a node over its database.
#include <csignal>

#include "cmd/apiserver/app/command.h"

int main(int argc, char** argv) {
  // A peer that hangs up mid-reply must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  return quellith::apiserver_app::Main(argc, argv);
}
