// The API server program's own resident set and threads, in a network
// namespace of the multi-node bed (needs root): idle after start-up, the
// peak during a burst of 10,000 node listings (100 rows, 32 clients with
// kept-alive connections from inside the namespace), right after it and
// 30 s later. Baseline: the heartbeat double, a program built with the same
// flags that only serves a heartbeat listener, read at the same moments.
// The goals: idle at most 15 MB with at most 24 threads, and back within
// 10 MB of idle 30 s after the burst. Build it in Release: under the
// sanitizers every figure is many times larger.
//
//   sudo api_idle_rss_bench
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_figures.h"
#include "test/multinode/calls/bed_calls.h"
#include "test/multinode/testbed.h"

namespace {

using namespace quellith::testbed;
using quellith::bench::RssKb;
using quellith::bench::ThreadCount;

constexpr const char* kNode = "a";
constexpr int kRows = 100;
constexpr int kClients = 32;
constexpr int kListings = 10000;

std::string NodeRows() {
  nlohmann::json rows = nlohmann::json::array();
  const std::string devices =
      R"([{"type":"gpu","factory":"nvidia","core":"1000","deviceMemory":"80Gi"}])";
  for (int i = 0; i < kRows; ++i) {
    const std::string ip = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    rows.push_back({{"ip", ip},
                    {"nodeType", "server"},
                    {"resourceVersion", 1700000000000 + i},
                    {"models", R"(["llama-7b","resnet50"])"},
                    {"capacity", R"({"cpu":"64","memory":"512Gi","devices":)" + devices + "}"},
                    {"reserved", R"({"cpu":"2","memory":"8Gi"})"},
                    {"available", R"({"cpu":")" + std::to_string(i % 64) +
                                      R"(","memory":"256Gi","devices":)" + devices + "}"},
                    {"utilization", R"({"cpuUtil":41.5,"memUtil":63.25})"},
                    {"status", "Ready"},
                    {"labels", R"({"pool":"prod"})"},
                    {"taints", "{}"},
                    {"message", "collected by agent"}});
  }
  return rows.dump();
}

void BM_ApiServerIdleRss(benchmark::State& state) {
  if (geteuid() != 0) {
    state.SkipWithError("needs root (network namespaces)");
    return;
  }
  auto bed = TestBed::Create({{kNode, "198.18.0.91"}});
  if (!bed) {
    state.SkipWithError(bed.error().c_str());
    return;
  }
  TestBed& b = **bed;
  const std::string ip = b.Ip(kNode);
  auto api = b.StartApiServer(kNode);
  auto baseline = b.Run(kNode, {HEARTBEAT_DOUBLE_BINARY, ip + ":10201"});
  if (!api || !baseline) {
    state.SkipWithError("a program did not start");
    return;
  }
  if (auto failed = Sync(b, kNode, {{kNode, "Ready"}}); !failed.empty()) {
    state.SkipWithError(failed.c_str());
    return;
  }
  const std::string token = AdminToken(b, kNode);
  Reply synced =
      Call(b, kNode, "",
           {.method = "POST", .path = "/resources/nodes/sync", .body = NodeRows(), .token = token});
  if (synced.code != 0) {
    state.SkipWithError(("the node rows were not written: " + synced.message).c_str());
    return;
  }
  const int pid = b.Pid(*api);
  const int base_pid = b.Pid(*baseline);
  for (auto _ : state) {
    // Idle: the start-up's and the set-up's requests are over, and the
    // listener's workers have had the time to retire.
    std::this_thread::sleep_for(std::chrono::seconds(12));
    const long idle_kb = RssKb(pid);
    state.counters["idle_MB"] = idle_kb / 1024.0;
    state.counters["idle_threads"] = ThreadCount(pid);
    state.counters["heartbeat_only_MB"] = RssKb(base_pid) / 1024.0;
    state.counters["heartbeat_only_threads"] = ThreadCount(base_pid);

    std::atomic<int> next{0}, failures{0}, peak_threads{0};
    std::atomic<long> peak_kb{0};
    std::atomic<bool> done{false};
    std::thread sampler([&] {
      while (!done.load()) {
        peak_threads = std::max(peak_threads.load(), ThreadCount(pid));
        peak_kb = std::max(peak_kb.load(), RssKb(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    auto burst = b.RunInNode(kNode, [&] {
      std::vector<std::thread> clients;
      for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&] {
          httplib::Client client("127.0.0.1", kApiPort);
          client.set_keep_alive(true);
          client.set_tcp_nodelay(true);
          client.set_read_timeout(30, 0);
          const httplib::Headers headers{{"Authorization", "Bearer " + token}};
          while (next.fetch_add(1) < kListings) {
            auto reply = client.Get("/duzed-quellith/api/resources/nodes", headers);
            if (!reply || reply->status != 200) ++failures;
          }
        });
      }
      for (auto& client : clients) client.join();
    });
    done = true;
    sampler.join();
    if (!burst) {
      state.SkipWithError(burst.error().c_str());
      return;
    }
    state.counters["burst_failures"] = failures.load();
    state.counters["burst_peak_MB"] = peak_kb.load() / 1024.0;
    state.counters["burst_peak_threads"] = peak_threads.load();
    state.counters["after_burst_MB"] = RssKb(pid) / 1024.0;
    std::this_thread::sleep_for(std::chrono::seconds(30));
    const long later_kb = RssKb(pid);
    state.counters["after_30s_MB"] = later_kb / 1024.0;
    state.counters["after_30s_threads"] = ThreadCount(pid);
    state.counters["after_30s_over_idle_MB"] = (later_kb - idle_kb) / 1024.0;
  }
}

BENCHMARK(BM_ApiServerIdleRss)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
