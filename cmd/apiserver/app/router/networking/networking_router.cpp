#include "cmd/apiserver/app/router/networking/networking_router.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cmd/apiserver/app/router/networking/params/params.h"
#include "pkg/api/v1/json.h"
#include "pkg/apiserver/facade.h"
#include "pkg/apiserver/handler/oauth/admin.h"
#include "util/log/log.h"
#include "util/result/result.h"

namespace quellith::router::networking {
namespace {

using networkingapi::NetworkingAPIInterface;

// Logs the route's failure text around the cause and answers with it.
void Refuse(RequestContext& context, std::string_view format, std::string_view cause) {
  context.Refuse(fmt::format(fmt::runtime(format), cause));
}

// Answers `done` for a write done, or the route's failure text.
void Answer(RequestContext& context, std::string_view failure, const Outcome& result,
            std::string_view done) {
  if (!result) return Refuse(context, failure, result.error());
  context.OkText(done);
}

// Answers what a join did, or the route's failure text.
void Answer(RequestContext& context, std::string_view failure,
            const Result<networkingapi::JoinDone>& joined) {
  if (!joined) return Refuse(context, failure, joined.error());
  context.OkText(*joined == networkingapi::JoinDone::kAlreadyMembers
                     ? "All nodes already join networking, not need to join again."
                     : "Add networking action/nodes to database success.");
}

constexpr std::string_view kLeftText = "Delete networking action from database success.";

const NetworkingAPIInterface& Service(const RequestContext& context) {
  return context.api().NetworkingAPI();
}

bool CallerIsAdmin(const RequestContext& context) {
  return context.Get(common::kTokenUserNameKey) == oauth::kAdminUserName;
}

// A member listing (`Listing`: the rows, a NodesAPIResponse or one row) with
// the verification codes left empty: the listings are open to anyone, and
// no reader of them needs the codes.
void Blank(database::DBNetworkingNode& row) { row.VerificationCode.clear(); }
void Blank(std::vector<database::DBNetworkingNode>& rows) {
  for (auto& row : rows) Blank(row);
}
void Blank(networkingapi::NodesAPIResponse& response) { Blank(response.List); }

// Answers the JSON text of a listing without its codes, or the route's
// failure text.
template <class Listing>
void AnswerWithoutCodes(RequestContext& context, std::string_view failure,
                        Result<Listing> listing) {
  if (!listing) return Refuse(context, failure, listing.error());
  Blank(*listing);
  context.OkText(v1::ToJson(*listing));
}

// Whether a member listing asks for the bare array of rows.
bool WantsBareList(const db::Conditions& conditions) {
  auto found = conditions.find("structured-data");
  if (found == conditions.end()) return false;
  if (const auto* text = std::get_if<std::string>(&found->second)) return *text == "false";
  if (const auto* flag = std::get_if<bool>(&found->second)) return !*flag;
  return false;
}

// A node list as the logs show it: "[{ip type} {ip type}]".
std::string NodesText(const std::vector<v1::Node>& nodes) {
  std::vector<std::string> items;
  items.reserve(nodes.size());
  for (const v1::Node& node : nodes)
    items.push_back(fmt::format("{{{} {}}}", node.IP, node.NodeType));
  return fmt::format("[{}]", fmt::join(items, " "));
}

// The posted node list of nodes/add and nodes/delete.
Result<std::vector<v1::Node>> PostedNodes(const RequestContext& context) {
  auto nodes = v1::FromJson<std::vector<v1::Node>>(context.request().body);
  if (!nodes) return nodes;
  if (nodes->size() > static_cast<size_t>(kMaxNodesPerRequest)) {
    return std::unexpected(
        fmt::format("too many nodes in one request: {} nodes, at most {} are accepted.",
                    nodes->size(), kMaxNodesPerRequest));
  }
  return nodes;
}

}  // namespace

void AddActionHandler(RequestContext& context) {
  constexpr std::string_view kFailed = "NetWorking add nodes failed, error {}";
  auto nodes = PostedNodes(context);
  if (!nodes) return Refuse(context, kFailed, nodes.error());
  Answer(context, kFailed,
         Service(context).AddAction(*nodes, ActingUser(context.request().query),
                                    CallerIsAdmin(context)));
}

void AddContinuousNodesHandler(RequestContext& context) {
  constexpr std::string_view kFailed = "NetWorking add continuous nodes failed, error {}";
  auto nodes = getContinuousNodes(context.request().query);
  if (!nodes) return Refuse(context, kFailed, nodes.error());
  log::Info("NetWorking will add continuous nodes: {}", NodesText(*nodes));
  Answer(context, kFailed,
         Service(context).AddAction(*nodes, ActingUser(context.request().query),
                                    CallerIsAdmin(context)));
}

void ClearNetworkingHandler(RequestContext& context) {
  const std::string resource = context.request().Query("resource").value_or("");
  if (resource != "all" && resource != "nodes" && resource != "actions") {
    return Refuse(context,
                  "NetWorking exec clear api failed, please input parma \"resource=xxx\" if your "
                  "want to delete which resource, resource's value can been in [{}]",
                  "all,nodes,actions");
  }
  if (context.request().Query("force-delete") != "true") {
    return Refuse(context, "{}",
                  "NetWorking exec clear api failed, if you want to delete data, please input "
                  "parma \"force-delete=true\".");
  }
  Answer(context, "NetWorking exec clear api failed, error {}", Service(context).Clear(resource),
         "networking clear networking data success from database.");
}

void DeleteActionHandler(RequestContext& context) {
  constexpr std::string_view kFailed = "NetWorking delete nodes failed, error {}";
  auto nodes = PostedNodes(context);
  if (!nodes) return Refuse(context, kFailed, nodes.error());
  Answer(context, kFailed,
         Service(context).DeleteAction(*nodes, ActingUser(context.request().query)), kLeftText);
}

void DeleteContinuousNodesHandler(RequestContext& context) {
  constexpr std::string_view kFailed = "NetWorking delete continuous nodes failed, error {}";
  auto nodes = getContinuousNodes(context.request().query);
  if (!nodes) return Refuse(context, kFailed, nodes.error());
  log::Info("NetWorking will delete continuous nodes: {}", NodesText(*nodes));
  Answer(context, kFailed,
         Service(context).DeleteAction(*nodes, ActingUser(context.request().query)), kLeftText);
}

void GetActionHandler(RequestContext& context) {
  constexpr std::string_view kFailed = "NetWorking get action failed, error {}";
  auto conditions = parseGetActionsParams(context.request().query);
  if (!conditions) return Refuse(context, kFailed, conditions.error());
  auto rows = Service(context).GetAction(*conditions);
  if (!rows) return Refuse(context, kFailed, rows.error());
  networkingapi::ActionsAPIResponse response;
  response.Nums = static_cast<int>(rows->size());
  response.List = std::move(*rows);
  context.OkText(v1::ToJson(response));
}

void GetNetworkingDetailHandler(RequestContext& context) {
  auto view = Service(context).GetNetworkingDetail();
  if (!view) {
    return Refuse(context, "Get networking detail information failed, error {}", view.error());
  }
  if (!*view) return context.Ok(v1::RawJson{});  // null: no member yet
  v1::Networking& networking = **view;
  if (networking.Status.Leader) networking.Status.Leader->VerificationCode.clear();
  for (auto& node : networking.Status.Nodes) node.VerificationCode.clear();
  context.Ok(v1::RawJson{v1::ToJson(networking)});
}

void GetNetworkingLeaderHandler(RequestContext& context) {
  AnswerWithoutCodes(context, "NetWorking get leader failed, error {}",
                     Service(context).GetLeader());
}

void GetNetworkingNodesHandler(RequestContext& context) {
  constexpr std::string_view kFailed = "NetWorking get nodes failed, error {}";
  auto conditions = parseGetNetworkingNodesParams(context.request().query);
  if (!conditions) return Refuse(context, kFailed, conditions.error());
  auto rows = Service(context).GetNodes(*conditions);
  if (!rows || WantsBareList(*conditions)) return AnswerWithoutCodes(context, kFailed, rows);
  networkingapi::NodesAPIResponse response;
  response.Nums = static_cast<int>(rows->size());
  response.List = std::move(*rows);
  AnswerWithoutCodes(context, kFailed, Result<networkingapi::NodesAPIResponse>(response));
}

void ResetNetworkingHandler(RequestContext& context) {
  Answer(context, "NetWorking reset failed, error {}", Service(context).Reset(),
         "Reset networking info success.");
}

void SyncNetworkingHandler(RequestContext& context) {
  constexpr std::string_view kFailed = "NetWorking sync networking nodes failed, error {}";
  const std::string& body = context.request().body;
  // No body, or null, is no sync data: the service refuses it.
  std::optional<networkingapi::NetworkingSyncInfo> info;
  const size_t first = body.find_first_not_of(" \t\r\n");
  const size_t last = body.find_last_not_of(" \t\r\n");
  if (first != std::string::npos && body.substr(first, last - first + 1) != "null") {
    auto read = v1::FromJson<networkingapi::NetworkingSyncInfo>(body);
    if (!read) return Refuse(context, kFailed, read.error());
    info = std::move(*read);
  }
  Answer(context, kFailed, Service(context).Sync(info),
         "sync networking all nodes and actions success...");
}

}  // namespace quellith::router::networking
