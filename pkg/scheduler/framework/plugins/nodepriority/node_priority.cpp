#include "pkg/scheduler/framework/plugins/nodepriority/node_priority.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>

#include "pkg/api/v1/settings.h"
#include "pkg/scheduler/framework/helper/normalize.h"

namespace quellith::scheduler::plugins {

const std::string& NodePriorityLabel() {
  static const std::string key = "scheduling." + v1::LabelDomain() + "/node-priority";
  return key;
}

Result<int64_t> ParsePriority(std::string_view text) {
  auto failed = [&](std::string_view why) {
    return std::unexpected(fmt::format("parsing \"{}\": {}", text, why));
  };
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return failed("invalid syntax");
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return failed("invalid syntax");
  }
  // from_chars reads a leading "-" but no "+": skip the plus only.
  std::string_view number = text.front() == '+' ? digits : text;
  int64_t value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error == std::errc::result_out_of_range) return failed("value out of range");
  if (error != std::errc() || end != number.data() + number.size()) return failed("invalid syntax");
  return value;
}

Result<int64_t> NodePriority::Score(const framework::PlacementState&, const v1::Job& job,
                                    const framework::NodeInfo& info) const {
  const v1::NodeResource& node = info.node;
  const auto& labels = node.ObjectMeta.Labels;
  if (!job.Spec.Affinity.contains(v1::AffinityRequiredNodePriority())) return 0;
  auto label = labels.find(NodePriorityLabel());
  if (label == labels.end()) return 0;
  auto priority = ParsePriority(label->second);
  if (!priority) {
    return std::unexpected(
        fmt::format("Plugin {} scores nodes failed, parse node priority to int64 failed, {}.",
                    Name(), priority.error()));
  }
  return priority;
}

Result<framework::NodeScoreList> NodePriority::NormalizeScore(
    const framework::PlacementState&, const v1::Job&, framework::NodeScoreList scores) const {
  helper::DefaultNormalizeScore(100, false, scores);
  return scores;
}

}  // namespace quellith::scheduler::plugins
