#include "cmd/networking/app/run.h"

#include <fmt/format.h>

#include <thread>

#include "pkg/api/v1/port.h"
#include "pkg/api/v1/validation.h"
#include "util/common/allocator.h"
#include "pkg/clientset/member_watch.h"
#include "util/common/heartbeat.h"
#include "util/common/periodic.h"
#include "util/common/signals.h"
#include "util/log/log.h"
#include "util/settings/admin_password.h"

namespace quellith::networking_app {
namespace {

int StartFailed(const std::string& cause) {
  log::Error("Networking start failed, {}", cause);
  return 1;
}

// The pool's threads share this many allocator arenas: a cycle's workers
// wait on their peers far longer than on each other's allocations.
constexpr int kAllocatorArenas = 2;

void RunCycles(networking::NetworkingNode& node, std::chrono::seconds interval) {
  util::RunPeriodically(
      interval,
      [&] {
        const bool ran = node.Run();
        // A member's actions reply may take a megabyte or so to read;
        // between cycles the daemon idles, so the pages go back.
        util::GiveFreeMemoryBack();
        return ran;
      },
      [] { return util::ProcessStopping(); });
}

void WaitForStop() {
  while (!util::SleepUnlessStopping(std::chrono::hours(1))) {
  }
}

}  // namespace

int Run(const Options& options, const Environment& environment) {
  log::Info("Networking main starting...");
  util::LimitAllocatorArenas(kAllocatorArenas);
  if (auto valid = v1::Validation(options.node_ip, options.node_type); !valid) {
    return StartFailed(valid.error());
  }
  // Read once: registration needs the local token on every node type.
  auto password =
      environment.admin_password ? environment.admin_password() : settings::AdminPassword();
  if (!password) return StartFailed(password.error());

  networking::Environment node_environment;
  node_environment.admin_password = *password;
  std::vector<networking::Option> node_options = {
      networking::WithSyncActionNums(options.sync_actions_numbers),
      networking::WithEnvironment(std::move(node_environment))};
  for (const auto& option : environment.extra_node_options) node_options.push_back(option);
  auto node = networking::NewNetworkingNode(options.node_ip, options.node_type, node_options);
  if (auto registered = node->Init(options.new_networking); !registered) {
    return StartFailed(registered.error());
  }

  std::thread cycles;
  const auto interval = std::chrono::seconds(options.sync_interval_time);
  if (options.node_type == "server") {
    auto run_cycles = environment.run_cycles ? environment.run_cycles : RunCycles;
    cycles = std::thread([&node, run_cycles, interval] { run_cycles(*node, interval); });
  } else {
    log::Info(
        "Networking normal exiting, local ip={}, node_type={}, networking already init local "
        "nodes info, but not need to sync other informations.",
        options.node_ip, options.node_type);
  }

  int status = 0;
  // Answers until Run returns, keeping room for the networking's members.
  auto heartbeat = clientset::RunMemberHeartbeat(environment.heartbeat_address, options.node_ip,
                                                 v1::APIServerPort());
  if (!heartbeat) {
    log::Error("Networking start failed, {}", heartbeat.error());
    // The cycles stop at their next check, so the process can end cleanly.
    util::RequestProcessStop();
    status = 1;
  } else {
    log::Info("networking healthy running, please check by: curl -X GET http://{}:{}/heartbeat",
              options.node_ip, kHeartbeatPort);
    if (environment.wait_for_stop) {
      environment.wait_for_stop();
    } else {
      WaitForStop();
    }
  }
  if (cycles.joinable()) cycles.join();
  return status;
}

}  // namespace quellith::networking_app
