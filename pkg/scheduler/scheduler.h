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
#include "pkg/scheduler/placement.h"
#include "util/result/result.h"
#include "util/stop/stop.h"

namespace quellith::executor {
class Executor;
}
namespace quellith::clientset {
class PeerTokenStore;
}

namespace quellith::scheduler {

inline constexpr int64_t kDefaultSyncIntervalSeconds = 10;
// The pending jobs one read of the snapshot holds at most.
inline constexpr int64_t kJobsPageRows = 100;
// The back-off queue's base stop is this many intervals.
inline constexpr int64_t kResetIntervals = 6;

class Interface {
 public:
  virtual ~Interface() = default;
  // Reads the cycle's snapshot: the first page of the live pending jobs
  // (newest first; the pick reads further pages only while every job it
  // met is backing off), and the running server nodes that are members, in
  // the server's order. Fails with "get jobs info failed, %s", "get nodes
  // info failed, %s" or "convert dbnodes to internal node resources failed,
  // %s".
  virtual Outcome Init() = 0;
  // Whether this node leads: the first member with relative order 0 must be
  // "Ready" (else "leader servers is not healthz, %s.") and have this node's
  // IP. Not a server, or no order-0 member: false without error. Members
  // that cannot be read: "get networking nodes by apiserver failed, %s".
  virtual Result<bool> IsLeader() = 0;
  // One cycle; its failures are logged, never returned. False when a step
  // failed (so that the loop does not retry at once), true when the cycle
  // ran to its end, a node that does not lead included.
  virtual bool Run() = 0;
  // Picks and places one job of the snapshot.
  virtual Outcome Schedule() = 0;
};

// What the program hands to the scheduler: how it reaches other programs,
// the pool every fan-out of a cycle runs on, the clock of the back-off
// queue and of resource versions (the system clock when empty), and the
// binding and write-back of placements.
struct Environment {
  peers::Remote remote;
  executor::Executor* pool = nullptr;
  cache::Clock clock;
  // Where a placement goes: the task's creation and the job's write-back.
  // None: the task is synced to the chosen node's API server and the job
  // to the servers (see ScheduleOne), through `remote`.
  std::shared_ptr<Binder> binder;
  std::shared_ptr<JobSyncer> syncer;
  // The stop that a placement's writes hold back (a write section); the
  // process's own when none.
  stop::Stop* stop = nullptr;
};

class scheduler;
using Option = std::function<void(scheduler&)>;

// Sets the cycle interval to `seconds`.
Option WithSyncIntervalTime(int64_t seconds);
// Sets the plugins up from `registry` instead of the in-tree one.
Option WithRegistry(framework::Registry registry);

class scheduler : public Interface {
 public:
  scheduler(std::string node_ip, std::string node_type, Environment environment);
  ~scheduler() override;

  Outcome Init() override;
  Result<bool> IsLeader() override;
  bool Run() override;
  // Picks the newest pending job that is not backing off and places it
  // (ScheduleOne). A job passed over while backing off is counted failed
  // once more; a row that cannot be converted is counted, written back as
  // failed with the conversion error, and passed over. Fails with "get
  // nodes info from database failed, not nodes resources to schedule." or
  // "schedule job=%s failed, %s" (the job is counted in the back-off queue;
  // a success removes it).
  Outcome Schedule() override;
  // Places the job on the snapshot's nodes and writes the outcome back;
  // fails with the placement error, or "sync jobs info to networking nodes
  // failed, %s" when the write-back fails.
  //
  // A placement's writes (binding and the write-back) are either all done
  // or none is started across a stop: they run in a write section of the
  // stop, opened before the first of them, so that a stop asked for
  // meanwhile cancels their calls only once they are done or its grace has
  // passed. Once the stop has been asked for no placement begins ("binding to
  // hosts not begun, the scheduler is stopping"), and a placement that
  // failed before its writes began (a call the stop cancelled) is not
  // written back: the job stays pending as it was read.
  //
  // Binding syncs one task per schedule entry to the entry's node (several
  // at once on the pool); a failed one is "remote node=%s sync create
  // task=%s failed." (failures joined by a line break). The write-back
  // (updateJob) goes, after a failed placement, only to the own server
  // ("sync job status to leader failed, %s"); after a success to every
  // snapshot node and the own server, each once ("sync job=%s info to
  // remote nodes=[%s] failed." naming the servers that refused, joined by
  // ","). Every request carries its receiver's own administrator token; a
  // server whose token cannot be fetched counts as failed.
  Outcome ScheduleOne(const v1::DBJobInfo& row, const v1::Job& job);

  // The snapshot of the current cycle (emptied when a cycle ends): the
  // page of pending jobs the pick is at.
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
  friend Option WithRegistry(framework::Registry registry);
  friend Result<std::unique_ptr<scheduler>> NewScheduler(std::string, std::string, Environment,
                                                         const std::vector<Option>&);

