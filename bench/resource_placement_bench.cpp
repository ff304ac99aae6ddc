// One job's placement decision with the five resource plugins (filters,
// scores, normalisation, weights, host selection and resource assignment)
// against N synthetic nodes, for three job shapes, beside the naive
// baseline (see placement_fixture.h). Both write the info lines of the
// steps (the filter's fit list, the score details and totals) to a sink
// that discards them.
#include <cstdio>
#include <cstdlib>

#include "bench/placement_fixture.h"
#include "pkg/api/v1/quantity.h"
#include "pkg/api/v1/settings.h"
#include "pkg/scheduler/framework/plugins/registry.h"

namespace v1 = quellith::v1;
namespace framework = quellith::scheduler::framework;

namespace {

v1::Quantity Q(const char* text) { return *v1::Quantity::Parse(text); }

framework::LoadedPlugins ResourcePlugins() {
  // The five resource plugins of the in-tree registry, each weighing 1.
  framework::ScheduleProfile profile;
  for (const char* name :
       {"NodeResourcesPriority", "NodeResourcesFit", "NodeResourcesLeastAllocated",
        "NodeResourcesBalancedAllocated", "NodeRemainResources"}) {
    profile.Enabled.push_back({name, 1});
  }
  auto loaded = framework::SetupPlugins(quellith::scheduler::plugins::NewInTreeRegistry(), profile);
  if (!loaded) {
    std::printf("plugin set-up failed: %s\n", loaded.error().c_str());
    std::exit(1);
  }
  return *loaded;
}

// (a) CPU and memory; (b) and one GPU without factory; (c) and an npu of a
// named factory, with the preferred CPU-and-memory affinity.
v1::Job MakeJob(char shape) {
  v1::Job job;
  job.TypeMeta.Kind = "Job";
  job.ObjectMeta.Name = std::string("bench-") + shape;
  job.Spec.Requests = v1::ResourceSets{Q("2"), Q("4Gi"), std::nullopt, {}};
  if (shape != 'a') job.Spec.Requests->Devices.push_back({"gpu", "", Q("1"), Q("8Gi")});
  if (shape == 'c') {
    job.Spec.Requests->Devices.push_back({"npu", "ascend", Q("1"), Q("4Gi")});
    job.Spec.Affinity[v1::AffinityPreferredCpuMemNode()] = "true";
  }
  job.Status.State = "Pending";
  return job;
}

}  // namespace

int main(int argc, char** argv) {
  const quellith::bench::PlacementBench bench{
      .plugins = ResourcePlugins(), .job = MakeJob, .connect = {}, .infoLines = true};
  return quellith::bench::RunPlacementBench(argc, argv, bench);
}
