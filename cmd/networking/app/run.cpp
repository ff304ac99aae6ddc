#include "cmd/networking/app/run.h"

#include "pkg/api/v1/port.h"
#include "pkg/api/v1/validation.h"
#include "pkg/clientset/peers/peers.h"
#include "util/log/log.h"
#include "util/settings/admin_password.h"

namespace quellith::networking_app {

daemon::Started Start(const Options& options, const Environment& environment,
                      const std::shared_ptr<executor::Executor>& pool,
                      std::shared_ptr<networking::NetworkingNode>& node) {
  if (auto valid = v1::Validation(options.node_ip, options.node_type); !valid) {
    return std::unexpected(valid.error());
  }
  // Read once: registration needs the local token on every node type.
  auto password =
      environment.admin_password ? environment.admin_password() : settings::AdminPassword();
  if (!password) return std::unexpected(password.error());

  std::vector<networking::Option> node_options = {
      networking::WithSyncActionNums(options.sync_actions_numbers)};
  for (const auto& option : environment.extra_node_options) node_options.push_back(option);
  // The probes share the daemon's pool, which the node holds as long as they.
  node = networking::NewNetworkingNode(options.node_ip, options.node_type, pool,
                                       peers::NewRemote(*password, v1::APIServerPort(), *pool),
                                       node_options);
  if (auto registered = node->Init(options.new_networking); !registered) {
    return std::unexpected(registered.error());
  }
  if (options.node_type != "server") {
    log::Info(
        "Networking normal exiting, local ip={}, node_type={}, networking already init local "
        "nodes info, but not need to sync other informations.",
        options.node_ip, options.node_type);
    return util::Cycle();
  }
  return [node] { return node->Run(); };
}

}  // namespace quellith::networking_app
