// A heartbeat double: answers GET /heartbeat as a daemon does, on every
// address given ("198.18.0.11:10202", ":10201"), until it is asked to stop
// (SIGTERM or SIGINT). It stands in for the daemons whose programs a test
// does not run:
//
//   quellith-heartbeat-double 198.18.0.11:10201 198.18.0.11:10202
#include <csignal>
#include <memory>
#include <vector>

#include "util/common/heartbeat.h"
#include "util/common/signals.h"
#include "util/log/log.h"
#include "util/stop/stop.h"

int main(int argc, char** argv) {
  using namespace quellith;
  if (auto handled = util::SetupSignalHandler({}, {SIGINT, SIGTERM}); !handled) {
    log::Error("{}", handled.error());
    return 1;
  }
  if (argc < 2) {
    log::Error("usage: {} <address:port>...", argv[0]);
    return 2;
  }
  std::vector<std::unique_ptr<httpserver::Server>> servers;
  for (int i = 1; i < argc; ++i) {
    auto server = util::StartHeartbeatServer(argv[i]);
    if (!server) {
      log::Error("heartbeat double on {} failed, {}", argv[i], server.error());
      return 1;
    }
    servers.push_back(std::move(*server));
    log::Info("heartbeat double answering on {}", argv[i]);
  }
  while (!stop::SleepUnlessStopping(std::chrono::hours(1))) {
  }
  return 0;
}
