#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "pkg/clientset/listing.h"
#include "pkg/clientset/peer_tokens.h"
#include "pkg/manager/leader_sync.h"
#include "pkg/manager/push_ledger.h"
#include "pkg/manager/sync_client.h"
#include "pkg/manager/workers.h"
#include "util/executor/executor.h"
#include "util/log/log.h"
#include "util/restful/client.h"
#include "util/stop/stop.h"

namespace quellith::manager {
namespace {

const std::vector<std::string> kPushTypes = {"jobs", "secrets", "users", "tokens", "emails"};

// The pause before a batch is sent once more: a batch that ran out its
// deadline has often been stored meanwhile, and sending it again at once
// would only queue behind it.
constexpr std::chrono::milliseconds kBatchRetryPause{500};

// The leader's rows of `rsType`, decoded; a reply whose data is not a JSON
// text is a failure of that type.
Result<sync::Rows> LeaderRows(const ResourceManager& rm, const std::string& leaderIp,
                              const std::string& token, const std::string& rsType,
                              const clientset::Conditions& extra = {},
                              const restful::HttpInterface* http = nullptr) {
  auto data = getResourcesFromLeader(rm, leaderIp, token, rsType, extra, http);
  if (!data) return ErrorOf(data);
  auto text = clientset::JsonText(*data);
  if (!text)
    return std::unexpected(fmt::format("get {} from leader failed, {}", rsType, text.error()));
  return sync::convertStringToStructObject(rsType, *text);
}

// The leader's jobs read page by page: the rows (each once), and whether
// the pages joined up (each page held the last row of the one before).
struct JobsRead {
  std::vector<v1::DBJobInfo> rows;
  bool whole = true;
};

std::string RowKey(const v1::DBJobInfo& row) { return fmt::format("{}/{}", row.ID, row.Name); }

Result<JobsRead> LeaderJobs(const ResourceManager& rm, const std::string& leaderIp,
                            const std::string& token, const std::optional<v1::Time>& since) {
  // A page sorts the whole table on the leader's own server, which a busy
  // machine may take longer for than a peer's call may wait.
  const restful::HttpHandler patient(
      restful::CallOptions{.deadline = kJobsPageDeadline, .proof = rm.clients.resources.proof});
  const restful::HttpInterface* http = rm.clients.resources.http == nullptr ? &patient : nullptr;
  JobsRead read;
  std::set<std::string> seen;
  std::string last;  // the key of the previous page's last row
  for (size_t offset = 0;; offset += kJobsReadPage - kJobsPageOverlap) {
    clientset::Conditions query{{"limit", std::to_string(kJobsReadPage)},
                                {"offset", std::to_string(offset)}};
    if (since) query.insert_or_assign("updated_at", since->RFC3339());
    auto rows = LeaderRows(rm, leaderIp, token, "jobs", query, http);
    if (!rows) return ErrorOf(rows);
    const auto* page = std::get_if<std::vector<v1::DBJobInfo>>(&*rows);
    if (page == nullptr) break;
    if (!last.empty() && std::none_of(page->begin(), page->end(),
                                      [&](const auto& row) { return RowKey(row) == last; }))
      read.whole = false;
    for (const auto& row : *page)
      if (seen.insert(RowKey(row)).second) read.rows.push_back(row);
    // A short page is the last; a longer one means the route answered
    // everything at once.
    if (page->size() != kJobsReadPage) break;
    last = RowKey(page->back());
  }
  return read;
}

// Sends the rows to the member at `ip` in batches of kPushBatchRows, one
// after another, each with the client's own deadline; a batch that fails is
// sent once more after a pause, and a batch that fails again ends the push
// to this member (the batches before it stay stored).
Outcome PushBatches(const ResourceManager& rm, const std::string& ip, const std::string& token,
                    const std::string& rsType, const sync::Rows& rows) {
  const clientset::ResourceClient client = ClientFor(rm, ip, rsType, token);
  for (const std::string& body : sync::RowsJsonChunks(rows, kPushBatchRows)) {
    Outcome sent = client.Sync(body, {"user-name=admin"});
    if (!sent && !sent.error().Is(ErrorKind::kTokenRefused)) {
      if (stop::SleepUnlessStopping(kBatchRetryPause)) return sent;
      sent = client.Sync(body, {"user-name=admin"});
    }
    if (!sent) return sent;
  }
  return {};
}

// What one member is to get of a type: its rows (nothing: no request), and
// what to remember once it has stored them.
struct MemberPush {
  sync::Rows rows;
  std::function<void()> acknowledged;
};

// Runs the push of `rsType` to every member other than the leader, side by
// side, each member's rows given by `plan`. A member whose push failed, its
// token not had or refused included, is forgotten by the ledger: it may
// have stored part of it, or come back with any state, and gets everything
// in its next push. Fails with the members' "sync %v to remote node=%s failed, %s."
// joined by line breaks, in order of arrival.
Outcome PushToMembers(ResourceManager& rm, const std::string& leaderIp, const Members& members,
                      const std::string& rsType,
                      const std::function<MemberPush(const std::string& ip)>& plan) {
  std::vector<const v1::DBNetworkingNode*> others;
  for (const auto& member : members)
    if (member.IP != leaderIp) others.push_back(&member);
  std::vector<std::string> failures;
  std::mutex mutex;  // the collector: failures in order of arrival
  rm.executor.ForEach(others.size(), [&](size_t i) {
    const std::string& ip = others[i]->IP;
    MemberPush push = plan(ip);
    if (sync::RowCount(push.rows) == 0) {
      if (push.acknowledged) push.acknowledged();
      return;
    }
    auto token = rm.tokens.TokenFor(ip);
    Outcome copied = token ? PushBatches(rm, ip, *token, rsType, push.rows)
                           : Outcome(std::unexpected(token.error()));
    if (copied) {
      if (push.acknowledged) push.acknowledged();
      return;
    }
    // Whatever failed (the token, the push, a refusal, which the client
    // layer already reported to the token cache), the member is no longer
    // known to hold what was pushed.
    if (rm.pushLedger != nullptr) rm.pushLedger->Forget(ip);
    std::lock_guard lock(mutex);
    failures.push_back(
        fmt::format("sync {} to remote node={} failed, {}.", rsType, ip, copied.error()));
  });
  if (!failures.empty()) return std::unexpected(JoinWith(failures, "\n"));
  return {};
}

// The members other than the leader, grouped by where their job read
// begins (Unix nanoseconds; none: all rows), so that members in step share
// one read.
std::map<std::optional<int64_t>, Members> JobReadGroups(const ResourceManager& rm,
                                                        const std::string& leaderIp,
                                                        const Members& members) {
  std::map<std::optional<int64_t>, Members> groups;
  for (const auto& member : members) {
    if (member.IP == leaderIp) continue;
    std::optional<int64_t> since;
    if (rm.pushLedger != nullptr) {
      if (auto at = rm.pushLedger->JobsSince(member.IP)) since = at->UnixNanos();
    }
    groups[since].push_back(member);
  }
  return groups;
}

}  // namespace

Result<v1::RawJson> getResourcesFromLeader(const ResourceManager& rm, const std::string& leaderIp,
                                           const std::string& token, const std::string& rsType,
                                           const clientset::Conditions& extra,
                                           const restful::HttpInterface* http) {
  clientset::Conditions query = extra;
  query.insert_or_assign("sync", "true");
  if (rsType == "tokens") {
    query.insert_or_assign("user-name", "admin");
    query.insert_or_assign("token", token);
  }
  clientset::ResourceClient client = ClientFor(rm, leaderIp, rsType, token);
  if (http != nullptr) client.http = http;
  auto data = client.Get(query);
  if (!data)
    return std::unexpected(fmt::format("get {} from leader failed, {}", rsType, data.error()));
  return data;
}

Outcome syncResourcesToRemoteNodesFromLeader(
    ResourceManager& rm, const std::string& leaderIp, const Members& members,
    const std::string& rsType, const sync::Rows& rows,
    const std::function<void(const std::string&)>& stored) {
  return PushToMembers(rm, leaderIp, members, rsType, [&](const std::string& ip) {
    MemberPush push{.rows = rows, .acknowledged = {}};
    if (stored) push.acknowledged = [&stored, ip] { stored(ip); };
    return push;
  });
}

Outcome syncJobsInfoToAllNodes(ResourceManager& rm, const std::string& leaderIp,
                               const std::string& token, const Members& members) {
  if (members.empty() || (members.size() == 1 && members.front().IP == leaderIp)) return {};
  auto fail = [](const std::string& cause) -> Outcome {
    return std::unexpected(fmt::format("sync jobs to remote nodes failed, {}", cause));
  };
  std::vector<std::string> failures;
  for (const auto& [since, group] : JobReadGroups(rm, leaderIp, members)) {
    std::optional<v1::Time> from;
    if (since) from = v1::Time::FromUnixNanos(*since);
    const v1::Time readStart = rm.pushLedger != nullptr ? rm.pushLedger->Now() : v1::Time::Now();
    auto acknowledged = [&rm, readStart](const std::string& ip) {
      if (rm.pushLedger != nullptr) rm.pushLedger->AckJobs(ip, readStart);
    };
    auto read = LeaderJobs(rm, leaderIp, token, from);
    if (!read) return fail(read.error());
    if (!read->whole)
      log::Warning("the leader's jobs moved while they were read; they go again next cycle.");
    const auto stored = [&](const std::string& ip) {
      if (read->whole) acknowledged(ip);
    };
    if (read->rows.empty()) {
      if (!from) log::Info("no jobs need to sync from leader to nodes.");
      for (const auto& member : group) stored(member.IP);
      continue;
    }
    if (from && log::V(5))
      log::Info("sync {} jobs changed since {} to {} remote nodes.", read->rows.size(),
                from->RFC3339(), group.size());
    const sync::Rows jobs{std::move(read->rows)};
    auto copied = syncResourcesToRemoteNodesFromLeader(rm, leaderIp, group, "jobs", jobs, stored);
    if (!copied) failures.push_back(copied.error());
  }
  if (!failures.empty()) return fail(JoinWith(failures, "\n"));
  return {};
}

Outcome syncResourcesInfoToAllNodes(ResourceManager& rm, const std::string& leaderIp,
                                    const std::string& token, const std::string& rsType,
                                    const Members& members) {
  auto rows = LeaderRows(rm, leaderIp, token, rsType);
  if (!rows) return ErrorOf(rows);
  if (sync::RowCount(*rows) == 0) {
    log::Info("no {} need to sync from leader to remote nodes.", rsType);
    return {};
  }
  PushLedger* ledger = rm.pushLedger;
  if (ledger == nullptr)
    return syncResourcesToRemoteNodesFromLeader(rm, leaderIp, members, rsType, *rows);
  const std::vector<uint64_t> digests = sync::RowDigests(*rows);
  // A member that holds every secret row of the leader's holds all their
  // keys: what the gathering checks its store against.
  std::optional<std::vector<uint64_t>> marks;
  if (const auto* secrets = std::get_if<std::vector<sync::DBSecret>>(&*rows))
    marks = SecretMarks(*secrets);
  return PushToMembers(rm, leaderIp, members, rsType, [&](const std::string& ip) {
    return MemberPush{.rows = sync::RowsAt(*rows, ledger->Unacknowledged(ip, rsType, digests)),
                      .acknowledged = [ledger, ip, &rsType, &digests, &marks] {
                        ledger->AckRows(ip, rsType, digests);
                        if (marks) ledger->AckStore(ip, *marks);
                      }};
  });
}

Outcome syncLeaderResourcesToNodes(ResourceManager& rm, const Members& members,
                                   const std::set<std::string>& skip) {
  if (rm.pushLedger != nullptr) rm.pushLedger->BeginPush(members);
  std::vector<std::string> failures;
  std::mutex mutex;  // the collector: failures in order of arrival
  rm.executor.ForEach(kPushTypes.size(), [&](size_t i) {
    const std::string& type = kPushTypes[i];
    if (skip.contains(type)) {
      log::Error("sync {} to remote nodes skipped, the leader could not store the members' {}.",
                 type, type);
      return;
    }
    Outcome pushed = type == "jobs"
                         ? syncJobsInfoToAllNodes(rm, rm.nodeIp, rm.adminToken, members)
                         : syncResourcesInfoToAllNodes(rm, rm.nodeIp, rm.adminToken, type, members);
    if (pushed) return;
    std::lock_guard lock(mutex);
    failures.push_back(pushed.error());
  });
  if (!failures.empty())
    return std::unexpected(
        fmt::format("leader sync resources to remote nodes failed, {}", JoinWith(failures, "\n ")));
  return {};
}

}  // namespace quellith::manager
