// networking add, delete, apply and describe.
#include <fmt/format.h>

#include <iostream>

#include "pkg/api/v1/json.h"
#include "pkg/api/v1/json_codec.h"
#include "pkg/api/v1/validation.h"
#include "pkg/cli/homeconfig/loader.h"
#include "pkg/cli/networking/networking.h"
#include "pkg/cli/output/details.h"
#include "pkg/cli/output/yaml_input.h"

namespace quellith::cli::networking {
namespace {

// One apply file: only the networking key is read.
struct ApplyNodesList {
  using Self = ApplyNodesList;
  std::vector<v1::Node> AddNodes;
  std::vector<v1::Node> DeleteNodes;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(AddNodes, "addNodes"), QL_FIELD(DeleteNodes, "deleteNodes")};
  }
};

struct ApplyFile {
  using Self = ApplyFile;
  ApplyNodesList Networking;
  static constexpr auto Fields() { return std::tuple{QL_FIELD(Networking, "networking")}; }
};

}  // namespace
}  // namespace quellith::cli::networking

QL_JSON_INSTANTIATE(quellith::cli::networking::ApplyFile);

namespace quellith::cli::networking {
namespace {

std::ostream& MembersOut(const Environment& env) { return env.out ? *env.out : std::cout; }

// The client of the membership changes: the home configuration's server and
// token, waiting for the answer as long as the environment allows.
clientset::NetworkingClient MembershipClient(const homeconfig::HomeClientset& home,
                                             const Environment& env) {
  auto client = home.set.Networking(home.token);
  client.membershipDeadline = env.membership_limit;
  return client;
}

// The query of the run requests: every flag, empty ones included.
clientset::Conditions RunQuery(const NodesOptions& options) {
  return {
      {"node-ip", options.node_ip},
      {"node-type", options.node_type},
      {"subnet-mask", options.subnet_mask},
      {"node-num", std::to_string(options.node_num)},
  };
}

bool OneNode(const NodesOptions& options) { return options.node_num == 0 || options.node_num == 1; }

// The add and delete lists of all documents, in document order.
Result<ApplyNodesList> GetNodesFromYamls(const std::vector<std::string>& documents) {
  ApplyNodesList all;
  for (const auto& document : documents) {
    auto file = v1::FromYamlDocument<ApplyFile>(document);
    if (!file) return ErrorOf(file);
    auto& lists = file->Networking;
    all.AddNodes.insert(all.AddNodes.end(), lists.AddNodes.begin(), lists.AddNodes.end());
    all.DeleteNodes.insert(all.DeleteNodes.end(), lists.DeleteNodes.begin(),
                           lists.DeleteNodes.end());
  }
  return all;
}

}  // namespace

Outcome AddNodes(const AddOptions& options, const Environment& env) {
  constexpr const char* kFailed = "exec add node command failed, ";
  if (options.node_ip.empty()) {
    return std::unexpected(
        "exec add node command failed, please input params --node-ip or --help.");
  }
  if (auto valid = v1::Validation(options.node_ip, options.node_type); !valid) {
    return std::unexpected(kFailed + valid.error());
  }
  auto home = homeconfig::NewClientset(options.config);
  if (!home) return std::unexpected(kFailed + home.error());
  const auto client = MembershipClient(*home, env);
  if (!OneNode(options)) {
    auto added = client.AddContinuousNodesQuery(RunQuery(options));
    if (!added) return std::unexpected(kFailed + added.error() + ".");
    MembersOut(env) << "Add continuous nodes to networking success by cli command.\n";
    return {};
  }
  auto added = client.AddAction({v1::Node{options.node_ip, options.node_type}});
  if (!added) return std::unexpected(kFailed + added.error() + ".");
  MembersOut(env) << "Add node=" << options.node_ip << " to networking success by cli command.\n";
  return {};
}

Outcome DeleteNodes(const DeleteOptions& options, const Environment& env) {
  constexpr const char* kFailed = "exec delete node command failed, ";
  if (options.node_ip.empty()) {
    return std::unexpected(
        "exec delete node command failed, please input params --node-ip or --help.");
  }
  if (auto valid = v1::Validation(options.node_ip, options.node_type); !valid) {
    return std::unexpected(kFailed + valid.error());
  }
  auto home = homeconfig::NewClientset(options.config);
  if (!home) return std::unexpected(kFailed + home.error());
  const auto client = MembershipClient(*home, env);
  if (OneNode(options)) {
    auto deleted = client.DeleteAction({v1::Node{options.node_ip, options.node_type}});
    if (!deleted) return deleted;
    MembersOut(env) << "delete node=" << options.node_ip
                    << " from networking success by cli command.\n";
    return {};
  }
  auto deleted = client.DeleteContinuousNodesQuery(RunQuery(options));
  if (!deleted) return std::unexpected(kFailed + deleted.error());
  MembersOut(env) << "delete continuous nodes from networking success by cli command.\n";
  return {};
}

Outcome ApplyNodes(const ApplyOptions& options, const Environment& env) {
  auto home = homeconfig::NewClientset(options.config);
  if (!home) return ErrorOf(home);
  auto documents = output::LoadYamlData(options.file_path);
  if (!documents) return ErrorOf(documents);
  auto lists = GetNodesFromYamls(*documents);
  if (!lists) return ErrorOf(lists);
  const auto client = MembershipClient(*home, env);
  if (!lists->AddNodes.empty()) {
    auto added = client.AddAction(lists->AddNodes);
    if (!added) return std::unexpected("add nodes failed, " + added.error());
    MembersOut(env) << "add nodes to networking success by cli command.\n";
  }
  if (!lists->DeleteNodes.empty()) {
    auto deleted = client.DeleteAction(lists->DeleteNodes);
    if (!deleted) return std::unexpected("delete nodes failed, " + deleted.error());
    MembersOut(env) << "delete nodes from networking success by cli command.\n";
  }
  return {};
}

Outcome DescribeNetworking(const DescribeOptions& options, const Environment& env) {
  auto home = homeconfig::NewClientset(options.config);
  if (!home) return ErrorOf(home);
  auto data = home->set.Networking(home->token).GetNetworking();
  if (!data) return ErrorOf(data);
  // Sorted keys in either format, whatever order the server wrote them in.
  auto sorted = v1::CanonicalJson(data->empty() ? "null" : data->text);
  if (!sorted) return ErrorOf(sorted);
  return output::PrintOutputDetails(options.format, *sorted, MembersOut(env));
}

}  // namespace quellith::cli::networking
