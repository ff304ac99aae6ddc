// Scans with real sockets on loopback, inside a network namespace this test
// process makes (only its loopback up, the allowed ranges 127.0.0.0/8), so
// the fixed heartbeat ports and the API port are free and nothing can leave
// the machine. Stub nodes listen on distinct 127.0.0.x addresses: plain
// listeners at the heartbeat ports, and member-list servers at the API port.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "pkg/api/v1/json.h"
#include "pkg/api/v1/port.h"
#include "pkg/clientset/testing/recording_server.h"
#include "pkg/externalapiserver/scan-nodes/classify.h"
#include "pkg/externalapiserver/scan-nodes/connector.h"
#include "pkg/externalapiserver/scan-nodes/scan_nodes.h"
#include "pkg/externalapiserver/scan-nodes/testing_connector.h"
#include "test/netns/isolate.h"
#include "util/restful/testing/server_thread.h"

namespace quellith::scannodes {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kNodesRoute = "/duzed-quellith/api/networking/nodes";

// Listening sockets at some of the heartbeat ports of one address. Each
// accepted connection is read until the scanner closes it, counting the
// bytes it sent.
class HeartbeatStub {
 public:
  HeartbeatStub(const std::string& host, const std::vector<int>& ports) {
    for (int port : ports) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(port));
      inet_pton(AF_INET, host.c_str(), &address.sin_addr);
      if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
          listen(fd, 64) != 0) {
        if (fd >= 0) close(fd);
        ok_ = false;
        continue;
      }
      listeners_.push_back(fd);
    }
    thread_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
  }
  ~HeartbeatStub() {
    thread_.request_stop();
    thread_.join();
    for (int fd : listeners_) close(fd);
  }
  bool ok() const { return ok_; }
  size_t accepted() const { return accepted_; }
  size_t bytes_received() const { return bytes_; }

 private:
  void Serve(std::stop_token stop) {
    while (!stop.stop_requested()) {
      std::vector<pollfd> fds;
      for (int fd : listeners_) fds.push_back({fd, POLLIN, 0});
      if (poll(fds.data(), fds.size(), 20) <= 0) continue;
      for (const auto& ready : fds) {
        if (!(ready.revents & POLLIN)) continue;
        const int connection = accept4(ready.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        ++accepted_;
        pollfd readable{connection, POLLIN, 0};
        char buffer[256];
        for (ssize_t n = 1; n > 0 && poll(&readable, 1, 2000) > 0;) {
          n = read(connection, buffer, sizeof buffer);
          if (n > 0) bytes_ += static_cast<size_t>(n);
        }
        close(connection);
      }
    }
  }

  bool ok_ = true;
  std::vector<int> listeners_;
  std::atomic<size_t> accepted_{0};
  std::atomic<size_t> bytes_{0};
  std::jthread thread_;
};

// A member row as an API server lists it.
std::string Row(const std::string& ip, const std::string& type, std::optional<int> order) {
  return fmt::format(
      R"({{"id":1,"ip":"{}","node_type":"{}","host_name":"host-{}","status":"Ready",)"
      R"("ready":null,"reason":null,"verification_code":"","relative_order":{},)"
      R"("last_version":null,"ID":1,"CreatedAt":null,"UpdatedAt":null,"DeletedAt":null}})",
      ip, type, ip, order ? std::to_string(*order) : "null");
}

// The reply of a member listing holding the rows.
std::string Listing(const std::vector<std::string>& rows) {
  std::string list;
  for (const auto& row : rows) list += (list.empty() ? "" : ",") + row;
  const std::string object = fmt::format(R"({{"numbers":{},"list":[{}]}})", rows.size(), list);
  return clientset::testing::OkEnvelope(v1::ToJson(object));
}

// An API server at the API port of one address that answers its member
// listing with a fixed reply and records every request.
class MemberListStub {
 public:
  MemberListStub(const std::string& host, std::string reply) : reply_(std::move(reply)) {
    auto server = std::make_unique<httplib::Server>();
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard lock(mutex_);
        clientset::testing::RecordedRequest recorded;
        recorded.method = request.method;
        recorded.path = request.path;
        if (auto mark = request.target.find('?'); mark != std::string::npos) {
          recorded.query = request.target.substr(mark + 1);
        }
        recorded.has_authorization = request.has_header("Authorization");
        requests_.push_back(std::move(recorded));
      }
      response.status = 200;
      response.set_content(
          request.path == kNodesRoute ? reply_ : clientset::testing::OkEnvelope("null"),
          "application/json");
    };
    server->Get(".*", handler);
    server->Post(".*", handler);
    auto started = restful::testing::ServerThread::Start(
        std::move(server), host + ":" + std::to_string(v1::APIServerPort()), "member-stub");
    if (started) thread_ = std::move(*started);
  }
  bool ok() const { return thread_ != nullptr; }
  std::vector<clientset::testing::RecordedRequest> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  std::string reply_;
  mutable std::mutex mutex_;
  std::vector<clientset::testing::RecordedRequest> requests_;
  std::unique_ptr<restful::testing::ServerThread> thread_;
};

