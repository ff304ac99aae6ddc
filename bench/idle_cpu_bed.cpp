// CPU of the four daemons on the multi-node bed (needs root; build in
// Release, the sanitizers multiply every figure). Phases, each run for
// every build directory given in turn before the next phase starts, so that
// a baseline and the change are read close together under the same load:
//   idle1  a one-node networking doing nothing: CPU-s per minute and
//          resident MB of every program;
//   idle3  the same on three nodes (a leads, b and c joined through the
//          real join);
//   place  three nodes whose schedulers run back to back (-s 0): --placements
//          jobs created on the leader, then the time until the leader holds
//          all of them placed, the three API servers' CPU per placement and
//          the administrator-token fetches each API server answered
//          (counted off a packet socket in its namespace);
//   kept   three nodes once the leader keeps --jobs finished jobs (posted
//          through its job sync route), the members hold them all and the
//          leader's agent has settled (at least 120 s, then its CPU per 10 s
//          steady over three spans), then as idle3.
// Each program runs with its default cycle interval unless said otherwise.
//
//   sudo idle_cpu_bed [--phases idle1,idle3,place,kept] [--jobs 100000]
//                     [--placements 200] [--window 60] BUILD_DIR...
//
// Prints one table per phase and build, with the load average beside it.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_figures.h"
#include "bench/request_line_counter.h"
#include "pkg/apiserver/healthz/admin_token.h"
#include "test/multinode/calls/bed_calls.h"
#include "test/multinode/testbed.h"

namespace {

using namespace quellith::testbed;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

const std::vector<std::string> kPrograms = {"apiserver", "networking", "agent", "scheduler"};

struct Build {
  std::string dir;
  std::string Binary(const std::string& program) const {
    return dir + "/cmd/" + program + "/share-quellith-" + program;
  }
};

// utime + stime of the process, in seconds; -1 when unreadable.
double CpuSeconds(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t end = text.rfind(')');
  if (end == std::string::npos) return -1;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool Until(const std::function<bool()>& done, std::chrono::seconds wait) {
  const auto deadline = Clock::now() + wait;
  while (Clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return done();
}

// One networking of the given nodes ("a" leads) running one build.
class Networking {
 public:
  // `scheduler_args` follow every scheduler's own flags.
  Networking(const Build& build, std::vector<NodeSpec> specs,
             std::vector<std::string> scheduler_args = {})
      : build_(build), scheduler_args_(std::move(scheduler_args)) {
    for (const auto& spec : specs) nodes_.push_back(spec.name);
    auto bed = TestBed::Create(std::move(specs));
    if (!bed) {
      failure_ = bed.error();
      return;
    }
    bed_ = std::move(*bed);
  }
  const std::string& failure() const { return failure_; }

  bool Form() {
    if (!bed_) return false;
    for (const auto& node : nodes_) {
      if (!StartApiServer(node)) return false;
    }
    Start("a", "networking");
    if (!Until([&] { return Members(*bed_, "a").size() == 1; }, std::chrono::seconds(120)))
      return Fail("a never became a networking of one");
    Start("a", "agent");
    Start("a", "scheduler");
    if (!Until([&] { return Leader("a") == bed_->Ip("a"); }, std::chrono::seconds(180)))
      return Fail("a never led");
    for (const auto& node : nodes_) {
      if (node == "a") continue;
      if (auto refused = Sync(*bed_, node, {{"a", "Ready"}}); !refused.empty())
        return Fail(node + " refused its seed: " + refused);
      Start(node, "networking");
      Start(node, "agent");
      Start(node, "scheduler");
    }
    const size_t size = nodes_.size();
    if (!Until(
            [&] {
              for (const auto& node : nodes_)
                if (Members(*bed_, node).size() != size || Leader(node) != bed_->Ip("a"))
                  return false;
              return true;
            },
            std::chrono::seconds(300)))
      return Fail("the networking never formed");
    return true;
  }

  // Posts `count` finished jobs to the leader through its job sync route.
  bool PostJobs(int count) {
    const std::string token = AdminToken(*bed_, "a");
    for (int first = 0; first < count; first += 2000) {
      json rows = json::array();
      for (int i = first; i < std::min(count, first + 2000); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "idle-%06d", i);
        rows.push_back({{"name", name},
                        {"resourceVersion", 1700000000000LL + i},
                        {"requests", R"({"cpu":"100m","memory":"16Mi"})"},
                        {"status", "Running"},
                        {"reason", "Finished"},
                        {"labels", R"({"scheduling.duzed-quellith.io/user-name":"bench"})"}});
      }
      const Reply posted = Call(*bed_, "a", "a",
                                {.method = "POST",
                                 .path = "/resources/jobs/sync",
                                 .body = rows.dump(),
                                 .token = token,
                                 .read_timeout_s = 300});
      if (posted.code != 0) return Fail("posting jobs failed: " + posted.message);
    }
    return true;
  }

  // Until every member holds the oldest and the newest job.
  bool MembersHoldJobs(int count, std::chrono::seconds wait) {
    char last[32];
    std::snprintf(last, sizeof last, "idle-%06d", count - 1);
    return Until(
        [&] {
          for (const auto& node : nodes_) {
            if (node == "a") continue;
            for (const auto& name : {std::string("idle-000000"), std::string(last)}) {
              const Reply held = Call(*bed_, node, node,
                                      {.path = "/resources/jobs",
                                       .query = "sync=true&name=" + name,
                                       .token = Token(node),
                                       .read_timeout_s = 30});
              if (held.code != 0 || !held.data.is_array() || held.data.empty()) return false;
            }
          }
          return true;
        },
        wait);
  }

  // Until the leader holds every node "Running" (a placement needs them).
  bool NodesRunning(std::chrono::seconds wait) {
    return Until(
        [&] {
          size_t running = 0;
          for (const json& row : Rows("a", "/resources/nodes"))
            if (Text(row, "status") == "Running") ++running;
          return running == nodes_.size();
        },
        wait);
  }

  // Creates `count` jobs named place-NNNN on the leader through its create
  // route, one after another.
  bool CreateJobs(int count) {
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "place-%04d", i);
      const json job = {{"kind", "Job"},
                        {"metadata", {{"name", name}}},
                        {"spec", {{"requests", {{"cpu", "100m"}, {"memory", "16Mi"}}}}}};
      if (auto refused = Post(*bed_, "a", "/resources/jobs/create", job.dump(), Token("a"));
          !refused.empty())
        return Fail(std::string("creating ") + name + " failed: " + refused);
    }
    return true;
  }

