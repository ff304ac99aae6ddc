// One job's placement decision with the five resource plugins (filters,
// scores, normalisation, weights, host selection and resource assignment)
// against N synthetic nodes, for three job shapes.
//
// Production: the scheduling steps as the scheduler runs them, with the
// per-placement state built once from the job and node records before the
// filters run, on a single-worker executor (a second row on a pool of the
// scheduler program's size, for information).
//
// Baseline (here only, one thread): the same plugins fed the way their rules
// read, each call converting the quantities of the job and of the node(s) in
// hand and building its per-type totals again; the filter phase gathers
// rejected names in a set of texts; the score phase keeps per-plugin lists
// and per-node maps keyed by name and builds the totals by walking them.
//
// Both write the same info lines (the filter's fit list, the score details
// and totals), to a sink that discards them.
//
// Before timing, every benchmark checks that both choose the same host with
// the same resources and the same totals; when they differ the run stops
// with status 1.
//
//   resource_placement_bench                 Google Benchmark's own run
//   resource_placement_bench --summary       one line per size and shape:
//     placement n=<N> shape=<a|b|c> ms=<production> baseline_ms=<baseline> ratio=<b/p>
//   resource_placement_bench --check         the agreement check at N = 10, no timing
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/api/v1/quantity.h"
#include "pkg/api/v1/settings.h"
#include "pkg/api/v1/types.h"
#include "pkg/scheduler/framework/helper/devices.h"
#include "pkg/scheduler/framework/helper/placement.h"
#include "pkg/scheduler/framework/plugins/registry.h"
#include "pkg/scheduler/schedule_steps.h"
#include "util/executor/executor.h"
#include "util/log/log.h"

namespace v1 = quellith::v1;
namespace framework = quellith::scheduler::framework;
namespace helper = quellith::scheduler::helper;
namespace scheduler = quellith::scheduler;
using quellith::Result;
using quellith::executor::Executor;

