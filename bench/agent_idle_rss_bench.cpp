// Idle resident set of the agent program, in a network namespace of the
// multi-node test bed (needs root):
//   - a server agent with device and model collection on (our stand-in
//     libdraxa.so with one device, the model server double), the only
//     member and so the leader of its networking, beside its real API server,
//     read between two cycles once it has ended ten;
//   - an end-side agent without collection (heartbeat only), read at the
//     same moment;
//   - baseline: the heartbeat double, a program built with the same flags
//     that only serves the heartbeat listener (the scheduler's port here).
// The goal for the agent is at most 8 MB. Build it in Release: under the
// sanitizers every figure is many times larger.
//
//   sudo agent_idle_rss_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "bench/process_figures.h"
#include "test/multinode/calls/bed_calls.h"
#include "test/multinode/testbed.h"

namespace {

using namespace quellith::testbed;
using quellith::bench::RssKb;

constexpr const char* kServer = "s";
constexpr const char* kEndSide = "e";
constexpr const char* kCycleLine = "Agent manager run success...";

int Count(const std::string& text, const std::string& line) {
  int count = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
  return count;
}

void BM_AgentIdleRss(benchmark::State& state) {
  if (geteuid() != 0) {
    state.SkipWithError("needs root (network namespaces)");
    return;
  }
  auto bed = TestBed::Create({{kServer, "198.18.0.81"}, {kEndSide, "198.18.0.82", "end-side"}});
  if (!bed) {
    state.SkipWithError(bed.error().c_str());
    return;
  }
  TestBed& b = **bed;
  const std::string ip = b.Ip(kServer);
  if (auto api = b.StartApiServer(kServer); !api) {
    state.SkipWithError(api.error().c_str());
    return;
  }
  (void)Sync(b, kServer, {{kServer, "Ready"}});
  (void)b.Run(kServer, {HEARTBEAT_DOUBLE_BINARY, ip + ":10201"});
  auto baseline = b.Run(kServer, {HEARTBEAT_DOUBLE_BINARY, ip + ":10202"});
  (void)b.Run(kServer, {MODEL_SERVER_DOUBLE_BINARY, "--listen", ip + ":8000", "--body",
                        R"([{"name":"resnet","version":"1","state":"READY"}])"});
  const std::string devices = b.StateDir(kServer) + "/draxa.conf";
  std::ofstream(devices) << "count 1\ndevice 0 vendor Draxa\ndevice 0 model DX-1\n"
                            "device 0 uuid 6f1c2d3e-0000-4000-8000-0000000000b1\n"
                            "device 0 type 1\ndevice 0 memory 17179869184 0 17179869184\n";
  auto server = b.Run(
      kServer, {AGENT_BINARY, "-i", ip, "-t", "server", "-s", "2", "-x", "--model-enable"},
      {"LD_LIBRARY_PATH=" + std::string(DRAXA_LIBRARY_DIR), "BRIMVALE_DRAXA_FILE=" + devices});
  auto end_side =
      b.Run(kEndSide, {AGENT_BINARY, "-i", b.Ip(kEndSide), "-t", "end-side", "-s", "2"});
  if (!baseline || !server || !end_side) {
    state.SkipWithError("a program did not start");
    return;
  }
  for (auto _ : state) {
    // Right after the tenth cycle has ended: the agent waits its interval.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (Count(b.Log(*server), kCycleLine) < 10 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (Count(b.Log(*server), kCycleLine) < 10) {
      state.SkipWithError(("the server agent did not end ten cycles:\n" + b.Log(*server)).c_str());
      return;
    }
    state.counters["server_agent_MB"] = RssKb(b.Pid(*server)) / 1024.0;
    state.counters["end_side_agent_MB"] = RssKb(b.Pid(*end_side)) / 1024.0;
    state.counters["heartbeat_only_MB"] = RssKb(b.Pid(*baseline)) / 1024.0;
    const std::string log = b.Log(*server);
    state.counters["leader_cycles"] =
        Count(log, "is a leader, agent run finish and sync all nodes resources success.");
  }
}

BENCHMARK(BM_AgentIdleRss)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
