#include "pkg/scheduler/framework/plugins/jobaffinity/job_affinity.h"

#include <fmt/format.h>

#include "pkg/api/v1/settings.h"
#include "pkg/scheduler/framework/helper/affinity.h"
#include "pkg/scheduler/framework/plugins/job-affinity-antiaffinity/job_hosts.h"

namespace quellith::scheduler::plugins {
namespace {

helper::DecidingKey DecidingJobKey(const v1::Job& job) {
  return helper::ChooseAffinityKey(job.Spec.Affinity, v1::AffinityRequiredJobName(),
                                   v1::AffinityPreferredJobName());
}

// The node's marks; its node-ip label, which no other node shares, gives
// none.
std::set<std::string> MarksOf(const v1::NodeResource& node) {
  std::set<std::string> marks;
  for (const auto& [key, value] : node.ObjectMeta.Labels) {
    if (key != v1::LabelNodeIP()) marks.insert(LabelMark(key, value));
  }
  return marks;
}

}  // namespace

std::string LabelMark(const std::string& key, const std::string& value) {
  return value.empty() ? key : key + "&" + value;
}

Result<framework::FilterResult> JobAffinity::Filter(
    const framework::PlacementState& state, const v1::Job& job,
    const std::vector<v1::NodeResource>& nodes) const {
  if (nodes.empty()) {
    return std::unexpected(
        fmt::format("Plugin {} filter nodes failed, job is nil or nodes is nil.", Name()));
  }
  framework::FilterResult result;
  auto key = DecidingJobKey(job);
  if (key.choice == helper::AffinityChoice::kNone || key.value.empty()) {
    for (const auto& node : nodes) result.Fit.push_back(&node);
    return result;
  }
  auto hosts = FetchJobHosts(Name(), state.remote, nodes.front().ObjectMeta.Name, key.value);
  if (!hosts) return ErrorOf(hosts);
  std::set<std::string> marks;
  for (const auto& node : nodes) {
    if (hosts->contains(node.ObjectMeta.Name)) marks.merge(MarksOf(node));
  }
  affinityHostTasks_ = std::move(*hosts);
  affinityLabelsOfNodes_ = std::move(marks);
  for (const auto& node : nodes) {
    bool fits = key.choice == helper::AffinityChoice::kPreferred ||
                affinityHostTasks_.contains(node.ObjectMeta.Name);
    (fits ? result.Fit : result.NotFit).push_back(&node);
  }
  if (result.Fit.empty()) return std::unexpected(std::string("not nodes fit."));
  return result;
}

Result<int64_t> JobAffinity::Score(const framework::PlacementState&, const v1::Job& job,
                                   const v1::NodeResource& node) const {
  auto key = DecidingJobKey(job);
  if (key.choice == helper::AffinityChoice::kNone || key.value.empty()) return 0;
  if (affinityHostTasks_.contains(node.ObjectMeta.Name)) return 100;
  if (key.choice == helper::AffinityChoice::kRequired || affinityLabelsOfNodes_.empty()) return 0;
  int64_t shared = 0;
  for (const auto& mark : MarksOf(node)) shared += affinityLabelsOfNodes_.contains(mark) ? 1 : 0;
  return shared * 100 / static_cast<int64_t>(affinityLabelsOfNodes_.size());
}

Result<framework::NodeScoreList> JobAffinity::NormalizeScore(
    const framework::PlacementState&, const v1::Job&, framework::NodeScoreList scores) const {
  return scores;
}

}  // namespace quellith::scheduler::plugins
