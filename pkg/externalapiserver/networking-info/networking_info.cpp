#include "pkg/externalapiserver/networking-info/networking_info.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "pkg/api/v1/json.h"
#include "pkg/api/v1/validation.h"
#include "pkg/apiserver/handler/networking/service.h"
#include "pkg/clientset/networking_client.h"
#include "pkg/clientset/paths.h"
#include "pkg/clientset/resource_client.h"
#include "pkg/externalapiserver/local-node-ip/local_caller.h"
#include "pkg/externalapiserver/ui-text/ui_text.h"
#include "util/executor/executor.h"
#include "util/log/log.h"

namespace quellith::networkinginfo {
namespace {

clientset::NetworkingClient PeerNetworking(std::string_view ip, const Settings& settings) {
  clientset::NetworkingClient client;
  client.address = std::string(ip);
  client.port = settings.peers.ApiPort();
  client.apiPath = std::string(clientset::kNetworkingPath);
  return client;
}

// This node's addresses in canonical form, `local_ip` among them. When the
// interfaces cannot be read the local IP alone counts (logged).
std::set<std::string> ThisNode(std::string_view local_ip, const Settings& settings) {
  std::set<std::string> own;
  own.insert(localnodeip::CanonicalAddress(local_ip).value_or(std::string(local_ip)));
  auto addresses =
      settings.node_addresses ? settings.node_addresses() : localnodeip::NodeAddresses();
  if (!addresses) {
    log::Error("{}", addresses.error());
    return own;
  }
  own.insert(addresses->begin(), addresses->end());
  return own;
}

bool IsThisNode(std::string_view ip, const std::set<std::string>& own) {
  auto canonical = localnodeip::CanonicalAddress(ip);
  return canonical && own.contains(*canonical);
}

// This node's own member table: lone when it holds exactly its own row.
Outcome CheckLocalAlone(std::string_view local_ip) {
  auto rows = database::NetworkingNodes().Get({});
  if (!rows) return ErrorOf(rows);
  if (rows->empty()) return std::unexpected(std::string("get nodes info from database failed."));
  if (rows->size() > 1) {
    return std::unexpected(fmt::format("local ip={} already join a networking.", local_ip));
  }
  return {};
}

// One listed node's check; "" when it agreed.
std::string CheckOne(std::string_view local_ip, const std::string& ip, std::int32_t timeout_ms,
                     const Settings& settings) {
  if (auto valid = v1::ValidationIP(ip); !valid) return valid.error();
  auto alone = isAloneNode(ip, settings);
  if (!alone) return alone.error();
  if (!alone->alone) return fmt::format("ip={} already join a networking.", ip);
  if (alone->node_type == v1::kNodeTypeEndSide) {
    return fmt::format(
        "ip={} is an end-side node, it cannot join a networking as a server, it connects "
        "through the end-side routes.",
        ip);
  }
  auto connected = sendnotice::ConnectNode(local_ip, ip, timeout_ms, settings.notice);
  if (!connected) return fmt::format("connect failed, {}", connected.error());
  return "";
}

}  // namespace

Result<AloneCheck> isAloneNode(std::string_view ip, const Settings& settings) {
  auto rows = PeerNetworking(ip, settings).GetNodes<database::DBNetworkingNode>();
  if (!rows) return ErrorOf(rows);
  if (rows->empty()) return std::unexpected(std::string("get nodes info from database failed."));
  AloneCheck check;
  check.alone = rows->size() == 1;
  if (check.alone) check.node_type = rows->front().NodeType;
  return check;
}

CheckOutcome checkAndValidate(std::string_view local_ip, const std::vector<std::string>& ips,
                              std::int32_t timeout_ms, const Settings& settings) {
  const std::set<std::string> own = ThisNode(local_ip, settings);
  std::vector<std::string> targets;
  std::set<std::string> seen;
  for (const auto& ip : ips) {
    if (IsThisNode(ip, own) || !seen.insert(ip).second) continue;
    targets.push_back(ip);
  }

  CheckOutcome outcome;
  std::mutex mutex;
  auto record = [&](const std::string& ip, std::string failure) {
    std::lock_guard lock(mutex);
    if (failure.empty()) {
      outcome.result.Success.push_back(ip);
      outcome.agreed.push_back(v1::Node{.IP = ip, .NodeType = v1::kNodeTypeServer});
    } else {
      outcome.result.Failed[ip] = std::move(failure);
    }
  };
  const std::string local(local_ip);
  executor::ForEachOn(settings.executor, targets.size(), [&](size_t i) {
    record(targets[i], CheckOne(local, targets[i], timeout_ms, settings));
  });
  return outcome;
}

Result<std::string> CreateNetworkingWithNodes(
    const networkingapi::NetworkingAPIInterface& networking, std::string_view local_ip,
    const std::vector<std::string>& ips, std::int32_t timeout_ms, const Settings& settings) {
  if (ips.size() > kMaxCreateNodes) {
    return std::unexpected(fmt::format("create networking takes at most {} IPs, got {}.",
                                       kMaxCreateNodes, ips.size()));
  }
  if (auto alone = CheckLocalAlone(local_ip); !alone) return ErrorOf(alone);
  CheckOutcome outcome = checkAndValidate(local_ip, ips, timeout_ms, settings);
  if (!outcome.agreed.empty()) {
    // The person at this node's desktop acts as the networking's
    // administrator here: the route answers only callers on this node.
    auto added = networking.AddAction(outcome.agreed, std::nullopt, true);
    if (!added) return ErrorOf(added);
  }
  return v1::ToJson(outcome.result);
}

Outcome JoinNodeToNetworking(std::string_view local_ip, std::string_view member_ip,
                             std::int32_t timeout_ms, const Settings& settings) {
  if (auto valid = v1::ValidationIP(member_ip); !valid) return valid;
  auto node_type = util::GetNodeTypeFromLocalConfig(settings.env_file);
  if (!node_type) return ErrorOf(node_type);
  if (*node_type != v1::kNodeTypeServer) {
    return std::unexpected(fmt::format(
        "this node is a {} node, only a server joins a networking here, an end-side node "
        "connects through the end-side routes.",
        node_type->empty() ? "typeless" : *node_type));
  }
  if (IsThisNode(member_ip, ThisNode(local_ip, settings))) {
    return std::unexpected(fmt::format(
        "leader-ip={} is an address of this node, please name a node of the networking to join.",
        member_ip));
  }
  if (auto alone = CheckLocalAlone(local_ip); !alone) return alone;
  if (auto connected = sendnotice::ConnectNode(local_ip, member_ip, timeout_ms, settings.notice);
      !connected) {
    return std::unexpected(
        fmt::format("connect leader={} failed, {}", member_ip, connected.error()));
  }
  log::Info("connect leader success, localIp={} will join netwoking={}.", local_ip, member_ip);
  auto token = AdminToken(member_ip, settings.peers);
  if (!token) return ErrorOf(token);
  auto client = PeerNetworking(member_ip, settings).WithOauthToken(token->token);
  client.sourceAddress = std::string(local_ip);
  client.proof = token->proof;
  auto added =
      client.AddAction({v1::Node{.IP = std::string(local_ip), .NodeType = v1::kNodeTypeServer}});
  if (!added) return added;
  log::Info("localIp={} join netwoking={} success.", local_ip, member_ip);
  return {};
}

Outcome RmoveNodeFromNetworking(const networkingapi::NetworkingAPIInterface& networking,
                                std::string_view ip, bool restart_triton,
                                const Settings& settings) {
  if (auto valid = v1::ValidationIP(ip); !valid) return valid;
  // An empty type: the networking service takes the node's own, so an
  // end-side member can be removed as well as a server.
  auto removed =
      networking.DeleteAction({v1::Node{.IP = std::string(ip), .NodeType = ""}}, std::nullopt);
  if (!removed) return ErrorOf(removed);
  if (restart_triton) {
    auto queued =
        executor::SubmitOrRun(settings.executor, [systemd = settings.systemd](std::stop_token) {
          auto restarted = servermanager::ExecSystemdCommand(systemd, "restart",
                                                             servermanager::kTritonServerUnit);
          if (!restarted) log::Error("{}", restarted.error());
        });
    if (!queued) {
      log::Error("restart {} failed, {}", servermanager::kTritonServerUnit, queued.error());
    }
  }
  log::Info("remove node={} from netwokingin success.", ip);
  return {};
}

Result<std::string> GetNetworkingInfo(std::string_view ip, std::string_view local_ip,
                                      const Settings& settings) {
  if (auto valid = v1::ValidationIP(ip); !valid) return ErrorOf(valid);
  // The administrator token costs the shared password: it is asked only of
  // this node and of the members it knows.
  if (!IsThisNode(ip, ThisNode(local_ip, settings))) {
    auto rows = database::NetworkingNodes().Get({{"ip", std::string(ip)}});
    if (!rows) return ErrorOf(rows);
    if (rows->empty()) {
      return std::unexpected(fmt::format(
          "node-ip={} is not a node of this node's networking, its summary cannot be asked for.",
          ip));
    }
  }
  auto token = AdminToken(ip, settings.peers);
  if (!token) return ErrorOf(token);
  clientset::ResourceClient client;
  client.address = std::string(ip);
  client.port = settings.peers.ApiPort();
  client.apiBasePath = std::string(clientset::kResourcesPath);
  client.proof = token->proof;
  auto data = client.WithResourceType("nodes").WithOauthToken(token->token).Get();
  if (!data) return ErrorOf(data);
  auto listing = v1::FromJson<v1::ListNodesApiResponse>(data->text.empty() ? "null" : data->text);
  if (!listing) return ErrorOf(listing);
  if (listing->List.empty()) return std::unexpected(std::string("node info is nil."));
  return v1::ToJson(calNetworkingInfo(listing->List));
}

Result<std::string> GetNetworkingNodes(std::string_view local_ip,
                                       const db::Conditions& conditions) {
  auto rows = database::NetworkingNodes().Get(conditions);
  if (!rows)
    return std::unexpected(fmt::format("get nodes from database failed, {}", rows.error()));
  if (rows->empty()) return std::unexpected(std::string("nodes is nil."));
  return v1::ToJson(convetNetworkingNodes(local_ip, *rows));
}

NetworkingInfo calNetworkingInfo(const std::vector<v1::NodeResource>& nodes) {
  NetworkingInfo info;
  info.NodeTotal = static_cast<int64_t>(nodes.size());
  std::set<std::string> models;
  for (const auto& node : nodes) {
    for (const auto& model : node.Status.Models) {
      if (models.insert(model).second) info.Models.push_back(model);
    }
    if (!node.Status.Capacity) continue;
    for (const auto& device : node.Status.Capacity->Devices) {
      auto& factories = info.DevicesInfo[device.Type];
      if (std::find(factories.begin(), factories.end(), device.Factory) == factories.end()) {
        factories.push_back(device.Factory);
      }
    }
  }
  return info;
}

std::vector<UINetworkingNode> convetNetworkingNodes(
    std::string_view local_ip, const std::vector<database::DBNetworkingNode>& rows) {
  std::vector<UINetworkingNode> local;
  std::vector<UINetworkingNode> others;
  for (const auto& row : rows) {
    UINetworkingNode node;
    node.NodeIp = row.IP;
    node.NodeType = row.NodeType;
    node.Hostname = row.HostName;
    node.Status = row.Status == "Ready" ? "Running" : "Failed";
    node.Reason = row.Reason.value_or("");
    if (!row.Model.UpdatedAt.IsZero()) node.UpdateTime = uitext::TimeText(row.Model.UpdatedAt);
    (row.IP == local_ip ? local : others).push_back(std::move(node));
  }
  local.insert(local.end(), std::make_move_iterator(others.begin()),
               std::make_move_iterator(others.end()));
  return local;
}

}  // namespace quellith::networkinginfo
