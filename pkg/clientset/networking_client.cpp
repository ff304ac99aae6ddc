#include "pkg/clientset/networking_client.h"

#include <fmt/format.h>

#include <chrono>

#include "pkg/api/v1/json.h"
#include "pkg/clientset/paths.h"
#include "util/common/heartbeat_client.h"
#include "util/log/log.h"
#include "util/restful/url.h"
#include "util/stop/stop.h"

namespace quellith::clientset {

namespace {

constexpr int kHeartbeatTries = 2;
constexpr std::chrono::milliseconds kHeartbeatPause{300};

}  // namespace

NetworkingClient NetworkingClient::WithOauthToken(std::optional<std::string> token) const {
  NetworkingClient copy = *this;
  copy.oauthToken = std::move(token);
  return copy;
}

NetworkingClient NetworkingClient::WithListingReplyCap(std::size_t bytes) const {
  NetworkingClient copy = *this;
  copy.listingReplyCap = bytes;
  return copy;
}

std::string NetworkingClient::Origin() const {
  return "http://" + restful::JoinHostPort(address, port);
}

std::string NetworkingClient::Token() const { return oauthToken.value_or(""); }

void NetworkingClient::LogDecodeError(const std::string& error) { log::Error("{}", error); }

Result<std::vector<v1::RawJson>> NetworkingClient::ListingRows(std::string_view url) const {
  auto data = Http().Get(url, Token(), listingReplyCap.value_or(restful::kMaxListingReplyBytes));
  if (!data) return ErrorOf(data);
  if (data->empty()) return std::vector<v1::RawJson>{};
  auto text = JsonText(*data);
  if (!text) return ErrorOf(text);
  auto rows = ListRows(*text);
  if (!rows) LogDecodeError(rows.error());
  return rows;
}

Result<std::vector<v1::RawJson>> NetworkingClient::GetNodesJson(
    const Conditions& conditions) const {
  auto url =
      restful::GenUrlWithParamsMap(fmt::format("{}/{}/nodes", Origin(), apiPath), conditions);
  if (!url) return ErrorOf(url);
  return ListingRows(*url);
}

Result<std::vector<v1::RawJson>> NetworkingClient::GetActionsJson(
    const Conditions& conditions) const {
  auto url =
      restful::GenUrlWithParamsMap(fmt::format("{}/{}/actions", Origin(), apiPath), conditions);
  if (!url) return ErrorOf(url);
  return ListingRows(*url);
}

Result<v1::RawJson> NetworkingClient::GetNetworking() const {
  return Http().GetListing(fmt::format("{}/{}", Origin(), apiPath), Token());
}

Result<std::string> NetworkingClient::GetLeader() const {
  const std::string no_leader = "get leader info by apiserver failed.";
  auto data = Http().Get(fmt::format("{}/{}/leader", Origin(), apiPath), Token());
  if (!data) return ErrorOf(data);
  // A reply without a leader is a failure: callers must never take an empty
  // address for the leader's.
  if (data->empty()) return std::unexpected(no_leader);
  auto text = JsonText(*data);
  if (!text) return std::unexpected(no_leader + " " + text.error());
  if (text->empty()) return std::unexpected(no_leader);
  auto node = v1::FromJson<v1::Node>(*text);
  if (!node) {
    LogDecodeError(node.error());
    return ErrorOf(node);
  }
  if (node->IP.empty()) return std::unexpected(no_leader);
  return std::move(node->IP);
}

Outcome NetworkingClient::SyncNodes(const restful::Body& body) const {
  auto posted = Http().Post(fmt::format("{}/{}/sync", Origin(), apiPath), Token(), body);
  if (!posted) return posted;
  log::Info("sync networking nodes to db success, db.IP={}.", address);
  return {};
}

Outcome NetworkingClient::PostNodes(std::string_view verb, const std::vector<v1::Node>& nodes,
                                    std::string_view user) const {
  Conditions query;
  if (!user.empty()) query.emplace("user", user);
  auto url =
      restful::GenUrlWithParamsMap(fmt::format("{}/{}/nodes/{}", Origin(), apiPath, verb), query);
  if (!url) return ErrorOf(url);
  return MembershipHttp().Post(*url, Token(), restful::JsonBody(nodes));
}

restful::HttpHandler NetworkingClient::Http() const {
  return restful::HttpHandler(restful::CallOptions{.proof = proof});
}

restful::HttpHandler NetworkingClient::MembershipHttp() const {
  return restful::HttpHandler(restful::CallOptions{
      .deadline = membershipDeadline, .source_address = sourceAddress, .proof = proof});
}

Outcome NetworkingClient::AddAction(const std::vector<v1::Node>& nodes,
                                    std::string_view user) const {
  auto posted = PostNodes("add", nodes, user);
  if (posted && log::V(5)) {
    log::Info("add nodes action to db success, db.IP={}, action={}", address, v1::ToJson(nodes));
  }
  return posted;
}

Outcome NetworkingClient::DeleteAction(const std::vector<v1::Node>& nodes,
                                       std::string_view user) const {
  auto posted = PostNodes("delete", nodes, user);
  if (posted && log::V(5)) {
    log::Info("delete nodes action from db success, db.IP={}, action={}", address,
              v1::ToJson(nodes));
  }
  return posted;
}

Outcome NetworkingClient::PostWithParams(std::string_view path, const Params& params,
                                         const restful::HttpInterface& http) const {
  auto url =
      restful::GenUrlWithParamsStrings(fmt::format("{}/{}/{}", Origin(), apiPath, path), params);
  if (!url) return ErrorOf(url);
  return http.Post(*url, Token(), std::nullopt);
}

Outcome NetworkingClient::AddContinuousNodes(const Params& params) const {
  auto posted = PostWithParams("nodes/add-continuous-nodes", params, MembershipHttp());
  if (posted && log::V(5)) {
    log::Info("add continuous nodes action to db success, db.IP={}", address);
  }
  return posted;
}

Outcome NetworkingClient::DeleteContinuousNodes(const Params& params) const {
  auto posted = PostWithParams("nodes/delete-continuous-nodes", params, MembershipHttp());
  if (posted && log::V(5)) {
    log::Info("delete continuous nodes action to db success, db.IP={}", address);
  }
  return posted;
}

Outcome NetworkingClient::PostWithQuery(std::string_view path, const Conditions& query) const {
  auto url = restful::GenUrlWithParamsMap(fmt::format("{}/{}/{}", Origin(), apiPath, path), query);
  if (!url) return ErrorOf(url);
  return MembershipHttp().Post(*url, Token(), std::nullopt);
}

Outcome NetworkingClient::AddContinuousNodesQuery(const Conditions& query) const {
  return PostWithQuery("nodes/add-continuous-nodes", query);
}

Outcome NetworkingClient::DeleteContinuousNodesQuery(const Conditions& query) const {
  return PostWithQuery("nodes/delete-continuous-nodes", query);
}

Outcome NetworkingClient::Reset(const Params& params) const {
  auto posted = PostWithParams("reset", params, Http());
  if (posted && log::V(5)) log::Info("Reset networking info by API success, db.IP={}", address);
  return posted;
}

Outcome NetworkingClient::Clear(std::string_view resource) const {
  if (resource != "all" && resource != "nodes" && resource != "actions") {
    return std::unexpected(std::string(
        "clear networking data failed, clear apiresponse must int [all, nodes, actions]."));
  }
  auto posted = Http().Post(
      fmt::format("{}/{}/clear?resource={}&force-delete=true", Origin(), apiPath, resource),
      Token(), std::nullopt);
  if (posted && log::V(5)) log::Info("clear all nodes from db success, db.IP={}", address);
  return posted;
}

Outcome NetworkingClient::SendNotice(const restful::Body& body, const Params& params,
                                     std::optional<std::chrono::milliseconds> deadline) const {
  auto fail = [](std::string_view cause) {
    return std::unexpected(fmt::format("send notice by api failed, {}", cause));
  };
  auto url = restful::GenUrlWithParamsStrings(
      fmt::format("{}/{}/ui/send-notice", Origin(), kExternalPath), params);
  if (!url) return fail(url.error());
  // The notice goes to another node's desktop; this node's token means
  // nothing there and is never sent.
  auto posted = restful::HttpHandler(
                    restful::CallOptions{.deadline = deadline, .source_address = sourceAddress})
                    .Post(*url, "", body);
  if (!posted) return fail(posted.error());
  return {};
}

bool NetworkingClient::IsAlive(std::string_view server_kind) const {
  const std::string url = Origin() + "/heartbeat";
  for (int attempt = 1; attempt <= kHeartbeatTries; ++attempt) {
    auto message = util::Get(url);
    if (message && message->Status == "running") return true;
    if (log::V(5)) {
      log::Info("heartbeat of {} at {} not running (try {}): {}", server_kind, address, attempt,
                message ? "status " + message->Status : message.error().text());
    }
    if (stop::SleepUnlessStopping(kHeartbeatPause)) break;
  }
  return false;
}

}  // namespace quellith::clientset
