// The leader's steady push with many jobs kept and nothing changing: one
// push cycle (the five record types to two members) once the members have
// everything, as the kept jobs grow.
//
// Baseline in the same run: the same cycle without the push ledger, which
// is how every cycle pushed before: the leader's whole job table read and
// sent to every member. With the ledger a steady cycle reads only the rows
// changed since the members' last acknowledged push (none) and sends
// nothing.
//
// The stubs (the leader's API server answering its jobs, two members
// taking syncs) live in a child process, so only the agent's own cost is
// counted. Counters per cycle: cpu_ms (the process's), rows_sent.
//
//   push_steady_bench [--summary] [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "pkg/manager/leader_sync.h"
#include "pkg/manager/manager.h"
#include "pkg/manager/push_ledger.h"
#include "pkg/manager/workers.h"
#include "util/executor/executor.h"
#include "util/log/log.h"

namespace {

using json = nlohmann::json;
using namespace quellith;

constexpr const char* kLeader = "127.0.79.1";
const std::vector<std::string> kMembers = {"127.0.79.2", "127.0.79.3"};
const std::vector<int> kJobCounts = {10000, 50000, 100000};

std::string Envelope(const std::string& data_text) {
  return R"({"code":0,"success":true,"message":"","data":)" + json(data_text).dump() +
         R"(,"duration":""})";
}

// The leader's job table of `count` finished jobs: each row's JSON.
std::vector<std::string> JobRows(int count) {
  std::vector<std::string> rows;
  for (int i = 0; i < count; ++i)
    rows.push_back(json{{"id", i + 1},
                        {"name", "job-" + std::to_string(i)},
                        {"resourceVersion", 1700000000000LL + i},
                        {"requests", R"({"cpu":"100m","memory":"16Mi"})"},
                        {"status", "Running"},
                        {"labels", R"({"scheduling.duzed-quellith.io/user-name":"bench"})"}}
                       .dump());
  return rows;
}

// One page of the sync listing, as the route answers "limit" and "offset".
std::string JobsPage(const std::vector<std::string>& rows, const httplib::Request& request) {
  const size_t offset =
      request.has_param("offset") ? std::stoul(request.get_param_value("offset")) : 0;
  const size_t limit =
      request.has_param("limit") ? std::stoul(request.get_param_value("limit")) : rows.size();
  std::string page = "[";
  for (size_t i = offset; i < rows.size() && i < offset + limit; ++i)
    page += (i == offset ? "" : ",") + rows[i];
  return Envelope(page + "]");
}

// ---- The stubs' process ----

// Serves the leader and the members until killed; the jobs listing holds
// `count` rows (paged) for a read without "updated_at" and none with it. Counts the
// job rows posted to members; "C" on `commands` writes the count to
// `replies` and resets it. Writes the port first.
[[noreturn]] void RunStubs(int count, int commands, int replies) {
  const std::vector<std::string> jobs = JobRows(count);
  const std::string empty = Envelope("[]");
  std::atomic<long> posted{0};
  std::vector<std::unique_ptr<httplib::Server>> servers;
  int port = 0;
  std::vector<std::string> ips = {kLeader};
  ips.insert(ips.end(), kMembers.begin(), kMembers.end());
  for (const auto& ip : ips) {
    auto server = std::make_unique<httplib::Server>();
    server->Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
      const bool all =
          request.path.ends_with("/resources/jobs") && !request.has_param("updated_at");
      response.set_content(all ? JobsPage(jobs, request) : empty, "application/json");
    });
    server->Post(".*", [&](const httplib::Request& request, httplib::Response& response) {
      if (request.path.ends_with("/resources/jobs/sync")) {
        json rows = json::parse(request.body, nullptr, false);
        if (rows.is_array()) posted += static_cast<long>(rows.size());
      }
      response.set_content(Envelope("ok"), "application/json");
    });
    if (port == 0) {
      port = server->bind_to_any_port(ip);
    } else if (!server->bind_to_port(ip, port)) {
      port = -1;
    }
    std::thread([s = server.get()] { s->listen_after_bind(); }).detach();
    servers.push_back(std::move(server));
  }
  FILE* out = fdopen(replies, "w");
  std::fprintf(out, "%d\n", port > 0 ? port : 0);
  std::fflush(out);
  char command = 0;
  while (read(commands, &command, 1) == 1) {
    std::fprintf(out, "%ld\n", posted.exchange(0));
    std::fflush(out);
  }
  _exit(0);
}

struct Stubs {
  pid_t pid = -1;
  int commands = -1;
  FILE* replies = nullptr;
  int port = 0;