  // One page of the live pending jobs, newest first, after `offset` rows.
  Result<std::vector<v1::DBJobInfo>> ReadJobsPage(int64_t offset) const;
  // Replaces djobs_ by the next page ("get jobs info failed, %s").
  Outcome NextJobsPage();
  // The next job to place and its API form; none when every row is passed
  // over. Reads the pages after the first while none is picked; fails when
  // one cannot be read.
  Result<std::optional<std::pair<const v1::DBJobInfo*, v1::Job>>> selectSchedulingJob();
  // `row` is the job's row as the own server holds it; the real binding's
  // claim changes it.
  // Opens `writing` before binding, and binds only when it could.
  Result<std::vector<v1::ScheduleInfo>> doSchedule(v1::DBJobInfo& row, const v1::Job& job,
                                                   int64_t version,
                                                   stop::Stop::WriteSection& writing);
  Outcome syncJob(const v1::DBJobInfo& row, int64_t version,
                  const std::optional<std::vector<v1::ScheduleInfo>>& result,
                  const std::string& error);
  // The real binding and write-back (binding.cpp), used when the
  // environment names none. Binding first removes the tasks that the
  // pending row's schedule result names, from their hosts and the own
  // server (after taking the row over on the own server: still pending
  // with those hosts, at `version`, so that an earlier write-back still on
  // its way is refused; a refusal fails as the claim does and removes
  // nothing), and any task of the job's task names that a snapshot server
  // lists (placed by another leader whose claim this server has not seen)
  // ("remove earlier tasks of job=%s failed, %s"); then claims the
  // job on the own server: the row, still pending at the version read, gets
  // the new schedule result and `version` ("claim job=%s for its hosts on
  // leader=%s failed, %s"), and `row` becomes the claimed row; then creates
  // the tasks. The write-back goes to the own server first, only onto the
  // row as the scheduler last left it (write-back=<its version>); when that
  // fails after a placement, the placement's tasks are removed unless the
  // own server's live row of the job names them, and the error says which
  // ("sync job=%s info to leader=%s failed, %s; <what became of the
  // tasks>."). Only then do the other servers get the job by name.
  Outcome binding(v1::DBJobInfo& row, const v1::Job& job,
                  const std::vector<v1::ScheduleInfo>& result, int64_t version);
  // Removes the task `task` for good from each of `servers` whose listing
  // holds it, several at once; a server that cannot be asked is logged and
  // passed over; a failed removal is "remote node=%s remove task=%s failed,
  // %s" (several joined by a line break).
  Outcome RemoveListedTask(const std::string& task, const std::vector<std::string>& servers) const;
  // Removes the task `task` for good from each of `servers`, several at
  // once; the failures name server and task, joined by a line break.
  Outcome RemoveTask(const std::string& task, const std::vector<std::string>& servers) const;
  // Where a task on `host` is kept: the host, and the own server, which
  // gathers copies of every member's tasks.
  std::vector<std::string> TaskServers(const std::string& host) const;
  // POST jobs/sync of `written` to the own server, as a write-back onto the
  // row as `read` holds it (its resource version).
  Outcome PostWriteBack(const v1::DBJobInfo& read, const v1::DBJobInfo& written) const;
  // Whether the own server's live row of `job` names every entry of
  // `result` (task and host) in its schedule result; false when it cannot
  // be read.
  bool PlacementStands(const std::string& job, const std::vector<v1::ScheduleInfo>& result) const;
  // After a write-back that failed: keeps the tasks when the placement
  // stands, else removes them from their hosts and the own server. Says
  // what it did.
  std::string UndoBinding(const std::string& job,
                          const std::vector<v1::ScheduleInfo>& result) const;
  Outcome writeBack(const v1::DBJobInfo& row, int64_t version,
                    const std::optional<std::vector<v1::ScheduleInfo>>& result,
                    const std::string& error);
  // The administrator token of the API server at `ip`: the own one, else
  // the cycle's store (a fetch of its own outside a cycle).
  Result<std::string> TokenFor(const std::string& ip) const;
  // POST <collection>/sync of `body` to the API server at `ip`.
  Outcome SyncRow(const std::string& ip, const v1::ResourceType& collection,
                  const restful::Body& body) const;
  int64_t NowMillis() const;
  void EndCycle();

  std::string nodeIp_;
  std::string nodeType_;
  std::optional<framework::ScheduleProfile> profile_;
  std::optional<framework::Registry> registry_;  // the in-tree one when none
  framework::LoadedPlugins plugins_;             // filterPlugins, scorePlugins, scorePluginWeight
  peers::Remote remote_;                         // the clients: own server, peers, heartbeats
  executor::Executor* pool_ = nullptr;
  std::vector<v1::DBJobInfo> djobs_;
  int64_t jobsOffset_ = 0;     // pending rows read so far this cycle
  bool jobsExhausted_ = true;  // djobs_ is the last page
  std::vector<v1::NodeResource> nodes_;
  std::vector<v1::DBNetworkingNode> networkingNodes_;
  int64_t syncIntervalTime_ = kDefaultSyncIntervalSeconds;  // seconds
  std::unique_ptr<cache::SchedFailedQueue> schedFailedQueue_;
  std::string adminToken_;
  // Peers' administrator tokens for the cycle under way; none between cycles.
  std::unique_ptr<clientset::PeerTokenStore> tokens_;
  cache::Clock clock_;
  std::shared_ptr<Binder> binder_;
  std::shared_ptr<JobSyncer> syncer_;
  stop::Stop* stop_ = nullptr;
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
