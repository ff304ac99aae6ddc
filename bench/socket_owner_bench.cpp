// The owner of one loopback connection's far end, as a client asks before it
// sends a credential: SocketOwner (the kernel's socket diagnostics asked for
// the one socket) beside the baseline, both TCP tables of the thread's
// namespace read whole and searched (FindOwner over /proc/thread-self/net/
// tcp and tcp6, what SocketOwner falls back to), with N other established loopback connections held open
// (each counts twice: both its ends are sockets of this machine).
//
//   socket_owner_bench [--connections=N,...] [benchmark flags]
//
// N defaults to 0 and 2000. Each holds 2N+3 descriptors: the limit is raised
// as far as the hard limit lets it.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "util/socket-owner/socket_owner.h"

namespace sockowner = quellith::sockowner;

namespace {

// A listener on 127.0.0.1, the one connection asked about, and `extra`
// other connections to it, every end held open.
class Connections {
 public:
  explicit Connections(int extra) {
    listener_ = Keep(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener_, 512) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ok_ = false;
      return;
    }
    server_port_ = ntohs(address.sin_port);
    for (int i = 0; i <= extra && ok_; ++i) {
      const int client = Keep(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (client < 0 || connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ok_ = false;
        break;
      }
      if (Keep(accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) < 0) ok_ = false;
      if (i == 0) {
        sockaddr_in own{};
        socklen_t own_size = sizeof own;
        getsockname(client, reinterpret_cast<sockaddr*>(&own), &own_size);
        client_port_ = ntohs(own.sin_port);
      }
    }
  }
  ~Connections() {
    for (const int fd : fds_) close(fd);
  }
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  bool ok() const { return ok_; }
  // The far end of the first connection, as the client names it.
  sockowner::Endpoint server() const { return {"127.0.0.1", server_port_}; }
  sockowner::Endpoint client() const { return {"127.0.0.1", client_port_}; }

 private:
  int Keep(int fd) {
    if (fd < 0) {
      ok_ = false;
    } else {
      fds_.push_back(fd);
    }
    return fd;
  }

  std::vector<int> fds_;
  int listener_ = -1;
  int server_port_ = 0;
  int client_port_ = 0;
  bool ok_ = true;
};

void RaiseDescriptorLimit(int connections) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  const rlim_t wanted = static_cast<rlim_t>(connections) * 2 + 64;
  if (limit.rlim_cur < wanted) {
    limit.rlim_cur = std::min(wanted, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

template <class Ask>
void Measure(benchmark::State& state, Ask ask) {
  const int extra = static_cast<int>(state.range(0));
  Connections connections(extra);
  if (!connections.ok()) {
    const std::string why =
        fmt::format("holding {} connections failed, {}", extra, std::strerror(errno));
    state.SkipWithError(why.c_str());
    return;
  }
  const auto server = connections.server();
  const auto client = connections.client();
  // Both ways must name this test's own account before being timed.
  const auto first = ask(server, client);
  if (!first || *first != geteuid()) {
    state.SkipWithError("the owner of the connection was not found");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(ask(server, client));
  state.counters["sockets"] = static_cast<double>(2 * extra + 3);
}

void SocketOwnerDiag(benchmark::State& state) {
  Measure(state, [](const auto& local, const auto& remote) -> std::optional<uid_t> {
    auto owner = sockowner::SocketOwner(local, remote);
    if (!owner) return std::nullopt;
    return *owner;
  });
}

void TablesReadWhole(benchmark::State& state) {
  Measure(state, [](const auto& local, const auto& remote) {
    auto owner = sockowner::SocketOwnerFromTables(local, remote);
    return owner ? std::optional<uid_t>(*owner) : std::nullopt;
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts{0, 2000};
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--connections=")) {
      counts.clear();
      std::stringstream list{std::string(arg.substr(14))};
      for (std::string item; std::getline(list, item, ',');) counts.push_back(std::atoi(item.c_str()));
    } else {
      rest.push_back(argv[i]);
    }
  }
  int max = 0;
  for (const int n : counts) max = std::max(max, n);
  RaiseDescriptorLimit(max);
  for (const int n : counts) {
    benchmark::RegisterBenchmark("SocketOwner/sock_diag", SocketOwnerDiag)
        ->Arg(n)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("baseline/tables_read_whole", TablesReadWhole)
        ->Arg(n)
        ->Unit(benchmark::kMicrosecond);
  }
  int rest_count = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