  // How many place-NNNN jobs the leader holds placed ("Running").
  int PlacedOnLeader() {
    int placed = 0;
    for (const json& row : Rows("a", "/resources/jobs"))
      if (Text(row, "name").starts_with("place-") && Text(row, "status") == "Running") ++placed;
    return placed;
  }

  // node -> a counter of the administrator-token fetches its API server
  // receives from now on.
  std::map<std::string, std::unique_ptr<quellith::bench::RequestLineCounter>>
  CountTokenFetches() {
    std::map<std::string, std::unique_ptr<quellith::bench::RequestLineCounter>> counters;
    for (const auto& node : nodes_) {
      auto packets = bed_->InNode(node, [] { return quellith::bench::OpenPacketSocket(); });
      counters[node] = std::make_unique<quellith::bench::RequestLineCounter>(
          packets ? *packets : -1, kApiPort,
          std::vector<std::string>{"/oauth/tokens?", "user_name=admin"});
    }
    return counters;
  }

  // CPU seconds the program of the node has spent so far.
  double CpuOf(const std::string& node, const std::string& program) const {
    const auto found = handles_.find({node, program});
    return found == handles_.end() ? -1 : Cpu(found->second);
  }

  // The leader's agent's CPU seconds in each 10 s span, for at least
  // `least` and then until the last three spans agree (each within a
  // quarter, or 0.2 s, of the highest of them), or `limit` has passed: past
  // the leader's first whole reads and pushes, the steady state. A minimum is
  // needed because the first pushes start a while after the members hold
  // every job, after a few quiet spans.
  std::vector<double> SettleLeaderAgent(std::chrono::seconds least, std::chrono::seconds limit) {
    std::vector<double> spans;
    const auto start = Clock::now();
    double last = CpuOf("a", "agent");
    while (Clock::now() < start + limit) {
      std::this_thread::sleep_for(std::chrono::seconds(10));
      const double now = CpuOf("a", "agent");
      spans.push_back(now - last);
      last = now;
      if (Clock::now() < start + least || spans.size() < 3) continue;
      const auto [low, high] = std::minmax_element(spans.end() - 3, spans.end());
      if (*high - *low <= std::max(0.2, 0.25 * *high)) break;
    }
    return spans;
  }

