// GET resources/nodes through the API server's listener, route table,
// token check and node list (100 rows, or QUELLITH_BENCH_ROWS; a valid
// bearer token, 32 clients on loopback with kept-alive connections), against
// a bare cpp-httplib server that answers the same body on the same path, in
// the same run; the same for an empty device list (the smallest
// token-checked request). Both sides answer the same number of requests per
// client (QUELLITH_BENCH_REQUESTS, else 1000, or 40 for more than 1000 rows).
//
// The API server runs in a process of its own (forked before any thread
// starts, over a store that another forked process filled), as in
// production, so that its resident size is its own: the
// clients' reply buffers and the bare server's threads live in this
// process. Its resident size and threads are read from /proc at idle, at
// the end of the listing burst (the API listing runs last) with the peak,
// and 30 s later. Then the first listing after a write (written by this
// process to the same SQLite file, as another program's write would be).
//
// Every client connects and is answered once before the timed burst, which
// all begin together, so both sides are measured on kept-alive requests
// with all 32 clients at work from start to end; throughput is counted from
// the first client's start to the last one's end. Each benchmark reports
// its throughput (req_per_s), mean, percentiles and slowest request; the
// closing lines give the throughput ratio (API server / bare) and the
// latencies of each side.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
// cpp-httplib's default backlog of 5 drops most of 32 clients' connection
// requests, which then come back after the kernel's one- and two-second
// retries: the bare side would run most of its burst with a few clients and
// its latencies would look better than its server is.
#define CPPHTTPLIB_LISTEN_BACKLOG SOMAXCONN
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cmd/apiserver/app/engine.h"
#include "cmd/apiserver/app/router/router.h"
#include "pkg/api/v1/types.h"
#include "pkg/apiserver/facade.h"
#include "pkg/apiserver/handler/oauth/secret_server.h"
#include "pkg/apiserver/handler/oauth/token_server.h"
#include "pkg/apiserver/handler/oauth/user_server.h"
#include "pkg/apiserver/handler/resources/nodes_server.h"
#include "pkg/database/all/all_tables.h"
#include "pkg/database/nodes/nodes.h"
#include "pkg/database/oauth_token/oauth_token.h"
#include "util/db/registry.h"
#include "bench/process_figures.h"
#include "util/httpserver/server.h"
#include "util/log/log.h"
#include "util/restful/transport.h"

namespace {

namespace ql = quellith;

constexpr int kClients = 32;
constexpr const char* kHost = "127.0.0.1";
constexpr const char* kPath = "/duzed-quellith/api/resources/nodes";
constexpr const char* kEmptyPath = "/duzed-quellith/api/resources/devices";

int Rows() {
  const char* rows = std::getenv("QUELLITH_BENCH_ROWS");
  return rows != nullptr && std::atoi(rows) > 0 ? std::atoi(rows) : 100;
}
const int kRows = Rows();
// Large listings take long: fewer requests, so that a run stays short (both
// sides send the same number).
int RequestsPerClient() {
  const char* requests = std::getenv("QUELLITH_BENCH_REQUESTS");
  if (requests != nullptr && std::atoi(requests) > 0) return std::atoi(requests);
  return kRows > 1000 ? 40 : 1000;
}
const int kRequestsPerClient = RequestsPerClient();
// The empty list is small whatever kRows is: its runs keep their full
// length, or their figures would measure warm-up.
constexpr int kEmptyRequestsPerClient = 1000;

ql::database::DBNodeInfo SampleNode(int i) {
  ql::database::DBNodeInfo node;
  node.IP = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
  node.NodeType = "server";
  node.ResourceVersion = 1700000000000 + i;
  node.Models = R"(["llama-7b","resnet50"])";
  const std::string devices =
      R"([{"type":"gpu","factory":"nvidia","core":"1000","deviceMemory":"80Gi"}])";
  node.Capacity = R"({"cpu":"64","memory":"512Gi","storage":"2Ti","devices":)" + devices + "}";
  node.Reserved = R"({"cpu":"2","memory":"8Gi"})";
  node.Available = R"({"cpu":")" + std::to_string(i % 64) +
                   R"(","memory":"256Gi","storage":"1Ti","devices":)" + devices + "}";
  node.Utilization = R"({"cpuUtil":41.5,"memUtil":63.25})";
  node.Status = "Ready";
  node.Labels = R"({"duzed-quellith.io/node-ip":")" + *node.IP + R"(","pool":"prod"})";
  node.Taints = "{}";
  node.Message = "collected by agent";
  return node;
}