namespace {

constexpr unsigned kSeed = 20261217;
constexpr size_t kSchedulerPoolThreads = 8;  // the scheduler program's pool
constexpr int kSizes[] = {10, 100, 1000, 5000};
constexpr char kShapes[] = {'a', 'b', 'c'};

// Where messages of this program go once standard error is discarded.
FILE* g_out = stdout;

v1::Quantity Q(const std::string& text) { return *v1::Quantity::Parse(text); }

// ---- fixtures

v1::NodeResource MakeNode(int index, std::mt19937& random) {
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  v1::NodeResource node;
  const std::string ip = fmt::format("10.{}.{}.{}", index / 65536, index / 256 % 256, index % 256);
  node.TypeMeta.Kind = "Node";
  node.ObjectMeta.Name = ip;
  node.Spec.IP = ip;
  node.Spec.NodeType = "server";
  // One node in twenty is not "Running" yet and never fits.
  node.Status.State = pick(0, 19) == 0 ? "Ready" : "Running";
  const std::string& domain = v1::LabelDomain();
  node.ObjectMeta.Labels = {{domain + "/node-ip", ip},
                            {domain + "/node-type", "server"},
                            {domain + "/host-name", fmt::format("host-{}", index)},
                            {"host." + domain + "/os", "linux"},
                            {"cpu." + domain + "/arch", "arm64"}};

  const int cores = pick(4, 128);
  const int memory_gi = pick(8, 512);
  const int storage_gi = pick(100, 2048);
  v1::ResourceSets capacity{Q(std::to_string(cores)),
                            Q(fmt::format("{}Gi", memory_gi)),
                            Q(fmt::format("{}Gi", storage_gi)),
                            {}};
  v1::ResourceSets available{Q(fmt::format("{}m", pick(0, cores * 1000))),
                             Q(fmt::format("{}Mi", pick(0, memory_gi * 1024))),
                             Q("0"),
                             {}};
  // Zero to eight GPUs over the three factories, and an npu class on one
  // node in four.
  std::map<std::string, int> gpus;
  const char* factories[] = {"nvidia", "amd", "other"};
  for (int i = pick(0, 8); i > 0; --i) ++gpus[factories[pick(0, 2)]];
  auto add_class = [&](const std::string& type, const std::string& factory, int count, int gi) {
    capacity.Devices.push_back(
        {type, factory, Q(std::to_string(count)), Q(fmt::format("{}Gi", count * gi))});
    const int free = pick(0, count);
    available.Devices.push_back(
        {type, factory, Q(std::to_string(free)), Q(fmt::format("{}Gi", free * gi))});
    node.ObjectMeta.Labels[type + "." + domain + "/" + factory] = "";
  };
  for (const auto& [factory, count] : gpus) add_class("gpu", factory, count, 16);
  if (index % 4 == 0) add_class("npu", "ascend", pick(1, 4), 32);
  node.Status.Capacity = std::move(capacity);
  node.Status.Available = std::move(available);
  return node;
}

// The snapshot's node records for N nodes, the same for every run.
const std::vector<v1::NodeResource>& Nodes(int n) {
  static std::map<int, std::vector<v1::NodeResource>> cache;
  auto& nodes = cache[n];
  if (nodes.empty()) {
    std::mt19937 random(kSeed);
    for (int i = 0; i < n; ++i) nodes.push_back(MakeNode(i, random));
  }
  return nodes;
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

const framework::LoadedPlugins& Plugins() {
  static const framework::LoadedPlugins plugins = [] {
    // The five resource plugins of the in-tree registry, each weighing 1.
    framework::ScheduleProfile profile;
    for (const char* name :
         {"NodeResourcesPriority", "NodeResourcesFit", "NodeResourcesLeastAllocated",
          "NodeResourcesBalancedAllocated", "NodeRemainResources"}) {
      profile.Enabled.push_back({name, 1});
    }
    auto loaded =
        framework::SetupPlugins(quellith::scheduler::plugins::NewInTreeRegistry(), profile);
    if (!loaded) {
      std::fprintf(g_out, "plugin set-up failed: %s\n", loaded.error().c_str());
      std::exit(1);
    }
    return *loaded;
  }();
  return plugins;
}

// What a placement decided: the chosen host's schedule entry (or the
// failure) and every scored node's total, in order.
struct Decision {
  Result<std::vector<v1::ScheduleInfo>> hosts;
  std::vector<std::pair<std::string, int64_t>> totals;
};

// ---- production: the scheduling steps

// `totals`: also give every node's total (outside the timed runs).
Decision Production(const v1::Job& job, const std::vector<v1::NodeResource>& nodes, Executor* pool,
                    bool totals) {
  Decision out;
  auto state = helper::BuildPlacementState(job, nodes);
  scheduler::PlacementInputs in{
      .job = job, .nodes = nodes, .plugins = Plugins(), .state = state, .pool = pool};
  auto fit = scheduler::findFitNodes(in);
  if (!fit) {
    out.hosts = std::unexpected("fiter nodes failed, " + fit.error());
    return out;
  }
  auto scores = scheduler::prioritizeNodes(in, *fit);
  if (!scores) {
    out.hosts = std::unexpected("prioritize nodes failed, " + scores.error());
    return out;
  }
  if (totals) {
    for (const auto& node : *scores) {
      __int128 sum = 0;
      for (const auto& score : node.Scores) sum += score.Score;
      out.totals.emplace_back(node.Name, helper::ClampToInt64(sum));
    }
  }
  out.hosts = scheduler::selectHosts(in, std::move(*scores), *fit);
  if (!out.hosts) out.hosts = std::unexpected("select hosts failed, " + out.hosts.error());
  return out;
}

// ---- baseline: per-call conversions and name-keyed phases

// The request and the nodes in hand in integer form, made for one call.
framework::PlacementState CallState(const v1::Job& job, const v1::NodeResource* const* nodes,
                                    size_t count) {
  framework::PlacementState state;
  state.request = helper::SaturatedResourceSetsInt(job.Spec.Requests);
  if (state.request) state.requestByType = helper::CalDevicesTotalByType(state.request->Devices);
  for (size_t i = 0; i < count; ++i) {
    framework::NodeInts ints;
    ints.capacity = helper::SaturatedResourceSetsInt(nodes[i]->Status.Capacity);
    ints.available = helper::SaturatedResourceSetsInt(nodes[i]->Status.Available);
    if (ints.capacity) ints.capacityByType = helper::CalDevicesTotalByType(ints.capacity->Devices);
    if (ints.available)
      ints.availableByType = helper::CalDevicesTotalByType(ints.available->Devices);
    state.nodes[nodes[i]->ObjectMeta.Name] = std::move(ints);
  }
  return state;
}

std::string NaiveScoresText(const std::vector<framework::NodePluginScores>& scores) {
  std::string text = "[";
  for (const auto& node : scores) {
    if (text.size() > 1) text += " ";
    text += "{Name:" + node.Name + " Scores:[";
    for (size_t i = 0; i < node.Scores.size(); ++i) {
      if (i > 0) text += " ";
      text +=
          "{Name:" + node.Scores[i].Name + " Score:" + std::to_string(node.Scores[i].Score) + "}";
    }
    text += "] TotalScore:" + std::to_string(node.TotalScore) + "}";
  }
  return text + "]";
}

Decision Baseline(const v1::Job& job, const std::vector<v1::NodeResource>& nodes) {
  Decision out;
  const auto& plugins = Plugins();
  const std::string& name = job.ObjectMeta.Name;

  // Filters: every call converts the job and every node it is given.
  std::vector<const v1::NodeResource*> all;
  for (const auto& node : nodes) all.push_back(&node);
  std::set<std::string> rejected;
  std::vector<std::string> failures;
  for (const auto& plugin : plugins.filterPlugins) {
    auto verdict = plugin->Filter(CallState(job, all.data(), all.size()), job, nodes);
    if (!verdict) {
      failures.push_back("Plugin=" + plugin->Name() + " failed, " + verdict.error());
      continue;
    }
    for (const auto* node : verdict->NotFit) rejected.insert(node->ObjectMeta.Name);
  }
  if (!failures.empty()) {
    out.hosts = std::unexpected(fmt::format("fiter nodes failed, {}", fmt::join(failures, "; ")));
    return out;
  }
  std::vector<const v1::NodeResource*> fit;
  std::vector<std::string> fit_names;
  for (const auto& node : nodes) {
    if (rejected.count(node.ObjectMeta.Name) != 0) continue;
    fit.push_back(&node);
    fit_names.push_back(node.ObjectMeta.Name);
  }
  if (fit.empty()) {
    out.hosts = std::unexpected("fiter nodes failed, no nodes fits job=" + name + ".");
    return out;
  }
  quellith::log::Info("job={}, scheduler filter fit nodes=[{}].", name, fmt::join(fit_names, ", "));

  // Scores: every call converts the job and the node in hand.
  std::map<std::string, framework::NodeScoreList> lists;
  for (const auto& plugin : plugins.scorePlugins) {
    auto& list = lists[plugin->Name()];
    for (const auto* node : fit) {
      auto score = plugin->Score(CallState(job, &node, 1), job, *node);
      if (!score) {
        out.hosts = std::unexpected("prioritize nodes failed, " + score.error());
        return out;
      }
      list.push_back({node->ObjectMeta.Name, *score});
    }
    auto normalized = plugin->NormalizeScore(framework::PlacementState{}, job, list);
    if (!normalized) {
      out.hosts = std::unexpected("prioritize nodes failed, " + normalized.error());
      return out;
    }
    list = std::move(*normalized);
  }
  std::map<std::string, std::map<std::string, int64_t>> by_node;
  for (const auto& [plugin, list] : lists) {
    const int64_t weight = plugins.scorePluginWeight.at(plugin);
    for (const auto& entry : list) {
      by_node[entry.Name][plugin] =
          helper::ClampToInt64(static_cast<__int128>(weight) * entry.Score);
    }
  }
  std::vector<framework::NodePluginScores> scores;
  for (const auto& node_name : fit_names) {
    framework::NodePluginScores node{.Name = node_name, .Scores = {}, .TotalScore = 0};
    __int128 total = 0;
    for (const auto& plugin : plugins.scorePlugins) {
      const int64_t score = by_node[node_name][plugin->Name()];
      node.Scores.push_back({plugin->Name(), score});
      total += score;
    }
    node.TotalScore = helper::ClampToInt64(total);
    out.totals.emplace_back(node_name, node.TotalScore);
    scores.push_back(std::move(node));
  }
  std::vector<std::string> totals;
  size_t best = 0;
  for (size_t i = 0; i < scores.size(); ++i) {
    if (scores[i].TotalScore > scores[best].TotalScore) best = i;
    totals.push_back("{name:" + scores[i].Name + " score:" + std::to_string(scores[i].TotalScore) +
                     "}");
  }
  quellith::log::Info("job={}, all nodes and plugins score details: {}", name,
                      NaiveScoresText(scores));
  quellith::log::Info("job={}, all node total scores: [{}]", name, fmt::join(totals, " "));

  v1::ScheduleInfo info{
      .TaskName = name + "-0", .IP = scores[best].Name, .Resources = std::nullopt};
  if (job.Spec.Requests) {
    std::map<std::string, const v1::NodeResource*> by_name;
    for (const auto* node : fit) by_name.emplace(node->ObjectMeta.Name, node);
    auto resources = scheduler::setSchedResourcesForTask(*job.Spec.Requests, info.IP, by_name);
    if (!resources) {
      out.hosts =
          std::unexpected("select hosts failed, setting task resources by schedResult failed, " +
                          resources.error());
      return out;
    }
    info.Resources = std::move(*resources);
  }
  out.hosts = std::vector<v1::ScheduleInfo>{std::move(info)};
  return out;
}

// ---- agreement

std::string DecisionText(const Decision& decision) {
  std::string text;
  if (!decision.hosts) {
    text = "error: " + decision.hosts.error();
  } else {
    for (const auto& info : *decision.hosts) {
      text += "host " + info.IP + " task " + info.TaskName + " resources";
      if (info.Resources) {
        const auto& r = *info.Resources;
        text += " cpu=" + (r.CPU ? r.CPU->String() : "-") +
                " memory=" + (r.Memory ? r.Memory->String() : "-");
        for (const auto& d : r.Devices) {
          text += " " + d.Type + "/" + d.Factory + "=" + (d.Core ? d.Core->String() : "-") + "," +
                  (d.DeviceMemory ? d.DeviceMemory->String() : "-");
        }
      }
    }
  }
  text += "; totals";
  for (const auto& [name, total] : decision.totals)
    text += " " + name + ":" + std::to_string(total);
  return text;
}

// Stops the run when production and baseline decide differently; gives
// their decision.
std::string CheckAgreement(int n, char shape) {
  const v1::Job job = MakeJob(shape);
  Executor single(1, "bench-one");
  const std::string production = DecisionText(Production(job, Nodes(n), &single, true));
  const std::string baseline = DecisionText(Baseline(job, Nodes(n)));
  if (production != baseline) {
    std::fprintf(g_out, "agreement n=%d shape=%c FAILED\n  production: %s\n  baseline:   %s\n", n,
                 shape, production.c_str(), baseline.c_str());
    std::exit(1);
  }
  return production;
}

// ---- Google Benchmark rows

void BM_Production(benchmark::State& state, int n, char shape, size_t threads) {
  CheckAgreement(n, shape);
  const v1::Job job = MakeJob(shape);
  const auto& nodes = Nodes(n);
  Executor pool(threads, "bench-pool");
  for (auto _ : state) benchmark::DoNotOptimize(Production(job, nodes, &pool, false));
}

void BM_Baseline(benchmark::State& state, int n, char shape) {
  CheckAgreement(n, shape);
  const v1::Job job = MakeJob(shape);
  const auto& nodes = Nodes(n);
  for (auto _ : state) benchmark::DoNotOptimize(Baseline(job, nodes));
}

void RegisterBenchmarks() {
  for (int n : kSizes) {
    for (char shape : kShapes) {
      const std::string tail = fmt::format("/n={}/shape={}", n, shape);
      benchmark::RegisterBenchmark(("Production_OneWorker" + tail).c_str(), BM_Production, n, shape,
                                   size_t{1})
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("Production_Pool8" + tail).c_str(), BM_Production, n, shape,
                                   kSchedulerPoolThreads)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("Baseline" + tail).c_str(), BM_Baseline, n, shape)
          ->Unit(benchmark::kMillisecond);
    }
  }
}

