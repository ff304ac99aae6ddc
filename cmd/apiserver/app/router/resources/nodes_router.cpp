#include "cmd/apiserver/app/router/resources/nodes_router.h"

#include "cmd/apiserver/app/router/resources/flows.h"
#include "pkg/api/v1/validation.h"
#include "pkg/apiserver/facade.h"
#include "pkg/database/nodes/nodes.h"
#include "util/result/result.h"

namespace quellith::resourceroutes {
namespace {

Outcome CheckNodeRow(const database::DBNodeInfo& row) {
  if (auto valid = v1::ValidationIP(row.IP.value_or("")); !valid) {
    return std::unexpected("create or update nodes resources failed, validation params ip error, " +
                           valid.error());
  }
  if (auto valid = v1::ValidationNodeType(row.NodeType.value_or("")); !valid) {
    return std::unexpected(
        "create or update nodes resources failed, validation params node_type error, " +
        valid.error());
  }
  return {};
}

}  // namespace

void ClearNodesTableHandler(RequestContext& context) {
  ClearFlow(context, Kind::kNodes, context.api().NodesAPI().Clear());
}

void DeleteNodesHandler(RequestContext& context) {
  DeleteFlow(context, Kind::kNodes, [&](bool force, const resources::DeleteParams& params) {
    return context.api().NodesAPI().Delete(force, params);
  });
}

void GetNodesHandler(RequestContext& context) {
  ListFlow(context, Kind::kNodes, [&](bool sync, const db::Conditions& conditions) {
    return ListingReply(context.api().NodesAPI().Get(sync, conditions));
  });
}

void SyncNodesHandler(RequestContext& context) {
  SyncFlow<database::DBNodeInfo>(context,
                                 {.decode = "create or update nodes resources failed, error {}",
                                  .service = "create or update nodes resources failed, error {}",
                                  .done = TextsOf(Kind::kNodes).synced},
                                 CheckNodeRow, [&](std::vector<database::DBNodeInfo> rows) {
                                   return context.api().NodesAPI().Sync(std::move(rows));
                                 });
}

}  // namespace quellith::resourceroutes