std::string ApiUrl(int port, const char* path) {
  return "http://" + std::string(kHost) + ":" + std::to_string(port) + path;
}

ql::v1::Database StoreSettings(const std::string& dir) {
  ql::v1::Database settings;
  settings.Driver = "sqlite";
  settings.Directory = dir + "/db";
  return settings;
}

// Opens the store in `dir` with the account tables bootstrapped, as the API
// server's start-up does.
void OpenStore(const std::string& dir) {
  if (auto opened = ql::db::InitDB(StoreSettings(dir), ql::database::AllCollections()); !opened)
    ql::log::Fatal("{}", opened.error());
  if (auto created = ql::database::CreateAllTables(); !created)
    ql::log::Fatal("{}", created.error());
  if (!ql::oauth::SecretAPIServer().Init() || !ql::oauth::UserAPIServer().Init() ||
      !ql::oauth::TokenAPIServer().Init()) {
    ql::log::Fatal("account bootstrap failed");
  }
}

// Fills the store with kRows node rows, in a process of its own, so that
// the server's idle size is that of a server started over a full store
// rather than of the one that wrote it. Never returns.
[[noreturn]] void FillStore(const std::string& dir) {
  OpenStore(dir);
  std::vector<ql::database::DBNodeInfo> rows;
  for (int i = 0; i < kRows; ++i) rows.push_back(SampleNode(i));
  if (auto synced = ql::resources::NodesAPIServer().Sync(rows); !synced) {
    ql::log::Fatal("{}", synced.error());
  }
  ql::db::CloseDB();
  _exit(0);
}

