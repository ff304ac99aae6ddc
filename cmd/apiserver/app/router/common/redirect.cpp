#include "cmd/apiserver/app/router/common/redirect.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <vector>

#include "pkg/api/v1/json_codec.h"
#include "pkg/api/v1/port.h"
#include "pkg/apiserver/facade.h"
#include "pkg/database/networking_nodes/networking_nodes.h"
#include "util/httpserver/request.h"
#include "util/log/log.h"
#include "util/restful/url.h"

namespace quellith::router::common {
using DeleteBody = std::map<std::string, std::vector<std::string>>;
}
QL_JSON_INSTANTIATE(quellith::router::common::DeleteBody);

namespace quellith::router::common {
namespace {

constexpr std::string_view kOneNode = "networking only has one node, not need to redirect api.";

// The client of every forwarded call: the engine's, or for a context made
// without one, the marker header on each request alone.
const restful::HttpInterface& ForwardingHttp(const RequestContext& context) {
  if (context.identity().forwarding) return *context.identity().forwarding;
  static const restful::HttpHandler handler(
      "", restful::Headers{{std::string(kForwardedHeader), "true"}});
  return handler;
}

std::optional<std::string> First(const ConditionsParams& conditions, std::string_view key) {
  auto found = conditions.find(std::string(key));
  if (found == conditions.end() || found->second.empty()) return std::nullopt;
  return found->second.front();
}

// Step 3 of both decisions: more than one usable member, and this is not
// the leader.
Result<ForwardDecision> DecideByMembers(const RequestContext& context, std::string_view ip,
                                        bool verbose) {
  auto nums = context.api().NetworkingAPI().GetValidNodeNums();
  if (!nums) return ErrorOf(nums);
  if (nums->members > 1) {
    auto leader = IsLeaderHost(context.api(), ip);
    if (!leader) return ErrorOf(leader);
    return ForwardDecision{.forward = !leader->is_leader, .leader_ip = leader->leader_ip};
  }
  if (verbose) {
    if (log::V(5)) log::Info("{}", kOneNode);
  } else {
    log::Info("{}", kOneNode);
  }
  return ForwardDecision{};
}

// The error of a forwarded request that this server would forward again.
std::string NotForwardedAgain(std::string_view own_ip, std::string_view leader_ip) {
  return fmt::format(
      "request forwarded by another server reached {}, which is not the leader (leader ip={}); "
      "a forwarded request is not forwarded again",
      own_ip, leader_ip);
}

Result<int> PortNumber(std::string_view port) {
  int number = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (error != std::errc() || end != port.data() + port.size() || port.empty()) {
    return std::unexpected(
        fmt::format("port string convert to int failed, invalid port \"{}\"", port));
  }
  return number;
}

// The raw query of `target` as it came, less the credentials that travel in
// the Authorization header: "token" always, and "user-name" and "password"
// when the caller proved a token (a caller admitted by name and password
// keeps them, so that the leader proves them again).
std::string ForwardedQuery(std::string_view target, bool token_proven) {
  std::string kept;
  std::string_view rest = httpserver::TargetQuery(target);
  while (!rest.empty()) {
    const size_t end = std::min(rest.find('&'), rest.size());
    const std::string_view pair = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    const auto decoded = restful::ParseQuery(pair);
    const std::string key = decoded.empty() ? "" : decoded.begin()->first;
    if (key == "token" || (token_proven && (key == "user-name" || key == "password"))) continue;
    if (!kept.empty()) kept += '&';
    kept += pair;
  }
  return kept;
}

}  // namespace

Result<HostAndPort> GetLocalHostIPAndPort(const RequestContext& context) {
  auto ip = context.identity().NodeIp();
  if (!ip) return ErrorOf(ip);
  const int port =
      context.identity().api_port > 0 ? context.identity().api_port : v1::APIServerPort();
  return HostAndPort{.ip = std::move(*ip), .port = std::to_string(port)};
}

Result<LeaderCheck> IsLeaderHost(const apiserver::Interface& api, std::string_view ip) {
  auto row = api.NetworkingAPI().GetLeader();
  if (!row) {
    return std::unexpected(fmt::format("get networking leader info failed, error {}", row.error()));
  }
  return LeaderCheck{.is_leader = row->IP == ip, .leader_ip = row->IP};
}

Result<ForwardDecision> DecideGetForward(const RequestContext& context, std::string_view ip,
                                         const ConditionsParams& conditions) {
  if (First(conditions, "sync") == "true") return ForwardDecision{};
  if (First(conditions, "redirect") == "false") return ForwardDecision{};
  return DecideByMembers(context, ip, true);
}

Result<ForwardDecision> DecidePostForward(const RequestContext& context, std::string_view ip,
                                          std::string_view action, const restful::Body& body) {
  if (action == "Delete" && body && !body->empty()) {
    auto decoded = v1::FromJson<DeleteBody>(*body);
    if (decoded) {
      auto sync = decoded->find("sync");
      if (sync != decoded->end() && !sync->second.empty() && sync->second.front() == "true") {
        return ForwardDecision{};
      }
    }
  }
  if (context.request().Query("sync") == "true") return ForwardDecision{};
  if (context.request().Query("redirect") == "false") return ForwardDecision{};
  return DecideByMembers(context, ip, false);
}

bool IsForwarded(const RequestContext& context) {
  return context.request().Header(kForwardedHeader).has_value();
}

GetResult GetObjectFuncByRedirect(const RequestContext& context, ConditionsParams conditions,
                                  std::string_view resource, const LocalRead& local) {
  auto self = GetLocalHostIPAndPort(context);
  if (!self) return ErrorOf(self);
  auto decision = DecideGetForward(context, self->ip, conditions);
  if (!decision) return ErrorOf(decision);
  if (decision->forward) {
    if (IsForwarded(context)) {
      return std::unexpected(fmt::format("redirect handler get {} failed, {}", resource,
                                         NotForwardedAgain(self->ip, decision->leader_ip)));
    }
    if (log::V(5)) {
      log::Info(
          "local host={} is not leader, leader ip={}, it will redirect call leader apiserver to "
          "get {}.",
          self->ip, decision->leader_ip, resource);
    }
    auto data =
        ForwardRequest(context, decision->leader_ip, self->port, fmt::format("get {}", resource));
    if (!data) {
      return std::unexpected(
          fmt::format("redirect handler get {} failed, {}", resource, data.error()));
    }
    return std::move(*data);
  }
  if (log::V(5)) {
    log::Info("local host={} is leader, it will get {} from database.", self->ip, resource);
  }
  auto data = local(conditions);
  if (!data) {
    return std::unexpected(fmt::format("local handler get {} failed, {}", resource, data.error()));
  }
  return data;
}

PostResult PostObjectFuncByRedirect(const RequestContext& context, std::string_view resource,
                                    std::string_view action, const restful::Body& body,
                                    const LocalAction& local, const restful::Body& completed) {
  auto self = GetLocalHostIPAndPort(context);
  if (!self) return ErrorOf(self);
  auto decision = DecidePostForward(context, self->ip, action, body);
  if (!decision) return ErrorOf(decision);
  if (decision->forward) {
    if (IsForwarded(context)) {
      return std::unexpected(fmt::format("redirect handler {} {} failed, {}", action, resource,
                                         NotForwardedAgain(self->ip, decision->leader_ip)));
    }
    if (log::V(5)) {
      log::Info(
          "local host={} is not leader, leader ip={}, it will redirect call leader apiserver to "
          "{} {}.",
          self->ip, decision->leader_ip, action, resource);
    }
    auto sent = ForwardRequest(context, decision->leader_ip, self->port,
                               fmt::format("{} {}", ActionWords(action), resource), completed);
    if (!sent) {
      return std::unexpected(
          fmt::format("redirect handler {} {} failed, {}", action, resource, sent.error()));
    }
    return fmt::format("Redirect {} {} from leader success.", action, resource);
  }
  if (log::V(5)) {
    log::Info("local host={} is leader, it will {} {} from database.", self->ip, action, resource);
  }
  auto result = local(action);
  if (!result) {
    return std::unexpected(
        fmt::format("local handler {} {} failed, {}", action, resource, result.error()));
  }
  return result;
}

Result<v1::RawJson> ForwardRequest(const RequestContext& context, std::string_view ip,
                                   std::string_view port, std::string_view call,
                                   const restful::Body& completed) {
  auto number = PortNumber(port);
  if (!number) return ErrorOf(number);
  const httpserver::Request& request = context.request();
  const std::optional<std::string> token = context.Get(kTokenKey);
  std::string url = "http://" + restful::JoinHostPort(ip, *number) +
                    std::string(httpserver::TargetPath(request.target));
  if (const std::string query = ForwardedQuery(request.target, token.has_value()); !query.empty()) {
    url += "?" + query;
  }
  auto fail = [&](std::string_view cause) {
    return std::unexpected(fmt::format("{} resource by api failed, {}", call, cause));
  };
  if (request.method == "GET") {
    auto data = ForwardingHttp(context).GetListing(url, token.value_or(""));
    if (!data) return fail(data.error());
    return data;
  }
  restful::Body body = completed;
  if (!body && !request.body.empty()) body = request.body;
  auto posted = ForwardingHttp(context).Post(url, token.value_or(""), body);
  if (!posted) return fail(posted.error());
  return v1::RawJson{};
}

std::shared_ptr<const restful::HttpInterface> NewForwardingHttp(
    std::shared_ptr<restful::PeerProof> proof) {
  return std::make_shared<const restful::HttpHandler>(
      restful::CallOptions{.proof = std::move(proof)},
      restful::Headers{{std::string(kForwardedHeader), "true"}});
}

std::string ActionWords(std::string_view action) {
  std::string words;
  for (const char c : action) {
    const bool upper = c >= 'A' && c <= 'Z';
    if (upper && !words.empty()) words += ' ';
    words += upper ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return words;
}

Result<clientset::ResourceClient> PeerClient(const RequestContext& context, std::string_view ip,
                                             std::string_view port, std::string_view resource) {
  auto number = PortNumber(port);
  if (!number) return ErrorOf(number);
  clientset::ResourceClient client;
  client.address = std::string(ip);
  client.port = *number;
  client.oauthToken = context.Get(kTokenKey);
  client.http = &ForwardingHttp(context);
  return client.WithResourceType(std::string(resource)).WithAPIBasePath(resource);
}

}  // namespace quellith::router::common
