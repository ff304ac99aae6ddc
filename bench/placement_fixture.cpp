#include "bench/placement_fixture.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sched.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <set>
#include <string_view>
#include <unordered_map>

#include "bench/millis_per_call.h"
#include "pkg/api/v1/quantity.h"
#include "pkg/api/v1/settings.h"
#include "pkg/scheduler/framework/filter_run.h"
#include "pkg/scheduler/framework/helper/devices.h"
#include "pkg/scheduler/framework/helper/placement.h"
#include "pkg/scheduler/schedule_steps.h"
#include "util/executor/executor.h"
#include "util/log/level.h"
#include "util/log/log.h"

// Allocations are counted where the sanitizers do not own operator new.
#if !defined(__SANITIZE_ADDRESS__)
namespace {
std::atomic<long> g_allocations{0};
}
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The replacement pair takes its memory from malloc, so free is its match;
// GCC sees only free meeting a pointer that operator new returned.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
static long Allocations() { return g_allocations.load(std::memory_order_relaxed); }
#else
static long Allocations() { return -1; }
#endif

namespace quellith::bench {

namespace framework = scheduler::framework;
namespace helper = scheduler::helper;
using executor::Executor;

namespace {

constexpr unsigned kSeed = 20261217;
constexpr size_t kSchedulerPoolThreads = 8;  // the scheduler program's pool
constexpr int kSizes[] = {10, 100, 1000, 5000};
constexpr char kShapes[] = {'a', 'b', 'c'};

// Where messages of this program go once standard error is discarded.
FILE* g_out = stdout;

v1::Quantity Q(const std::string& text) { return *v1::Quantity::Parse(text); }

// ---- fixtures

std::map<std::string, int>& TaskCounts() {
  static std::map<std::string, int> counts;
  return counts;
}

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
  node.Status.State = pick(0, 19) == 0 ? "Ready" : "Running";
  const std::string& domain = v1::LabelDomain();
  node.ObjectMeta.Labels = {{v1::LabelNodeIP(), ip},
                            {v1::LabelNodeType(), "server"},
                            {v1::LabelHostName(), fmt::format("host-{}", index)},
                            {v1::LabelHostOS(), "linux"},
                            {v1::LabelCPUArch(), pick(0, 3) == 0 ? "x86_64" : "arm64"},
                            {v1::LabelCPUModelName(), pick(0, 1) ? "Kunpeng-920" : "Xeon-8380"}};
  if (index % 10 == 3) node.ObjectMeta.Taints["taint." + domain + "/unschedulable"] = "true";
  if (index % 3 == 1) {
    node.ObjectMeta.Labels["scheduling." + domain + "/node-priority"] =
        std::to_string(pick(-10, 100));
  }

  const int cores = pick(4, 128);
  const int memory_gi = pick(8, 512);
  const int storage_gi = pick(100, 2048);
  v1::ResourceSets capacity{Q(std::to_string(cores)),
                            Q(fmt::format("{}Gi", memory_gi)),
                            Q(fmt::format("{}Gi", storage_gi)),
                            {}};
  v1::ResourceSets available{Q(fmt::format("{}m", pick(0, cores * 1000))),
                             Q(fmt::format("{}Mi", pick(0, memory_gi * 1024))),
                             Q(fmt::format("{}Gi", pick(0, storage_gi))),
                             {}};
  v1::ResourcesUtil utilization{
      .CpuUtil = pick(0, 100) / 100.0, .MemUtil = pick(0, 100) / 100.0, .DevicesUtil = {}};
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
    for (int d = 0; d < count; ++d) {
      utilization.DevicesUtil.push_back(
          {type, factory, fmt::format("{}-{}-{}", ip, type, d), pick(0, 100), pick(0, 100)});
    }
  };
  for (const auto& [factory, count] : gpus) add_class("gpu", factory, count, 16);
  if (index % 4 == 0) add_class("npu", "ascend", pick(1, 4), 32);
  node.Status.Capacity = std::move(capacity);
  node.Status.Available = std::move(available);
  node.Status.Utilization = std::move(utilization);
  for (int m = pick(0, 5); m > 0; --m) node.Status.Models.push_back(fmt::format("model-{}", m));
  TaskCounts()[ip] = pick(0, 30);
  return node;
}

// ---- one placement

const PlacementBench* g_bench = nullptr;

