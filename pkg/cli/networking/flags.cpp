#include "pkg/cli/networking/networking.h"
#include "pkg/cli/output/list_flags.h"

namespace quellith::cli::networking {

std::vector<Flag> ListFlags(ListOptions& o) {
  return {{"output", 'o', "list more infos of networking, you can use -owide.", &o.output}};
}

std::vector<Flag> AddFlags(AddOptions& o) {
  return {
      {"node-ip", 'i',
       "ip flags which node will been add to networking, if params \"node-type\" not input, it "
       "will been setting \"server\".",
       &o.node_ip},
      {"node-type", 't',
       "type flags which type of node will been add to networking, must input node-ip too.",
       &o.node_type},
      {"subnet-mask", 's',
       "node's subnet mask which node will been add to networking, must input node-ip too.",
       &o.subnet_mask},
      {"node-num", 'm',
       "how many nodes will been add to networking, this nodes must be continuous, must input "
       "node-ip too.",
       &o.node_num},
  };
}

std::vector<Flag> DeleteFlags(DeleteOptions& o) {
  return {
      {"node-ip", 'i',
       "ip flags which node will been deleted from networking, if params \"node-type\" not "
       "input, it will been setting \"server\".",
       &o.node_ip},
      {"node-type", 't',
       "type flags which type of node will been deleted from networking, must input node-ip too.",
       &o.node_type},
      {"subnet-mask", 's',
       "node's subnet mask which node will been deleted from networking, must input node-ip too.",
       &o.subnet_mask},
      {"node-num", 'm',
       "how many nodes will been deleted from networking, this nodes must be continuous, must "
       "input node-ip too.",
       &o.node_num},
  };
}

std::vector<Flag> ApplyFlags(ApplyOptions& o) {
  return {{"file-path", 'f',
           "the file path which multiple nodes add to networking, file format is yaml.",
           &o.file_path}};
}

std::vector<Flag> DescribeFlags(DescribeOptions& o) {
  return {output::FormatFlag(
      o.format, "networking output format of details, you can select yaml or json format.")};
}

}  // namespace quellith::cli::networking
