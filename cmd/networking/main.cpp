// share-quellith-networking: registers its node in the networking and, on a
// server, keeps the networking's members and leader in step.
#include "cmd/daemon/runner.h"
#include "cmd/networking/app/command.h"

int main(int argc, char** argv) {
  return quellith::daemon::RunProcess(argc, argv, [](int count, char** args) {
    return quellith::networking_app::Main(count, args);
  });
}