// What a placement decided: the chosen host's schedule entry (or the
// failure) and every scored node's total, in order.
struct Decision {
  Result<std::vector<v1::ScheduleInfo>> hosts;
  std::vector<std::pair<std::string, int64_t>> totals;
};

std::shared_ptr<void> Connect(framework::PlacementState& state) {
  return g_bench->connect ? g_bench->connect(state) : nullptr;
}

// `totals`: also give every node's total (outside the timed runs).
Decision Production(const v1::Job& job, const std::vector<v1::NodeResource>& nodes, Executor* pool,
                    bool totals) {
  Decision out;
  auto state = helper::BuildPlacementState(job, nodes, helper::Capacities::kOfFitNodes);
  auto peers = Connect(state);
  scheduler::PlacementInputs in{
      .job = job, .nodes = nodes, .plugins = g_bench->plugins, .state = state, .pool = pool};
  auto fit = scheduler::findFitNodes(in);
  if (!fit) {
    out.hosts = std::unexpected("fiter nodes failed, " + fit.error());
    return out;
  }
  helper::ConvertCapacities(state, nodes, *fit);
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

// The request and the nodes in hand converted again for one call, into
// the baseline's one state (which keeps what the plugins prepare): every
// table is made anew, nodes found by name.
void ConvertForCall(framework::PlacementState& state, const v1::Job& job,
                    const v1::NodeResource* const* nodes, size_t count) {
  state.request = helper::SaturatedResourceSetsInt(job.Spec.Requests);
  state.requestByType = state.request ? helper::CalDevicesTotalByType(state.request->Devices)
                                      : framework::DevicesByType{};
  std::unordered_map<std::string, size_t> place_of;
  std::vector<framework::NodeInts> ints;
  ints.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    auto [at, added] = place_of.try_emplace(nodes[i]->ObjectMeta.Name, ints.size());
    if (added) {
      ints.push_back(helper::NodeIntsOf(*nodes[i]));
    } else {
      ints[at->second] = helper::NodeIntsOf(*nodes[i]);
    }
  }
  state.placeOf = std::move(place_of);
  state.nameAt.clear();
  state.nodeInts = std::move(ints);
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
  const auto& plugins = g_bench->plugins;
  const std::string& name = job.ObjectMeta.Name;
  framework::PlacementState call;
  auto peers = Connect(call);

  // Filters: every call converts the job and every node it is given.
  std::vector<const v1::NodeResource*> all;
  for (const auto& node : nodes) all.push_back(&node);
  std::set<std::string> rejected;
  std::vector<std::string> failures;
  for (const auto& plugin : plugins.filterPlugins) {
    ConvertForCall(call, job, all.data(), all.size());
    auto verdict = framework::RunFilter(*plugin, call, job, nodes);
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
  if (log::Enabled(log::Level::kInfo))
    log::Info("job={}, scheduler filter fit nodes=[{}].", name, fmt::join(fit_names, ", "));

  // Scores: every call converts the job and the node in hand.
  std::map<std::string, framework::NodeScoreList> lists;
  for (const auto& plugin : plugins.scorePlugins) {
    auto& list = lists[plugin->Name()];
    for (const auto* node : fit) {
      ConvertForCall(call, job, &node, 1);
      auto score = plugin->Score(call, job, {*node, call.Amounts(*node)});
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
  size_t best = 0;
  for (size_t i = 0; i < scores.size(); ++i) {
    if (scores[i].TotalScore > scores[best].TotalScore) best = i;
  }
  if (log::Enabled(log::Level::kInfo)) {
    std::vector<std::string> totals;
    for (const auto& node : scores)
      totals.push_back("{name:" + node.Name + " score:" + std::to_string(node.TotalScore) + "}");
    log::Info("job={}, all nodes and plugins score details: {}", name, NaiveScoresText(scores));
    log::Info("job={}, all node total scores: [{}]", name, fmt::join(totals, " "));
  }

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

// Stops the run when production and baseline decide differently, or when
// the decision is a failure; gives their decision.
std::string CheckAgreement(int n, char shape) {
  const v1::Job job = g_bench->job(shape);
  Executor single(1, "bench-one");
  const Decision decided = Production(job, SyntheticNodes(n), &single, true);
  const std::string production = DecisionText(decided);
  const std::string baseline = DecisionText(Baseline(job, SyntheticNodes(n)));
  if (production != baseline || !decided.hosts) {
    std::fprintf(g_out, "agreement n=%d shape=%c FAILED\n  production: %s\n  baseline:   %s\n", n,
                 shape, production.c_str(), baseline.c_str());
    std::exit(1);
  }
  return production;
}

// ---- Google Benchmark rows

void BM_Production(benchmark::State& state, int n, char shape, size_t threads) {
  CheckAgreement(n, shape);
  const v1::Job job = g_bench->job(shape);
  const auto& nodes = SyntheticNodes(n);
  Executor pool(threads, "bench-pool");
  for (auto _ : state) benchmark::DoNotOptimize(Production(job, nodes, &pool, false));
}

void BM_Baseline(benchmark::State& state, int n, char shape) {
  CheckAgreement(n, shape);
  const v1::Job job = g_bench->job(shape);
  const auto& nodes = SyntheticNodes(n);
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

// Allocations made by one call of `fn` (-1 where they are not counted).
template <class F>
long AllocationsPerCall(F&& fn) {
  const long before = Allocations();
  benchmark::DoNotOptimize(fn());
  return before < 0 ? -1 : Allocations() - before;
}

long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void Summary() {
  Executor single(1, "bench-one");
  for (int n : kSizes) {
    for (char shape : kShapes) {
      CheckAgreement(n, shape);
      const v1::Job job = g_bench->job(shape);
      const auto& nodes = SyntheticNodes(n);
      auto production = [&] { return Production(job, nodes, &single, false); };
      auto baseline = [&] { return Baseline(job, nodes); };
      const double ms = MillisPerCall(production);
      const double baseline_ms = MillisPerCall(baseline);
      std::fprintf(g_out, "placement n=%d shape=%c ms=%.4f baseline_ms=%.4f ratio=%.2f\n", n, shape,
                   ms, baseline_ms, baseline_ms / ms);
      std::fprintf(g_out, "  allocations n=%d shape=%c production=%ld baseline=%ld\n", n, shape,
                   AllocationsPerCall(production), AllocationsPerCall(baseline));
      std::fflush(g_out);
    }
  }
  if (!g_bench->infoLines) {
    // The info lines of the measured step, formatted to a discarding sink.
    const int n = kSizes[std::size(kSizes) - 1];
    for (char shape : kShapes) {
      const v1::Job job = g_bench->job(shape);
      const auto& nodes = SyntheticNodes(n);
      auto production = [&] { return Production(job, nodes, &single, false); };
      const double quiet = MillisPerCall(production);
      log::SetLevel(log::Level::kInfo);
      const double written = MillisPerCall(production);
      log::SetLevel(log::Level::kWarning);
      std::fprintf(g_out, "  info lines n=%d shape=%c ms=%.4f (with %.4f, without %.4f)\n", n,
                   shape, written - quiet, written, quiet);
    }
  }
  std::fprintf(g_out, "  peak rss_kb=%ld\n", PeakRssKb());
}

// Log lines go to a sink that discards them; this program's own messages
// keep standard output, and standard error is discarded too.
void DiscardLogLines() {
  log::ToStandardError();
  spdlog::set_default_logger(
      std::make_shared<spdlog::logger>("discard", std::make_shared<spdlog::sinks::null_sink_mt>()));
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

const std::vector<v1::NodeResource>& SyntheticNodes(int n) {
  static std::map<int, std::vector<v1::NodeResource>> cache;
  auto& nodes = cache[n];
  if (nodes.empty()) {
    std::mt19937 random(kSeed);
    for (int i = 0; i < n; ++i) nodes.push_back(MakeNode(i, random));
  }
  return nodes;
}

int RunningTasks(const std::string& name) {
  auto it = TaskCounts().find(name);
  return it == TaskCounts().end() ? 0 : it->second;
}

int RunPlacementBench(int argc, char** argv, const PlacementBench& bench) {
  g_bench = &bench;
  const std::string_view mode = argc > 1 ? argv[1] : "";
  DiscardLogLines();
  if (!bench.infoLines) log::SetLevel(log::Level::kWarning);
  if (mode == "--check") {
    // The sizes named after the flag, else 10 alone.
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes.push_back(10);
    for (int n : sizes) {
      for (char shape : kShapes) {
        const std::string decision = CheckAgreement(n, shape);
        std::fprintf(g_out, "agreement n=%d shape=%c ok: %s\n", n, shape, decision.c_str());
      }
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

}  // namespace quellith::bench