  // node -> program -> {CPU seconds per minute, resident MB}, over `window`.
  std::map<std::string, std::map<std::string, std::pair<double, double>>> Measure(
      std::chrono::seconds window) {
    std::map<std::string, std::map<std::string, double>> before;
    for (const auto& [key, handle] : handles_) before[key.first][key.second] = Cpu(handle);
    const auto start = Clock::now();
    std::this_thread::sleep_for(window);
    const double minutes = std::chrono::duration<double>(Clock::now() - start).count() / 60.0;
    std::map<std::string, std::map<std::string, std::pair<double, double>>> figures;
    for (const auto& [key, handle] : handles_) {
      const double spent = Cpu(handle) - before[key.first][key.second];
      figures[key.first][key.second] = {spent / minutes,
                                        quellith::bench::RssKb(bed_->Pid(handle)) / 1024.0};
    }
    return figures;
  }

  std::string Logs() const {
    std::string out;
    for (const auto& [key, handle] : handles_) {
      std::string log = bed_->Log(handle);
      if (log.size() > 1500) log = log.substr(log.size() - 1500);
      out += "---- " + key.first + " " + key.second + "\n" + log + "\n";
    }
    return out;
  }

 private:
  bool Fail(const std::string& what) {
    failure_ = what + "\n" + Logs();
    return false;
  }
  double Cpu(int handle) const { return CpuSeconds(bed_->Pid(handle)); }
  static std::string Text(const json& row, const std::string& key) {
    return row.is_object() && row.contains(key) && row[key].is_string() ? row[key].get<std::string>()
                                                                        : "";
  }
  // The node's own rows of `path` (sync=true); none when they cannot be read.
  json Rows(const std::string& node, const std::string& path) {
    const Reply reply = Call(*bed_, node, node,
                             {.path = path, .query = "sync=true", .token = Token(node),
                              .read_timeout_s = 30});
    return reply.code == 0 && reply.data.is_array() ? reply.data : json::array();
  }

  std::string Token(const std::string& node) {
    auto& token = tokens_[node];
    if (token.empty()) token = AdminToken(*bed_, node);
    return token;
  }
  std::string Leader(const std::string& node) {
    const auto data =
        Call(*bed_, node, node, {.path = "/networking/leader", .read_timeout_s = 5}).data;
    return data.is_object() ? data.value("ip", "") : "";
  }
  void Start(const std::string& node, const std::string& program) {
    std::vector<std::string> argv = {build_.Binary(program), "-i", bed_->Ip(node), "-t", "server"};
    if (program == "scheduler") argv.insert(argv.end(), scheduler_args_.begin(), scheduler_args_.end());
    auto handle = bed_->Run(node, argv);
    if (handle) handles_[{node, program}] = *handle;
  }
  bool StartApiServer(const std::string& node) {
    auto handle = bed_->Run(
        node, {build_.Binary("apiserver"), "--config", "/etc/duzed-quellith/apiserver.yaml"});
    if (!handle) return Fail(handle.error());
    handles_[{node, "apiserver"}] = *handle;
    if (!Until(
            [&] {
              const std::string ip = bed_->Ip(node);
              auto token = bed_->InNode(node, [&] {
                return quellith::healthz::GetAdminOauthToken(ip, bed_->AdminPassword(), kApiPort);
              });
              return token && token->has_value();
            },
            std::chrono::seconds(60)))
      return Fail("the API server of " + node + " never answered");
    return true;
  }

