// share-quellith-agent: reports its node's resources and, on the leader,
// keeps every member's records in step.
#include "cmd/agent/app/command.h"
#include "cmd/daemon/runner.h"

int main(int argc, char** argv) {
  return quellith::daemon::RunProcess(
      argc, argv, [](int count, char** args) { return quellith::agent_app::Main(count, args); });
}
