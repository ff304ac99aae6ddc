// The networking commands of qlctl: list the members with their live health,
// add or delete one node or a run of consecutive addresses, apply the node
// lists of YAML files, describe the networking. Each handler builds the
// client set of the home configuration (token checked by the server) and
// sends that token as bearer token. add, delete and apply reach routes that
// need the administrator's token: with a user's configuration the server's
// refusal is the command's failure.
#pragma once

#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "pkg/api/v1/datetime.h"
#include "pkg/api/v1/fields.h"
#include "pkg/api/v1/types.h"
#include "pkg/apiserver/healthz/healthz.h"
#include "pkg/cli/flags/flags.h"
#include "util/result/result.h"

namespace quellith::cli::networking {

// How long add, delete and apply wait for the server's answer: the server
// probes a named node's heartbeats (up to about 4.6 s for a silent node) and
// may forward the change to the leader before it answers, so the shared 3 s
// would give up on changes that then happen.
inline constexpr std::chrono::seconds kMembershipReplyLimit{10};

// What the handlers reach outside their flags; tests aim them elsewhere.
struct Environment {
  std::ostream* out = nullptr;          // nullptr: standard output
  std::optional<v1::Time> now{};        // the instant ages are taken at; none: the clock
  healthz::HeartbeatPorts heartbeat{};  // the members' heartbeat ports list probes
  std::chrono::milliseconds membership_limit = kMembershipReplyLimit;
};

struct ListOptions {
  std::string config;
  std::string output;  // only exactly "wide" adds the Reason column
};

// The flags of add and of delete; each leaf has a record of its own.
struct NodesOptions {
  std::string config;
  std::string node_ip;
  std::string node_type;
  std::string subnet_mask;
  int node_num = 0;
};
using AddOptions = NodesOptions;
using DeleteOptions = NodesOptions;

struct ApplyOptions {
  std::string config;
  std::string file_path;
};

struct DescribeOptions {
  std::string config;
  std::string format = "yaml";
};

// The flags of each leaf (without --config), bound to its options.
std::vector<Flag> ListFlags(ListOptions& options);
std::vector<Flag> AddFlags(AddOptions& options);
std::vector<Flag> DeleteFlags(DeleteOptions& options);
std::vector<Flag> ApplyFlags(ApplyOptions& options);
std::vector<Flag> DescribeFlags(DescribeOptions& options);

// networking list: GET networking/nodes ("get networking nodes info failed,
// <cause>"); "No resources found" without members; else probes every
// member's four heartbeats (at most 10 members at once, on a bounded
// executor) and prints one row per member sorted by relative order, members
// without one last: IP, NodeType, isLeader, Status, Ready, [Reason,] AGE.
// A member that does not answer is a "Failed" row, never a failure; every
// probe has ended before the table is printed.
Outcome ListNetworking(const ListOptions& options, const Environment& env = {});

// networking add: one node (--node-num 0 or 1; POST networking/nodes/add
// with [{ip, node_type}] and an empty user) or a run (POST
// networking/nodes/add-continuous-nodes?node-ip=&node-num=&node-type=&
// subnet-mask=). The ip and type are checked before the configuration is
// read. Failures start with "exec add node command failed, ".
Outcome AddNodes(const AddOptions& options, const Environment& env = {});

// networking delete: as add, with the delete routes and texts (the one-node
// request's failure is returned unchanged).
Outcome DeleteNodes(const DeleteOptions& options, const Environment& env = {});

// networking apply: the addNodes and deleteNodes lists of the YAML file or of
// every YAML file of the directory at --file-path (first document of each,
// keys in any case), joined in file order; the adds are sent first ("add
// nodes failed, <cause>" sends no delete), then the deletes ("delete nodes
// failed, <cause>"). Empty lists send nothing.
Outcome ApplyNodes(const ApplyOptions& options, const Environment& env = {});

// networking describe: GET networking, its data printed in --format with
// every mapping's keys sorted (PrintOutputDetails).
Outcome DescribeNetworking(const DescribeOptions& options, const Environment& env = {});

// ---- the pieces of list

// One member as the list request gives it.
struct Member {
  using Self = Member;
  std::string IP;
  v1::NodeType NodeType;
  std::optional<int> RelativeOrder;
  std::optional<v1::Time> CreatedAt;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(IP, "ip"), QL_FIELD(NodeType, "node_type"),
                      QL_FIELD(RelativeOrder, "relative_order"), QL_FIELD(CreatedAt, "CreatedAt")};
  }
};

// One line of the list table.
struct PrintNetworkingInfo {
  std::string ip;
  std::string nodeType;
  std::string isLeader;
  std::string status;
  std::string ready;
  std::string reason;
  std::string creatTime;
  std::optional<int> order;
};

// The row of one member: its probe's state, ready text and reason; isLeader
// "yes" or "notReady" only for a "server" member of relative order 0. The
// probes run on `pool` when one is given, else one after another.
PrintNetworkingInfo makePrintNetworkingInfoForOneNode(const Member& member, const v1::Time& now,
                                                      const healthz::HeartbeatPorts& ports,
                                                      executor::Executor* pool = nullptr);

// The rows of all members, built on at most 10 workers, sorted by relative
// order (members without one last).
std::vector<PrintNetworkingInfo> parallelGetPrintNetworkingInfo(
    const std::vector<Member>& members, const v1::Time& now, const healthz::HeartbeatPorts& ports);

}  // namespace quellith::cli::networking
