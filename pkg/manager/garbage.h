// The garbage worker's pass: finds the records that must go for good (soft-
// deleted ones, those of nodes that left the networking, and on the leader
// the signing secrets no token uses), removes them on this node's API server
// and carries the removal of jobs, and on the leader of the account records
// and alert settings, to every member.
//
// Every request carries the administrator token of the server that
// receives it: the pass's token on this node, each peer's from the cycle's
// PeerTokenStore (fetched at most once per peer and cycle). Each request
// aims a client of its own; the shared client set is never changed. All
// fan-outs run on the worker's executor. No log line or error text holds a
// token, a password or a URL query.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/clientset/clientset.h"
#include "pkg/manager/sync_rows.h"
#include "util/result/result.h"

namespace quellith::manager {

struct GarbageManager;

// Collection name ("nodes", "devices", "tasks", "jobs", "secrets", "users",
// "tokens", "emails") to its candidate rows. A collection without rows is
// absent, except "secrets" on the leader (present, maybe empty).
using Candidates = sync::NodeResources;

// ---- Candidates ----

// The soft-deleted rows of the eight collections on this node's server
// (sync "true", deleted_at present and empty, user-name "admin"; the tokens'
// read also carries the token). A failed or unparsable read is logged and
// leaves its collection out.
Candidates getDeletedResources(GarbageManager& g);

// The node, device and task rows on this node's server whose IP (a task's
// host IP) is not among `validIps` (query key "vaild_nodes", the IPs joined
// by ","), and the job names of those task rows in order, repeats kept. A
// failed read (a text too long for a query value included) is logged and
// leaves its collection out.
std::pair<Candidates, std::vector<std::string>> getInvaildResources(
    GarbageManager& g, const std::vector<std::string>& validIps);

// The secrets of this node's server that no token uses, the newest left out
// (GET oauth/secrets with not-used-secrets and sync "true"). Fails with the
// client's error, "parse json to secrets data failed, %s", or the error of
// data that is not a JSON text.
Result<std::vector<sync::DBSecret>> getNotUsedSecrets(GarbageManager& g);

// For every collection of `orphans`: its rows followed by those of
// `deleted` of that collection, stored in `deleted`; returns `deleted`.
// Duplicates are kept.
Candidates megreDeleteResources(Candidates deleted, Candidates orphans);

// The pass of a node that is not the leader: soft-deleted rows, and every
// node, device and task row of another node. Never fails.
void recycleResourcesOfNormalNodes(GarbageManager& g);

// The pass of the leader: soft-deleted rows, rows of nodes outside
// `members`, unused secrets; then soft-deletes the jobs of the orphaned
// tasks. Fails with "get not used secrets from database failed, %s" (before
// any deletion) or "delete jobs=[%s] failed, %s".
Outcome recycleResourcesOfLeaderNodes(GarbageManager& g,
                                      const std::vector<v1::DBNetworkingNode>& members);

// Starts the automatic clean-up of old jobs in detached work on the
// worker's executor, unless one still runs. The work owns copies of all it
// uses (a jobs client of this node's server with the token, the cut-off)
// and logs "garbage-manager auto clean jobs failed, %s" on failure.
void startAutoCleanJobs(GarbageManager& g);

// ---- Deletion ----

// Runs each collection's deleter side by side and waits for all; a failed
// deleter logs "garbage-manager delete %s resources failed, %s".
void deleteResources(GarbageManager& g, const Candidates& candidates);

// Rows of one collection; an empty list sends nothing.
Outcome deleteNodes(GarbageManager& g, const std::vector<v1::DBNodeInfo>& rows);
// Devices: one request per IP, naming that IP and the uuids of its rows,
// so that another node's row of the same device stays; a row without IP or
// uuid is passed over.
Outcome deleteDevices(GarbageManager& g, const std::vector<sync::DBDeviceInfo>& rows);
Outcome deleteTasks(GarbageManager& g, const std::vector<sync::DBTask>& rows);
Outcome deleteJobs(GarbageManager& g, const std::vector<v1::DBJobInfo>& rows);
Outcome deleteSecrets(GarbageManager& g, const std::vector<sync::DBSecret>& rows);
Outcome deleteUsers(GarbageManager& g, const std::vector<sync::DBUser>& rows);
Outcome deleteTokens(GarbageManager& g, const std::vector<sync::DBToken>& rows);
Outcome deleteAlertEmails(GarbageManager& g, const std::vector<sync::DBAlertEmail>& rows);

// Removes one job's tasks: each on its host (a host that is no longer a
// member is passed over with an info line), then all on this node.
Outcome deleteTasks4JobOfLeader(GarbageManager& g, const v1::DBJobInfo& job);

// A request of the propagation, given a client set aimed at one server and
// that server's administrator token.
using DeleteRequest =
    std::function<Outcome(const clientset::Clientset& aimed, const std::string& token)>;

// Runs `request` against every member (this node included, whatever the
// member's state), side by side. Fails with the members' "node=%s %s"
// joined by line breaks, in order of arrival.
Outcome syncDeleteResourcesForAllNode(GarbageManager& g, const DeleteRequest& request);

}  // namespace quellith::manager
