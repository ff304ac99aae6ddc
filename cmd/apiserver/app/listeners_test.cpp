// The API server's three listeners against hostile peers: many idle and
// dripping connections, and requests far beyond the size caps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <thread>
#include <vector>

#include "cmd/apiserver/app/diagnostics.h"
#include "cmd/apiserver/app/engine.h"
#include "util/common/heartbeat.h"
#include "util/httpserver/testing/raw_client.h"

namespace quellith::apiserver_app {
namespace {

using httpserver::testing::Exchange;
using httpserver::testing::Flood;
using httpserver::testing::RawConnection;
using httpserver::testing::HeldKiB;
using httpserver::testing::kResidentSizeMeasuresOurCode;
using httpserver::testing::StatusOf;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Starts a new peak of resident memory; false when the kernel cannot.
bool ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.close();
  return clear.good();
}

// The peak resident memory of this process, in KiB.
long PeakKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

class ListenersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both ends of every connection live in this process.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 4096 && limit.rlim_max >= 4096) {
      limit.rlim_cur = 4096;
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    auto heartbeat = util::StartHeartbeatServer("127.0.0.1:0");
    ASSERT_TRUE(heartbeat) << heartbeat.error();
    heartbeat_ = std::move(*heartbeat);
    auto api = StartApiListener("127.0.0.1:0");
    ASSERT_TRUE(api) << api.error();
    api_ = std::move(*api);
    auto diagnostics = StartDiagnostics("127.0.0.1:0");
    ASSERT_TRUE(diagnostics) << diagnostics.error();
    diagnostics_ = std::move(*diagnostics);
  }

  std::unique_ptr<httpserver::Server> heartbeat_, api_, diagnostics_;
};

constexpr std::string_view kHeartbeatRequest = "GET /heartbeat HTTP/1.1\r\nHost: x\r\n\r\n";
constexpr std::string_view kApiRequest =
    "GET /duzed-quellith/api/resources/nodes HTTP/1.1\r\nHost: x\r\n\r\n";

