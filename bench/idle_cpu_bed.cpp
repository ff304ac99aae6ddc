// Idle CPU of the four daemons on the multi-node bed (needs root; build in
// Release, the sanitizers multiply every figure): per program and node, the
// CPU seconds it spends in one minute when nothing happens, on
//   - a one-node networking,
//   - a three-node networking (a leads, b and c joined through the real
//     join), and
//   - the same three nodes once the leader keeps --jobs finished jobs
//     (posted through its job sync route) and the members hold them all.
// Each program runs with its default cycle interval. Every build directory
// given is measured in turn in the same run, so that a baseline (say, the
// main branch's build) and the change are read under the same load:
//
//   sudo idle_cpu_bed [--jobs 100000] [--window 60] BUILD_DIR...
//
// Prints one table per build: CPU-s per minute and resident MB of every
// program of every node.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_figures.h"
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
  Networking(const Build& build, std::vector<NodeSpec> specs) : build_(build) {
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
    auto handle = bed_->Run(node, {build_.Binary(program), "-i", bed_->Ip(node), "-t", "server"});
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
  std::vector<std::string> nodes_;
  std::unique_ptr<TestBed> bed_;
  std::map<std::pair<std::string, std::string>, int> handles_;
  std::map<std::string, std::string> tokens_;
  std::string failure_;
};

void Print(const std::string& title,
           const std::map<std::string, std::map<std::string, std::pair<double, double>>>& figures) {
  std::printf("%s\n  %-5s", title.c_str(), "node");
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

}  // namespace

int main(int argc, char** argv) {
  if (geteuid() != 0) {
    std::fprintf(stderr, "needs root (network namespaces)\n");
    return 2;
  }
  int jobs = 100000;
  int window = 60;
  std::vector<Build> builds;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--jobs" && i + 1 < argc) {
      jobs = std::atoi(argv[++i]);
    } else if (arg == "--window" && i + 1 < argc) {
      window = std::atoi(argv[++i]);
    } else {
      builds.push_back({arg});
    }
  }
  if (builds.empty() || jobs <= 0 || window <= 0) {
    std::fprintf(stderr, "usage: idle_cpu_bed [--jobs N] [--window S] BUILD_DIR...\n");
    return 2;
  }
  const std::chrono::seconds span(window);
  for (const Build& build : builds) {
    std::printf("==== %s\n", build.dir.c_str());
    {
      Networking one(build, {{"a", "198.18.0.31"}});
      if (!one.Form()) {
        std::fprintf(stderr, "one node: %s\n", one.failure().c_str());
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::seconds(30));
      Print("one node, idle (CPU-s per minute, resident MB)", one.Measure(span));
    }
    Networking three(build, {{"a", "198.18.0.31"}, {"b", "198.18.0.32"}, {"c", "198.18.0.33"}});
    if (!three.Form()) {
      std::fprintf(stderr, "three nodes: %s\n", three.failure().c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(30));
    Print("three nodes, idle", three.Measure(span));
    const auto posting = Clock::now();
    if (!three.PostJobs(jobs)) {
      std::fprintf(stderr, "%s\n", three.failure().c_str());
      return 1;
    }
    const bool held = three.MembersHoldJobs(jobs, std::chrono::seconds(900));
    std::printf("  %d jobs posted and %s on every member after %.0f s\n", jobs,
                held ? "held" : "NOT held",
                std::chrono::duration<double>(Clock::now() - posting).count());
    // Past the first whole push: steady state.
    std::this_thread::sleep_for(std::chrono::seconds(30));
    Print("three nodes, " + std::to_string(jobs) + " finished jobs", three.Measure(span));
  }
  return 0;
}
