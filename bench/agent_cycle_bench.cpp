// One leader cycle of the agent (resource worker and garbage worker) as the
// networking grows: 1, 8, 32 and 64 stub members on loopback addresses,
// once all answering and once with a quarter of them silent (they accept a
// connection and never answer, so every call to them waits out its
// deadline). The CPU sample of the local pass is injected; everything else
// is the agent's own code over real HTTP.
//
// Baseline in the same run: the very requests the cycle sent (recorded by
// the stubs, plus one token fetch per call the cycle made to a silent
// member), sent to the same stubs by a bare client on as many threads as the
// agent's pool.
//
// After it, the same cycle as the programs run it against other machines
// (BM_ProvenLeaderCycle): every member's stub proves it holds the
// administrator password before it is sent a token, and the connections are
// kept between calls and cycles; proofs and connections count what that
// cost per cycle.
//
// Counters: wall_ms and cpu_ms per cycle, peak_threads (the process's
// threads while it ran, the sampler left out) and peak_rss_MB (the
// process's peak resident set, reset before each run). The stubs live in a
// child process, so none of their cost is counted; they serve through
// cpp-httplib directly, with a listen backlog deep enough for the pool.
//
//   agent_cycle_bench [--benchmark_filter=...]
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pkg/api/v1/json.h"
#include "pkg/api/v1/rows.h"
#include "pkg/apiserver/healthz/admin_token.h"
#include "pkg/clientset/peers/testing/fake_remote.h"
#include "pkg/manager/collection/host/host.h"
#include "pkg/manager/local.h"
#include "pkg/manager/manager.h"
#include "pkg/manager/workers.h"
#include "util/executor/executor.h"
#include "util/log/log.h"
#include "util/restful/peer_proof.h"
#include "util/restful/transport.h"

namespace {

using json = nlohmann::json;
using namespace quellith;

constexpr int kMaxMembers = 64;
constexpr const char* kLeader = "127.0.77.1";
constexpr size_t kPoolThreads = manager::kPoolThreads;
constexpr std::string_view kBenchPassword = "bench-admin-password";

std::string AnsweringIp(int i) { return "127.0.77." + std::to_string(2 + i); }
std::string SilentIp(int i) { return "127.0.78." + std::to_string(2 + i); }

// ---- The stubs' process ----

struct Recorded {
  std::string method, ip, path, query, body;
};

// Sixteen requests may reach one stub at once; with cpp-httplib's backlog
// of 5 (compiled into the packaged library, so no definition here changes
// it) the kernel drops connection attempts, which then wait out a
// one-second SYN retry and would measure the stubs instead of the callers.
// Deepens the backlog of the listening socket bound to ip:port.
void DeepenBacklog(const std::string& ip, int port) {
  sockaddr_in wanted{};
  inet_pton(AF_INET, ip.c_str(), &wanted.sin_addr);
  for (int fd = 3; fd < 4096; ++fd) {
    int listening = 0;
    socklen_t size = sizeof listening;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) continue;
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0 ||
        bound.sin_family != AF_INET || bound.sin_addr.s_addr != wanted.sin_addr.s_addr ||
        ntohs(bound.sin_port) != port) {
      continue;
    }
    listen(fd, 1024);
  }
}

// An API server stub: every listing answers an empty list, except the
// token listing, which answers one administrator token; writes succeed.
class Stub {
 public:
  Stub(const std::string& ip, int port, std::mutex& mutex, std::vector<Recorded>& log) {
    auto server = std::make_unique<httplib::Server>();
    auto handler = [ip, &mutex, &log](const httplib::Request& request,
                                      httplib::Response& response) {
      std::string query;
      for (const auto& [key, value] : request.params)
        query += (query.empty() ? "" : "&") + key + "=" + value;
      {
        std::lock_guard lock(mutex);
        log.push_back({request.method, ip, request.path, query, request.body});
      }
      const bool tokens = request.path.ends_with("/oauth/tokens");
      const std::string data = tokens ? R"([{"token":"tok-)" + ip + R"("}])" : "[]";
      response.set_content(R"({"code":0,"success":true,"message":"","data":)" + json(data).dump() +
                               R"(,"duration":""})",
                           "application/json");
    };
    // The proof as the API server gives it, for the cycles that ask.
    server->Get(std::string(restful::kServerProofPath),
                [ip, handler](const httplib::Request& request, httplib::Response& response) {
                  const std::string nonce =
                      request.get_header_value(std::string(restful::kProofNonceHeader));
                  auto answer = restful::PeerProof(kBenchPassword).Answer(nonce, ip);
                  if (answer)
                    response.set_header(std::string(restful::kProofAnswerHeader), *answer);
                  handler(request, response);
                });
    server->Get(".*", handler);
    server->Post(".*", handler);
    // Kept connections stay as long as the API server keeps them.
    server->set_keep_alive_max_count(100000);
    server->set_keep_alive_timeout(15);
    // As the API server's sockets, which send each reply at once.
    server->set_tcp_nodelay(true);
    port_ = port == 0 ? server->bind_to_any_port(ip) : (server->bind_to_port(ip, port) ? port : -1);
    if (port_ <= 0) return;
    DeepenBacklog(ip, port_);
    server_ = std::move(server);
    // The stubs' process ends with _exit: the serving threads are never joined.
    std::thread([s = server_.get()] { s->listen_after_bind(); }).detach();
  }
  bool ok() const { return port_ > 0; }
  int port() const { return port_; }

