// The handler objects of the route groups: one stateless object per group,
// each route bound to one of its methods. A group whose object is not given
// stays out of the engine (its paths answer 404).
#pragma once

#include <memory>

#include "cmd/apiserver/app/router/common/context.h"

namespace quellith::router {

using common::RequestContext;

class UserRouterInterface {
 public:
  virtual ~UserRouterInterface() = default;
  virtual void ClearHandler(RequestContext& context) const = 0;
  virtual void CreateHandler(RequestContext& context) const = 0;
  virtual void DeleteHandler(RequestContext& context) const = 0;
  virtual void GetHandler(RequestContext& context) const = 0;
  virtual void SyncHandler(RequestContext& context) const = 0;
  virtual void UpdateHandler(RequestContext& context) const = 0;
};

class TokenRouterInterface {
 public:
  virtual ~TokenRouterInterface() = default;
  virtual void ClearHandler(RequestContext& context) const = 0;
  virtual void CreateHandler(RequestContext& context) const = 0;
  virtual void DeleteHandler(RequestContext& context) const = 0;
  virtual void GetHandler(RequestContext& context) const = 0;
  virtual void SyncHandler(RequestContext& context) const = 0;
  virtual void UpdateHandler(RequestContext& context) const = 0;
  virtual void ValidateHandler(RequestContext& context) const = 0;
};

class SecretRouterInterface {
 public:
  virtual ~SecretRouterInterface() = default;
  virtual void ClearHandler(RequestContext& context) const = 0;
  virtual void CreateHandler(RequestContext& context) const = 0;
  virtual void DeleteHandler(RequestContext& context) const = 0;
  virtual void GetHandler(RequestContext& context) const = 0;
  virtual void SyncHandler(RequestContext& context) const = 0;
};

class NetworkingRouterInterface {
 public:
  virtual ~NetworkingRouterInterface() = default;
  virtual void AddActionHandler(RequestContext& context) const = 0;
  virtual void AddContinuousNodesHandler(RequestContext& context) const = 0;
  virtual void ClearNetworkingHandler(RequestContext& context) const = 0;
  virtual void DeleteActionHandler(RequestContext& context) const = 0;
  virtual void DeleteContinuousNodesHandler(RequestContext& context) const = 0;
  virtual void GetActionHandler(RequestContext& context) const = 0;
  virtual void GetNetworkingDetailHandler(RequestContext& context) const = 0;
  virtual void GetNetworkingLeaderHandler(RequestContext& context) const = 0;
  virtual void GetNetworkingNodesHandler(RequestContext& context) const = 0;
  virtual void ResetNetworkingHandler(RequestContext& context) const = 0;
  virtual void SyncNetworkingHandler(RequestContext& context) const = 0;
};

class JobsRouterInterface {
 public:
  virtual ~JobsRouterInterface() = default;
  virtual void ClearJobsTableHandler(RequestContext& context) const = 0;
  virtual void CreateJobHandler(RequestContext& context) const = 0;
  virtual void DeleteJobHandler(RequestContext& context) const = 0;
  virtual void GetJobsHandler(RequestContext& context) const = 0;
  virtual void SyncJobHanler(RequestContext& context) const = 0;
  virtual void UpdateJobHandler(RequestContext& context) const = 0;
  virtual void UpdateJobStatusHandler(RequestContext& context) const = 0;
};

class NodesRouterInterface {
 public:
  virtual ~NodesRouterInterface() = default;
  virtual void ClearNodesTableHandler(RequestContext& context) const = 0;
  virtual void DeleteNodesHandler(RequestContext& context) const = 0;
  virtual void GetNodesHandler(RequestContext& context) const = 0;
  virtual void SyncNodesHandler(RequestContext& context) const = 0;
};

class DevicesRouterInterface {
 public:
  virtual ~DevicesRouterInterface() = default;
  virtual void ClearDevicesTableHandler(RequestContext& context) const = 0;
  virtual void DeleteDevicesHandler(RequestContext& context) const = 0;
  virtual void GetDevicesHandler(RequestContext& context) const = 0;
  virtual void SyncDevicesHandler(RequestContext& context) const = 0;
};

class TasksRouterInterface {
 public:
  virtual ~TasksRouterInterface() = default;
  virtual void ClearTasksTableHandler(RequestContext& context) const = 0;
  // Create, update and update-status of one task; no route serves them.
  virtual void CreateTasksHandler(RequestContext& context) const = 0;
  virtual void DeleteTasksHandler(RequestContext& context) const = 0;
  virtual void GetTasksHandler(RequestContext& context) const = 0;
  virtual void SyncTasksHandler(RequestContext& context) const = 0;
  virtual void UpdateTasksHandler(RequestContext& context) const = 0;
  virtual void UpdateTasksStatusHandler(RequestContext& context) const = 0;
};

class ActionsRouterInterface {
 public:
  virtual ~ActionsRouterInterface() = default;
  virtual void ClearActionHandler(RequestContext& context) const = 0;
  virtual void CreateActionHandler(RequestContext& context) const = 0;
  virtual void GetActionHandler(RequestContext& context) const = 0;
  virtual void SyncActionHandler(RequestContext& context) const = 0;
};

class AlertRouterInterface {
 public:
  virtual ~AlertRouterInterface() = default;
  virtual void ClearHandler(RequestContext& context) const = 0;
  virtual void CreateOrUpdateHandler(RequestContext& context) const = 0;
  virtual void DeleteHandler(RequestContext& context) const = 0;
  virtual void GetHandler(RequestContext& context) const = 0;
  virtual void ModifyFieldsHandler(RequestContext& context) const = 0;
  virtual void SyncHandler(RequestContext& context) const = 0;
};

// The external routes of the SDK.
class SdkRouterInterface {
 public:
  virtual ~SdkRouterInterface() = default;
  virtual void DeleteTritonNodeHandler(RequestContext& context) const = 0;
  virtual void GetIPHandler(RequestContext& context) const = 0;
  virtual void GetNetworkingStatusHandler(RequestContext& context) const = 0;
  virtual void JudgeInSameNetwork4TritonHandler(RequestContext& context) const = 0;
};

// The external routes of the node's desktop user interface.
class UiRouterInterface {
 public:
  virtual ~UiRouterInterface() = default;
  virtual void ConnectNodeHandler(RequestContext& context) const = 0;
  virtual void CreateNetworkingHandler(RequestContext& context) const = 0;
  virtual void GetLocalNodeIpsHandler(RequestContext& context) const = 0;
  virtual void GetNetworkingInfoHandler(RequestContext& context) const = 0;
  virtual void GetNetworkingNodesHandler(RequestContext& context) const = 0;
  virtual void GetNodeDetailHandler(RequestContext& context) const = 0;
  virtual void GetServerStatusHandler(RequestContext& context) const = 0;
  virtual void JoinNetworkingHandler(RequestContext& context) const = 0;
  virtual void ManageDuzedServiceHandler(RequestContext& context) const = 0;
  virtual void ManageServicesHandler(RequestContext& context) const = 0;
  virtual void RemoveNodeFromNetworkingHandler(RequestContext& context) const = 0;
  virtual void ScanNodesHandler(RequestContext& context) const = 0;
  virtual void ScanSameNetworkNodesHandler(RequestContext& context) const = 0;
  virtual void SendNoticeHandler(RequestContext& context) const = 0;
  virtual void SetLocalNodeIpsHandler(RequestContext& context) const = 0;
};

// The user interface's routes of a server node.
class ServerRouterInterface {
 public:
  virtual ~ServerRouterInterface() = default;
  virtual void GetVerificationCode(RequestContext& context) const = 0;
  virtual void ListEndSideNodesHandler(RequestContext& context) const = 0;
  virtual void ManageServerServiceHandler(RequestContext& context) const = 0;
  virtual void SetVerificationCode(RequestContext& context) const = 0;
};

// The user interface's routes of an end-side node.
class EndSideRouterInterface {
 public:
  virtual ~EndSideRouterInterface() = default;
  virtual void ConnectNetworkingHandler(RequestContext& context) const = 0;
  virtual void ListServerNodesHandler(RequestContext& context) const = 0;
  virtual void ManageEndSideServiceHandler(RequestContext& context) const = 0;
};

// The handler objects the engine is built from; a group left empty stays out.
struct RouteHandlers {
  std::shared_ptr<const UserRouterInterface> users;
  std::shared_ptr<const TokenRouterInterface> tokens;
  std::shared_ptr<const SecretRouterInterface> secrets;
  std::shared_ptr<const NetworkingRouterInterface> networking;
  std::shared_ptr<const JobsRouterInterface> jobs;
  std::shared_ptr<const NodesRouterInterface> nodes;
  std::shared_ptr<const DevicesRouterInterface> devices;
  std::shared_ptr<const TasksRouterInterface> tasks;
  std::shared_ptr<const ActionsRouterInterface> actions;
  std::shared_ptr<const AlertRouterInterface> alert;
  std::shared_ptr<const SdkRouterInterface> sdk;
  std::shared_ptr<const UiRouterInterface> ui;
  std::shared_ptr<const ServerRouterInterface> ui_server;
  std::shared_ptr<const EndSideRouterInterface> ui_end_side;
};

}  // namespace quellith::router