TEST_F(ListenersTest, IdleAndDrippingConnectionsDoNotSilenceHeartbeatOrApi) {
  const long before = HeldKiB();
  // Four hosts, each with about as many connections as one address may hold
  // on the port (a heartbeat probe needs one: 16 there).
  const char* const hosts[] = {"127.0.0.10", "127.0.0.11", "127.0.0.12", "127.0.0.13"};
  std::vector<std::unique_ptr<RawConnection>> idle, dripping;
  for (int port : {heartbeat_->port(), api_->port()}) {
    const bool probe_port = port == heartbeat_->port();
    for (int i = 0; i < (probe_port ? 32 : 200); ++i) {
      idle.push_back(std::make_unique<RawConnection>(port, "127.0.0.1", hosts[i % 4]));
    }
    for (int i = 0; i < (probe_port ? 32 : 50); ++i) {
      dripping.push_back(std::make_unique<RawConnection>(port, "127.0.0.1", hosts[i % 4]));
    }
  }
  for (const auto& connection : idle) ASSERT_TRUE(connection->ok());
  for (const auto& connection : dripping) ASSERT_TRUE(connection->ok());

  // The request line at once, then one byte of the headers a second, for as
  // long as the test asks; the request would be whole only after half a
  // minute.
  for (auto& connection : dripping) ASSERT_TRUE(connection->Send("GET /heartbeat HTTP/1.1\r\n"));
  std::atomic<bool> stop{false};
  std::thread drip([&] {
    const std::string headers = "Host: x\r\nX-Drip: slow-slow-slow-slow\r\n\r\n";
    for (size_t at = 0; at < headers.size() && !stop.load(); ++at) {
      for (auto& connection : dripping) connection->Send(headers.substr(at, 1));
      for (int i = 0; i < 10 && !stop.load(); ++i) std::this_thread::sleep_for(100ms);
    }
  });
  std::this_thread::sleep_for(2500ms);  // every connection is accepted and dripping

  // Within 5 s: the held requests' headers may take 10 s, so an answer this
  // soon was not waiting for one of their places; less would only measure
  // how busy the machine is.
  const std::string heartbeat = Exchange(heartbeat_->port(), kHeartbeatRequest, 5s);
  EXPECT_EQ(StatusOf(heartbeat), 200) << heartbeat;
  EXPECT_THAT(heartbeat, HasSubstr(R"({"status":"running","uptime":")"));
  const std::string api = Exchange(api_->port(), kApiRequest, 5s);
  // The node list refuses a caller without a token.
  EXPECT_EQ(StatusOf(api), 200) << api;
  EXPECT_THAT(api, HasSubstr("authorization is nil"));

  // Nobody whose request line came was turned away to make room.
  for (size_t i = 0; i < dripping.size(); i += 9) {
    EXPECT_FALSE(dripping[i]->ClosedWithin(10ms)) << i;
  }
  // Some 270 open connections (both ends here) cost little memory.
  RecordProperty("held_growth_kib", static_cast<int>(HeldKiB() - before));
  EXPECT_LT(HeldKiB() - before, 16 * 1024);
  // A connection that never sends its request line does not stay long.
  for (size_t i = 0; i < idle.size(); i += 37) EXPECT_TRUE(idle[i]->ClosedWithin(5s)) << i;
  stop.store(true);
  drip.join();
}

TEST_F(ListenersTest, HugeRequestsAreRefusedWithoutGrowingTheProcess) {
  constexpr size_t k100MB = 100'000'000;
  struct Listener {
    const char* name;
    int port;
    std::string path;
  };
  const Listener listeners[] = {
      {"heartbeat", heartbeat_->port(), "/heartbeat"},
      {"api", api_->port(), "/duzed-quellith/api/resources/nodes"},
      {"diagnostics", diagnostics_->port(), "/debug/pprof/status"},
  };
  // Warm up: the first replies allocate what every later one reuses.
  for (const Listener& listener : listeners) {
    Exchange(listener.port, "GET " + listener.path + " HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  const bool peak_reset = ResetPeak();
  const long before = HeldKiB();
  for (const Listener& listener : listeners) {
    SCOPED_TRACE(listener.name);
    const std::string headers =
        Flood(listener.port, "GET " + listener.path + " HTTP/1.1\r\nHost: x\r\nX-Fill: ", k100MB,
              "\r\n\r\n");
    EXPECT_EQ(StatusOf(headers), 431) << headers;
    const std::string declared =
        Flood(listener.port,
              "POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n", k100MB, "");
    EXPECT_EQ(StatusOf(declared), 413) << declared;
    // A chunked body does not say its size: no route, so none of it is read.
    const std::string chunked =
        Flood(listener.port,
              "POST /nowhere HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5F5E100\r\n",
              k100MB, "\r\n0\r\n\r\n");
    EXPECT_EQ(StatusOf(chunked), 404) << chunked;

    // Eight at once.
    std::vector<std::thread> floods;
    std::atomic<int> refused{0};
    for (int i = 0; i < 8; ++i) {
      floods.emplace_back([&] {
        const std::string reply =
            Flood(listener.port,
                  "GET " + listener.path + " HTTP/1.1\r\nHost: x\r\nX-Fill: ", k100MB, "\r\n\r\n");
        if (StatusOf(reply) == 431) ++refused;
      });
    }
    for (auto& flood : floods) flood.join();
    EXPECT_EQ(refused.load(), 8);
    // Still answering.
    EXPECT_NE(
        StatusOf(Exchange(listener.port, "GET " + listener.path + " HTTP/1.1\r\nHost: x\r\n\r\n")),
        0);
  }
  RecordProperty("peak_growth_kib", static_cast<int>(PeakKiB() - before));
  RecordProperty("held_growth_kib", static_cast<int>(HeldKiB() - before));
  // Neither the peak nor what stays is more than a few MB above the start.
  if (peak_reset && kResidentSizeMeasuresOurCode) {
    EXPECT_LT(PeakKiB() - before, 8 * 1024);
  }
  EXPECT_LT(HeldKiB() - before, 4 * 1024);
}

}  // namespace
}  // namespace quellith::apiserver_app
