// networking list: the members with the live health of their daemons.
#include <algorithm>
#include <exception>
#include <iostream>

#include "pkg/api/v1/json_codec.h"
#include "pkg/cli/homeconfig/loader.h"
#include "pkg/cli/networking/networking.h"
#include "pkg/cli/output/columns.h"
#include "pkg/cli/output/summary.h"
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

// The cells are made when the members are probed; the table only shows them.
using Row = PrintNetworkingInfo;
using output::Shown;
constexpr output::Column<Row> kColumns[] = {
    {"IP", Shown::kAlways, [](const Row& r, const v1::Time&) { return r.ip; }},
    {"NodeType", Shown::kAlways, [](const Row& r, const v1::Time&) { return r.nodeType; }},
    {"isLeader", Shown::kAlways, [](const Row& r, const v1::Time&) { return r.isLeader; }},
    {"Status", Shown::kAlways, [](const Row& r, const v1::Time&) { return r.status; }},
    {"Ready", Shown::kAlways, [](const Row& r, const v1::Time&) { return r.ready; }},
    {"Reason", Shown::kWide, [](const Row& r, const v1::Time&) { return r.reason; }},
    {"AGE", Shown::kAlways, [](const Row& r, const v1::Time&) { return r.creatTime; }},
};
constexpr output::Table<Row> kTable{.columns = kColumns};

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
  auto home = homeconfig::NewClientset(options.config);
  if (!home) return ErrorOf(home);
  auto members = home->set.Networking(home->token).GetNodes<Member>();
  if (!members) {
    return std::unexpected("get networking nodes info failed, " + members.error());
  }
  if (members->empty()) {
    Out(env) << output::kNoResourcesFound << "\n";
    return {};
  }
  const v1::Time now = env.now.value_or(v1::Time::Now());
  const auto rows = parallelGetPrintNetworkingInfo(*members, now, env.heartbeat);
  return output::PrintTable(kTable, rows, {.output = options.output}, now, Out(env));
}

}  // namespace quellith::cli::networking
