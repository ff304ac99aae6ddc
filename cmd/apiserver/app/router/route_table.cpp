#include "cmd/apiserver/app/router/route_table.h"

namespace quellith::router {
namespace {

using enum Middleware;

// Binds a method of the group object in `slot`.
template <class Group>
Binder On(std::shared_ptr<const Group> RouteHandlers::*slot,
          void (Group::*method)(RequestContext&) const) {
  return [slot, method](const RouteHandlers& handlers) -> ContextHandler {
    std::shared_ptr<const Group> object = handlers.*slot;
    if (!object) return {};
    return [object = std::move(object), method](RequestContext& context) {
      ((*object).*method)(context);
    };
  };
}

using H = RouteHandlers;
using User = UserRouterInterface;
using Tok = TokenRouterInterface;
using Sec = SecretRouterInterface;
using Net = NetworkingRouterInterface;
using Job = JobsRouterInterface;
using Nod = NodesRouterInterface;
using Dev = DevicesRouterInterface;
using Tsk = TasksRouterInterface;
using Act = ActionsRouterInterface;
using Alr = AlertRouterInterface;
using Sdk = SdkRouterInterface;
using Ui = UiRouterInterface;
using Srv = ServerRouterInterface;
using End = EndSideRouterInterface;

std::vector<Route> MakeTable() {
  return {
      // oauth. The user listing shows password hashes to the administrator
      // and a user's own update needs that user proved, so both need a
      // token; creating users and tokens, validating tokens and making
      // secrets prove passwords inside their services.
      {"GET", "/oauth/users", {T}, On(&H::users, &User::GetHandler)},
      {"POST", "/oauth/users/create", {}, On(&H::users, &User::CreateHandler)},
      {"POST", "/oauth/users/update", {T}, On(&H::users, &User::UpdateHandler)},
      {"POST", "/oauth/users/delete", {T}, On(&H::users, &User::DeleteHandler)},
      {"POST", "/oauth/users/sync", {T, A}, On(&H::users, &User::SyncHandler)},
      {"POST", "/oauth/users/clear", {T, A}, On(&H::users, &User::ClearHandler)},
      {"GET", "/oauth/tokens", {U}, On(&H::tokens, &Tok::GetHandler)},
      {"POST", "/oauth/tokens/create", {}, On(&H::tokens, &Tok::CreateHandler)},
      {"POST", "/oauth/tokens/update", {}, On(&H::tokens, &Tok::UpdateHandler)},
      {"POST", "/oauth/tokens/validate", {}, On(&H::tokens, &Tok::ValidateHandler)},
      {"POST", "/oauth/tokens/delete", {T}, On(&H::tokens, &Tok::DeleteHandler)},
      {"POST", "/oauth/tokens/sync", {T, A}, On(&H::tokens, &Tok::SyncHandler)},
      {"POST", "/oauth/tokens/clear", {T, A}, On(&H::tokens, &Tok::ClearHandler)},
      {"GET", "/oauth/secrets", {T, A}, On(&H::secrets, &Sec::GetHandler)},
      {"POST", "/oauth/secrets/create", {}, On(&H::secrets, &Sec::CreateHandler)},
      {"POST", "/oauth/secrets/sync", {T, A}, On(&H::secrets, &Sec::SyncHandler)},
      {"POST", "/oauth/secrets/delete", {T, A}, On(&H::secrets, &Sec::DeleteHandler)},
      {"POST", "/oauth/secrets/clear", {T, A}, On(&H::secrets, &Sec::ClearHandler)},
      // networking. Peers read the member list, leader and actions before
      // they share any credential, and those hold no secret. Registration is
      // open, so a user's token proves only that someone registered: changing
      // who belongs to the networking needs this server's administrator, a
      // node that removes itself included (its socket address proves which
      // machine sent the request, never which process).
      {"GET", "/networking", {}, On(&H::networking, &Net::GetNetworkingDetailHandler)},
      {"GET", "/networking/leader", {}, On(&H::networking, &Net::GetNetworkingLeaderHandler)},
      {"GET", "/networking/actions", {}, On(&H::networking, &Net::GetActionHandler)},
      {"POST", "/networking/sync", {T, A}, On(&H::networking, &Net::SyncNetworkingHandler)},
      {"POST", "/networking/clear", {T, A}, On(&H::networking, &Net::ClearNetworkingHandler)},
      {"POST", "/networking/reset", {T, A}, On(&H::networking, &Net::ResetNetworkingHandler)},
      {"GET", "/networking/nodes", {}, On(&H::networking, &Net::GetNetworkingNodesHandler)},
      {"POST", "/networking/nodes/add", {T, A}, On(&H::networking, &Net::AddActionHandler)},
      {"POST",
       "/networking/nodes/add-continuous-nodes",
       {T, A},
       On(&H::networking, &Net::AddContinuousNodesHandler)},
      {"POST", "/networking/nodes/delete", {T, A}, On(&H::networking, &Net::DeleteActionHandler)},
      {"POST",
       "/networking/nodes/delete-continuous-nodes",
       {T, A},
       On(&H::networking, &Net::DeleteContinuousNodesHandler)},
      // resources: the group runs Token before every route.
      {"GET", "/resources/jobs", {T}, On(&H::jobs, &Job::GetJobsHandler)},
      {"POST", "/resources/jobs/create", {T}, On(&H::jobs, &Job::CreateJobHandler)},
      {"POST", "/resources/jobs/delete", {T}, On(&H::jobs, &Job::DeleteJobHandler)},
      {"POST", "/resources/jobs/update", {T, A}, On(&H::jobs, &Job::UpdateJobHandler)},
      {"POST", "/resources/jobs/update-status", {T, A}, On(&H::jobs, &Job::UpdateJobStatusHandler)},
      {"POST", "/resources/jobs/sync", {T, A}, On(&H::jobs, &Job::SyncJobHanler)},
      {"POST", "/resources/jobs/clear", {T, A}, On(&H::jobs, &Job::ClearJobsTableHandler)},
      {"GET", "/resources/nodes", {T}, On(&H::nodes, &Nod::GetNodesHandler)},
      {"POST", "/resources/nodes/delete", {T, A}, On(&H::nodes, &Nod::DeleteNodesHandler)},
      {"POST", "/resources/nodes/sync", {T, A}, On(&H::nodes, &Nod::SyncNodesHandler)},
      {"POST", "/resources/nodes/clear", {T, A}, On(&H::nodes, &Nod::ClearNodesTableHandler)},
      {"GET", "/resources/devices", {T}, On(&H::devices, &Dev::GetDevicesHandler)},
      {"POST", "/resources/devices/delete", {T, A}, On(&H::devices, &Dev::DeleteDevicesHandler)},
      {"POST", "/resources/devices/sync", {T, A}, On(&H::devices, &Dev::SyncDevicesHandler)},
      {"POST", "/resources/devices/clear", {T, A}, On(&H::devices, &Dev::ClearDevicesTableHandler)},
      {"GET", "/resources/tasks", {T}, On(&H::tasks, &Tsk::GetTasksHandler)},
      {"POST", "/resources/tasks/delete", {T, A}, On(&H::tasks, &Tsk::DeleteTasksHandler)},
      {"POST", "/resources/tasks/sync", {T, A}, On(&H::tasks, &Tsk::SyncTasksHandler)},
      {"POST", "/resources/tasks/clear", {T, A}, On(&H::tasks, &Tsk::ClearTasksTableHandler)},
      {"GET", "/resources/actions", {T, A}, On(&H::actions, &Act::GetActionHandler)},
      {"POST", "/resources/actions/create", {T}, On(&H::actions, &Act::CreateActionHandler)},
      {"POST", "/resources/actions/sync", {T, A}, On(&H::actions, &Act::SyncActionHandler)},
      {"POST", "/resources/actions/clear", {T, A}, On(&H::actions, &Act::ClearActionHandler)},
      // external: the group runs the request deadline before every route.
      // The SDK is an outside client that sends no token: its routes stay
      // open and act only on this node's own records.
      {"GET", "/external/sdk/get-ip", {D}, On(&H::sdk, &Sdk::GetIPHandler)},
      {"GET",
       "/external/sdk/networking-status",
       {D},
       On(&H::sdk, &Sdk::GetNetworkingStatusHandler)},
      {"GET",
       "/external/sdk/judge-in-some-network",
       {D},
       On(&H::sdk, &Sdk::JudgeInSameNetwork4TritonHandler)},
      {"POST", "/external/sdk/delete-triton-node", {D}, On(&H::sdk, &Sdk::DeleteTritonNodeHandler)},
      // The desktop user interface runs on the node itself; only callers on
      // the node may use it. Any local account can reach loopback, so the
      // routes that change or wipe the node (its services, its membership,
      // its env file) admit only root and the desktop user. The send-notice
      // route is called by other nodes and checks its caller inside the
      // handler.
      {"POST",
       "/external/ui/manage-share-service",
       {D, O},
       On(&H::ui, &Ui::ManageDuzedServiceHandler)},
      {"POST",
       "/external/ui/scan-same-network-nodes",
       {D, L},
       On(&H::ui, &Ui::ScanSameNetworkNodesHandler)},
      {"POST", "/external/ui/set-local-node-ip", {D, O}, On(&H::ui, &Ui::SetLocalNodeIpsHandler)},
      {"GET", "/external/ui/get-local-ips", {D, L}, On(&H::ui, &Ui::GetLocalNodeIpsHandler)},
      {"GET", "/external/ui/manage-service", {D, O}, On(&H::ui, &Ui::ManageServicesHandler)},
      {"GET", "/external/ui/scan-nodes", {D, L}, On(&H::ui, &Ui::ScanNodesHandler)},
      {"GET", "/external/ui/get-node-detail", {D, L}, On(&H::ui, &Ui::GetNodeDetailHandler)},
      {"GET",
       "/external/ui/get-networking-info",
       {D, L},
       On(&H::ui, &Ui::GetNetworkingInfoHandler)},
      {"GET",
       "/external/ui/get-networking-nodes",
       {D, L},
       On(&H::ui, &Ui::GetNetworkingNodesHandler)},
      {"POST", "/external/ui/create-networking", {D, O}, On(&H::ui, &Ui::CreateNetworkingHandler)},
      {"POST", "/external/ui/join-networking", {D, O}, On(&H::ui, &Ui::JoinNetworkingHandler)},
      {"POST",
       "/external/ui/remove-node-from-networking",
       {D, O},
       On(&H::ui, &Ui::RemoveNodeFromNetworkingHandler)},
      {"POST", "/external/ui/connect-node", {D, O}, On(&H::ui, &Ui::ConnectNodeHandler)},
      {"POST", "/external/ui/send-notice", {D}, On(&H::ui, &Ui::SendNoticeHandler)},
      {"GET", "/external/ui/services-status", {D, L}, On(&H::ui, &Ui::GetServerStatusHandler)},
      // A server's roles. An end-side node's API server checks a code through
      // get-verification-code, which proves the code inside its handler and
      // gives it without one only to root and the desktop user of the node.
      {"GET",
       "/external/ui/server/manager-services",
       {D, O},
       On(&H::ui_server, &Srv::ManageServerServiceHandler)},
      {"GET",
       "/external/ui/server/list-end-side-nodes",
       {D, L},
       On(&H::ui_server, &Srv::ListEndSideNodesHandler)},
      {"GET",
       "/external/ui/server/get-verification-code",
       {D},
       On(&H::ui_server, &Srv::GetVerificationCode)},
      {"GET",
       "/external/ui/server/set-verification-code",
       {D, O},
       On(&H::ui_server, &Srv::SetVerificationCode)},
      {"GET",
       "/external/ui/end-side/manager-services",
       {D, O},
       On(&H::ui_end_side, &End::ManageEndSideServiceHandler)},
      {"GET",
       "/external/ui/end-side/list-server-nodes",
       {D, L},
       On(&H::ui_end_side, &End::ListServerNodesHandler)},
      {"GET",
       "/external/ui/end-side/connect-nodes",
       {D, O},
       On(&H::ui_end_side, &End::ConnectNetworkingHandler)},
      // alert: every route begins with Token. The settings are the node's
      // own and decide where its alerts go, while registration is open: a
      // user reads them (without the mail credential), only the
      // administrator changes them.
      {"GET", "/alert/emails", {T}, On(&H::alert, &Alr::GetHandler)},
      {"POST",
       "/alert/emails/create-or-update",
       {T, A},
       On(&H::alert, &Alr::CreateOrUpdateHandler)},
      {"POST", "/alert/emails/sync", {T, A}, On(&H::alert, &Alr::SyncHandler)},
      {"POST", "/alert/emails/delete", {T, A}, On(&H::alert, &Alr::DeleteHandler)},
      {"POST", "/alert/emails/clear", {T, A}, On(&H::alert, &Alr::ClearHandler)},
      {"POST", "/alert/emails/modify-fields", {T, A}, On(&H::alert, &Alr::ModifyFieldsHandler)},
  };
}

}  // namespace

const std::vector<Route>& RouteTable() {
  static const std::vector<Route> table = MakeTable();
  return table;
}

}  // namespace quellith::router
