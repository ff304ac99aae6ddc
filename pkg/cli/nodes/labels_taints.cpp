// nodes labels and nodes taints.
#include <fmt/format.h>

#include <ostream>

#include "pkg/api/v1/json.h"
#include "pkg/api/v1/validation.h"
#include "pkg/cli/homeconfig/loader.h"
#include "pkg/cli/nodes/nodes.h"

namespace quellith::cli::nodes {

std::vector<Flag> InitlabelsTaintsFlags(LabelsTaintsOptions& o) {
  std::vector<Flag> flags = actions::InitLabelActionsFlags(o.verbs);
  flags.push_back(
      {"ip", 'i', "node's ip, which add/delete labels or taints for the specify node.", &o.ip});
  return flags;
}

Outcome LabelsTaintsActionForNode(const LabelsTaintsOptions& options, std::string_view leaf,
                                  const Environment& env) {
  const std::string command = fmt::format("exec node {} cli command", leaf);
  auto failed = [&command](std::string_view why) -> Outcome {
    return std::unexpected(fmt::format("{} failed, {}", command, why));
  };
  if (options.ip.empty()) return failed("please input node --ip params.");
  if (!v1::ValidationIP(options.ip)) {
    return failed(fmt::format("validate ip={} format error.", options.ip));
  }
  auto action = actions::MakeActionResourceByParams(options.ip, "node", leaf, options.verbs);
  if (!action) return failed(action.error());
  auto home = homeconfig::NewClientset(options.config);
  if (!home) return failed(home.error());
  const std::vector<v1::ResourceAction> body = {std::move(*action)};
  auto created = home->set.Resources("actions", home->token).Create(v1::ToJson(body));
  if (!created) return failed(created.error());
  listing::Out(env) << command << " success.\n";
  return {};
}

}  // namespace quellith::cli::nodes