  static Stubs Start(int count) {
    int down[2], up[2];
    Stubs stubs;
    if (pipe(down) != 0 || pipe(up) != 0) return stubs;
    stubs.pid = fork();
    if (stubs.pid == 0) {
      close(down[1]);
      close(up[0]);
      RunStubs(count, down[0], up[1]);
    }
    close(down[0]);
    close(up[1]);
    stubs.commands = down[1];
    stubs.replies = fdopen(up[0], "r");
    if (std::fscanf(stubs.replies, "%d", &stubs.port) != 1) stubs.port = 0;
    return stubs;
  }
  long TakePosted() {
    long posted = 0;
    (void)!write(commands, "C", 1);
    if (std::fscanf(replies, "%ld", &posted) != 1) posted = -1;
    return posted;
  }
  ~Stubs() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(commands);
    std::fclose(replies);
  }
};

double ProcessCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// One leader agent's push cycles against the stubs.
class Leader {
 public:
  Leader(int port, bool ledger)
      : pool_(manager::kPoolThreads, "bench-pool"),
        clients_(clientset::NewClientset({kLeader, port, ""})) {
    remote_.fetch_token = [](const std::string& ip) -> Result<std::string> { return "tok-" + ip; };
    if (ledger) ledger_ = std::make_unique<manager::PushLedger>();
    members_.push_back(Member(kLeader, 0));
    for (size_t i = 0; i < kMembers.size(); ++i) members_.push_back(Member(kMembers[i], i + 1));
  }

  bool Cycle() {
    clientset::PeerTokenStore tokens(kLeader, std::string("tok-") + kLeader, remote_.fetch_token);
    manager::ResourceManager rm{.nodeIp = kLeader,
                                .nodeType = "server",
                                .clients = clients_,
                                .labels = {},
                                .adminToken = std::string("tok-") + kLeader,
                                .tokens = tokens,
                                .executor = pool_,
                                .remote = remote_,
                                .standIns = standIns_,
                                .pushLedger = ledger_.get()};
    return manager::syncLeaderResourcesToNodes(rm, members_).has_value();
  }

 private:
  static v1::DBNetworkingNode Member(const std::string& ip, size_t order) {
    v1::DBNetworkingNode member;
    member.IP = ip;
    member.NodeType = "server";
    member.RelativeOrder = static_cast<int>(order);
    return member;
  }
  executor::Executor pool_;
  clientset::Clientset clients_;
  peers::Remote remote_;
  manager::PassStandIns standIns_;
  std::unique_ptr<manager::PushLedger> ledger_;
  manager::Members members_;
};

struct Figures {
  double cpu_ms = 0;
  double wall_ms = 0;
  double rows_sent = 0;
  bool ok = true;
};

// The steady cycles' cost: a first cycle brings the members everything,
// then `cycles` more are measured.
Figures Steady(int count, bool ledger, int cycles) {
  Stubs stubs = Stubs::Start(count);
  Figures figures;
  if (stubs.port <= 0) {
    figures.ok = false;
    return figures;
  }
  Leader leader(stubs.port, ledger);
  figures.ok = leader.Cycle();
  stubs.TakePosted();
  const double cpu = ProcessCpuMs();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < cycles; ++i) figures.ok = leader.Cycle() && figures.ok;
  figures.wall_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
      cycles;
  figures.cpu_ms = (ProcessCpuMs() - cpu) / cycles;
  figures.rows_sent = static_cast<double>(stubs.TakePosted()) / cycles;
  return figures;
}

void BM_SteadyPush(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const bool ledger = state.range(1) != 0;
  Figures figures;
  for (auto _ : state) figures = Steady(count, ledger, 3);
  if (!figures.ok) state.SkipWithError("a push failed");
  state.counters["cpu_ms"] = figures.cpu_ms;
  state.counters["wall_ms"] = figures.wall_ms;
  state.counters["rows_sent"] = figures.rows_sent;
}

void Summary() {
  std::printf("steady push cycle, two members, nothing changing (per cycle)\n");
  std::printf("%8s | %-34s | %-34s\n", "jobs", "baseline: whole table every cycle",
              "with the push ledger");
  for (int count : kJobCounts) {
    const Figures before = Steady(count, false, 3);
    const Figures after = Steady(count, true, 3);
    std::printf("%8d | %8.1f CPU-ms %8.0f rows sent%s | %8.1f CPU-ms %8.0f rows sent%s\n", count,
                before.cpu_ms, before.rows_sent, before.ok ? "" : " (failed)", after.cpu_ms,
                after.rows_sent, after.ok ? "" : " (failed)");
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  log::SetVerbosity(0);
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--summary") {
      Summary();
      return 0;
    }
  }
  for (int count : kJobCounts)
    for (int ledger : {0, 1})
      benchmark::RegisterBenchmark("BM_SteadyPush", BM_SteadyPush)
          ->Args({count, ledger})
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
