// networking list: the members with the live health of their daemons.
#include <algorithm>
#include <exception>
#include <iostream>

#include "pkg/api/v1/json_codec.h"
#include "pkg/cli/homeconfig/loader.h"
#include "pkg/cli/networking/networking.h"
#include "pkg/cli/output/summary.h"
#include "pkg/cli/output/table.h"
#include "util/executor/executor.h"

QL_JSON_INSTANTIATE(quellith::cli::networking::Member);

namespace quellith::cli::networking {
namespace {

// At most this many members are probed at once (each with four probes).
constexpr size_t kMaxWorkers = 10;

// The row of a member whose probe could not run at all: nothing answered.
void MarkFailed(PrintNetworkingInfo& row) {
  row.status = std::string(healthz::kStateFailed);
  row.ready = "0/4";
  row.reason = "apiserver/networking/agent/scheduler unhealthz";
}

std::ostream& Out(const Environment& env) { return env.out ? *env.out : std::cout; }

}  // namespace

PrintNetworkingInfo makePrintNetworkingInfoForOneNode(const Member& member, const v1::Time& now,
                                                      const healthz::HeartbeatPorts& ports,
                                                      executor::Executor* pool) {
  PrintNetworkingInfo row;
  row.ip = member.IP;
  row.nodeType = member.NodeType;
  row.order = member.RelativeOrder;
  if (member.CreatedAt) row.creatTime = output::ConvertDetailedTimeAgo(*member.CreatedAt, now);
  try {
    const auto health = pool != nullptr ? healthz::CheckAllServersHealthz(member.IP, *pool, ports)
                                        : healthz::CheckAllServersHealthz(member.IP, ports);
    row.status = health.state;
    row.ready = health.ratio;
    row.reason = health.unhealthy;
  } catch (const std::exception&) {
    MarkFailed(row);  // no thread for the probes: the member counts as silent
  }
  if (member.RelativeOrder == 0 && member.NodeType == "server") {
    row.isLeader = row.status == healthz::kStateReady ? "yes" : "notReady";
  }
  return row;
}

std::vector<PrintNetworkingInfo> parallelGetPrintNetworkingInfo(
    const std::vector<Member>& members, const v1::Time& now, const healthz::HeartbeatPorts& ports) {
  std::vector<PrintNetworkingInfo> rows(members.size());
  if (members.empty()) return rows;
  for (size_t i = 0; i < members.size(); ++i) MarkFailed(rows[i]);
  {
    // Each member's row probes its four daemons on the same pool; the
    // calling thread works too, so the pool needs one thread less.
    const size_t workers = std::min(members.size(), kMaxWorkers);
    executor::Executor pool(workers * 4 - 1, "qlctl-net-list");
    pool.ForEach(
        members.size(),
        [&](size_t i) {
          try {
            rows[i] = makePrintNetworkingInfoForOneNode(members[i], now, ports, &pool);
          } catch (...) {
            // Out of memory for one row: it keeps its Failed cells.
          }
        },
        workers);
  }  // every worker has ended here
  std::stable_sort(rows.begin(), rows.end(),
                   [](const PrintNetworkingInfo& a, const PrintNetworkingInfo& b) {
                     if (!a.order || !b.order) return a.order.has_value() && !b.order.has_value();
                     return *a.order < *b.order;
                   });
  return rows;
}

Outcome ListNetworking(const ListOptions& options, const Environment& env) {
  auto home = homeconfig::NewClientset(options.config, Out(env));
  if (!home) return ErrorOf(home);
  auto members = home->set.Networking(home->token).GetNodes<Member>();
  if (!members) {
    return std::unexpected("get networking nodes info failed, " + members.error());
  }
  if (members->empty()) {
    Out(env) << output::kNoResourcesFound << "\n";
    return {};
  }
  const bool wide = options.output == "wide";
  const auto rows =
      parallelGetPrintNetworkingInfo(*members, env.now.value_or(v1::Time::Now()), env.heartbeat);
  output::TableWriter table;
  if (wide) {
    table.Cells({"IP", "NodeType", "isLeader", "Status", "Ready", "Reason", "AGE"});
  } else {
    table.Cells({"IP", "NodeType", "isLeader", "Status", "Ready", "AGE"});
  }
  for (const auto& row : rows) {
    if (wide) {
      table.Cells(
          {row.ip, row.nodeType, row.isLeader, row.status, row.ready, row.reason, row.creatTime});
    } else {
      table.Cells({row.ip, row.nodeType, row.isLeader, row.status, row.ready, row.creatTime});
    }
  }
  table.Flush(Out(env));
  return {};
}

}  // namespace quellith::cli::networking
