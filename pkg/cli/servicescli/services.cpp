#include "pkg/cli/servicescli/services.h"

#include <fmt/format.h>

#include <iostream>

#include "util/restful/client.h"
#include "util/restful/url_params.h"

namespace quellith::cli::servicescli {

namespace {

constexpr const char* kRoute = "duzed-quellith/api/external/ui/manage-share-service";

std::string Seconds(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000);
  return fmt::format("{:.1f}", static_cast<double>(limit.count()) / 1000);
}

}  // namespace

std::vector<Flag> ServiceFlags(ServiceOptions& o) {
  return {
      {"net-type", 'T',
       "net-type is the networking node's ip net type, which must in (wireless, wired)",
       &o.net_type},
      {"node-type", 't',
       "node-type is the networking node's node type, which must in (server, end-side)",
       &o.node_type},
  };
}

Outcome ManageServicesCli(std::string_view action, const ServiceOptions& options,
                          const Environment& env) {
  const std::string host =
      env.address.find(':') != std::string::npos ? "[" + env.address + "]" : env.address;
  const std::string base = fmt::format("http://{}:{}/{}", host, env.port, kRoute);
  // The builder writes the keys in byte order: action, net-type, node-type.
  auto url = restful::GenUrlWithParamsMap(base, {{"action", std::string(action)},
                                                 {"net-type", options.net_type},
                                                 {"node-type", options.node_type}});
  if (!url) return ErrorOf(url);
  // The success printed is the server's word: only a server held by root
  // (or this account) may give it.
  const restful::HttpHandler http(restful::CallOptions{
      .deadline = env.limit, .local_server = restful::LocalServer::kAlwaysCheck});
  auto sent = http.Post(*url, "", std::nullopt);
  if (!sent) {
    if (sent.error().find("timed out") != std::string::npos) {
      return std::unexpected(fmt::format(
          "no answer within {} seconds, the {} action may still be running on the node, {}",
          Seconds(env.limit), action, sent.error()));
    }
    return sent;
  }
  (env.out != nullptr ? *env.out : std::cout) << action << " services success.\n";
  return {};
}

}  // namespace quellith::cli::servicescli