  Build build_;
  std::vector<std::string> scheduler_args_;
  std::vector<std::string> nodes_;
  std::unique_ptr<TestBed> bed_;
  std::map<std::pair<std::string, std::string>, int> handles_;
  std::map<std::string, std::string> tokens_;
  std::string failure_;
};

using Figures = std::map<std::string, std::map<std::string, std::pair<double, double>>>;

// The load average over 1, 5 and 15 minutes, as /proc/loadavg has it.
std::string LoadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

void Print(const std::string& title, const Figures& figures) {
  std::printf("%s (load %s)\n  %-5s", title.c_str(), LoadAverage().c_str(), "node");
  for (const auto& program : kPrograms) std::printf(" | %-22s", program.c_str());
  std::printf("\n");
  for (const auto& [node, programs] : figures) {
    std::printf("  %-5s", node.c_str());
    for (const auto& program : kPrograms) {
      auto found = programs.find(program);
      if (found == programs.end()) {
        std::printf(" | %-22s", "-");
        continue;
      }
      std::printf(" | %7.2f CPU-s %6.1f MB", found->second.first, found->second.second);
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

const std::vector<NodeSpec> kOneNode = {{"a", "198.18.0.31"}};
const std::vector<NodeSpec> kThreeNodes = {
    {"a", "198.18.0.31"}, {"b", "198.18.0.32"}, {"c", "198.18.0.33"}};

struct Settings {
  int jobs = 100000;
  int placements = 200;
  std::chrono::seconds window{60};
};

// Every phase forms a networking of its own; false (and why, printed) when
// it cannot.
bool Formed(Networking& networking, const std::string& what) {
  if (networking.failure().empty() && networking.Form()) return true;
  std::fprintf(stderr, "%s: %s\n", what.c_str(), networking.failure().c_str());
  return false;
}

// The nodes doing nothing, 30 s after they formed.
bool IdlePhase(const Build& build, const std::vector<NodeSpec>& nodes, const Settings& settings) {
  const std::string title =
      (nodes.size() == 1 ? "one node" : "three nodes") + std::string(", idle: ") + build.dir;
  Networking networking(build, nodes);
  if (!Formed(networking, title)) return false;
  std::this_thread::sleep_for(std::chrono::seconds(30));
  Print(title, networking.Measure(settings.window));
  return true;
}

// Placements back to back on three nodes: the jobs created on the leader
// 30 s after the networking formed, then read back every 500 ms (the bed's
// reads are part of the API servers' figure, alike for every build).
bool PlacePhase(const Build& build, const Settings& settings) {
  const std::string title = std::to_string(settings.placements) +
                            " placements on three nodes, schedulers at -s 0: " + build.dir;
  Networking three(build, kThreeNodes, {"-s", "0"});
  if (!Formed(three, title)) return false;
  if (!three.NodesRunning(std::chrono::seconds(180))) {
    std::fprintf(stderr, "%s: the leader never held every node Running\n", title.c_str());
    return false;
  }
  std::this_thread::sleep_for(std::chrono::seconds(30));
  auto cpu_of_api_servers = [&] {
    double sum = 0;
    for (const auto& node : kThreeNodes) sum += three.CpuOf(node.name, "apiserver");
    return sum;
  };
  const auto fetches = three.CountTokenFetches();
  const double cpu_before = cpu_of_api_servers();
  const auto start = Clock::now();
  if (!three.CreateJobs(settings.placements)) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), three.failure().c_str());
    return false;
  }
  const double created_s = std::chrono::duration<double>(Clock::now() - start).count();
  int placed = 0;
  Until([&] { return (placed = three.PlacedOnLeader()) >= settings.placements; },
        std::chrono::seconds(900));
  const double took_s = std::chrono::duration<double>(Clock::now() - start).count();
  const double api_cpu = cpu_of_api_servers() - cpu_before;
  std::printf("%s (load %s)\n", title.c_str(), LoadAverage().c_str());
  std::printf("  placed %d of %d in %.1f s (created in %.1f s); API servers' CPU %.2f s, %.1f ms "
              "per placement\n  administrator-token fetches answered:",
              placed, settings.placements, took_s, created_s, api_cpu,
              1000.0 * api_cpu / std::max(placed, 1));
  int total = 0;
  for (const auto& [node, counter] : fetches) {
    if (!counter->Reading()) {
      std::printf(" %s unreadable", node.c_str());
      continue;
    }
    total += counter->Count();
    std::printf(" %s %d", node.c_str(), counter->Count());
  }
  std::printf(", %d in all\n", total);
  std::fflush(stdout);
  return placed >= settings.placements;
}

