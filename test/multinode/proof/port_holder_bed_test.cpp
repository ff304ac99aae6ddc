// While a node's API server is down any local account may listen on its
// port 18080. Such a listener, run as nobody (uid 65534) on a member's port
// and then on the leader's, answers every request as a server that refuses
// the token it was sent, which is what makes a program fetch a token again
// with the administrator password. No program of any node sends it the
// password or a token: the programs of other nodes find that it cannot
// prove it holds the password, and those of its own node that the kernel
// lists its socket as nobody's. Once the real server is back, the
// networking carries on: a job created on a member is placed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <atomic>

#include "test/multinode/scheduling/scheduling_bed.h"

namespace quellith::testbed {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr uid_t kNobody = 65534;

// Listens on 0.0.0.0:18080 of a bed node with a socket of nobody's, and
// answers every request it reads whole with a refusal of its token.
class PortHolder {
 public:
  PortHolder(TestBed& bed, const std::string& node) {
    auto made = bed.RunInNode(node, [&] {
      // The file-system user of one thread owns the sockets it makes.
      std::thread([&] {
        syscall(SYS_setfsuid, kNobody);
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        syscall(SYS_setfsuid, 0);
      }).join();
    });
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(kApiPort));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    const int on = 1;
    ok_ = made && fd_ >= 0 && setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
          bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          listen(fd_, 64) == 0;
    if (!ok_) return;
    // An accepted socket takes the account of the thread that accepts it.
    thread_ = std::thread([this] {
      syscall(SYS_setfsuid, kNobody);
      Serve();
    });
  }
  ~PortHolder() { Release(); }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

  bool ok() const { return ok_; }
  int Requests() const { return requests_; }
  std::string Received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // Stops listening, so that the real server may have the port again.
  void Release() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, 50) <= 0) continue;
      const int connection = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      Answer(connection);
      close(connection);
    }
  }
  // Reads one request (its headers, then as much body as they announce)
  // and refuses its token; one request per connection.
  void Answer(int connection) {
    std::string request;
    char buffer[8192];
    for (;;) {
      pollfd readable{connection, POLLIN, 0};
      if (poll(&readable, 1, 500) <= 0) break;
      const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
      const size_t end = request.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      size_t length = 0;
      const size_t at = request.find("Content-Length: ");
      if (at != std::string::npos && at < end) length = std::stoul(request.substr(at + 16));
      if (request.size() >= end + 4 + length) break;
    }
    {
      std::lock_guard lock(mutex_);
      received_ += request;
    }
    if (request.empty()) return;
    ++requests_;
    const std::string body =
        R"({"code":-1,"message":"Token interceptor: validate token failed, token is expired","data":null})";
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    (void)send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
  }

  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  mutable std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

class PortHolderBed : public SchedulingBed {
 protected:
  // Holds the node's API port while its API server is down, until the
  // other programs have asked it `requests` times; then gives the port back
  // to a new API server. What the holder was sent.
  std::string HoldApiPort(const std::string& node, int requests) {
    bed_->Stop(programs_[node].front());
    PortHolder holder(*bed_, node);
    EXPECT_TRUE(holder.ok()) << "the port of " << node << " could not be held";
    if (!holder.ok()) return "";
    EXPECT_TRUE(WaitUntil([&] { return holder.Requests() >= requests; }, seconds(120)))
        << "only " << holder.Requests() << " requests reached the holder on " << node;
    holder.Release();
    auto api = bed_->StartApiServer(node, {"-v", "5"});
    EXPECT_TRUE(api.has_value()) << api.error();
    if (api) programs_[node].front() = *api;
    tokens_.clear();
    return holder.Received();
  }

  // No password and no token in what the holder was sent.
  void ExpectNoCredential(const std::string& received, const std::string& node) {
    EXPECT_THAT(received, Not(HasSubstr(std::string(kAdminPassword)))) << node;
    EXPECT_THAT(received, Not(HasSubstr("password="))) << node;
    EXPECT_THAT(received, Not(HasSubstr("Authorization"))) << node;
    EXPECT_THAT(received, Not(HasSubstr("Bearer"))) << node;
  }

  // A job created on `member` is placed, seen from the node that leads.
  void ExpectJobPlaced(const std::string& member, const std::string& name) {
    // The leader holds every node "Running" again.
    std::string observer;
    ASSERT_TRUE(WaitUntil([&] {
      observer.clear();
      const std::string leader = Leader(member);
      for (const char* node : kNodes) {
        if (Ip(node) == leader) observer = node;
      }
      if (observer.empty()) return false;
      for (const char* node : kNodes) {
        if (Text(Row(observer, "/resources/nodes", Ip(node), "ip"), "status") != "Running") {
          return false;
        }
      }
      return true;
    })) << "no leader holds every node running, seen from "
        << member << "\n"
        << Logs();
    const std::string token = user_token_.empty() ? UserToken(observer, member) : user_token_;
    user_token_ = token;
    const auto took = PlaceJobs(member, observer, {name}, token);
    EXPECT_GE(took.at(name), 0) << name << " was never placed\n" << Logs();
  }

  std::string user_token_;
};

TEST_F(PortHolderBed, NoProgramSendsACredentialToAnAccountHoldingTheApiPort) {
  FormNetworking();
  if (HasFatalFailure()) return;

  // A member's port: the leader's agent, daemon and scheduler reach it
  // every cycle, the member's own programs too.
  ExpectNoCredential(HoldApiPort("b", 40), "b");
  ExpectJobPlaced("b", "after-member-held");

  // The leader's port: every member's programs and forwarded requests
  // reach it.
  ExpectNoCredential(HoldApiPort("a", 40), "a");
  ExpectJobPlaced("c", "after-leader-held");
}

}  // namespace
}  // namespace quellith::testbed
