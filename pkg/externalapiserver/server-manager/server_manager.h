// The API server's control of the node's services: open, close, restart and
// reset of the systemd units, leaving the networking through its leader,
// and clearing the node's data.
//
// Stateless: the state acted on is systemd's, the node's tables and the
// leader's. Nothing is locked; two calls may drive systemd at once.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/apiserver/healthz/admin_token.h"
#include "pkg/externalapiserver/server-manager/systemd.h"
#include "util/result/result.h"

namespace quellith::v1 {
struct DBNetworkingNode;
}
namespace quellith::database {
using DBNetworkingNode = v1::DBNetworkingNode;
}
namespace quellith::networkingapi {
class NetworkingAPIInterface;
}

namespace quellith::executor {
class Executor;
}

namespace quellith::servermanager {

// How this node reaches API servers (its own and its leader's) when it
// leaves. The defaults are the production ones; tests point them at stubs.
struct PeerSettings {
  // 0: the process's API port (v1::APIServerPort()).
  int api_port = 0;
  // nullopt: the process's administrator password setting.
  std::optional<std::string> admin_password;
};

struct ServiceSettings {
  SystemdCommands systemd;
  PeerSettings peers;
  // The program's executor: the restarts that outlive the call run on it
  // (at once on the calling thread when there is none). Outlives the calls.
  executor::Executor* executor = nullptr;
};

// The user named on the share service's own leave.
inline constexpr std::string_view kUiUserApi = "ui-user-api";

// The actions of ManageServer that act on systemd alone: "open", "start",
// "stop", "close" and "restart" as ManageServer describes them; any other
// action fails with "Unsupport params action=<action>." and runs nothing.
// The restart runs on `executor` after the answer (at once without one).
Outcome ManageUnits(const SystemdCommands& systemd, std::string_view action,
                    executor::Executor* executor = nullptr);

class ServerManager {
 public:
  // `networking` clears the node's tables; it must outlive every call.
  ServerManager(ServiceSettings settings, const networkingapi::NetworkingAPIInterface& networking);

  const SystemdCommands& Systemd() const { return settings_.systemd; }

  // "open": start, then enable, the four units; "start": start the four;
  // "stop": stop the three daemons; "close": disable, then stop, the three
  // daemons; "restart": enable the four, then restart them in a detached
  // task; "reset": ExitNetworkingAndClearData(node_ip), then restart the
  // four in a detached task. The API server's own unit always comes last.
  // Fails with the first unit's failure (later units untouched, a second
  // phase skipped) or "Unsupport params action=<action>." (nothing run). A
  // detached restart's failure is only logged.
  Outcome ManageServer(std::string_view node_ip, std::string_view action) const;

  // Leaves the networking through its leader when other live members exist
  // (LeaveThroughLeader with the node's type from the member table), then
  // ClearLocalData. Fails with the leave's failure (nothing cleared) or
  // ClearLocalData's.
  Outcome ExitNetworkingAndClearData(std::string_view node_ip) const;

  // Stops the three daemons and empties all tables. A stop failure is
  // returned as it is, a clear failure as "clear local data failed, <cause>".
  Outcome ClearLocalData() const;

  // This node's leave: reads the member table ("get networking nodes info
  // failed, <cause>") and, when it holds more than one row and more than
  // one member is live ("Running" or "Ready"), fetches the administrator
  // token of the leader (the last row of relative order 0) and posts
  // {node_ip, node type} to the leader's nodes/delete route with that token
  // and `user`: a membership change takes the receiving server's
  // administrator, whichever node asks. The node type is `node_type` when
  // given, else the member row's, else "server". A failed fetch or post
  // fails with "node(ip=<ip>) exit networking(leader=<leader>) failed,
  // <cause>".
  Outcome LeaveThroughLeader(std::string_view node_ip, std::optional<std::string> node_type,
                             std::string_view user) const;

 private:
  Result<std::vector<database::DBNetworkingNode>> Members() const;
  // The administrator token of the API server at `node_ip`, fetched with
  // the shared administrator password, and the proof that server gave.
  Result<healthz::AdminAccess> AdminToken(std::string_view node_ip) const;
  // Posts this node's leave to its leader with the leader's administrator
  // token, when other live members exist.
  Outcome exitNetworking(std::string_view node_ip, std::optional<std::string> node_type,
                         std::string_view user,
                         const std::vector<database::DBNetworkingNode>& rows) const;
  int ApiPort() const;

  ServiceSettings settings_;
  const networkingapi::NetworkingAPIInterface& networking_;
};

}  // namespace quellith::servermanager
