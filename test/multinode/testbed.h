// Several nodes on one machine, for end-to-end tests of the real programs.
//
// Every node is a network namespace of its own, linked by a veth pair to a
// bridge that lives in one more namespace (the switch), with its address in
// 198.18.0.0/24. Nothing is added to the host's own network, so beds of
// concurrent test runs never meet and no traffic leaves the namespaces.
// Programs run through `ip netns exec`, which mounts the node's
// /etc/netns/<namespace>/duzed-quellith over /etc/duzed-quellith: each node
// has its own env file, administrator password file and API server
// configuration, and a state directory of its own for its databases.
//
// Needs root. The destructor stops every program and removes every
// namespace, file and folder the bed made, also when a test failed; what a
// killed run left behind is removed by the next bed that is created.
//
//   auto bed = TestBed::Create({{"a", "198.18.0.11"}, {"b", "198.18.0.12"}});
//   ASSERT_TRUE(bed.has_value()) << bed.error();
//   ASSERT_TRUE((*bed)->StartApiServer("a").has_value());
//   auto status = (*bed)->InNode("b", [] { return HttpGetStatus(...); });
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result/result.h"

namespace quellith::testbed {

struct NodeSpec {
  std::string name;  // letters and digits, at most 6 characters
  std::string ip;    // an address in 198.18.0.0/24
  std::string node_type = "server";
  std::string verification_code;
  // "NAME=value" lines every program of the node gets (after PATH).
  std::vector<std::string> env;
};

// The password every node's administrator gets, unless a test gives another.
inline constexpr std::string_view kAdminPassword = "testbed-admin-password";
inline constexpr int kApiPort = 18080;
inline constexpr int kApiServerHeartbeatPort = 10200;

class TestBed {
 public:
  // Makes the switch, the nodes' namespaces and links and their settings
  // (env file, password file mode 0600, API server configuration on SQLite
  // under the node's state directory). Fails with the command that failed
  // and what it printed; whatever was made by then is removed.
  static Result<std::unique_ptr<TestBed>> Create(
      std::vector<NodeSpec> nodes, std::string admin_password = std::string(kAdminPassword));

  ~TestBed();
  TestBed(const TestBed&) = delete;
  TestBed& operator=(const TestBed&) = delete;

  // Starts argv in the node's namespace with the node's settings mounted,
  // output to a log file of its own, the node's env and `env` ("NAME=value")
  // added to a clean environment (PATH only), in a process group of its
  // own. Returns the process's handle for Stop and Log.
  Result<int> Run(std::string_view node, std::vector<std::string> argv,
                  std::vector<std::string> env = {});

  // Starts the built API server of the node with its configuration (and
  // `extra_args`), and waits until its heartbeat and its API port answer
  // inside the namespace. Fails with the end of its log when it exits or
  // does not answer within `wait`.
  Result<int> StartApiServer(std::string_view node, std::vector<std::string> extra_args = {},
                             std::chrono::milliseconds wait = std::chrono::seconds(30));

  // Stops one process (its group): SIGTERM, then SIGKILL after `grace`. Returns its
  // exit status (128 + signal when a signal ended it), or -1 when unknown.
  int Stop(int handle, std::chrono::milliseconds grace = std::chrono::seconds(5));

  // Everything the process printed so far.
  std::string Log(int handle) const;
  // The handles of every process started so far, stopped ones included.
  std::vector<int> Handles() const;
  // The process id behind a handle (`ip netns exec` becomes the program),
  // -1 when unknown.
  int Pid(int handle) const;

  // Runs `fn` on a thread that has entered the node's network namespace,
  // so that its sockets open there (its source address is the node's).
  // Fails when the namespace cannot be entered.
  Outcome RunInNode(std::string_view node, const std::function<void()>& fn);

  // RunInNode for a function with a result.
  template <class F>
  auto InNode(std::string_view node, F&& fn) -> Result<decltype(fn())> {
    std::optional<decltype(fn())> result;
    auto entered = RunInNode(node, [&] { result.emplace(fn()); });
    if (!entered) return ErrorOf(entered);
    return std::move(*result);
  }

  // The host's path of the node's /etc/duzed-quellith, and its state
  // directory (databases under "sqlitedb").
  std::string EtcDir(std::string_view node) const;
  std::string StateDir(std::string_view node) const;
  std::string Ip(std::string_view node) const;
  std::string NodeType(std::string_view node) const;
  const std::string& AdminPassword() const { return admin_password_; }

 private:
  struct Process {
    int pid = -1;
    std::string log_path;
    int status = -1;
  };
  TestBed(std::string prefix, std::vector<NodeSpec> nodes, std::string admin_password);
  Outcome Build();
  std::string Namespace(std::string_view node) const;
  const NodeSpec* Find(std::string_view node) const;
  void TearDown();

  std::string prefix_;  // "ql<pid>" (unique among live runs)
  std::string root_;    // state, logs: /tmp/<prefix>
  std::vector<NodeSpec> nodes_;
  std::string admin_password_;
  std::map<int, Process> processes_;
  int next_handle_ = 1;
};

// Runs a command, waiting for it; its output (stdout and stderr) on
// success, else the command line, status and output.
Result<std::string> RunCommand(const std::vector<std::string>& argv);

}  // namespace quellith::testbed
