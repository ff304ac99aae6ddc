// The handlers of the desktop user interface's routes ("external/ui"): form
// and show a networking, scan the LAN, list and set the node's addresses,
// control the node's services, and take the consent notices of other nodes.
//
// All but send-notice answer only callers on the node itself (the route
// table's chains). Every reply's data is a text (records as their JSON
// text); every failure is code -1 with the route's prefix.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/apiserver/app/router/common/context.h"
#include "pkg/externalapiserver/networking-info/peers.h"
#include "pkg/externalapiserver/scan-nodes/ipv4.h"
#include "pkg/externalapiserver/send-notice/notice_limit.h"
#include "pkg/externalapiserver/send-notice/pending.h"
#include "pkg/externalapiserver/send-notice/send_notice.h"
#include "pkg/externalapiserver/server-manager/server_manager.h"
#include "util/db/conditions.h"
#include "util/restful/url.h"
#include "util/result/result.h"

namespace quellith::router::externalapi {

using common::RequestContext;

// What start-up reads once and hands to the handlers; the node env file and
// the API port come from the engine's identity.
struct UiSettings {
  // systemctl and sudo of the configuration's platform block, and how this
  // node reaches API servers.
  servermanager::ServiceSettings services;
  // Where this node's desktop session bus is.
  dbusnotice::Settings bus;
  // The ranges the LAN scan may touch; none: the default ranges.
  std::optional<std::vector<scannodes::Ipv4Range>> scan_ranges;
  // Every address of this node; empty: localnodeip::NodeAddresses.
  std::function<Result<std::vector<std::string>>()> node_addresses;
  // Whether a socket peer is this node itself; empty:
  // localnodeip::IsCallerOnThisNode.
  std::function<bool(std::string_view peer)> caller_on_node;
  // The bound on plain notices from other nodes; none: the default bound.
  std::shared_ptr<sendnotice::PlainNoticeLimit> plain_notices;
};

class UiRouterHandler final {
 public:
  // `pending` bounds the consent requests that wait for this node's user.
  UiRouterHandler(UiSettings settings, std::shared_ptr<sendnotice::PendingConsents> pending);

  void ConnectNodeHandler(RequestContext& context) const;
  void CreateNetworkingHandler(RequestContext& context) const;
  void GetLocalNodeIpsHandler(RequestContext& context) const;
  void GetNetworkingInfoHandler(RequestContext& context) const;
  void GetNetworkingNodesHandler(RequestContext& context) const;
  void GetNodeDetailHandler(RequestContext& context) const;
  void GetServerStatusHandler(RequestContext& context) const;
  void JoinNetworkingHandler(RequestContext& context) const;
  void ManageServicesHandler(RequestContext& context) const;
  void ManageDuzedServiceHandler(RequestContext& context) const;
  void RemoveNodeFromNetworkingHandler(RequestContext& context) const;
  void ScanNodesHandler(RequestContext& context) const;
  void ScanSameNetworkNodesHandler(RequestContext& context) const;
  // A caller that is not this node must name itself as the body's
  // OriginIp and send at most kMaxNoticeBytes of text; with handle_action
  // the body's TargetIp must be an address of this node, since the answer
  // is sent from it, and for another node a non-loopback one. Plain notices
  // from other nodes are bounded by settings' plain_notices. Addresses are
  // taken in their canonical spelling, and the notice names the address the
  // request came from. Runs without the deadline: the reply waits for the
  // person's answer.
  void SendNoticeHandler(RequestContext& context) const;
  void SetLocalNodeIpsHandler(RequestContext& context) const;

 private:
  UiSettings settings_;
  std::shared_ptr<sendnotice::PendingConsents> pending_;
  std::shared_ptr<sendnotice::PlainNoticeLimit> plain_notices_;
};

// The notice time-out in milliseconds from the query timeout (whole
// seconds): 0 when absent. Fails with "parse timeout \"<text>\" failed,
// invalid syntax" for text that is not an integer (the empty text
// included) and "timeout=<n> seconds is out of range, the notice time-out
// in milliseconds must fit a signed 32-bit integer (at most 2147483
// seconds)." beyond that.
Result<std::int32_t> NoticeTimeoutFromQuery(const std::optional<std::string>& timeout);

// The member-list conditions of the get-networking-nodes query: status
// ("running"/"Running", "failed"/"Failed") as ui-status, node-ip (a valid
// IP) as ip, hostname / host-name / host_name as host_name, each key's
// first value. Fails with "unsupport params <key>=[<values>]" for any other
// key, the status text for another status, or ValidationIP's text.
Result<db::Conditions> NetworkingNodesConditions(const restful::QueryValues& query);

}  // namespace quellith::router::externalapi