// Three nodes keeping many finished jobs, once every member holds them and
// the leader's agent has settled.
bool KeptPhase(const Build& build, const Settings& settings) {
  const std::string title =
      "three nodes, " + std::to_string(settings.jobs) + " finished jobs kept: " + build.dir;
  Networking three(build, kThreeNodes);
  if (!Formed(three, title)) return false;
  const auto posting = Clock::now();
  if (!three.PostJobs(settings.jobs)) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), three.failure().c_str());
    return false;
  }
  const bool held = three.MembersHoldJobs(settings.jobs, std::chrono::seconds(900));
  std::printf("  %s: jobs posted and %s on every member after %.0f s\n", build.dir.c_str(),
              held ? "held" : "NOT held",
              std::chrono::duration<double>(Clock::now() - posting).count());
  std::fflush(stdout);
  const auto settling = Clock::now();
  const auto spans = three.SettleLeaderAgent(std::chrono::seconds(120), std::chrono::seconds(600));
  std::printf("  settled after %.0f s more; the leader's agent, CPU-s per 10 s:",
              std::chrono::duration<double>(Clock::now() - settling).count());
  for (double span : spans) std::printf(" %.2f", span);
  std::printf("\n");
  Print(title, three.Measure(settings.window));
  return held;
}

}  // namespace

int main(int argc, char** argv) {
  if (geteuid() != 0) {
    std::fprintf(stderr, "needs root (network namespaces)\n");
    return 2;
  }
  Settings settings;
  std::string phases = "idle1,idle3,place,kept";
  std::vector<Build> builds;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--jobs" && i + 1 < argc) {
      settings.jobs = std::atoi(argv[++i]);
    } else if (arg == "--placements" && i + 1 < argc) {
      settings.placements = std::atoi(argv[++i]);
    } else if (arg == "--window" && i + 1 < argc) {
      settings.window = std::chrono::seconds(std::atoi(argv[++i]));
    } else if (arg == "--phases" && i + 1 < argc) {
      phases = argv[++i];
    } else {
      builds.push_back({arg});
    }
  }
  const std::map<std::string, std::function<bool(const Build&)>> run = {
      {"idle1", [&](const Build& build) { return IdlePhase(build, kOneNode, settings); }},
      {"idle3", [&](const Build& build) { return IdlePhase(build, kThreeNodes, settings); }},
      {"place", [&](const Build& build) { return PlacePhase(build, settings); }},
      {"kept", [&](const Build& build) { return KeptPhase(build, settings); }},
  };
  std::vector<std::string> order;
  std::istringstream names(phases);
  for (std::string name; std::getline(names, name, ',');) order.push_back(name);
  const bool known = std::all_of(order.begin(), order.end(),
                                 [&](const std::string& name) { return run.contains(name); });
  if (builds.empty() || order.empty() || !known || settings.jobs <= 0 ||
      settings.placements <= 0 || settings.window.count() <= 0) {
    std::fprintf(stderr,
                 "usage: idle_cpu_bed [--phases idle1,idle3,place,kept] [--jobs N] "
                 "[--placements N] [--window S] BUILD_DIR...\n");
    return 2;
  }
  // Phase by phase, every build in turn: a build that fails one phase is
  // still measured in the next.
  int failed = 0;
  for (const auto& phase : order) {
    for (const Build& build : builds) {
      if (!run.at(phase)(build)) ++failed;
    }
  }
  return failed == 0 ? 0 : 1;
}