// ---- --summary and --check

// Milliseconds per call of `fn`, over at least 0.3 s and 3 calls.
template <class F>
double MillisPerCall(F&& fn) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  int calls = 0;
  do {
    benchmark::DoNotOptimize(fn());
    ++calls;
  } while (calls < 3 || Clock::now() - start < std::chrono::milliseconds(300));
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / calls;
}

void Summary() {
  Executor single(1, "bench-one");
  for (int n : kSizes) {
    for (char shape : kShapes) {
      CheckAgreement(n, shape);
      const v1::Job job = MakeJob(shape);
      const auto& nodes = Nodes(n);
      const double ms = MillisPerCall([&] { return Production(job, nodes, &single, false); });
      const double baseline_ms = MillisPerCall([&] { return Baseline(job, nodes); });
      std::fprintf(g_out, "placement n=%d shape=%c ms=%.4f baseline_ms=%.4f ratio=%.2f\n", n, shape,
                   ms, baseline_ms, baseline_ms / ms);
      std::fflush(g_out);
    }
  }
}

// The info lines go to standard error, which is discarded from here on;
// this program's own messages keep the original standard output.
void DiscardLogLines() {
  quellith::log::ToStandardError();
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDERR_FILENO);
    close(null);
  }
}

// One core: the process stays on the CPU it started on.
void PinToOneCpu() {
  const int cpu = sched_getcpu();
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  (void)sched_setaffinity(0, sizeof(set), &set);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  DiscardLogLines();
  if (mode == "--check") {
    for (char shape : kShapes) {
      const std::string decision = CheckAgreement(10, shape);
      std::fprintf(g_out, "agreement n=10 shape=%c ok: %s\n", shape, decision.c_str());
    }
    return 0;
  }
  PinToOneCpu();
  if (mode == "--summary") {
    Summary();
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  RegisterBenchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
