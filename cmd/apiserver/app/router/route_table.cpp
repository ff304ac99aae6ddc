#include "cmd/apiserver/app/router/route_table.h"

#include "cmd/apiserver/app/router/alert/handlers.h"
#include "cmd/apiserver/app/router/externalapi/sdk_router.h"
#include "cmd/apiserver/app/router/externalapi/ui_router.h"
#include "cmd/apiserver/app/router/networking/networking_router.h"
#include "cmd/apiserver/app/router/oauth/handlers.h"
#include "cmd/apiserver/app/router/resources/actions/actions_router.h"
#include "cmd/apiserver/app/router/resources/devices_router.h"
#include "cmd/apiserver/app/router/resources/jobs/jobs_router.h"
#include "cmd/apiserver/app/router/resources/nodes_router.h"
#include "cmd/apiserver/app/router/resources/tasks_router.h"
#include "cmd/apiserver/app/router/roles/handlers.h"
#include "util/restful/peer_proof.h"

namespace quellith::router {
namespace {

// The programs of other nodes ask for a server's proof at this path.
static_assert(restful::kServerProofPath.substr(0, kApiPrefix.size()) == kApiPrefix &&
              restful::kServerProofPath.substr(kApiPrefix.size()) == networking::kServerProofRoute);

using enum Middleware;

using Obj = RouteObjects;
using Sdk = externalapi::SdkRouterHandler;
using Ui = externalapi::UiRouterHandler;
using Srv = serverendsideapi::ServerRouterHandler;
using End = serverendsideapi::EndSideRouterHandler;

std::vector<Route> MakeTable() {
  return {
      // oauth. The user listing shows password hashes to the administrator
      // and a user's own update needs that user proved, so both need a
      // token; creating users and tokens, validating tokens and making
      // secrets prove passwords inside their services.
      {"GET", "/oauth/users", {T}, oauth::users::GetHandler},
      {"POST", "/oauth/users/create", {}, oauth::users::CreateHandler},
      {"POST", "/oauth/users/update", {T}, oauth::users::UpdateHandler},
      {"POST", "/oauth/users/delete", {T}, oauth::users::DeleteHandler},
      {"POST", "/oauth/users/sync", {T, A}, oauth::users::SyncHandler},
      {"POST", "/oauth/users/clear", {T, A}, oauth::users::ClearHandler},
      {"GET", "/oauth/tokens", {U}, oauth::tokens::GetHandler},
      {"POST", "/oauth/tokens/create", {}, oauth::tokens::CreateHandler},
      {"POST", "/oauth/tokens/update", {}, oauth::tokens::UpdateHandler},
      {"POST", "/oauth/tokens/validate", {}, oauth::tokens::ValidateHandler},
      {"POST", "/oauth/tokens/delete", {T}, oauth::tokens::DeleteHandler},
      {"POST", "/oauth/tokens/sync", {T, A}, oauth::tokens::SyncHandler},
      {"POST", "/oauth/tokens/clear", {T, A}, oauth::tokens::ClearHandler},
      {"GET", "/oauth/secrets", {T, A}, oauth::secrets::GetHandler},
      {"POST", "/oauth/secrets/create", {}, oauth::secrets::CreateHandler},
      {"POST", "/oauth/secrets/sync", {T, A}, oauth::secrets::SyncHandler},
      {"POST", "/oauth/secrets/delete", {T, A}, oauth::secrets::DeleteHandler},
      {"POST", "/oauth/secrets/clear", {T, A}, oauth::secrets::ClearHandler},
      // networking. Peers read the member list, leader and actions before
      // they share any credential, and those hold no secret. Registration is
      // open, so a user's token proves only that someone registered: changing
      // who belongs to the networking needs this server's administrator, a
      // node that removes itself included (its socket address proves which
      // machine sent the request, never which process).
      {"GET", std::string(networking::kServerProofRoute), {}, networking::ServerProofHandler},
      {"GET", "/networking", {}, networking::GetNetworkingDetailHandler},
      {"GET", "/networking/leader", {}, networking::GetNetworkingLeaderHandler},
      {"GET", "/networking/actions", {}, networking::GetActionHandler},
      {"POST", "/networking/sync", {T, A}, networking::SyncNetworkingHandler},
      {"POST", "/networking/clear", {T, A}, networking::ClearNetworkingHandler},
      {"POST", "/networking/reset", {T, A}, networking::ResetNetworkingHandler},
      {"GET", "/networking/nodes", {}, networking::GetNetworkingNodesHandler},
      {"POST", "/networking/nodes/add", {T, A}, networking::AddActionHandler},
      {"POST",
       "/networking/nodes/add-continuous-nodes",
       {T, A},
       networking::AddContinuousNodesHandler},
      {"POST", "/networking/nodes/delete", {T, A}, networking::DeleteActionHandler},
      {"POST",
       "/networking/nodes/delete-continuous-nodes",
       {T, A},
       networking::DeleteContinuousNodesHandler},
      // resources: the group runs Token before every route.
      {"GET", "/resources/jobs", {T}, jobs::GetJobsHandler, AnswerOn::kMemoryFirst},
      {"POST", "/resources/jobs/create", {T}, jobs::CreateJobHandler},
      {"POST", "/resources/jobs/delete", {T}, jobs::DeleteJobHandler},
      {"POST", "/resources/jobs/update", {T, A}, jobs::UpdateJobHandler},
      {"POST", "/resources/jobs/update-status", {T, A}, jobs::UpdateJobStatusHandler},
      {"POST", "/resources/jobs/sync", {T, A}, jobs::SyncJobHanler},
      {"POST", "/resources/jobs/clear", {T, A}, jobs::ClearJobsTableHandler},
      {"GET", "/resources/nodes", {T}, resourceroutes::GetNodesHandler, AnswerOn::kMemoryFirst},
      {"POST", "/resources/nodes/delete", {T, A}, resourceroutes::DeleteNodesHandler},
      {"POST", "/resources/nodes/sync", {T, A}, resourceroutes::SyncNodesHandler},
      {"POST", "/resources/nodes/clear", {T, A}, resourceroutes::ClearNodesTableHandler},
      {"GET", "/resources/devices", {T}, resourceroutes::GetDevicesHandler, AnswerOn::kMemoryFirst},
      {"POST", "/resources/devices/delete", {T, A}, resourceroutes::DeleteDevicesHandler},
      {"POST", "/resources/devices/sync", {T, A}, resourceroutes::SyncDevicesHandler},
      {"POST", "/resources/devices/clear", {T, A}, resourceroutes::ClearDevicesTableHandler},
      {"GET", "/resources/tasks", {T}, resourceroutes::GetTasksHandler, AnswerOn::kMemoryFirst},
      {"POST", "/resources/tasks/delete", {T, A}, resourceroutes::DeleteTasksHandler},
      {"POST", "/resources/tasks/sync", {T, A}, resourceroutes::SyncTasksHandler},
      {"POST", "/resources/tasks/clear", {T, A}, resourceroutes::ClearTasksTableHandler},
      {"GET", "/resources/actions", {T, A}, actions::GetActionHandler},
      {"POST", "/resources/actions/create", {T}, actions::CreateActionHandler},
      {"POST", "/resources/actions/sync", {T, A}, actions::SyncActionHandler},
      {"POST", "/resources/actions/clear", {T, A}, actions::ClearActionHandler},
      // external: the group runs the request deadline before every route.
      // The SDK is an outside client that sends no token: its routes stay
      // open and act only on this node's own records.
      {"GET", "/external/sdk/get-ip", {D}, On(&Obj::sdk, &Sdk::GetIPHandler)},
      {"GET",
       "/external/sdk/networking-status",
       {D},
       On(&Obj::sdk, &Sdk::GetNetworkingStatusHandler)},
      {"GET",
       "/external/sdk/judge-in-some-network",
       {D},
       On(&Obj::sdk, &Sdk::JudgeInSameNetwork4TritonHandler)},
      {"POST",
       "/external/sdk/delete-triton-node",
       {D},
       On(&Obj::sdk, &Sdk::DeleteTritonNodeHandler)},
      // The desktop user interface runs on the node itself; only callers on
      // the node may use it. Any local account can reach loopback, so the
      // routes that change or wipe the node (its services, its membership,
      // its env file) admit only root and the desktop user. The send-notice
      // route is called by other nodes and checks its caller inside the
      // handler.
      {"POST",
       "/external/ui/manage-share-service",
       {D, O},
       On(&Obj::ui, &Ui::ManageDuzedServiceHandler)},
      {"POST",
       "/external/ui/scan-same-network-nodes",
       {D, L},
       On(&Obj::ui, &Ui::ScanSameNetworkNodesHandler)},
      {"POST", "/external/ui/set-local-node-ip", {D, O}, On(&Obj::ui, &Ui::SetLocalNodeIpsHandler)},
      {"GET", "/external/ui/get-local-ips", {D, L}, On(&Obj::ui, &Ui::GetLocalNodeIpsHandler)},
      {"GET", "/external/ui/manage-service", {D, O}, On(&Obj::ui, &Ui::ManageServicesHandler)},
      {"GET", "/external/ui/scan-nodes", {D, L}, On(&Obj::ui, &Ui::ScanNodesHandler)},
      {"GET", "/external/ui/get-node-detail", {D, L}, On(&Obj::ui, &Ui::GetNodeDetailHandler)},
      {"GET",
       "/external/ui/get-networking-info",
       {D, L},
       On(&Obj::ui, &Ui::GetNetworkingInfoHandler)},
      {"GET",
       "/external/ui/get-networking-nodes",
       {D, L},
       On(&Obj::ui, &Ui::GetNetworkingNodesHandler)},
      {"POST",
       "/external/ui/create-networking",
       {D, O},
       On(&Obj::ui, &Ui::CreateNetworkingHandler)},
      {"POST", "/external/ui/join-networking", {D, O}, On(&Obj::ui, &Ui::JoinNetworkingHandler)},
      {"POST",
       "/external/ui/remove-node-from-networking",
       {D, O},
       On(&Obj::ui, &Ui::RemoveNodeFromNetworkingHandler)},
      {"POST", "/external/ui/connect-node", {D, O}, On(&Obj::ui, &Ui::ConnectNodeHandler)},
      {"POST", "/external/ui/send-notice", {D}, On(&Obj::ui, &Ui::SendNoticeHandler)},
      {"GET", "/external/ui/services-status", {D, L}, On(&Obj::ui, &Ui::GetServerStatusHandler)},
      // A server's roles. An end-side node's API server checks a code through
      // get-verification-code, which proves the code inside its handler and
      // gives it without one only to root and the desktop user of the node.
      {"GET",
       "/external/ui/server/manager-services",
       {D, O},
       On(&Obj::ui_server, &Srv::ManageServerServiceHandler)},
      {"GET",
       "/external/ui/server/list-end-side-nodes",
       {D, L},
       On(&Obj::ui_server, &Srv::ListEndSideNodesHandler)},
      {"GET",
       "/external/ui/server/get-verification-code",
       {D},
       On(&Obj::ui_server, &Srv::GetVerificationCode)},
      {"GET",
       "/external/ui/server/set-verification-code",
       {D, O},
       On(&Obj::ui_server, &Srv::SetVerificationCode)},
      {"GET",
       "/external/ui/end-side/manager-services",
       {D, O},
       On(&Obj::ui_end_side, &End::ManageEndSideServiceHandler)},
      {"GET",
       "/external/ui/end-side/list-server-nodes",
       {D, L},
       On(&Obj::ui_end_side, &End::ListServerNodesHandler)},
      {"GET",
       "/external/ui/end-side/connect-nodes",
       {D, O},
       On(&Obj::ui_end_side, &End::ConnectNetworkingHandler)},
      // alert: every route begins with Token. The settings are the node's
      // own and decide where its alerts go, while registration is open: a
      // user reads them (without the mail credential), only the
      // administrator changes them.
      {"GET", "/alert/emails", {T}, alert::GetHandler},
      {"POST", "/alert/emails/create-or-update", {T, A}, alert::CreateOrUpdateHandler},
      {"POST", "/alert/emails/sync", {T, A}, alert::SyncHandler},
      {"POST", "/alert/emails/delete", {T, A}, alert::DeleteHandler},
      {"POST", "/alert/emails/clear", {T, A}, alert::ClearHandler},
      {"POST", "/alert/emails/modify-fields", {T, A}, alert::ModifyFieldsHandler},
  };
}

}  // namespace

const std::vector<Route>& RouteTable() {
  static const std::vector<Route> table = MakeTable();
  return table;
}

}  // namespace quellith::router