// One stub node: heartbeat listeners and, unless there is no reply, a
// member-list server.
struct StubNode {
  StubNode(const std::string& host, std::optional<std::string> members,
           std::vector<int> ports = {10200, 10201, 10202, 10203})
      : heartbeat(host, ports) {
    if (members) api = std::make_unique<MemberListStub>(host, std::move(*members));
  }
  bool ok() const { return heartbeat.ok() && (!api || api->ok()); }
  HeartbeatStub heartbeat;
  std::unique_ptr<MemberListStub> api;
};

class ScanLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!nettest::IsolateNetwork()) GTEST_SKIP() << "needs root to scan in a network of its own";
    // As the API server does at start: a scan's 1,024 attempts beside the
    // stubs' own sockets.
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlim_t want =
        limit.rlim_max == RLIM_INFINITY ? 65536 : std::min<rlim_t>(limit.rlim_max, 65536);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < want) {
      limit.rlim_cur = want;
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    settings_.allowed_ranges = ParseScanRanges({"127.0.0.0/8"}).value();
  }

  StubNode& Add(const std::string& host, std::optional<std::string> members,
                std::vector<int> ports = {10200, 10201, 10202, 10203}) {
    nodes_.push_back(std::make_unique<StubNode>(host, std::move(members), std::move(ports)));
    EXPECT_TRUE(nodes_.back()->ok()) << host;
    return *nodes_.back();
  }

  // No stub was sent a byte on a heartbeat port, a token request, a password
  // or a token.
  void ExpectNothingSecretAsked() const {
    for (const auto& node : nodes_) {
      EXPECT_EQ(node->heartbeat.bytes_received(), 0u);
      if (!node->api) continue;
      for (const auto& request : node->api->Requests()) {
        EXPECT_EQ(request.path, kNodesRoute);
        EXPECT_EQ(request.method, "GET");
        EXPECT_FALSE(request.has_authorization);
        EXPECT_THAT(request.query, Not(HasSubstr("password")));
      }
    }
  }

  static ScanResult Decode(const std::string& json) {
    auto result = v1::FromJson<ScanResult>(json);
    EXPECT_TRUE(result) << result.error();
    return result.value_or(ScanResult{});
  }

  static std::string Refused(const std::string& ip, const std::string& kind, int port) {
    return fmt::format("{} server connect failed, dial tcp {}:{}: connect: connection refused\n",
                       kind, ip, port);
  }

  ScanSettings settings_;
  std::vector<std::unique_ptr<StubNode>> nodes_;
};

// A hit whose API port answers with something other than JSON is named in
// its failure, rather than given the JSON reader's bare text.
TEST_F(ScanLoopbackTest, AHitAnsweringNonJsonIsNamed) {
  Add("127.0.0.2", std::string("<html><body>a web server</body></html>"));
  auto json = ScanNodes("127.0.0.2", "127.0.0.2", settings_);
  ASSERT_TRUE(json) << json.error();
  const ScanResult result = Decode(*json);
  ASSERT_EQ(result.FailedNodes.count("127.0.0.2"), 1u) << *json;
  EXPECT_THAT(result.FailedNodes.at("127.0.0.2"),
              StartsWith("get data from http failed, the reply of http://127.0.0.2:"));
  EXPECT_THAT(result.FailedNodes.at("127.0.0.2"),
              HasSubstr("/duzed-quellith/api/networking/nodes is not a JSON envelope, "));
}

