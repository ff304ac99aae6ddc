// The deleters of the garbage pass and the propagation to every member.
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "pkg/manager/garbage.h"
#include "pkg/manager/garbage_body.h"
#include "pkg/manager/sync_client.h"
#include "pkg/manager/workers.h"
#include "util/executor/executor.h"
#include "util/log/log.h"

namespace quellith::manager {
namespace {

// The values of the rows, in row order; rows without one are passed over.
template <class Row, class Value>
std::vector<std::string> ValuesOf(const std::vector<Row>& rows, Value value) {
  std::vector<std::string> out;
  for (const auto& row : rows)
    if (auto text = value(row)) out.push_back(std::move(*text));
  return out;
}

// A forced delete on this node's own server; a failure is `failure` with
// the request's error.
Outcome ForceDeleteLocal(GarbageManager& g, const std::string& type, const std::string& key,
                         const std::vector<std::string>& values, std::string_view failure) {
  if (values.empty()) return {};
  const std::string body = DeleteBody({{key, values}, {"force-delete", "true"}});
  auto deleted = ClientFor(g.clients, g.nodeIp, type, g.adminToken).Delete(body);
  if (!deleted) return std::unexpected(fmt::format("{}{}", failure, deleted.error()));
  return {};
}

// Applies an account deletion: on the leader to every member, wrapped as
// "leader sync delete <what> from remote nodes failed, %s"; else on this
// node's server, its error unchanged.
Outcome DeleteAccountRows(GarbageManager& g, std::string_view what, const DeleteRequest& request) {
  if (g.leader) {
    auto spread = syncDeleteResourcesForAllNode(g, request);
    if (!spread)
      return std::unexpected(
          fmt::format("leader sync delete {} from remote nodes failed, {}", what, spread.error()));
    return {};
  }
  return request(g.clients, g.adminToken);
}

// A delete request with `body` on the `type` collection of the aimed
// server; a failure is "<prefix><error>".
DeleteRequest DeleteWith(std::string type, std::string body, std::string prefix) {
  return [type = std::move(type), body = std::move(body), prefix = std::move(prefix)](
             const clientset::Clientset& aimed, const std::string& token) -> Outcome {
    auto deleted = aimed.Resources(type, token).Delete(body);
    if (!deleted) return std::unexpected(prefix + deleted.error());
    return {};
  };
}

template <class Row>
Outcome RunDeleter(GarbageManager& g, const sync::Rows& rows,
                   Outcome (*deleter)(GarbageManager&, const std::vector<Row>&)) {
  if (const auto* list = std::get_if<std::vector<Row>>(&rows)) return deleter(g, *list);
  return {};
}

Outcome DeleteCollection(GarbageManager& g, const std::string& type, const sync::Rows& rows) {
  if (type == "nodes") return RunDeleter<v1::DBNodeInfo>(g, rows, deleteNodes);
  if (type == "devices") return RunDeleter<sync::DBDeviceInfo>(g, rows, deleteDevices);
  if (type == "tasks") return RunDeleter<sync::DBTask>(g, rows, deleteTasks);
  if (type == "jobs") return RunDeleter<v1::DBJobInfo>(g, rows, deleteJobs);
  if (type == "secrets") return RunDeleter<sync::DBSecret>(g, rows, deleteSecrets);
  if (type == "users") return RunDeleter<sync::DBUser>(g, rows, deleteUsers);
  if (type == "tokens") return RunDeleter<sync::DBToken>(g, rows, deleteTokens);
  if (type == "emails") return RunDeleter<sync::DBAlertEmail>(g, rows, deleteAlertEmails);
  return {};
}

}  // namespace

void deleteResources(GarbageManager& g, const Candidates& candidates) {
  std::vector<const Candidates::value_type*> entries;
  for (const auto& entry : candidates) entries.push_back(&entry);
  g.executor.ForEach(entries.size(), [&](size_t i) {
    const auto& [type, rows] = *entries[i];
    if (auto deleted = DeleteCollection(g, type, rows); !deleted)
      log::Error("garbage-manager delete {} resources failed, {}", type, deleted.error());
  });
}

Outcome syncDeleteResourcesForAllNode(GarbageManager& g, const DeleteRequest& request) {
  std::vector<std::string> failures;
  std::mutex mutex;  // the queue of failures, in order of arrival
  g.executor.ForEach(g.netNodes.size(), [&](size_t i) {
    const std::string& ip = g.netNodes[i].IP;
    auto token = g.tokens.TokenFor(ip);
    Outcome done = std::unexpected(std::string());
    if (token) {
      clientset::Clientset aimed = g.clients;
      aimed.networking.address = ip;
      aimed.resources.address = ip;
      done = request(aimed, *token);
    } else {
      done = std::unexpected(token.error());
    }
    if (done) return;
    std::lock_guard lock(mutex);
    failures.push_back(fmt::format("node={} {}", ip, done.error()));
  });
  if (!failures.empty()) return std::unexpected(JoinWith(failures, "\n"));
  return {};
}

Outcome deleteNodes(GarbageManager& g, const std::vector<v1::DBNodeInfo>& rows) {
  return ForceDeleteLocal(g, "nodes", "ip", ValuesOf(rows, [](const auto& row) { return row.IP; }),
                          "force-delete nodes resources from local database failed, ");
}

Outcome deleteDevices(GarbageManager& g, const std::vector<sync::DBDeviceInfo>& rows) {
  // A uuid alone names the device's row on every node that reports it, this
  // node's live one included; each request therefore names one node's IP
  // with the uuids of its rows. A row without an IP or uuid cannot be named
  // alone and is passed over.
  std::vector<std::string> ips;
  std::map<std::string, std::vector<std::string>> uuids;
  for (const auto& row : rows) {
    if (!row.IP || row.IP->empty() || !row.Uuid || row.Uuid->empty()) continue;
    auto [held, added] = uuids.try_emplace(*row.IP);
    if (added) ips.push_back(*row.IP);
    held->second.push_back(*row.Uuid);
  }
  for (const std::string& ip : ips) {
    const std::string body = DeleteBody(
        {{"ip", std::vector<std::string>{ip}}, {"uuid", uuids.at(ip)}, {"force-delete", "true"}});
    auto deleted = ClientFor(g.clients, g.nodeIp, "devices", g.adminToken).Delete(body);
    if (!deleted)
      return std::unexpected(fmt::format(
          "force-delete devices resources from local database failed, {}", deleted.error()));
  }
  return {};
}

Outcome deleteTasks(GarbageManager& g, const std::vector<sync::DBTask>& rows) {
  return ForceDeleteLocal(
      g, "tasks", "name",
      ValuesOf(rows, [](const auto& row) { return std::optional<std::string>(row.Name); }),
      "force-delete tasks resources from local database failed, ");
}

Outcome deleteSecrets(GarbageManager& g, const std::vector<sync::DBSecret>& rows) {
  if (rows.empty()) return {};
  const auto versions = ValuesOf(rows, [](const auto& row) {
    return std::optional<std::string>(std::to_string(row.Version));
  });
  const std::string body =
      DeleteBody({{"sync", "true"}, {"force-delete", "true"}, {"version", versions}});
  return DeleteAccountRows(
      g, "secrets",
      DeleteWith("secrets", body,
                 fmt::format("delete secrets=[{}] failed, ", JoinWith(versions, ", "))));
}

Outcome deleteUsers(GarbageManager& g, const std::vector<sync::DBUser>& rows) {
  if (rows.empty()) return {};
  const auto names =
      ValuesOf(rows, [](const auto& row) { return std::optional<std::string>(row.UserName); });
  const std::string body =
      DeleteBody({{"sync", "true"}, {"force-delete", "true"}, {"user_name", names}});
  return DeleteAccountRows(
      g, "users",
      DeleteWith("users", body, fmt::format("delete users=[{}] failed, ", JoinWith(names, ", "))));
}

Outcome deleteTokens(GarbageManager& g, const std::vector<sync::DBToken>& rows) {
  if (rows.empty()) return {};
  const auto names =
      ValuesOf(rows, [](const auto& row) { return std::optional<std::string>(row.Name); });
  const std::string prefix = fmt::format("delete tokens=[{}] failed, ", JoinWith(names, ", "));
  // The forced delete removes only rows that are soft-deleted already, and
  // a member's copy pushed by the leader is live: each server first marks
  // the tokens deleted, then removes them.
  const DeleteRequest soft =
      DeleteWith("tokens", DeleteBody({{"sync", "true"}, {"name", names}}), prefix);
  const DeleteRequest forced = DeleteWith(
      "tokens", DeleteBody({{"sync", "true"}, {"force-delete", "true"}, {"name", names}}), prefix);
  return DeleteAccountRows(g, "tokens",
                           [&](const clientset::Clientset& aimed, const std::string& token) {
                             if (auto marked = soft(aimed, token); !marked) return marked;
                             return forced(aimed, token);
                           });
}

Outcome deleteAlertEmails(GarbageManager& g, const std::vector<sync::DBAlertEmail>& rows) {
  if (rows.empty()) return {};
  const std::string body = DeleteBody({{"sync", "true"}, {"force-delete", "true"}});
  const DeleteRequest request = DeleteWith("emails", body, "delete alert emails failed, ");
  auto deleted = DeleteAccountRows(g, "alert emails", request);
  if (!deleted && !g.leader)
    return std::unexpected(fmt::format("delete alert emails failed, {}", deleted.error()));
  return deleted;
}

}  // namespace quellith::manager
