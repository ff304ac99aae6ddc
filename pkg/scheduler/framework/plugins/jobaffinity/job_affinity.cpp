#include "pkg/scheduler/framework/plugins/jobaffinity/job_affinity.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string_view>

#include "pkg/api/v1/settings.h"
#include "pkg/scheduler/framework/helper/affinity.h"
#include "pkg/scheduler/framework/plugins/job-affinity-antiaffinity/job_hosts.h"

namespace quellith::scheduler::plugins {
namespace {

// What JobAffinity keeps for a placement whose job names another.
struct AffinityHosts : framework::PluginData {
  // Host IP → task name of the named job.
  JobHosts hostTasks;
  // The label marks of those hosts (looked up for every node: hashed).
  LabelMarkSet marks;
  bool required = false;  // only the hosts fit
};

helper::DecidingKey DecidingJobKey(const v1::Job& job) {
  return helper::ChooseAffinityKey(job.Spec.Affinity, v1::AffinityRequiredJobName(),
                                   v1::AffinityPreferredJobName());
}

// The node's marks; its node-ip label, which no other node shares, gives
// none.
std::set<std::string> MarksOf(const v1::NodeResource& node) {
  std::set<std::string> marks;
  const std::string& node_ip = v1::LabelNodeIP();
  for (const auto& [key, value] : node.ObjectMeta.Labels) {
    if (key != node_ip) marks.insert(LabelMark(key, value));
  }
  return marks;
}

// How many of the node's marks are among `marks`, each counted once. Two
// labels give the same mark only when a bare key holds "&" ("a&b" with an
// empty value and "a" valued "b"): such nodes are counted through their set
// of marks, the others label by label without building it, in one walk
// that gives way to the set at the first such label.
int64_t SharedMarks(const v1::NodeResource& node, const LabelMarkSet& marks) {
  const std::string& node_ip = v1::LabelNodeIP();
  int64_t shared = 0;
  // A mark is formed in this buffer, or on the heap when it is longer.
  char buffer[256];
  for (const auto& [key, value] : node.ObjectMeta.Labels) {
    if (value.empty() && key.find('&') != std::string::npos) {
      shared = 0;
      for (const auto& each : MarksOf(node)) shared += marks.contains(each) ? 1 : 0;
      return shared;
    }
    if (key == node_ip) continue;
    if (value.empty()) {
      shared += marks.contains(std::string_view(key)) ? 1 : 0;
    } else if (key.size() + 1 + value.size() <= sizeof(buffer)) {
      std::memcpy(buffer, key.data(), key.size());
      buffer[key.size()] = '&';
      std::memcpy(buffer + key.size() + 1, value.data(), value.size());
      shared += marks.contains(std::string_view(buffer, key.size() + 1 + value.size())) ? 1 : 0;
    } else {
      shared += marks.contains(LabelMark(key, value)) ? 1 : 0;
    }
  }
  return shared;
}

uint64_t LabelMarkWindow(const char* at) {
  uint64_t window = 0;
  std::memcpy(&window, at, sizeof(window));
  return window;
}

}  // namespace

size_t LabelMarkHash::operator()(std::string_view mark) const noexcept {
  constexpr size_t kWindow = sizeof(uint64_t);
  if (mark.size() < 2 * kWindow) return std::hash<std::string_view>{}(mark);
  const char* data = mark.data();
  uint64_t h = mark.size() * 0x9E3779B97F4A7C15ULL;
  for (const char* at :
       {data, data + mark.size() / 2 - kWindow / 2, data + mark.size() - kWindow}) {
    h = (h ^ LabelMarkWindow(at)) * 0xFF51AFD7ED558CCDULL;
    h ^= h >> 29;
  }
  return static_cast<size_t>(h ^ (h >> 32));
}

std::string LabelMark(const std::string& key, const std::string& value) {
  return value.empty() ? key : key + "&" + value;
}

Outcome JobAffinity::PreFilter(framework::PlacementState& state, const v1::Job& job,
                               const std::vector<v1::NodeResource>& nodes) const {
  // A record of an earlier job placed with this state is never read.
  state.plugins.Put(Name(), nullptr);
  auto key = DecidingJobKey(job);
  if (key.choice == helper::AffinityChoice::kNone || key.value.empty()) return {};
  auto hosts = FetchJobHosts(Name(), state.remote, nodes.front().ObjectMeta.Name, key.value);
  if (!hosts) return ErrorOf(hosts);
  auto kept = std::make_shared<AffinityHosts>();
  for (const auto& node : nodes) {
    if (!hosts->contains(node.ObjectMeta.Name)) continue;
    for (auto& mark : MarksOf(node)) kept->marks.insert(std::move(mark));
  }
  kept->hostTasks = std::move(*hosts);
  kept->required = key.choice == helper::AffinityChoice::kRequired;
  state.plugins.Put(Name(), std::move(kept));
  return {};
}

bool JobAffinity::Filter(const framework::PlacementState& state, const v1::Job&,
                         const framework::NodeInfo& node) const {
  const auto* kept = state.plugins.Get<AffinityHosts>(Name());
  return kept == nullptr || !kept->required || kept->hostTasks.contains(node.node.ObjectMeta.Name);
}

std::string JobAffinity::NoneFit(const framework::PlacementState&, const v1::Job&) const {
  return "not nodes fit.";
}

Result<int64_t> JobAffinity::Score(const framework::PlacementState& state, const v1::Job& job,
                                   const framework::NodeInfo& info) const {
  const v1::NodeResource& node = info.node;
  auto key = DecidingJobKey(job);
  if (key.choice == helper::AffinityChoice::kNone || key.value.empty()) return 0;
  const auto* kept = state.plugins.Get<AffinityHosts>(Name());
  if (kept == nullptr) return 0;
  if (kept->hostTasks.contains(node.ObjectMeta.Name)) return 100;
  if (key.choice == helper::AffinityChoice::kRequired || kept->marks.empty()) return 0;
  return SharedMarks(node, kept->marks) * 100 / static_cast<int64_t>(kept->marks.size());
}

Result<framework::NodeScoreList> JobAffinity::NormalizeScore(
    const framework::PlacementState&, const v1::Job&, framework::NodeScoreList scores) const {
  return scores;
}

}  // namespace quellith::scheduler::plugins