TEST_F(ScanLoopbackTest, HitsAreSortedIntoNodesAndNetworkings) {
  Add("127.0.0.2", Listing({Row("127.0.0.2", "server", 0)}));
  // Everything but the agent answers.
  Add("127.0.0.3", Listing({Row("127.0.0.3", "server", 0)}), {10200, 10201, 10202});
  // Three members of one networking whose leader (127.0.0.9) does not answer.
  const std::string networking =
      Listing({Row("127.0.0.9", "server", 0), Row("127.0.0.4", "server", 1),
               Row("127.0.0.5", "end-side", 2), Row("127.0.0.6", "server", 3)});
  for (const char* member : {"127.0.0.4", "127.0.0.5", "127.0.0.6"}) Add(member, networking);
  // Rows but no server at relative order 0.
  Add("127.0.0.7", Listing({Row("127.0.0.7", "end-side", 0), Row("127.0.0.8", "server", 1)}));
  // A member list that cannot be read, and an empty one.
  Add("127.0.0.8", clientset::testing::ErrorEnvelope(-1, "no db"));
  Add("127.0.0.10", Listing({}));

  auto json = ScanNodes("127.0.0.2", "127.0.0.11", settings_);
  ASSERT_TRUE(json) << json.error();
  const ScanResult result = Decode(*json);

  EXPECT_EQ(result.SuccessNodes.Nodes,
            (std::vector<UINode>{{"host-127.0.0.2", "127.0.0.2", "server"}}));
  EXPECT_EQ(result.SuccessNodes.Networkings,
            (std::vector<UINode>{{"host-127.0.0.9", "127.0.0.9", "server"}}));
  EXPECT_EQ(result.FailedNodes.at("127.0.0.3"), Refused("127.0.0.3", "agent", 10203));
  EXPECT_EQ(result.FailedNodes.at("127.0.0.7"), kNoLeader);
  EXPECT_EQ(result.FailedNodes.at("127.0.0.8"),
            "get data from http failed, parse response error no db.");
  EXPECT_EQ(result.FailedNodes.at("127.0.0.10"), kNoMembers);
  // Nothing listens on .9 and .11: four failed attempts each.
  for (const char* silent : {"127.0.0.9", "127.0.0.11"}) {
    const std::string& text = result.FailedNodes.at(silent);
    for (auto [kind, port] : std::vector<std::pair<std::string, int>>{
             {"apiserver", 10200}, {"networking", 10201}, {"scheduler", 10202}, {"agent", 10203}}) {
      EXPECT_THAT(text, HasSubstr(Refused(silent, kind, port)));
    }
    EXPECT_EQ(std::count(text.begin(), text.end(), ';'), 3) << text;
  }
  EXPECT_EQ(result.FailedNodes.size(), 6u);
  // The member list of the node with a silent agent is never read.
  EXPECT_TRUE(nodes_[1]->api->Requests().empty());
  EXPECT_EQ(nodes_[0]->api->Requests().size(), 1u);
  EXPECT_EQ(nodes_[0]->heartbeat.accepted(), 4u);
  ExpectNothingSecretAsked();
}

TEST_F(ScanLoopbackTest, NoHitWritesAnEmptySuccessObject) {
  auto json = ScanNodes("127.0.0.30", "127.0.0.33", settings_);
  ASSERT_TRUE(json) << json.error();
  EXPECT_THAT(*json, ::testing::StartsWith(R"({"success-nodes":{},"failed-nodes":{"127.0.0.30":)"));
  EXPECT_EQ(Decode(*json).FailedNodes.size(), 4u);
}

TEST_F(ScanLoopbackTest, SlashTwentyFourOfTheNodeIp) {
  Add("127.0.0.2", Listing({Row("127.0.0.2", "server", 0)}));
  settings_.env_file =
      (std::filesystem::temp_directory_path() / ("quellith-scan-env-" + std::to_string(getpid())))
          .string();
  std::ofstream(settings_.env_file) << "NODE_IP=127.0.0.2\nNODE_TYPE=server\n";
  auto result = ScanSomeNetworkNodesWithLocalIP(settings_);
  auto json = ScanSomeNetworkNodes(settings_);
  std::filesystem::remove(settings_.env_file);
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(json) << json.error();
  EXPECT_EQ(result->SuccessNodes.Nodes,
            (std::vector<UINode>{{"host-127.0.0.2", "127.0.0.2", "server"}}));
  // The network and broadcast addresses are scanned too.
  EXPECT_EQ(result->FailedNodes.size(), 255u);
  EXPECT_TRUE(result->FailedNodes.contains("127.0.0.0"));
  EXPECT_TRUE(result->FailedNodes.contains("127.0.0.255"));
  EXPECT_EQ(Decode(*json), *result);
  ExpectNothingSecretAsked();

  // Without a readable env file the scan fails with its error.
  settings_.env_file = "/nonexistent/quellith.env";
  auto failed = ScanSomeNetworkNodes(settings_);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(),
              ::testing::StartsWith("get node ip from share-quellith.env file failed"));
}

