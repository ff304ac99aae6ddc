#include "pkg/externalapiserver/server-manager/server_manager.h"

#include <fmt/format.h>

#include <stop_token>

#include "pkg/api/v1/port.h"
#include "pkg/apiserver/handler/networking/service.h"
#include "pkg/apiserver/healthz/admin_token.h"
#include "pkg/clientset/networking_client.h"
#include "pkg/clientset/paths.h"
#include "pkg/database/networking_nodes/networking_nodes.h"
#include "util/executor/executor.h"
#include "util/log/log.h"
#include "util/settings/admin_password.h"

namespace quellith::servermanager {
namespace {

using database::DBNetworkingNode;
using database::NetworkingNodes;

bool Live(const DBNetworkingNode& row) { return row.Status == "Running" || row.Status == "Ready"; }

// Restarts the four units as work that outlives the call (and the
// request), so it takes copies. The API server's unit comes last:
// restarting it replaces this process. `failure` formats the log line of a
// failure, a full executor's refusal included.
void RestartLater(executor::Executor* executor, const SystemdCommands& systemd,
                  std::string_view failure) {
  auto queued =
      executor::SubmitOrRun(executor, [systemd, failure = std::string(failure)](std::stop_token) {
        auto restarted = ExecSystemdServices(systemd, "restart", GenSystemdServiceNames("all"));
        if (!restarted) log::Error("{}", fmt::format(fmt::runtime(failure), restarted.error()));
      });
  if (!queued) log::Error("{}", fmt::format(fmt::runtime(failure), queued.error()));
}

}  // namespace

ServerManager::ServerManager(ServiceSettings settings,
                             const networkingapi::NetworkingAPIInterface& networking)
    : settings_(std::move(settings)), networking_(networking) {}

int ServerManager::ApiPort() const {
  return settings_.peers.api_port != 0 ? settings_.peers.api_port : v1::APIServerPort();
}

Outcome ManageUnits(const SystemdCommands& systemd, std::string_view action,
                    executor::Executor* executor) {
  const auto all = GenSystemdServiceNames("all");
  const auto daemons = GenSystemdServiceNames("");
  if (action == "open") {
    if (auto started = ExecSystemdServices(systemd, "start", all); !started) return started;
    return ExecSystemdServices(systemd, "enable", all);
  }
  if (action == "start") return ExecSystemdServices(systemd, "start", all);
  if (action == "stop") return ExecSystemdServices(systemd, "stop", daemons);
  if (action == "close") {
    if (auto disabled = ExecSystemdServices(systemd, "disable", daemons); !disabled) {
      return disabled;
    }
    return ExecSystemdServices(systemd, "stop", daemons);
  }
  if (action == "restart") {
    if (auto enabled = ExecSystemdServices(systemd, "enable", all); !enabled) return enabled;
    RestartLater(executor, systemd, "exec restart services action failed, {}");
    return {};
  }
  return std::unexpected(fmt::format("Unsupport params action={}.", action));
}

Outcome ServerManager::ManageServer(std::string_view node_ip, std::string_view action) const {
  if (action != "reset") return ManageUnits(settings_.systemd, action, settings_.executor);
  if (auto left = ExitNetworkingAndClearData(node_ip); !left) return left;
  RestartLater(settings_.executor, settings_.systemd, "exec restart services failed, {}");
  return {};
}

Result<std::vector<DBNetworkingNode>> ServerManager::Members() const {
  auto rows = NetworkingNodes().Get({});
  if (!rows)
    return std::unexpected(fmt::format("get networking nodes info failed, {}", rows.error()));
  return rows;
}

Result<healthz::AdminAccess> ServerManager::AdminToken(std::string_view node_ip) const {
  std::string password;
  if (settings_.peers.admin_password) {
    password = *settings_.peers.admin_password;
  } else {
    const auto& setting = settings::AdminPassword();
    if (!setting) {
      return std::unexpected(fmt::format("get admin tokens failed, {}", setting.error()));
    }
    password = *setting;
  }
  auto token = healthz::GetAdminAccess(node_ip, password, ApiPort());
  if (!token) return std::unexpected(fmt::format("get admin tokens failed, {}", token.error()));
  if (token->token.empty()) {
    return std::unexpected(std::string("get admin tokens failed, empty token"));
  }
  return token;
}

Outcome ServerManager::exitNetworking(std::string_view node_ip,
                                      std::optional<std::string> node_type, std::string_view user,
                                      const std::vector<DBNetworkingNode>& rows) const {
  int live = 0;
  std::string leader;
  std::string own_type = v1::kNodeTypeServer;
  for (const auto& row : rows) {
    if (Live(row)) ++live;
    if (row.IP == node_ip) own_type = row.NodeType;
    if (row.RelativeOrder == 0) leader = row.IP;
  }
  if (live <= 1) return {};
  // Leaving changes the leader's membership, which takes the leader's own
  // administrator token (the leader is a member of this node's table).
  auto token = AdminToken(leader);
  if (!token) {
    return std::unexpected(fmt::format("node(ip={}) exit networking(leader={}) failed, {}", node_ip,
                                       leader, token.error()));
  }
  clientset::NetworkingClient client{.address = leader,
                                     .port = ApiPort(),
                                     .apiPath = std::string(clientset::kNetworkingPath),
                                     .oauthToken = std::move(token->token),
                                     .proof = std::move(token->proof)};
  const v1::Node self{.IP = std::string(node_ip), .NodeType = node_type.value_or(own_type)};
  if (auto posted = client.DeleteAction({self}, user); !posted) {
    return std::unexpected(fmt::format("node(ip={}) exit networking(leader={}) failed, {}", node_ip,
                                       leader, posted.error()));
  }
  log::Info("node={} exit networking={} success.", node_ip, leader);
  return {};
}

Outcome ServerManager::LeaveThroughLeader(std::string_view node_ip,
                                          std::optional<std::string> node_type,
                                          std::string_view user) const {
  auto rows = Members();
  if (!rows) return ErrorOf(rows);
  if (rows->size() <= 1) return {};
  return exitNetworking(node_ip, std::move(node_type), user, *rows);
}

Outcome ServerManager::ExitNetworkingAndClearData(std::string_view node_ip) const {
  auto rows = Members();
  if (!rows) return ErrorOf(rows);
  if (rows->size() > 1) {
    log::Info("reset services will exit already join networking and delete all resources.");
    if (auto left = exitNetworking(node_ip, std::nullopt, "", *rows); !left) return left;
  }
  if (auto cleared = ClearLocalData(); !cleared) return cleared;
  log::Info("reset services success, all data clear success, it will restart all services.");
  return {};
}

Outcome ServerManager::ClearLocalData() const {
  if (auto stopped = ManageServer("", "stop"); !stopped) return stopped;
  if (auto cleared = networking_.Clear("all"); !cleared) {
    return std::unexpected(fmt::format("clear local data failed, {}", cleared.error()));
  }
  return {};
}

}  // namespace quellith::servermanager
