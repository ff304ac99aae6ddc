#include "cmd/apiserver/app/router/externalapi/ui_router.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>

#include "cmd/apiserver/app/router/common/long_process.h"
#include "cmd/apiserver/app/router/common/redirect.h"
#include "cmd/apiserver/app/router/externalapi/frame.h"
#include "cmd/apiserver/app/router/interceptor/interceptor.h"
#include "pkg/api/v1/json.h"
#include "pkg/api/v1/validation.h"
#include "pkg/apiserver/facade.h"
#include "pkg/database/networking_nodes/networking_nodes.h"
#include "pkg/externalapiserver/duzed-service-manager/duzed_service.h"
#include "pkg/externalapiserver/local-node-ip/local_caller.h"
#include "pkg/externalapiserver/local-node-ip/local_node_ip.h"
#include "pkg/externalapiserver/networking-info/networking_info.h"
#include "pkg/externalapiserver/node-info/node_info.h"
#include "pkg/externalapiserver/scan-nodes/scan_nodes.h"
#include "util/common/duration.h"
#include "util/log/log.h"
#include "util/result/echo.h"
#include "util/result/result.h"

namespace quellith::router::externalapi {
namespace {

Result<std::string> LocalIP(const RequestContext& context) {
  auto local = common::GetLocalHostIPAndPort(context);
  if (!local) return ErrorOf(local);
  return std::move(local->ip);
}

int ApiPort(const UiSettings& settings, const RequestContext& context) {
  if (settings.services.peers.api_port != 0) return settings.services.peers.api_port;
  return context.identity().api_port;
}

networkinginfo::PeerSettings Peers(const UiSettings& settings, const RequestContext& context) {
  return {.api_port = ApiPort(settings, context),
          .admin_password = settings.services.peers.admin_password};
}

sendnotice::Settings Notice(const UiSettings& settings, const RequestContext& context) {
  return {.bus = settings.bus, .api_port = ApiPort(settings, context)};
}

networkinginfo::Settings Membership(const UiSettings& settings, const RequestContext& context) {
  networkinginfo::Settings membership;
  membership.peers = Peers(settings, context);
  membership.notice = Notice(settings, context);
  membership.systemd = settings.services.systemd;
  membership.env_file = context.identity().env_file;
  membership.node_addresses = settings.node_addresses;
  membership.executor = &context.executor();
  return membership;
}

scannodes::ScanSettings Scan(const UiSettings& settings, const RequestContext& context) {
  scannodes::ScanSettings scan;
  scan.allowed_ranges = settings.scan_ranges;
  if (context.deadline) scan.deadline = *context.deadline;
  scan.api_port = ApiPort(settings, context);
  scan.env_file = context.identity().env_file;
  scan.executor = &context.executor();
  return scan;
}

servermanager::ServiceSettings Services(const UiSettings& settings, const RequestContext& context) {
  servermanager::ServiceSettings services = settings.services;
  services.peers.api_port = ApiPort(settings, context);
  services.executor = &context.executor();
  return services;
}

// "[a b]": the values of a query key as the refusal shows them, cut.
std::string ValuesText(const std::vector<std::string>& values) {
  return Echo(fmt::format("[{}]", fmt::join(values, " ")));
}

}  // namespace

Result<db::Conditions> NetworkingNodesConditions(const restful::QueryValues& query) {
  db::Conditions conditions;
  for (const auto& [key, values] : query) {
    const std::string value = values.empty() ? std::string() : values.front();
    if (key == "status") {
      if (value == "Running" || value == "running") {
        conditions["ui-status"] = std::string("running");
      } else if (value == "Failed" || value == "failed") {
        conditions["ui-status"] = std::string("failed");
      } else {
        return std::unexpected(std::string(
            "params status's value input error, it must in [\"running\", \"failed\"]."));
      }
    } else if (key == "node-ip") {
      if (auto valid = v1::ValidationIP(value); !valid) return std::unexpected(valid.error());
      conditions["ip"] = value;
    } else if (key == "hostname" || key == "host-name" || key == "host_name") {
      conditions["host_name"] = value;
    } else {
      return std::unexpected(fmt::format("unsupport params {}={}", Echo(key), ValuesText(values)));
    }
  }
  return conditions;
}

Result<std::int32_t> NoticeTimeoutFromQuery(const std::optional<std::string>& timeout) {
  if (!timeout) return 0;
  int64_t seconds = 0;
  const char* begin = timeout->data();
  const char* end = begin + timeout->size();
  const auto [stop, error] = std::from_chars(begin, end, seconds);
  if (timeout->empty() || stop != end ||
      (error != std::errc() && error != std::errc::result_out_of_range)) {
    return std::unexpected(
        fmt::format("parse timeout \"{}\" failed, invalid syntax", Echo(*timeout)));
  }
  constexpr int64_t kMaxSeconds = std::numeric_limits<std::int32_t>::max() / 1000;
  if (error == std::errc::result_out_of_range || seconds < 0 || seconds > kMaxSeconds) {
    return std::unexpected(fmt::format(
        "timeout={} seconds is out of range, the notice time-out in milliseconds must fit a "
        "signed 32-bit integer (at most {} seconds).",
        Echo(*timeout), kMaxSeconds));
  }
  return static_cast<std::int32_t>(seconds * 1000);
}

UiRouterHandler::UiRouterHandler(UiSettings settings,
                                 std::shared_ptr<sendnotice::PendingConsents> pending)
    : settings_(std::move(settings)), pending_(std::move(pending)) {
  if (!pending_) pending_ = std::make_shared<sendnotice::PendingConsents>();
  plain_notices_ = settings_.plain_notices;
  if (!plain_notices_) plain_notices_ = std::make_shared<sendnotice::PlainNoticeLimit>();
}

void UiRouterHandler::ManageDuzedServiceHandler(RequestContext& context) const {
  const auto& request = context.request();
  const std::optional<std::string> action = request.Query("action");
  const std::string net_type = request.Query("net-type").value_or("");
  const std::string node_type = request.Query("node-type").value_or("");
  const Wrap wrap = [action = Echo(action.value_or(""))](std::string_view cause) {
    return fmt::format("{} share service failed, {}", action, cause);
  };
  auto api = context.shared_api();
  Frame(context, wrap,
        [=, services = Services(settings_, context),
         env_file = context.identity().env_file]() -> WorkResult {
          if (!action) return Fail("please input params action=(open, close or reset).");
          if (!net_type.empty() && node_type != v1::kNodeTypeServer &&
              node_type != v1::kNodeTypeEndSide) {
            return Fail(
                fmt::format("your input --node-type={} error, node type must in "
                            "[\"server\", \"end-side\"], please check.",
                            Echo(node_type)));
          }
          servermanager::ServerManager manager(services, api->NetworkingAPI());
          duzedservice::DuzedServiceManager share(manager, api->NetworkingAPI(),
                                                  duzedservice::Settings{.env_file = env_file});
          auto done = share.ManageDuzedService(*action, net_type, node_type);
          if (!done) return Fail(done.error());
          return *done;
        });
}

void UiRouterHandler::ScanSameNetworkNodesHandler(RequestContext& context) const {
  Frame(context, Prefix("scan some nework segment nodes failed, "),
        [scan = Scan(settings_, context)]() -> WorkResult {
          auto result = scannodes::ScanSomeNetworkNodes(scan);
          if (!result) return Fail(result.error());
          return *result;
        });
}

void UiRouterHandler::SetLocalNodeIpsHandler(RequestContext& context) const {
  Frame(context, Prefix("setting local node ip to share-quellith.env file failed, "),
        [ip = context.request().Query("node-ip"), systemd = settings_.services.systemd,
         env_file = context.identity().env_file, executor = &context.executor()]() -> WorkResult {
          if (!ip) return Fail("please input params node-ip.");
          auto set = localnodeip::SetNodeIpAndRestartServices(*ip, systemd, env_file, executor);
          if (!set) return Fail(set.error());
          return *set;
        });
}

void UiRouterHandler::GetLocalNodeIpsHandler(RequestContext& context) const {
  Frame(context, Prefix("get local node ips info failed, "),
        [all = context.request().Query("all") == "true",
         env_file = context.identity().env_file]() -> WorkResult {
          auto info = localnodeip::GetLocalNodeIpInfo(all, env_file);
          if (!info) return Fail(info.error());
          return *info;
        });
}

void UiRouterHandler::ManageServicesHandler(RequestContext& context) const {
  // Runs directly: a restart of this very server must not wait on a worker.
  auto fail = [&](std::string_view cause) {
    context.Refuse(fmt::format("manage server failed, {}.", cause));
  };
  const auto action = context.request().Query("action");
  if (!action) {
    context.Refuse("manage server failed, please input params action.");
    return;
  }
  auto node_ip = context.identity().NodeIp();
  if (!node_ip) return fail(node_ip.error());
  servermanager::ServerManager manager(Services(settings_, context), context.api().NetworkingAPI());
  if (auto done = manager.ManageServer(*node_ip, *action); !done) return fail(done.error());
  context.OkText(fmt::format("{} services action has accepted.", Echo(*action)));
}

void UiRouterHandler::ScanNodesHandler(RequestContext& context) const {
  const auto& request = context.request();
  auto start = request.Query("start-ip");
  auto end = request.Query("end-ip");
  auto local = LocalIP(context);
  Frame(context, Prefix("scan nodes failed, "),
        [start, end, local, scan = Scan(settings_, context)]() -> WorkResult {
          std::string first = start.value_or("");
          std::string last = end.value_or("");
          if (!start && !end) {
            if (!local) return Fail(local.error());
            auto range = scannodes::genSomeNetworkStartAndEndIps(*local);
            if (!range) return Fail(range.error());
            first = range->first;
            last = range->second;
          }
          auto result = scannodes::ScanNodes(first, last, scan);
          if (!result) return Fail(result.error());
          return *result;
        });
}

void UiRouterHandler::GetNodeDetailHandler(RequestContext& context) const {
  Frame(context, Prefix("get node detail failed, "),
        [node_ip = context.request().Query("node-ip"), local = LocalIP(context),
         peers = Peers(settings_, context)]() -> WorkResult {
          if (!node_ip) return Fail("get node detail failed, please input params node-ip.");
          if (!local) return Fail(local.error());
          auto detail = nodeinfo::GetNodeDetail(*local, *node_ip, peers);
          if (!detail) return Fail(detail.error());
          return *detail;
        });
}

void UiRouterHandler::GetNetworkingInfoHandler(RequestContext& context) const {
  Frame(context, Prefix("get networking info failed, "),
        [node_ip = context.request().Query("node-ip"), local = LocalIP(context),
         membership = Membership(settings_, context)]() -> WorkResult {
          if (!node_ip) return Fail("get networking info failed, please input params node-ip.");
          if (!local) return Fail(local.error());
          auto info = networkinginfo::GetNetworkingInfo(*node_ip, *local, membership);
          if (!info) return Fail(info.error());
          return *info;
        });
}

void UiRouterHandler::GetNetworkingNodesHandler(RequestContext& context) const {
  Frame(context, Prefix("get networking nodes info failed, "),
        [query = context.request().query, local = LocalIP(context)]() -> WorkResult {
          auto conditions = NetworkingNodesConditions(query);
          if (!conditions) return Fail(conditions.error());
          if (!local) return Fail(local.error());
          auto nodes = networkinginfo::GetNetworkingNodes(*local, *conditions);
          if (!nodes) return Fail(nodes.error());
          return *nodes;
        });
}

void UiRouterHandler::CreateNetworkingHandler(RequestContext& context) const {
  auto api = context.shared_api();
  Frame(context, Prefix("create networking failed, "),
        [api, body = context.request().body, timeout = context.request().Query("timeout"),
         local = LocalIP(context), membership = Membership(settings_, context)]() -> WorkResult {
          auto ips = v1::FromJson<std::vector<std::string>>(body.empty() ? "null" : body);
          if (!ips) return Fail(ips.error());
          auto timeout_ms = NoticeTimeoutFromQuery(timeout);
          if (!timeout_ms) return Fail(timeout_ms.error());
          if (!local) return Fail(local.error());
          auto created = networkinginfo::CreateNetworkingWithNodes(api->NetworkingAPI(), *local,
                                                                   *ips, *timeout_ms, membership);
          if (!created) return Fail(created.error());
          return *created;
        });
}

void UiRouterHandler::JoinNetworkingHandler(RequestContext& context) const {
  Frame(
      context, Prefix("join networking failed, "),
      [leader = context.request().Query("leader-ip"), timeout = context.request().Query("timeout"),
       local = LocalIP(context), membership = Membership(settings_, context)]() -> WorkResult {
        if (!leader) return Fail("please input params leader-ip, which is networking's node.");
        auto timeout_ms = NoticeTimeoutFromQuery(timeout);
        if (!timeout_ms) return Fail(timeout_ms.error());
        if (!local) return Fail(local.error());
        auto joined =
            networkinginfo::JoinNodeToNetworking(*local, *leader, *timeout_ms, membership);
        if (!joined) return Fail(joined.error());
        return fmt::format("{} join networking success.", *local);
      });
}

void UiRouterHandler::RemoveNodeFromNetworkingHandler(RequestContext& context) const {
  auto api = context.shared_api();
  const auto restart = context.request().Query("restart-triton-server");
  Frame(context, Prefix("remove node failed, "),
        [api, node_ip = context.request().Query("node-ip"), local = LocalIP(context),
         restart_triton = !restart || *restart == "true",
         membership = Membership(settings_, context)]() -> WorkResult {
          std::string ip;
          if (node_ip) {
            ip = *node_ip;
          } else {
            if (!local) return Fail(local.error());
            ip = *local;
          }
          auto removed = networkinginfo::RmoveNodeFromNetworking(api->NetworkingAPI(), ip,
                                                                 restart_triton, membership);
          if (!removed) return Fail(removed.error());
          return std::string("remove node from networking success.");
        });
}

void UiRouterHandler::ConnectNodeHandler(RequestContext& context) const {
  Frame(context, Prefix("connect node failed, "),
        [node_ip = context.request().Query("node-ip"), timeout = context.request().Query("timeout"),
         local = LocalIP(context), notice = Notice(settings_, context)]() -> WorkResult {
          if (!node_ip) return Fail("please input params node-ip, which node will been connected.");
          auto timeout_ms = NoticeTimeoutFromQuery(timeout);
          if (!timeout_ms) return Fail(timeout_ms.error());
          if (!local) return Fail(local.error());
          auto connected = sendnotice::ConnectNode(*local, *node_ip, *timeout_ms, notice);
          if (!connected) return Fail(connected.error());
          return *connected;
        });
}

void UiRouterHandler::SendNoticeHandler(RequestContext& context) const {
  const Wrap wrap = Prefix("send notice failed, ");
  const auto& request = context.request();
  const bool handle_action = request.Query("handle_action").has_value();
  auto work = [&]() -> WorkResult {
    auto info = v1::FromJson<sendnotice::NoticeInfo>(request.body.empty() ? "null" : request.body);
    if (!info) return Fail(fmt::format("parse notice string to json failed, {}", info.error()));
    // Checked before anything is shown or posted: another node may only ask
    // in its own name, and an answer is only ever sent from this node.
    const bool on_node = settings_.caller_on_node
                             ? settings_.caller_on_node(request.peer_ip)
                             : localnodeip::IsCallerOnThisNode(request.peer_ip);
    const std::string source =
        localnodeip::CanonicalAddress(request.peer_ip).value_or(request.peer_ip);
    if (!on_node) {
      auto origin = localnodeip::CanonicalAddress(info->OriginIp);
      if (!origin || *origin != source) {
        return Fail(fmt::format(
            "the notice names origin {} but comes from {}, another node may only send notices "
            "in its own name.",
            Echo(info->OriginIp), request.peer_ip));
      }
      if (auto sized = sendnotice::CheckNoticeSize(*info, source); !sized) {
        return Fail(sized.error());
      }
    }
    // One spelling per address: a consent's place and its answer go by it.
    info->OriginIp = localnodeip::CanonicalAddress(info->OriginIp).value_or(info->OriginIp);
    info->TargetIp = localnodeip::CanonicalAddress(info->TargetIp).value_or(info->TargetIp);
    if (handle_action) {
      auto addresses =
          settings_.node_addresses ? settings_.node_addresses() : localnodeip::NodeAddresses();
      const bool node_address = addresses && localnodeip::IsNodeAddress(info->TargetIp, *addresses);
      if (!on_node && localnodeip::IsLoopbackAddress(info->TargetIp)) {
        // Shown, it could never be answered: the answer is sent from it.
        return Fail(fmt::format(
            "the notice's target {} is a loopback address, a consent request from another node "
            "must name a non-loopback address of this node.",
            Echo(info->TargetIp)));
      }
      auto local = LocalIP(context);
      const bool is_local =
          on_node && local && localnodeip::CanonicalAddress(*local) == info->TargetIp;
      if (!is_local && !node_address) {
        return Fail(fmt::format(
            "the notice's target {} is not an address of this node, the answer is sent from it.",
            Echo(info->TargetIp)));
      }
    } else if (!on_node) {
      if (auto admitted = plain_notices_->Admit(source); !admitted) return Fail(admitted.error());
    }
    auto shown =
        sendnotice::SendNotice(*info, handle_action, Notice(settings_, context), *pending_, source,
                               request.peer_gone);
    if (!shown) return Fail(shown.error());
    return *shown;
  };
  Reply(context, work(), wrap);
}

void UiRouterHandler::GetServerStatusHandler(RequestContext& context) const {
  const auto start = std::chrono::steady_clock::now();
  const common::Deadline deadline = context.deadline.value_or(start + interceptor::kDefaultTimeout);
  auto outcome = common::RunningLongProcessWithTimeOut<std::string>(
      context.executor(), deadline,
      [systemd = settings_.services.systemd, api = context.shared_api()]() -> WorkResult {
        auto closed = servermanager::IsCloseServices(systemd);
        if (!closed) return Fail(closed.error());
        if (*closed) return std::string("closed");
        auto rows = api->NetworkingAPI().GetNodes({});
        if (!rows) return Fail(fmt::format("check data failed, error {}", rows.error()));
        if (rows->empty()) return Fail("data is nil, please wait.");
        return std::string("opened");
      });
  const std::string duration = util::DurationString(std::chrono::steady_clock::now() - start);
  if (outcome) log::Info("Local Duzed quellith services is {}.", *outcome);
  Reply(
      context, outcome,
      [](std::string_view cause) {
        return fmt::format("Get share-quellith services status failed, error {}", cause);
      },
      duration);
  log::Info("Get share-quellith services status took {}.", duration);
}

}  // namespace quellith::router::externalapi