TEST_F(ScanLoopbackTest, FiveHundredTwelveAddressesWithRealSockets) {
  Add("127.0.0.2", Listing({Row("127.0.0.2", "server", 0)}));
  Add("127.0.1.200", Listing({Row("127.0.1.200", "end-side", 0)}));
  auto result = ScanNodes("127.0.0.0", "127.0.1.255", settings_);
  ASSERT_TRUE(result) << result.error();
  const ScanResult decoded = Decode(*result);
  EXPECT_EQ(decoded.SuccessNodes.Nodes.size(), 2u);
  EXPECT_EQ(decoded.FailedNodes.size(), 510u);
  for (const auto& [address, reason] : decoded.FailedNodes) {
    ASSERT_THAT(reason, Not(HasSubstr("open files"))) << address;
    ASSERT_THAT(reason, Not(HasSubstr("timeout"))) << address;
  }
  ExpectNothingSecretAsked();
}

TEST_F(ScanLoopbackTest, NoMemberListReadStartsAfterTheStop) {
  auto& node = Add("127.0.0.2", Listing({Row("127.0.0.2", "server", 0)}), {});
  testing::RecordingConnector connector;
  connector.outcome = [](uint32_t, int) { return std::nullopt; };  // every address a hit
  std::stop_source stop;
  // The request ends as the walk starts its last attempt.
  connector.after_start = [&](size_t started) {
    if (started == 4 * 3) stop.request_stop();
  };
  settings_.connector = &connector;
  settings_.stop = stop.get_token();
  auto result = ScanNodes("127.0.0.1", "127.0.0.3", settings_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kScanStopped);
  EXPECT_TRUE(node.api->Requests().empty());

  // The same scan without the stop reads the member list.
  settings_.stop = {};
  connector.after_start = {};
  result = ScanNodes("127.0.0.2", "127.0.0.2", settings_);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(node.api->Requests().size(), 1u);
}

// A listener that never accepts, its queue already full: further
// connections to it neither open nor are refused.
int FullListener(const std::string& host, int port, std::vector<int>& held) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, host.c_str(), &address.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 0) != 0) {
    close(fd);
    return -1;
  }
  for (int i = 0; i < 4; ++i) {
    const int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    held.push_back(filler);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return fd;
}

TEST_F(ScanLoopbackTest, SocketConnectorOutcomes) {
  Add("127.0.0.2", std::nullopt, {10200});
  std::vector<int> held;
  const int full = FullListener("127.0.0.3", 10200, held);
  ASSERT_GE(full, 0);
  const uint32_t open = *ParseIPv4("127.0.0.2");
  const uint32_t stuck = *ParseIPv4("127.0.0.3");
  const auto limit = std::chrono::milliseconds(300);

  SocketConnector connector;
  EXPECT_TRUE(connector.Wait().empty());  // nothing under way: no wait
  const auto start = std::chrono::steady_clock::now();
  connector.Start(1, open, 10200, limit);
  connector.Start(2, open, 10201, limit);
  connector.Start(3, stuck, 10200, limit);
  connector.Start(4, open, 0, limit);
  std::map<uint64_t, std::optional<std::string>> outcomes;
  for (auto ended = connector.Wait(); !ended.empty(); ended = connector.Wait()) {
    for (auto& outcome : ended) outcomes[outcome.id] = outcome.error;
  }
  const auto took = std::chrono::steady_clock::now() - start;
  for (int fd : held) close(fd);
  close(full);

  ASSERT_EQ(outcomes.size(), 4u);
  EXPECT_EQ(outcomes[1], std::nullopt);
  EXPECT_EQ(outcomes[2], "dial tcp 127.0.0.2:10201: connect: connection refused");
  EXPECT_EQ(outcomes[3], "dial tcp 127.0.0.3:10200: i/o timeout");
  EXPECT_EQ(outcomes[4], "dial tcp 127.0.0.2:0: invalid port");
  EXPECT_GE(took, limit);
  EXPECT_LT(took, limit + std::chrono::seconds(5));
}

TEST_F(ScanLoopbackTest, AnAttemptWithoutADescriptorIsAFailedAttempt) {
  Add("127.0.0.2", Listing({Row("127.0.0.2", "server", 0)}));
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit scarce = saved;
  // A few descriptors beyond those the process holds now.
  scarce.rlim_cur = std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                  std::filesystem::directory_iterator{}) +
                    40;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &scarce), 0);
  auto result = ScanNodes("127.0.0.0", "127.0.0.255", settings_);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(result) << result.error();
  const ScanResult decoded = Decode(*result);
  EXPECT_EQ(decoded.FailedNodes.size() + decoded.SuccessNodes.Nodes.size(), 256u);
  const bool any_short =
      std::any_of(decoded.FailedNodes.begin(), decoded.FailedNodes.end(), [](const auto& failed) {
        return failed.second.find("too many open files") != std::string::npos;
      });
  EXPECT_TRUE(any_short);
}

}  // namespace
}  // namespace quellith::scannodes
