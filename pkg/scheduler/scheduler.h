// The scheduler of one node: on a server node each cycle fetches the own
// administrator token, takes the leader test and, on the leader only, reads
// the snapshot of pending jobs and schedulable nodes and places one job.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/api/v1/rows.h"
#include "pkg/api/v1/types.h"
#include "pkg/clientset/peers/peers.h"
#include "pkg/scheduler/cache/sched_failed_queue.h"
#include "pkg/scheduler/framework/registry.h"
#include "util/result/result.h"

namespace quellith::executor {
class Executor;
}
namespace quellith::clientset {
class PeerTokenStore;
}

namespace quellith::scheduler {

inline constexpr int64_t kDefaultSyncIntervalSeconds = 10;
// The back-off queue's base stop is this many intervals.
inline constexpr int64_t kResetIntervals = 6;

class Interface {
 public:
  virtual ~Interface() = default;
  // Reads the cycle's snapshot: the pending jobs without the soft-deleted
  // ones, and the running server nodes that are members, in the server's
  // order. Fails with "get jobs info failed, %s", "get nodes info failed, %s"
  // or "convert dbnodes to internal node resources failed, %s".
  virtual Outcome Init() = 0;
  // Whether this node leads: the first member with relative order 0 must be
  // "Ready" (else "leader servers is not healthz, %s.") and have this node's
  // IP. Not a server, or no order-0 member: false without error. Members
  // that cannot be read: "get networking nodes by apiserver failed, %s".
  virtual Result<bool> IsLeader() = 0;
  // One cycle; its failures are logged, never returned.
  virtual void Run() = 0;
  // Picks and places one job of the snapshot.
  virtual Outcome Schedule() = 0;
};

// What the program hands to the scheduler: how it reaches other programs,
// the pool every fan-out of a cycle runs on, and the back-off queue's clock
// (the system clock when empty).
struct Environment {
  peers::Remote remote;
  executor::Executor* pool = nullptr;
  cache::Clock clock;
};

class scheduler;
using Option = std::function<void(scheduler&)>;

// Sets the cycle interval to `seconds`.
Option WithSyncIntervalTime(int64_t seconds);

class scheduler : public Interface {
 public:
  scheduler(std::string node_ip, std::string node_type, Environment environment);
  ~scheduler() override;

  Outcome Init() override;
  Result<bool> IsLeader() override;
  void Run() override;
  Outcome Schedule() override;

  // The snapshot of the current cycle (emptied when a cycle ends).
  const std::vector<v1::DBJobInfo>& djobs() const { return djobs_; }
  const std::vector<v1::NodeResource>& nodes() const { return nodes_; }
  const std::vector<v1::DBNetworkingNode>& networkingNodes() const { return networkingNodes_; }
  const std::string& adminToken() const { return adminToken_; }
  int64_t syncIntervalTime() const { return syncIntervalTime_; }
  cache::SchedFailedQueue& schedFailedQueue() { return *schedFailedQueue_; }
  const framework::LoadedPlugins& plugins() const { return plugins_; }

  // The peers' administrator tokens of the cycle under way (seeded with the
  // own token); none between cycles.
  clientset::PeerTokenStore* peerTokens() const { return tokens_.get(); }
  // The pool every fan-out of a cycle runs on.
  executor::Executor* pool() const { return pool_; }

  // The own administrator token for the cycle that is about to run; Run
  // fetches it itself.
  void SetAdminToken(std::string token) { adminToken_ = std::move(token); }

 private:
  friend Option WithSyncIntervalTime(int64_t seconds);
  friend Result<std::unique_ptr<scheduler>> NewScheduler(std::string, std::string, Environment,
                                                         const std::vector<Option>&);

  Result<std::vector<v1::DBJobInfo>> ReadJobs(bool deleted) const;
  void EndCycle();

  std::string nodeIp_;
  std::string nodeType_;
  std::optional<framework::ScheduleProfile> profile_;
  framework::LoadedPlugins plugins_;  // filterPlugins, scorePlugins, scorePluginWeight
  peers::Remote remote_;              // the clients: own server, peers, heartbeats
  executor::Executor* pool_ = nullptr;
  std::vector<v1::DBJobInfo> djobs_;
  std::vector<v1::NodeResource> nodes_;
  std::vector<v1::DBNetworkingNode> networkingNodes_;
  int64_t syncIntervalTime_ = kDefaultSyncIntervalSeconds;  // seconds
  std::unique_ptr<cache::SchedFailedQueue> schedFailedQueue_;
  std::string adminToken_;
  // Peers' administrator tokens for the cycle under way; none between cycles.
  std::unique_ptr<clientset::PeerTokenStore> tokens_;
  cache::Clock clock_;
};

// The back-off queue's reset duration for an interval: six times it, in
// seconds. Fails with "sync interval time=%d seconds out of range, it must
// be between 0 and 1537228672809129301 seconds" for a negative interval or
// one whose six-fold does not fit a signed 64-bit count of seconds.
Result<int64_t> ResetDurationFor(int64_t interval_seconds);

// Builds the scheduler: applies the options in order, sets up the in-tree
// plugins (and logs them), and makes the back-off queue with a reset
// duration of six intervals. Fails with the plugin set-up's error or
// ResetDurationFor's.
Result<std::unique_ptr<scheduler>> NewScheduler(std::string node_ip, std::string node_type,
                                                Environment environment,
                                                const std::vector<Option>& options = {});

// NewScheduler behind the Interface.
Result<std::unique_ptr<Interface>> New(std::string node_ip, std::string node_type,
                                       Environment environment,
                                       const std::vector<Option>& options = {});

}  // namespace quellith::scheduler