 private:
  std::unique_ptr<httplib::Server> server_;
  int port_ = -1;
};

// A member that accepts connections (the kernel completes them) and never
// answers.
int SilentSocket(const std::string& ip, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 1024) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Serves the stubs until `commands` closes: "R" forgets the recorded
// requests, "D" writes them as JSON lines and an empty line to `replies`.
// Writes the port first.
[[noreturn]] void RunStubs(int commands, int replies) {
  std::mutex mutex;
  std::vector<Recorded> log;
  std::vector<std::unique_ptr<Stub>> stubs;
  stubs.push_back(std::make_unique<Stub>(kLeader, 0, mutex, log));
  const int port = stubs.front()->ok() ? stubs.front()->port() : 0;
  bool ok = port != 0;
  for (int i = 0; ok && i < kMaxMembers; ++i) {
    stubs.push_back(std::make_unique<Stub>(AnsweringIp(i), port, mutex, log));
    ok = stubs.back()->ok();
  }
  std::vector<int> silent;
  for (int i = 0; ok && i < kMaxMembers / 4; ++i) {
    silent.push_back(SilentSocket(SilentIp(i), port));
    ok = silent.back() >= 0;
  }
  FILE* out = fdopen(replies, "w");
  std::fprintf(out, "%d\n", ok ? port : 0);
  std::fflush(out);
  char command = 0;
  while (read(commands, &command, 1) == 1) {
    std::lock_guard lock(mutex);
    if (command == 'R') log.clear();
    if (command == 'D') {
      for (const Recorded& r : log)
        std::fprintf(
            out, "%s\n",
            json{{"m", r.method}, {"ip", r.ip}, {"p", r.path}, {"q", r.query}, {"b", r.body}}
                .dump()
                .c_str());
      std::fprintf(out, "\n");
      std::fflush(out);
    }
  }
  _exit(0);
}

struct StubProcess {
  pid_t pid = -1;
  int commands = -1;
  FILE* replies = nullptr;
  int port = 0;

  std::vector<Recorded> Take() {
    std::vector<Recorded> out;
    (void)!write(commands, "D", 1);
    char line[1 << 16];
    while (std::fgets(line, sizeof line, replies) && line[0] != '\n') {
      json r = json::parse(line, nullptr, false);
      if (r.is_discarded()) continue;
      out.push_back({r["m"], r["ip"], r["p"], r["q"], r["b"]});
    }
    (void)!write(commands, "R", 1);
    return out;
  }
};

StubProcess* stubs = nullptr;

// ---- Measures ----

long ProcStatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  return -1;
}

double CpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

struct Sample {
  double wall_ms = 0, cpu_ms = 0;
  long peak_threads = 0;
  long peak_rss_kb = 0;
};

