#include "pkg/networking/action_check.h"

#include <fmt/format.h>

#include <chrono>

#include "pkg/api/v1/json.h"
#include "pkg/api/v1/validation.h"
#include "util/log/excerpt.h"

namespace quellith::networking {
namespace {

// Causes quote what the row holds: cut, so that a row of megabytes makes a
// line of a few hundred bytes.
constexpr size_t kMaxCauseBytes = 160;

std::unexpected<std::string> Damaged(std::string_view why) {
  return std::unexpected(log::Excerpt(why, kMaxCauseBytes));
}

}  // namespace

int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Result<std::vector<v1::NodeCommon>> CheckedEntries(const ActionRecord& action,
                                                   const VersionWindow& window) {
  if (!action.Version) return Damaged("the action has no version");
  const int64_t version = *action.Version;
  if (version < window.from) {
    return Damaged(fmt::format("version {} lies before version {} that the member was asked from",
                               version, window.from));
  }
  if (version > window.until) {
    return Damaged(
        fmt::format("version {} lies ahead of the leader's clock ({})", version, window.until));
  }
  if (action.Action != v1::kActionAdd && action.Action != v1::kActionDelete) {
    return Damaged("Unknown action type.");
  }
  if (!action.Nodes) return Damaged("convert string to nodes failed, no nodes");
  auto nodes = v1::FromJson<std::vector<v1::Node>>(*action.Nodes);
  if (!nodes) return Damaged(fmt::format("convert string to nodes failed, {}", nodes.error()));
  if (nodes->size() > kMaxNodesPerAction) {
    return Damaged(fmt::format("the action names {} nodes, at most {} are accepted", nodes->size(),
                               kMaxNodesPerAction));
  }
  std::vector<v1::NodeCommon> entries;
  entries.reserve(nodes->size());
  for (auto& node : *nodes) {
    // The checks of the join and leave routes: an address that parses, and
    // a type the member itself could have reported.
    Outcome valid = v1::Validation(node.IP, node.NodeType);
    if (valid) valid = v1::ValidationNodeType(node.NodeType);
    if (!valid) return Damaged(valid.error());
    v1::NodeCommon entry;
    entry.Node = std::move(node);
    entry.LastVersion = action.Version;
    entry.LastAction = action.Action;
    entry.User = action.CreatedBy;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace quellith::networking
