// One job's placement decision with all sixteen in-tree plugins (filters,
// scores, normalisation, weights, host selection and resource assignment)
// against N synthetic nodes, for three job shapes, beside the naive
// baseline (see placement_fixture.h).
//
// The peers answer at once from this process: the task count of every node,
// the named job of the affinity, and the administrator tokens (a new token
// store for every placement, as every cycle makes one). The logger stands
// above info while the steps are measured; --summary reports the cost of
// their info lines at the largest size apart, and the allocations per
// placement and the peak resident memory.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/placement_fixture.h"
#include "pkg/api/v1/ipv4.h"
#include "pkg/api/v1/quantity.h"
#include "pkg/api/v1/settings.h"
#include "pkg/clientset/peer_tokens.h"
#include "pkg/clientset/peers/peers.h"
#include "pkg/clientset/peers/testing/fake_remote.h"
#include "pkg/scheduler/framework/plugins/registry.h"

namespace v1 = quellith::v1;
namespace framework = quellith::scheduler::framework;
namespace peers = quellith::peers;
using quellith::Outcome;
using quellith::Result;

namespace {

constexpr int kLargest = 5000;
constexpr const char* kPlacedJob = "placed-job";
constexpr const char* kReceivingServer = "10.0.0.7";

v1::Quantity Q(const char* text) { return *v1::Quantity::Parse(text); }

// Reply data as the API server sends it: JSON text holding the rows.
v1::RawJson TextData(const nlohmann::json& rows) { return {nlohmann::json(rows.dump()).dump()}; }

// Every API server of the networking, answering from replies made before
// the run: the running tasks of each synthetic node and the named job.
class InstantServers : public peers::testing::ForwardingServers {
 public:
  InstantServers() : ForwardingServers(peers::testing::FakeRemote().remote().servers) {
    for (const auto& node : quellith::bench::SyntheticNodes(kLargest)) {
      const std::string& ip = node.ObjectMeta.Name;
      nlohmann::json rows = nlohmann::json::array();
      for (int i = quellith::bench::RunningTasks(ip); i > 0; --i) {
        rows.push_back({{"name", "task-" + std::to_string(i) + "-0"},
                        {"state", "Running"},
                        {"hostIp", ip},
                        {"jobName", "task-" + std::to_string(i)}});
      }
      tasks_.push_back({ip, TextData(rows)});
    }
    nlohmann::json hosts = nlohmann::json::array();
    for (const char* host : {"10.0.0.2", "10.0.0.5", "10.0.3.232"})
      hosts.push_back({{"taskName", std::string(kPlacedJob) + "-0"}, {"ip", host}});
    job_ = TextData(nlohmann::json::array(
        {{{"name", kPlacedJob}, {"status", "Running"}, {"scheduleResult", hosts.dump()}}}));
  }

  // The member list is empty, as before any fake recorded it.
  Result<std::vector<v1::RawJson>> List(const std::string&, const std::string&, peers::Listing,
                                        const quellith::clientset::Conditions&,
                                        std::optional<std::size_t>) const override {
    return std::vector<v1::RawJson>{};
  }
  Result<v1::RawJson> Get(const std::string& ip, const std::string&,
                          const v1::ResourceType& collection,
                          const quellith::clientset::Conditions&) const override {
    if (collection == "jobs") return job_;
    const size_t at = NodeIndex(ip);
    return at < tasks_.size() && tasks_[at].first == ip ? tasks_[at].second : v1::RawJson{};
  }
  Outcome Post(const std::string&, const std::string&, const v1::ResourceType&, peers::Verb,
               const quellith::restful::Body&,
               const quellith::clientset::Params& = {}) const override {
    return {};
  }

 private:
  // The place of a synthetic node's reply: node i is 10.0.0.0 + i (past the
  // end for any other text), so a peer answers without hashing.
  static size_t NodeIndex(std::string_view ip) {
    constexpr uint32_t kFirstNode = 0x0a000000;  // 10.0.0.0
    const auto address = v1::IPv4::Parse(ip);
    if (!address || address->Number() < kFirstNode) return SIZE_MAX;
    return address->Number() - kFirstNode;
  }

  // Per synthetic node, in order: its name and its running tasks.
  std::vector<std::pair<std::string, v1::RawJson>> tasks_;
  v1::RawJson job_;
};

framework::LoadedPlugins AllPlugins() {
  auto loaded =
      framework::SetupPlugins(quellith::scheduler::plugins::NewInTreeRegistry(), std::nullopt);
  if (!loaded || loaded->filterPlugins.size() + loaded->scorePlugins.size() != 19) {
    std::printf("plugin set-up failed: %s\n",
                loaded ? "not the ten filters and nine scores" : loaded.error().c_str());
    std::exit(1);
  }
  return *loaded;
}

// (a) CPU and memory; (b) and one GPU without factory; (c) and two
// restrictions, the unschedulable tolerations, preferred affinity to a
// placed job, the node-priority key and the preferred local-node key with
// the job's redirect label.
v1::Job MakeJob(char shape) {
  v1::Job job;
  job.TypeMeta.Kind = "Job";
  job.ObjectMeta.Name = std::string("bench-") + shape;
  job.Spec.Requests = v1::ResourceSets{Q("2"), Q("4Gi"), std::nullopt, {}};
  if (shape != 'a') job.Spec.Requests->Devices.push_back({"gpu", "", Q("1"), Q("8Gi")});
  if (shape == 'c') {
    const std::string& domain = v1::LabelDomain();
    job.Spec.Restrictions = {
        {.Conditions = {{v1::LabelHostOS(), "linux"}}},
        {.Conditions = {{v1::LabelCPUArch(), "arm64"}, {"gpu." + domain + "/nvidia", ""}}}};
    job.Spec.Tolerations = {{"tolerations." + domain + "/unschedulable", "true"},
                            {"taint." + domain + "/unschedulable", "true"}};
    job.Spec.Affinity = {{v1::AffinityPreferredJobName(), kPlacedJob},
                         {v1::AffinityRequiredNodePriority(), "true"},
                         {v1::AffinityPreferredLocalNode(), "true"}};
    job.ObjectMeta.Labels[v1::LabelRedirectNodeIP()] = kReceivingServer;
  }
  job.Status.State = "Pending";
  return job;
}

}  // namespace

int main(int argc, char** argv) {
  auto servers = std::make_shared<const InstantServers>();
  auto fetch = [](const std::string& ip) -> Result<std::string> { return "token-" + ip; };
  const quellith::bench::PlacementBench bench{
      .plugins = AllPlugins(),
      .job = MakeJob,
      .connect =
          [servers, fetch](framework::PlacementState& state) {
            auto tokens = std::make_shared<quellith::clientset::PeerTokenStore>("10.255.255.254",
                                                                                "own", fetch);
            state.remote = {.servers = servers.get(), .tokens = tokens.get()};
            return std::shared_ptr<void>(tokens);
          },
      .infoLines = false};
  return quellith::bench::RunPlacementBench(argc, argv, bench);
}
