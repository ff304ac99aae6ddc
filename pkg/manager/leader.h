// The leader test that both workers of an agent cycle take.
#pragma once

#include <functional>
#include <string>

#include "pkg/apiserver/healthz/healthz.h"
#include "pkg/manager/members.h"

namespace quellith::manager {

using Probe = std::function<healthz::HealthSummary(const std::string& ip)>;

// True when this node (nodeIp, nodeType) leads: it is a "server" and the
// first member in list order whose relative order is 0 (a member without
// one is passed over) answers all four heartbeats and carries this node's
// IP and node type. Only that first order-0 member is ever considered, and
// it is probed once per call. Logs "local ip=%s node_type=%s, not a
// leader, ..." for a node that is not a server, and "leader servers is not
// healthz, %s, please check..." with the silent servers when the probe
// does not find it "Ready".
bool isLeader(const std::string& nodeIp, const std::string& nodeType, const Members& members,
              const Probe& probe);

}  // namespace quellith::manager