// Runs `work` once, measuring it.
Sample Measure(const std::function<void()>& work) {
  std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak resident set
  std::atomic<bool> done{false};
  std::atomic<long> peak{0};
  std::thread sampler([&] {
    while (!done) {
      const long threads = ProcStatusKb("Threads") - 1;  // the sampler itself
      if (threads > peak) peak = threads;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const double cpu = CpuMs();
  const auto start = std::chrono::steady_clock::now();
  work();
  Sample s;
  s.wall_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  s.cpu_ms = CpuMs() - cpu;
  done = true;
  sampler.join();
  s.peak_threads = peak;
  s.peak_rss_kb = ProcStatusKb("VmHWM");
  return s;
}

void Report(benchmark::State& state, const std::vector<Sample>& samples) {
  Sample sum;
  for (const Sample& s : samples) {
    sum.wall_ms += s.wall_ms;
    sum.cpu_ms += s.cpu_ms;
    sum.peak_threads = std::max(sum.peak_threads, s.peak_threads);
    sum.peak_rss_kb = std::max(sum.peak_rss_kb, s.peak_rss_kb);
  }
  const double n = static_cast<double>(samples.size());
  state.counters["wall_ms"] = sum.wall_ms / n;
  state.counters["cpu_ms"] = sum.cpu_ms / n;
  state.counters["peak_threads"] = static_cast<double>(sum.peak_threads);
  state.counters["peak_rss_MB"] = sum.peak_rss_kb / 1024.0;
}

// ---- One configuration ----

struct World {
  manager::Members members;
  std::set<std::string> silent;
};

World MakeWorld(int count, bool quarter_silent) {
  World world;
  auto add = [&](const std::string& ip, int order) {
    v1::DBNetworkingNode member;
    member.IP = ip;
    member.NodeType = "server";
    member.RelativeOrder = order;
    world.members.push_back(member);
  };
  add(kLeader, 0);
  const int silent = quarter_silent ? count / 4 : 0;
  for (int i = 0; i < count - silent; ++i) add(AnsweringIp(i), 1 + i);
  for (int i = 0; i < silent; ++i) {
    add(SilentIp(i), 1 + count - silent + i);
    world.silent.insert(SilentIp(i));
  }
  return world;
}

// The cycle's collaborators: the stubs over HTTP for tokens and records;
// the member list (the fake Remote's), the leader's health and the
// members' agents as given; the host facts injected in place of the
// one-second CPU sample.
peers::Remote StubRemote(const World& world, std::mutex& mutex,
                         std::vector<std::string>& silent_calls,
                         std::shared_ptr<restful::PeerProof> proof = nullptr) {
  peers::testing::FakeRemote fake;
  std::vector<v1::RawJson> rows;
  for (const auto& member : world.members) rows.push_back({v1::ToJson(member)});
  fake.SetMembers(kLeader, rows);
  peers::Remote remote = fake.remote();
  remote.proof = proof;
  remote.fetch_token = [&world, &mutex, &silent_calls, proof](const std::string& ip) {
    if (world.silent.contains(ip)) {
      std::lock_guard lock(mutex);
      silent_calls.push_back(ip);
    }
    if (proof) return healthz::GetAdminOauthToken(ip, kBenchPassword, stubs->port, proof);
    return healthz::GetAdminOauthToken(ip, kBenchPassword, stubs->port);
  };
  remote.probe = [](const std::string&) {
    return healthz::HealthSummary{.state = "Ready", .ratio = "4/4", .unhealthy = ""};
  };
  remote.alive = [](const std::string&, std::string_view) { return true; };
  return remote;
}

manager::PassStandIns HostFacts() {
  manager::PassStandIns standIns;
  standIns.local_pass = [](manager::ResourceManager& worker) {
    manager::CollectSources sources = manager::DefaultCollectSources();
    sources.host = []() -> Result<host::HostInfo> {
      return host::HostInfo{.OperatingSystem = "linux",
                            .CPU = {.Architecture = "arm64", .Cores = 4, .Utilization = 12.5},
                            .Memory = {.Total = 8ull << 30, .Utilization = 40.0}};
    };
    return manager::RunLocalPass(worker, sources);
  };
  return standIns;
}

// The leader's manager over the stub members, on a pool of the agent's size.
auto NewLeaderCycle(const World& world, std::mutex& mutex, std::vector<std::string>& silent_calls,
                    std::shared_ptr<restful::PeerProof> proof = nullptr) {
  auto pool = std::make_shared<executor::Executor>(kPoolThreads, "agent-pool");
  return manager::NewManager(
      kLeader, "server", pool,
      {manager::WithRemote(StubRemote(world, mutex, silent_calls, std::move(proof))),
       manager::WithPassStandIns(HostFacts()), manager::WithAPIServerPort(stubs->port)});
}

void BM_LeaderCycle(benchmark::State& state) {
  const World world = MakeWorld(static_cast<int>(state.range(0)), state.range(1) != 0);
  std::mutex mutex;
  std::vector<std::string> silent_calls;
  auto cycle = NewLeaderCycle(world, mutex, silent_calls);
  std::vector<Sample> samples;
  for (auto _ : state) {
    stubs->Take();
    samples.push_back(Measure([&] { cycle->Run(); }));
    state.SetIterationTime(samples.back().wall_ms / 1e3);
  }
  Report(state, samples);
  // The stubs hold the last cycle's requests; the silent members' calls
  // were counted over every cycle.
  state.counters["requests"] =
      static_cast<double>(stubs->Take().size()) +
      static_cast<double>(silent_calls.size()) / static_cast<double>(samples.size());
}

// The leader's cycle as the programs run it against members on other
// machines: every stub proves itself before it gets a token (the stubs are
// on loopback, which the programs leave to the kernel's socket check, so
// the proof is asked there too), over connections kept between cycles. The
// first cycle, which opens the connections and fetches the tokens, is not
// measured.
void BM_ProvenLeaderCycle(benchmark::State& state) {
  const World world = MakeWorld(static_cast<int>(state.range(0)), state.range(1) != 0);
  std::mutex mutex;
  std::vector<std::string> silent_calls;
  auto proof = std::make_shared<restful::PeerProof>(
      kBenchPassword, restful::PeerProof::Options{.prove_this_machine = true});
  auto cycle = NewLeaderCycle(world, mutex, silent_calls, proof);
  (void)cycle->Run();
  silent_calls.clear();
  const restful::PeerProof::Counts before = proof->counts();
  std::vector<Sample> samples;
  for (auto _ : state) {
    stubs->Take();
    samples.push_back(Measure([&] { cycle->Run(); }));
    state.SetIterationTime(samples.back().wall_ms / 1e3);
  }
  Report(state, samples);
  const double n = static_cast<double>(samples.size());
  state.counters["requests"] =
      static_cast<double>(stubs->Take().size()) + static_cast<double>(silent_calls.size()) / n;
  const restful::PeerProof::Counts after = proof->counts();
  state.counters["proofs"] = static_cast<double>(after.proofs - before.proofs) / n;
  state.counters["connections"] = static_cast<double>(after.connections - before.connections) / n;
}

// The same requests by a bare client: those of one cycle, recorded. The
// cycle recorded is a later one, as the measured ones mostly are: the first
// also fetches the tokens that the agent then holds.
void BM_BareClient(benchmark::State& state) {
  const World world = MakeWorld(static_cast<int>(state.range(0)), state.range(1) != 0);
  std::mutex mutex;
  std::vector<std::string> silent_calls;
  {
    auto cycle = NewLeaderCycle(world, mutex, silent_calls);
    cycle->Run();
    silent_calls.clear();
    stubs->Take();
    cycle->Run();
  }
  std::vector<Recorded> requests = stubs->Take();
  for (const std::string& ip : silent_calls)
    requests.push_back({"GET", ip, "/duzed-quellith/api/oauth/tokens",
                        "sync=true&user-name=admin&user_name=admin&password=x", ""});
  std::vector<Sample> samples;
  executor::Executor pool(kPoolThreads, "bare-client");
  for (auto _ : state) {
    stubs->Take();
    samples.push_back(Measure([&] {
      pool.ForEach(requests.size(), [&](size_t i) {
        const Recorded& r = requests[i];
        const std::string url = "http://" + r.ip + ":" + std::to_string(stubs->port) + r.path +
                                (r.query.empty() ? "" : "?" + r.query);
        std::optional<std::string> body;
        restful::Headers headers = {{"Authorization", "Bearer tok-" + r.ip}};
        if (r.method == "POST") {
          body = r.body;
          headers.emplace("Content-Type", "application/json");
        }
        (void)restful::RoundTrip(
            r.method, url, headers, body,
            {.deadline = std::chrono::seconds(3), .max_body = restful::kMaxListingReplyBytes});
      });
    }));
    state.SetIterationTime(samples.back().wall_ms / 1e3);
  }
  Report(state, samples);
  state.counters["requests"] = static_cast<double>(requests.size());
}

void Configurations(benchmark::internal::Benchmark* b) {
  for (int silent : {0, 1})
    for (int members : {1, 8, 32, 64}) b->Args({members, silent});
  b->ArgNames({"members", "quarter_silent"});
  b->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_LeaderCycle)->Apply(Configurations);
BENCHMARK(BM_ProvenLeaderCycle)->Apply(Configurations);
BENCHMARK(BM_BareClient)->Apply(Configurations);

}  // namespace

int main(int argc, char** argv) {
  // The stubs' process is forked before this one starts any thread.
  int commands[2], replies[2];
  if (pipe(commands) != 0 || pipe(replies) != 0) return 1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(commands[1]);
    close(replies[0]);
    RunStubs(commands[0], replies[1]);
  }
  close(commands[0]);
  close(replies[1]);
  StubProcess process{pid, commands[1], fdopen(replies[0], "r"), 0};
  char first[32] = {};
  if (std::fgets(first, sizeof first, process.replies)) process.port = std::atoi(first);
  if (process.port == 0) {
    std::fprintf(stderr, "the stub members could not listen on 127.0.77.0/24 and 127.0.78.0/24\n");
    return 1;
  }
  stubs = &process;
  // The cycles' log lines go to standard error, the figures to standard
  // output.
  log::SetVerbosity(0);
  log::ToStandardError();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  close(process.commands);
  waitpid(pid, nullptr, 0);
  return 0;
}
