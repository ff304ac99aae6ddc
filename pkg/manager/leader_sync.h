// The leader synchronisation of the resource worker: first the gathering of
// every member's node, device and task rows and (from server members) their
// secrets, users, tokens and alert settings into the leader's own API
// server, then the push of the leader's jobs, secrets, users, tokens and
// alert settings to every member.
//
// Every request goes to the API server port of the worker's client set and
// carries the bearer token of the server that receives it: the cycle's
// token on the leader, each member's administrator token from the cycle's
// PeerTokenStore (fetched once per member and cycle, for both halves). All
// fan-outs run on the worker's executor. No log line or error text holds a
// token, a password, a URL query or rows of the account types.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pkg/api/v1/datetime.h"
#include "pkg/clientset/clientset.h"
#include "pkg/manager/members.h"
#include "pkg/manager/sync_rows.h"
#include "util/result/result.h"

namespace quellith::executor {
class Executor;
}

namespace quellith::manager {

struct ResourceManager;
class GatherBudget;

// The gathering, then the push of every type the gathering could store on
// the leader (a type it could not store is not pushed this cycle), so that
// one member's answers cannot keep the others from the push. Fails with the
// gathering's error, the push's, or both joined by a line break. Nothing to
// do and no error for no member, or the leader as the only member.
Outcome handleRemoteNodesResources(ResourceManager& rm, const Members& members);

// ---- Gathering ----

// What one member answered: the rows per type, which types' reads
// answered at all (a reply, even one without rows), which of those replies
// were read whole (their rows, or none, are all the member holds), and the
// first failure in which the member refused the token.
struct MemberResult {
  sync::NodeResources rows;
  std::vector<std::string> answered;
  std::vector<std::string> whole;
  std::optional<std::string> refusal;
};

// Reads the record types of the API server at `ip` with `token` and the
// query, one read per type on the executor, converting each reply as it
// arrives. A failed read, absent data, data that is not a JSON text or a
// decoding error is logged and skips that type. For "tokens" the query also
// carries token=`token`.
MemberResult getOneNodeResources(const ResourceManager& rm, const std::string& ip,
                                 const std::string& token, const clientset::Conditions& query,
                                 const std::vector<std::string>& types);
// The same with any client set (its port and base paths) and pool; the
// garbage worker reads its candidates through it. With a budget, each read
// takes its reply cap from it (a read it has no room for is skipped and
// logged) and replies are decoded one at a time.
MemberResult getOneNodeResources(const clientset::Clientset& clients, executor::Executor& pool,
                                 const std::string& ip, const std::string& token,
                                 const clientset::Conditions& query,
                                 const std::vector<std::string>& types,
                                 GatherBudget* budget = nullptr);

// Gathers from every member other than the leader and stores each gathered
// type on the leader (sync routes, one at a time, at most v1::kMaxSyncRows
// rows per request). Fails with "sync remote resources to leader failed, %s"
// holding each failed store's "sync remote %s to leader failed, %s" joined
// by "; "; the types whose store failed go into `unstored` when given.
Outcome syncAllNodesResourcesToLeader(ResourceManager& rm, const Members& members,
                                      std::set<std::string>* unstored = nullptr);

// The gathered rows of all members other than the leader: rows of node,
// device and task type only for the member's own IP; account types only
// from server members; only rows with the key they are stored by (a user's
// name, a token's user and token, a secret, a device's UUID, a task's
// name); all replies within one GatherBudget for the whole gathering (reply
// bytes in flight and kept, each reply within kGatherReadBytes); the alert
// rows merged; a member whose agent does not
// answer, or whose API server is silent (the leader's own copies of its
// rows then), marked with the agent-down values. The ledger (push_ledger.h)
// forgets a member whose token cannot be had or is refused, none of whose
// node, device and task reads answers, or (a server) whose secrets show a
// store other than the one that acknowledged the pushes.
sync::NodeResources getRemoteAllNodeResources(ResourceManager& rm, const Members& members);

// Marks a member result whose agent is down: node rows "Failed", task and
// device rows "Unknown", each with reason "AgentServerFailed".
void updateRemoteResourcesStatus(sync::NodeResources& result);

// The first gathered alert row with the receiver and copy lists united with
// the member's first row and the later update time; one side empty gives
// the other. A list that is not a JSON list of texts logs the failure and
// gives nothing.
std::vector<sync::DBAlertEmail> mergeAlertEmails(const std::vector<sync::DBAlertEmail>& gathered,
                                                 const std::vector<sync::DBAlertEmail>& member);

// ---- Pushing ----

// Rows of one push request: small enough that a member stores them well
// within one call's deadline however many rows it holds, so that a long
// push goes out as many short requests, each with a deadline of its own.
inline constexpr size_t kPushBatchRows = 500;
// The leader's jobs are read in pages of this many rows (the most one page
// of the route holds), each page overlapping the one before by
// kJobsPageOverlap rows: every read is short however many jobs the leader
// keeps, and rows that move between two reads by jobs made or removed
// meanwhile are not passed over.
inline constexpr size_t kJobsReadPage = 1000;
inline constexpr size_t kJobsPageOverlap = 50;
// How long one page of the leader's jobs may take: the leader reads its own
// server on its own machine, where a page costs a sort of the whole table.
inline constexpr std::chrono::seconds kJobsPageDeadline{20};

// Copies the leader's jobs, secrets, users, tokens and alert settings to
// every member other than the leader, the five types side by side, except
// the types in `skip` (logged). With the worker's PushLedger a member gets
// only what changed since its last acknowledged push (push_ledger.h); without
// one, everything. To each member the rows go in batches of kPushBatchRows,
// one after another, a failed batch sent once more before the member counts
// as failed. Fails with "leader sync resources to remote nodes failed, %s",
// the types' errors joined by a line break and a space.
Outcome syncLeaderResourcesToNodes(ResourceManager& rm, const Members& members,
                                   const std::set<std::string>& skip = {});
// Reads the leader's jobs in pages (those changed since each member's last
// acknowledged read; all for a member without one, one read per distinct
// start) and copies them. A read during which the table moved by more than
// the pages' overlap is copied but not acknowledged, so that the next cycle
// reads it again. Fails with "sync jobs to remote nodes failed, %s".
Outcome syncJobsInfoToAllNodes(ResourceManager& rm, const std::string& leaderIp,
                               const std::string& token, const Members& members);
Outcome syncResourcesInfoToAllNodes(ResourceManager& rm, const std::string& leaderIp,
                                    const std::string& token, const std::string& rsType,
                                    const Members& members);
// The route's data of the leader's rows of `rsType`, with `extra` added to
// the query (for jobs: "updated_at", "limit", "offset"), through `http`
// when given (else the client set's); fails with "get %v from leader
// failed, %s".
Result<v1::RawJson> getResourcesFromLeader(const ResourceManager& rm, const std::string& leaderIp,
                                           const std::string& token, const std::string& rsType,
                                           const clientset::Conditions& extra = {},
                                           const restful::HttpInterface* http = nullptr);
// Posts the rows to each member other than the leader with that member's
// token, in batches as above; one member's failure does not keep the others
// from the rows. `stored` hears of each member that stored them all. Fails
// with the members' "sync %v to remote node=%s failed, %s." joined by line
// breaks.
Outcome syncResourcesToRemoteNodesFromLeader(
    ResourceManager& rm, const std::string& leaderIp, const Members& members,
    const std::string& rsType, const sync::Rows& rows,
    const std::function<void(const std::string& ip)>& stored = {});

}  // namespace quellith::manager
