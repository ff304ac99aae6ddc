#include "cmd/apiserver/app/router/resources/actions/actions_router.h"

#include <fmt/format.h>

#include <map>
#include <string>
#include <vector>

#include "cmd/apiserver/app/router/common/redirect.h"
#include "cmd/apiserver/app/router/resources/actions/action_check.h"
#include "cmd/apiserver/app/router/resources/actions/action_params.h"
#include "pkg/api/v1/json.h"
#include "pkg/apiserver/facade.h"
#include "pkg/apiserver/handler/resources/list_reply.h"
#include "pkg/database/actions/actions.h"
#include "pkg/database/networking_nodes/networking_nodes.h"
#include "util/result/result.h"

namespace quellith::router::actions {
namespace {

constexpr std::string_view kResource = "actions";

using Actions = std::vector<v1::ResourceAction>;

// The refusal to pass on a batch another server forwarded here: two servers
// that disagree on who is who would otherwise pass it back and forth.
std::string NotPostedAgain(std::string_view target, std::string_view own_ip) {
  return fmt::format(
      "request forwarded by another server names {}, which is not this server ({}); a "
      "forwarded request is not forwarded again",
      target, own_ip);
}

// Creates the actions on the API server at ip:port, with the caller's own
// token: each server stores the actions of its own node, the leader those
// of jobs.
Outcome PostTo(const RequestContext& context, std::string_view ip, std::string_view port,
               const Actions& actions) {
  auto client = common::PeerClient(context, ip, port, kResource);
  if (!client) return ErrorOf(client);
  return client->Create(restful::JsonBody(actions));
}

Result<std::vector<database::DBNetworkingNode>> Members(const apiserver::Interface& api) {
  return api.NetworkingAPI().GetNodes({});
}

Outcome createAction4Nodes(const RequestContext& context, const common::HostAndPort& self,
                           const std::map<std::string, Actions>& groups) {
  auto members = Members(context.api());
  if (!members) {
    return std::unexpected(
        fmt::format("get networking nodes from database failed, {}", members.error()));
  }
  for (const auto& [ip, group] : groups) {
    bool member = false;
    for (const auto& row : *members) member = member || row.IP == ip;
    if (!member) return std::unexpected(std::string("input node's ip not in networking."));
    if (ip == self.ip) {
      auto checked = checkActionInfo(context.api(), group);
      if (!checked) {
        return std::unexpected(
            fmt::format("check actions for assume update nodes failed, {}", checked.error()));
      }
      auto stored = context.api().ResourceAction().Create(group);
      if (!stored) {
        return std::unexpected(
            fmt::format("create actions in database failed, {}", stored.error()));
      }
      continue;
    }
    auto posted = common::IsForwarded(context)
                      ? Outcome(std::unexpected(NotPostedAgain(ip, self.ip)))
                      : PostTo(context, ip, self.port, group);
    if (!posted) {
      return std::unexpected(
          fmt::format("redirect create nodes actions failed, {}", posted.error()));
    }
  }
  return {};
}

Outcome createAction4Jobs(const RequestContext& context, const common::HostAndPort& self,
                          const common::LeaderCheck& leader, const Actions& jobs) {
  if (leader.is_leader) {
    auto stored = context.api().ResourceAction().Create(jobs);
    if (!stored) {
      return std::unexpected(
          fmt::format("create jobs actions by localIP={} failed, {}", self.ip, stored.error()));
    }
    return {};
  }
  auto posted = common::IsForwarded(context)
                    ? Outcome(std::unexpected(NotPostedAgain(leader.leader_ip, self.ip)))
                    : PostTo(context, leader.leader_ip, self.port, jobs);
  if (!posted) {
    return std::unexpected(fmt::format("redirect create jobs actions failed, {}", posted.error()));
  }
  return {};
}

}  // namespace

void CreateActionHandler(RequestContext& context) {
  auto fail = [&context](std::string_view cause) {
    context.AbortWithError(fmt::format("create resources actions failed, error {}.", cause));
  };
  auto self = common::GetLocalHostIPAndPort(context);
  if (!self) return fail(self.error());
  auto batch = ReadActionBatch(context.request().body);
  if (!batch) {
    context.AbortWithError(batch.error());
    return;
  }
  // Node actions go to member addresses, never to the leader: only job
  // actions need one.
  common::LeaderCheck leader;
  if (!batch->jobs.empty()) {
    auto found = common::IsLeaderHost(context.api(), self->ip);
    if (!found) return fail(found.error());
    leader = std::move(*found);
  }
  auto nodes = createAction4Nodes(context, *self, batch->nodes);
  if (!nodes) return fail(nodes.error());
  if (!batch->jobs.empty()) {
    auto jobs = createAction4Jobs(context, *self, leader, batch->jobs);
    if (!jobs) {
      context.AbortWithError(jobs.error());
      return;
    }
  }
  context.OkText("Create resources actions success.");
}

void GetActionHandler(RequestContext& context) {
  auto conditions = parseGetParams(context.request().query);
  if (!conditions) {
    context.AbortWithError(
        fmt::format("get resources actions failed, parse params error: {}", conditions.error()));
    return;
  }
  auto rows = context.api().ResourceAction().Get(*conditions);
  if (!rows) {
    context.AbortWithError(fmt::format("get resources actions failed, error: {}", rows.error()));
    return;
  }
  context.Ok(resources::ActionRowsData(*rows));
}

void SyncActionHandler(RequestContext& context) {
  auto rows = v1::FromJson<std::vector<database::DBResourceAction>>(context.request().body);
  if (!rows) {
    context.AbortWithError(
        fmt::format("sync resources actions failed, parse data to json error: {}", rows.error()));
    return;
  }
  auto answer = context.api().ResourceAction().Sync(std::move(*rows));
  if (!answer) {
    context.AbortWithError(fmt::format("sync resources actions failed, error {}", answer.error()));
    return;
  }
  context.OkText("Sync resource action success.");
}

void ClearActionHandler(RequestContext& context) {
  auto answer = context.api().ResourceAction().Clear();
  if (!answer) {
    context.AbortWithError(
        fmt::format("clear resources actions table failed, error {}", answer.error()));
    return;
  }
  context.OkText("Clear resources actions table success.");
}

}  // namespace quellith::router::actions
