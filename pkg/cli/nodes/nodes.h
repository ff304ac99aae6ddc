// The nodes commands of qlctl: list the node records as a table, describe
// one node, and change a node's labels or taints. Each handler builds the
// client set of the home configuration (token checked by the server) before
// its request and returns its failure for the error exit.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pkg/api/v1/types.h"
#include "pkg/cli/actions/actions.h"
#include "pkg/cli/flags/flags.h"
#include "pkg/cli/listing/listing.h"
#include "pkg/cli/output/list_flags.h"
#include "util/result/result.h"

namespace quellith::cli::nodes {

using listing::Environment;

struct ListOptions {
  std::string config;
  std::string node_type;  // query key "node_type"
  output::ListFilters filters;
};

struct DescribeOptions {
  std::string config;
  std::string ip;
  std::string format = output::kDefaultFormat;
};

// The options of nodes labels and nodes taints, which share their flags.
struct LabelsTaintsOptions {
  std::string config;
  std::string ip;
  actions::LabelActionOptions verbs;
};

// The flags of each leaf (without --config), bound to its options.
std::vector<Flag> InitListFlags(ListOptions& options);
std::vector<Flag> InitDescribeFlags(DescribeOptions& options);
// --ip/-i and the verb flags of InitLabelActionsFlags.
std::vector<Flag> InitlabelsTaintsFlags(LabelsTaintsOptions& options);

// nodes list: GET resources/nodes with --node-type and the label filters;
// "No resources found" for an empty list, else the table.
Outcome ListNodes(const ListOptions& options, const Environment& env = {});

// nodes describe: without --ip "exec node describe cli command failed,
// please input --ip params or -h to help." before the configuration is
// read; else GET with ip=<ip>, "No resources found" when nothing matched,
// else the first node in --format.
Outcome DescribeNode(const DescribeOptions& options, const Environment& env = {});

// nodes labels and nodes taints (`leaf` "labels" or "taints"): records one
// resource action for the node of --ip (POST resources/actions/create with
// a one-element list) and prints "exec node <leaf> cli command success.".
// Checks, in this order, each failing with "exec node <leaf> cli command
// failed, ..." and sending nothing: --ip given ("please input node --ip
// params."), --ip an IP literal ("validate ip=<ip> format error."), the
// action built (MakeActionResourceByParams's error), the client set, the
// request (the client's error).
Outcome LabelsTaintsActionForNode(const LabelsTaintsOptions& options, std::string_view leaf,
                                  const Environment& env = {});

// The nodes kind for the generic list and describe: its reply texts
// ("nodes resources convert format failed." for data that is no object in
// list, "node resources convert format failed." in describe, "Error
// unmarshaling nodes resources JSON to struct: <cause>" for an object that
// is no such reply) and its table: IP, NodeType, Status, AGE, or with
// --output wide IP, NodeType, Status, ARCH, CPU(avai/cap), MEM(avai/cap),
// Devices(avail), AGE, Reason; "Labels" last when label filters were given.
const listing::Kind<v1::NodeResource>& NodeKind();

}  // namespace quellith::cli::nodes
