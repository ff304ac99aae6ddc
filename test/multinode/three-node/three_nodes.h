// Three nodes of one networking on the multi-node bed, each running the
// unmodified API server and agent beside doubles for what later programs
// and the platform provide:
//
//   a  198.18.0.71  server    relative order 0, the leader
//   b  198.18.0.72  server
//   c  198.18.0.73  end-side  resource collection on
//
// Every node runs its API server, its agent (interval 1 s, device and model
// collection on, verbosity 10) with our stand-in libdraxa.so and a device
// file of its own (one device with a UUID of its own), the model server
// double on its IP, and heartbeat doubles on 10201 (networking daemon) and
// 10202 (scheduler), each double a process of its own so that a test can
// silence one. The membership is seeded through "/sync" on every node with
// its own administrator token and keeps the statuses the seed wrote (no
// networking daemon runs).
//
// Observation goes through the API only: sync reads with the node's own
// administrator token. Every wait is a poll with a deadline. Every process
// leads a process group of its own and is stopped by its recorded id; the
// bed removes namespaces and files when the object goes, also after a
// failure.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test/multinode/calls/bed_calls.h"
#include "test/multinode/testbed.h"
#include "util/result/result.h"

namespace quellith::testbed {

class ThreeNodes {
 public:
  // Builds the bed, starts every program and waits until the leader holds
  // the node rows of B and C "Running". Fails with what did not come up.
  static Result<std::unique_ptr<ThreeNodes>> Start();

  TestBed& bed() { return *bed_; }
  std::string Ip(const std::string& node) const { return bed_->Ip(node); }
  // The device UUID of the node's device file.
  static std::string DeviceUuid(const std::string& node);

  // The node's agent with the suite's flags and `extra` after them.
  Outcome StartAgent(const std::string& node, std::vector<std::string> extra = {});
  void StopAgent(const std::string& node);
  Outcome StartApiServer(const std::string& node);
  void StopApiServer(const std::string& node);
  Outcome StartSchedulerDouble(const std::string& node);
  void StopSchedulerDouble(const std::string& node);

  // The node's administrator token, fetched from inside the node; "" when
  // it cannot be had. Every token fetched is remembered.
  std::string Token(const std::string& node);
  // GET `path` on the node's own API server with sync=true and `query`,
  // with the node's administrator token. The rows, or null (and the
  // failure in `failure` when given).
  nlohmann::json Rows(const std::string& node, const std::string& path,
                      const std::string& query = "", std::string* failure = nullptr);
  // The first of Rows whose `key` equals `value`; null when none.
  nlohmann::json Row(const std::string& node, const std::string& path, const std::string& key,
                     const std::string& value, const std::string& query = "");
  // POST `body` to `path` on the node's own API server with `token` (the
  // node's administrator token when empty). "" on success, else the reply's
  // message.
  std::string Post(const std::string& node, const std::string& path, const std::string& body,
                   const std::string& token = "", const std::string& query = "");

  // Cycles the node's running agent has ended ("Agent manager run success...").
  int Cycles(const std::string& node) const;
  // Until the node's agent has ended `cycles` whole cycles begun after this call.
  bool WaitForCycles(const std::string& node, int cycles);
  // The node's running agent's log.
  std::string AgentLog(const std::string& node) const;
  // The ends of every agent's log, for failure messages.
  std::string AgentLogs() const;

  // Values the suite met that no log may hold, each with what it is
  // (tokens are added by Token).
  void RememberSecret(const std::string& what, const std::string& value);
  const std::map<std::string, std::string>& Secrets() const { return secrets_; }

  // Polls until `done` holds; false when it has not within `wait`.
  static bool WaitUntil(const std::function<bool()>& done,
                        std::chrono::seconds wait = std::chrono::seconds(120));

 private:
  explicit ThreeNodes(std::unique_ptr<TestBed> bed) : bed_(std::move(bed)) {}
  Outcome StartNode(const std::string& node);

  std::unique_ptr<TestBed> bed_;
  std::map<std::string, int> agents_, api_servers_, schedulers_;
  std::map<std::string, std::string> secrets_;  // value -> what it is
};

// The node, device and task rows' text fields, "" when absent.
std::string Text(const nlohmann::json& row, const std::string& key);
// A JSON text field (labels, capacity) read as JSON; null when absent or unreadable.
nlohmann::json Inner(const nlohmann::json& row, const std::string& key);

}  // namespace quellith::testbed
