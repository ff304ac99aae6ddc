// nodes list and describe.
#include "pkg/cli/nodes/nodes.h"

namespace quellith::cli::nodes {

std::vector<Flag> InitListFlags(ListOptions& o) {
  std::vector<Flag> flags = {
      {"node-type", 't', "list flags for nodes resources nodeType.", &o.node_type},
      output::OutputFlag(o.filters, "list more info of nodes resources, you can use -owide."),
  };
  for (auto& flag : output::LabelFlags(o.filters, "nodes")) flags.push_back(std::move(flag));
  return flags;
}

std::vector<Flag> InitDescribeFlags(DescribeOptions& o) {
  return {
      {"ip", 'i', "node's ip which will been described the details.", &o.ip},
      output::FormatFlag(o.format,
                         "node output format of details, you can select yaml or json format."),
  };
}

Outcome ListNodes(const ListOptions& options, const Environment& env) {
  clientset::Conditions query;
  if (!options.node_type.empty()) query.emplace("node_type", options.node_type);
  return listing::List(NodeKind(), options.config, std::move(query), options.filters, env);
}

Outcome DescribeNode(const DescribeOptions& options, const Environment& env) {
  return listing::Describe(NodeKind(), options.config, options.ip, options.format, env);
}

}  // namespace quellith::cli::nodes