// The API server's process over the filled store. Writes "<port>
// <token>\n" to `ready` once serving, and serves until `control` reaches
// its end (the bench has ended or died). Never returns.
[[noreturn]] void ServeApi(const std::string& dir, int ready, int control) {
  // As the API server's start-up does.
  ql::apiserver_app::TuneAllocatorForServing();
  OpenStore(dir);
  auto tokens = ql::database::Tokens().Get({{"user_name", "admin"}});
  if (!tokens || tokens->size() != 1) ql::log::Fatal("no administrator token");
  const std::string env_file = dir + "/node.env";
  std::ofstream(env_file) << "NODE_IP=" << kHost << "\nNODE_TYPE=server\n";
  auto server = ql::httpserver::Server::Start(
      ql::router::SetRouter(
          {}, {.api = ql::apiserver::NewApiServer({.networking = {.env_file = env_file}}),
               .identity = {.env_file = env_file}}),
      std::string(kHost) + ":0", "bench-api", ql::apiserver_app::ApiListenerLimits());
  if (!server) ql::log::Fatal("{}", server.error());
  const std::string line =
      std::to_string((*server)->port()) + " " + tokens->front().Token + "\n";
  if (::write(ready, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(1);
  ::close(ready);
  char byte;
  while (::read(control, &byte, 1) != 0 && errno == EINTR) {
  }
  (*server)->Stop();
  ql::db::CloseDB();
  _exit(0);
}

// The API server's process, this process's handle on the same store (for
// the service benchmarks and the writes), and the bare server answering the
// same bodies.
struct Bed {
  std::string dir;
  std::string token;
  pid_t api_pid = -1;
  int api_port = 0;
  int control = -1;  // closing it ends the API server's process
  httplib::Server bare;
  std::thread bare_thread;
  int bare_port = 0;
  std::string body;
  std::string empty_body;

  Bed() {
    char pattern[] = "/tmp/quellith-route-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    // A throw-away administrator password for this run's own store.
    std::random_device random;
    const std::string password = "bench-" + std::to_string(random()) + std::to_string(random());
    ::setenv("BRIMVALE_ADMIN_PASSWORD", password.c_str(), 1);
    std::fflush(nullptr);
    const pid_t filler = ::fork();
    if (filler < 0) ql::log::Fatal("fork failed");
    if (filler == 0) FillStore(dir);
    int filled = 0;
    if (::waitpid(filler, &filled, 0) != filler || !WIFEXITED(filled) ||
        WEXITSTATUS(filled) != 0) {
      ql::log::Fatal("filling the store failed");
    }
    int ready[2], stop[2];
    if (::pipe(ready) != 0 || ::pipe(stop) != 0) ql::log::Fatal("pipe failed");
    api_pid = ::fork();
    if (api_pid < 0) ql::log::Fatal("fork failed");
    if (api_pid == 0) {
      ::close(ready[0]);
      ::close(stop[1]);
      ServeApi(dir, ready[1], stop[0]);
    }
    ::close(ready[1]);
    ::close(stop[0]);
    control = stop[1];
    std::string line;
    char c;
    while (::read(ready[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(ready[0]);
    const auto space = line.find(' ');
    if (space == std::string::npos) ql::log::Fatal("the API server did not start");
    api_port = std::atoi(line.substr(0, space).c_str());
    token = line.substr(space + 1);

    if (auto opened = ql::db::InitDB(StoreSettings(dir), ql::database::AllCollections());
        !opened) {
      ql::log::Fatal("{}", opened.error());
    }

    auto reply = ql::restful::RoundTrip("GET", ApiUrl(api_port, kPath),
                                        {{"Authorization", "Bearer " + token}}, std::nullopt,
                                        ql::restful::CallLimits{std::chrono::seconds(10)});
    if (!reply || reply->status != 200 || reply->body.find(R"("code":0)") == std::string::npos) {
      ql::log::Fatal("the node list failed: {}", reply ? reply->body : reply.error().text());
    }
    body = reply->body;
    auto empty = ql::restful::RoundTrip("GET", ApiUrl(api_port, kEmptyPath),
                                        {{"Authorization", "Bearer " + token}}, std::nullopt,
                                        ql::restful::CallLimits{std::chrono::seconds(10)});
    if (!empty || empty->status != 200) ql::log::Fatal("the device list failed");
    empty_body = empty->body;

    // The same worker count as the API listener, and kept-alive connections
    // that stay open as long as the clients send.
    bare.new_task_queue = [] { return new httplib::ThreadPool(64); };
    bare.set_keep_alive_max_count(1u << 30);
    // Without it small replies wait on Nagle and
    // the client's delayed ACK, which would make the baseline look slow.
    bare.set_tcp_nodelay(true);
    bare.Get(kPath, [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(body, "application/json; charset=utf-8");
    });
    bare.Get(kEmptyPath, [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(empty_body, "application/json; charset=utf-8");
    });
    bare_port = bare.bind_to_any_port(kHost);
    if (bare_port <= 0) ql::log::Fatal("bare server bind failed");
    bare_thread = std::thread([this] { bare.listen_after_bind(); });
    while (!bare.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~Bed() {
    bare.stop();
    if (bare_thread.joinable()) bare_thread.join();
    ::close(control);
    int status = 0;
    ::waitpid(api_pid, &status, 0);
    ql::db::CloseDB();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

Bed& TheBed() {
  static Bed bed;
  return bed;
}

struct Figures {
  double seconds = 0;
  double req_per_s = 0;
  double p50_ms = 0, p99_ms = 0, p999_ms = 0, max_ms = 0, mean_ms = 0;
  int failures = 0;
};
std::map<std::string, Figures> g_results;

// Per-thread latencies, written inside the loop and read by thread 0 once
// every thread has left it.
std::array<std::vector<double>, kClients> g_latencies;
std::array<int, kClients> g_failures;
std::array<std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point>,
           kClients>
    g_spans;

void RunClients(benchmark::State& state, int port, const std::string& name,
                const char* path = kPath) {
  Bed& bed = TheBed();
  const int me = state.thread_index();
  // Kept-alive connections drive both servers alike; the shared call layer
  // opens one connection per call, which would measure connection set-up.
  httplib::Client client(kHost, port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  client.set_connection_timeout(10, 0);
  client.set_read_timeout(10, 0);
  client.set_write_timeout(10, 0);
  const httplib::Headers headers = {{"Authorization", "Bearer " + bed.token}};
  std::vector<double>& latencies = g_latencies[me];
  latencies.clear();
  latencies.reserve(std::max(kRequestsPerClient, kEmptyRequestsPerClient));
  g_failures[me] = 0;
  // Each client connects and is answered once before the timed burst, which
  // all clients begin together: the burst measures kept-alive requests on
  // both sides, not connection set-up.
  if (auto first = client.Get(path, headers); !first || first->status != 200) ++g_failures[me];
  // One body buffer per client, kept from reply to reply: a fresh one per
  // reply made the clients' own allocation and page faults take most of the
  // machine, and both servers' latencies then measured the clients.
  std::string body;
  body.reserve(std::max(bed.body.size(), bed.empty_body.size()));
  bool started = false;
  for (auto _ : state) {
    if (!started) {
      g_spans[me].first = std::chrono::steady_clock::now();
      started = true;
    }
    const auto before = std::chrono::steady_clock::now();
    body.clear();
    auto reply = client.Get(path, headers, [&body](const char* data, size_t length) {
      body.append(data, length);
      return true;
    });
    const auto after = std::chrono::steady_clock::now();
    const std::string& expected = path == kPath ? bed.body : bed.empty_body;
    if (!reply || reply->status != 200 || body.size() != expected.size()) ++g_failures[me];
    latencies.push_back(std::chrono::duration<double, std::milli>(after - before).count());
  }
  g_spans[me].second = std::chrono::steady_clock::now();
  if (me != 0) return;
  // From the first client's start to the last one's end.
  auto begun = g_spans[0].first;
  auto ended = g_spans[0].second;
  for (int t = 1; t < state.threads(); ++t) {
    begun = std::min(begun, g_spans[t].first);
    ended = std::max(ended, g_spans[t].second);
  }
  const double seconds = std::chrono::duration<double>(ended - begun).count();
  std::vector<double> all;
  Figures figures;
  for (int t = 0; t < state.threads(); ++t) {
    all.insert(all.end(), g_latencies[t].begin(), g_latencies[t].end());
    figures.failures += g_failures[t];
  }
  std::sort(all.begin(), all.end());
  auto at = [&all](double q) {
    return all.empty() ? 0.0 : all[std::min(all.size() - 1, static_cast<size_t>(q * all.size()))];
  };
  figures.seconds = seconds;
  figures.req_per_s = static_cast<double>(all.size()) / seconds;
  figures.p50_ms = at(0.50);
  figures.p99_ms = at(0.99);
  figures.p999_ms = at(0.999);
  figures.max_ms = all.empty() ? 0.0 : all.back();
  double sum = 0;
  for (double latency : all) sum += latency;
  figures.mean_ms = all.empty() ? 0.0 : sum / static_cast<double>(all.size());
  g_results[name] = figures;
  state.counters["req_per_s"] = figures.req_per_s;
  state.counters["p50_ms"] = figures.p50_ms;
  state.counters["p99_ms"] = figures.p99_ms;
  state.counters["p999_ms"] = figures.p999_ms;
  state.counters["max_ms"] = figures.max_ms;
  state.counters["mean_ms"] = figures.mean_ms;
  state.counters["failures"] = figures.failures;
}

void BM_ApiServerListNodes(benchmark::State& state) {
  RunClients(state, TheBed().api_port, "api");
}

void BM_BareHttplibSameBody(benchmark::State& state) {
  RunClients(state, TheBed().bare_port, "bare");
}

void BM_ApiServerEmptyList(benchmark::State& state) {
  RunClients(state, TheBed().api_port, "api-empty", kEmptyPath);
}

void BM_BareHttplibEmptyList(benchmark::State& state) {
  RunClients(state, TheBed().bare_port, "bare-empty", kEmptyPath);
}

// Where a request's time goes: the node service alone, one caller, for the
// structured list and for the raw rows.
void BM_NodesServiceStructured(benchmark::State& state) {
  TheBed();
  const ql::resources::NodesAPIServer service;
  for (auto _ : state) benchmark::DoNotOptimize(service.Get(false, {}));
}
void BM_NodesServiceRawRows(benchmark::State& state) {
  TheBed();
  const ql::resources::NodesAPIServer service;
  for (auto _ : state) benchmark::DoNotOptimize(service.Get(true, {}));
}
BENCHMARK(BM_NodesServiceStructured)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NodesServiceRawRows)->Unit(benchmark::kMicrosecond);

// Each bare run first, so that neither run warms the other's caches more;
// the API server's listing last, so that its burst ends where its memory is
// read.
void RegisterRuns() {
  struct Run {
    const char* name;
    void (*run)(benchmark::State&);
    int requests;
  };
  for (const Run& run : {Run{"BM_BareHttplibEmptyList", &BM_BareHttplibEmptyList,
                             kEmptyRequestsPerClient},
                         Run{"BM_ApiServerEmptyList", &BM_ApiServerEmptyList,
                             kEmptyRequestsPerClient},
                         Run{"BM_BareHttplibSameBody", &BM_BareHttplibSameBody, kRequestsPerClient},
                         Run{"BM_ApiServerListNodes", &BM_ApiServerListNodes, kRequestsPerClient}}) {
    benchmark::RegisterBenchmark(run.name, run.run)
        ->Threads(kClients)
        ->Iterations(run.requests)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
  }
}

// The first listing after a write (one node row changed), one client, 20
// times: its median and largest time.
void FirstListingAfterWrite() {
  Bed& bed = TheBed();
  httplib::Client client(kHost, bed.api_port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  const httplib::Headers headers = {{"Authorization", "Bearer " + bed.token}};
  std::vector<double> first, again;
  for (int round = 0; round < 20; ++round) {
    auto row = SampleNode(round % kRows);
    row.Message = "changed " + std::to_string(round);
    if (!ql::resources::NodesAPIServer().Sync({row})) ql::log::Fatal("the node write failed");
    for (auto* into : {&first, &again}) {
      const auto before = std::chrono::steady_clock::now();
      auto reply = client.Get(kPath, headers);
      const auto after = std::chrono::steady_clock::now();
      if (!reply || reply->status != 200) ql::log::Fatal("the node list failed");
      into->push_back(std::chrono::duration<double, std::milli>(after - before).count());
    }
  }
  std::sort(first.begin(), first.end());
  std::sort(again.begin(), again.end());
  std::printf(
      "nodes list, %d rows, one client: first listing after a write p50 %.2f ms (max %.2f ms); "
      "the listing right after it p50 %.2f ms (max %.2f ms)\n",
      kRows, first[first.size() / 2], first.back(), again[again.size() / 2], again.back());
}

// The API server process's threads and resident size, and its peak so far.
void PrintServer(const char* when) {
  const pid_t pid = TheBed().api_pid;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line, peak;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) peak = line.substr(6);
  }
  std::printf("%s: API server process threads %d, RSS %ld kB (peak%s)\n", when,
              ql::bench::ThreadCount(pid), ql::bench::RssKb(pid), peak.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TheBed();
  PrintServer("idle, before the runs");
  RegisterRuns();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintServer("end of the listing burst");
  const auto api = g_results.find("api");
  const auto bare = g_results.find("bare");
  if (api != g_results.end() && bare != g_results.end() && bare->second.req_per_s > 0) {
    std::printf(
        "nodes list, %d rows, %d clients, %d requests each: API server %.0f req/s in %.1f s (mean "
        "%.2f ms, p50 %.2f ms, p99 %.2f ms, p99.9 %.2f ms, %d failed), bare cpp-httplib %.0f req/s "
        "(mean %.2f ms, p50 %.2f ms, p99 %.2f ms, p99.9 %.2f ms); throughput ratio %.2f, p99 "
        "API/bare %.2f; response body %zu bytes\n",
        kRows, kClients, kRequestsPerClient, api->second.req_per_s, api->second.seconds,
        api->second.mean_ms, api->second.p50_ms, api->second.p99_ms, api->second.p999_ms,
        api->second.failures, bare->second.req_per_s, bare->second.mean_ms, bare->second.p50_ms,
        bare->second.p99_ms, bare->second.p999_ms, api->second.req_per_s / bare->second.req_per_s,
        bare->second.p99_ms > 0 ? api->second.p99_ms / bare->second.p99_ms : 0.0,
        TheBed().body.size());
  }
  const auto api_empty = g_results.find("api-empty");
  const auto bare_empty = g_results.find("bare-empty");
  if (api_empty != g_results.end() && bare_empty != g_results.end() &&
      bare_empty->second.req_per_s > 0) {
    std::printf(
        "empty device list, %d clients: API server %.0f req/s (p50 %.2f ms, p99 %.2f ms, %d "
        "failed), bare cpp-httplib %.0f req/s (p50 %.2f ms, p99 %.2f ms); throughput ratio "
        "%.2f\n",
        kClients, api_empty->second.req_per_s, api_empty->second.p50_ms, api_empty->second.p99_ms,
        api_empty->second.failures, bare_empty->second.req_per_s, bare_empty->second.p50_ms,
        bare_empty->second.p99_ms, api_empty->second.req_per_s / bare_empty->second.req_per_s);
  }
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(30));
  PrintServer("30 s after the burst");
  FirstListingAfterWrite();
  return 0;
}
