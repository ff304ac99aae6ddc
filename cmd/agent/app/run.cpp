#include "cmd/agent/app/run.h"

#include <memory>

#include "cmd/agent/app/start.h"
#include "pkg/api/v1/port.h"
#include "pkg/api/v1/settings.h"
#include "pkg/clientset/peers/peers.h"
#include "util/log/log.h"
#include "util/settings/admin_password.h"

namespace quellith::agent_app {
namespace {

// Steps of a node that runs cycles.
daemon::Started StartAgent(const Options& options, const Environment& environment,
                           const std::shared_ptr<executor::Executor>& pool,
                           std::shared_ptr<manager::ManagerInterface>& manager) {
  // The shared settings, read once: the label domain and the password.
  (void)v1::LabelDomain();
  auto password =
      environment.admin_password ? environment.admin_password() : settings::AdminPassword();
  if (!password) return std::unexpected(password.error());
  auto values = PrepareStart(options);
  if (!values) return std::unexpected(values.error());

  std::vector<manager::Option> manager_options;
  if (values->cpu_reserve) manager_options.push_back(manager::WithCPUReserve(*values->cpu_reserve));
  if (values->mem_reserve) manager_options.push_back(manager::WithMemReserve(*values->mem_reserve));
  manager_options.push_back(manager::WithCleanIntervalTime(values->clean_interval));
  manager_options.push_back(manager::WithXPUEnable(options.xpu_enable));
  manager_options.push_back(manager::WithModelEnable(options.model_enable));
  manager_options.push_back(
      manager::WithRemote(peers::NewRemote(*password, v1::APIServerPort(), *pool)));
  for (const auto& option : environment.extra_manager_options) manager_options.push_back(option);
  manager = manager::NewManager(options.node_ip, options.node_type, pool, manager_options);
  return [manager] { return manager->Run(); };
}

}  // namespace

daemon::Started Start(const Options& options, const Environment& environment,
                      const std::shared_ptr<executor::Executor>& pool,
                      std::shared_ptr<manager::ManagerInterface>& manager) {
  const bool server = options.node_type == "server";
  const bool end_side = options.node_type == "end-side";
  if (!server && !end_side) {
    return std::unexpected(daemon::StartFailure(
        "Agent running error, unsupport params --node-type.", /*prefixed=*/false));
  }
  if (server || options.resources_collect_enable) {
    return StartAgent(options, environment, pool, manager);
  }
  log::Info("Agent normal exiting, local ip={}, node_type={}, not need to run agent.",
            options.node_ip, options.node_type);
  return util::Cycle();
}

}  // namespace quellith::agent_app
