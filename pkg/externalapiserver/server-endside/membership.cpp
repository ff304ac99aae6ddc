#include <fmt/format.h>

#include <thread>

#include "pkg/api/v1/validation.h"
#include "pkg/apiserver/handler/networking/service.h"
#include "pkg/apiserver/healthz/admin_token.h"
#include "pkg/clientset/networking_client.h"
#include "pkg/clientset/resource_client.h"
#include "pkg/database/networking_nodes/networking_nodes.h"
#include "pkg/externalapiserver/server-endside/server_endside.h"
#include "util/log/log.h"
#include "util/result/result.h"
#include "util/settings/admin_password.h"

namespace quellith::serverendside {
namespace {

constexpr int kShrinkPasses = 5;

}  // namespace

Outcome ServerEndSide::checkDeleteNodeForLocal() const {
  auto pause = settings_.shrink_pause;
  for (int pass = 0; pass < kShrinkPasses; ++pass) {
    auto rows = database::NetworkingNodes().Get({});
    if (!rows) {
      log::Error("Check delete node from old networking error={}", rows.error());
    } else if (rows->size() == 1) {
      return {};
    } else {
      log::Info("check deleting node for old networking, please wait.");
    }
    std::this_thread::sleep_for(pause);
    pause *= 2;
  }
  // The leave did not reach this node in time: start afresh alone.
  auto reset = networking_.Reset();
  if (!reset) return ErrorOf(reset);
  return {};
}

Outcome ServerEndSide::deleteNodeFromNetworking(std::string_view server_ip) const {
  auto node_ip = util::GetIPFromLocalConfig(settings_.env_file);
  if (!node_ip) return ErrorOf(node_ip);
  // Leaving changes the server's membership, which takes that server's
  // administrator token: the user named the server, and every node of a
  // networking shares the administrator password.
  const auto& password = settings::AdminPassword();
  if (!password) return ErrorOf(password);
  auto token = healthz::GetAdminAccess(server_ip, *password, ApiPort());
  if (!token) return std::unexpected(fmt::format("get admin tokens failed, {}", token.error()));
  clientset::NetworkingClient server{.address = std::string(server_ip),
                                     .port = ApiPort(),
                                     .apiPath = "duzed-quellith/api/networking",
                                     .oauthToken = std::move(token->token),
                                     .proof = std::move(token->proof)};
  v1::Node self{.IP = *node_ip, .NodeType = ""};
  if (auto posted = server.DeleteAction({self}, kEndSiderUser); !posted) {
    return ErrorOf(posted);
  }
  if (auto shrunk = checkDeleteNodeForLocal(); !shrunk) {
    return ErrorOf(shrunk);
  }
  log::Info("Delete node={} from networking success.", server_ip);
  return {};
}

Outcome ServerEndSide::addNodeToNetworking(std::string_view server_ip) const {
  // The join is the node's own act, made as its administrator, so a join
  // forwarded to the server's networking carries that server's
  // administrator token.
  v1::Node server{.IP = std::string(server_ip), .NodeType = ""};
  auto joined = networking_.AddAction({server}, std::string(kEndSiderUser), true);
  if (!joined) {
    return std::unexpected(fmt::format("connect node={} failed, {}", server_ip, joined.error()));
  }
  log::Info("Add node={} to networking success.", server_ip);
  return {};
}

Result<std::string> ServerEndSide::getRemoteCodeFromConfig(std::string_view server_ip,
                                                           std::string_view code) const {
  clientset::ResourceClient server{.address = std::string(server_ip),
                                   .port = ApiPort(),
                                   .apiBasePath = "duzed-quellith/api/external"};
  return server.GetVerificationCode({{"verification-code", std::string(code)}});
}

Outcome ServerEndSide::checkVerificationCode(std::string_view server_ip,
                                             std::string_view code) const {
  auto remote = getRemoteCodeFromConfig(server_ip, code);
  if (!remote) return ErrorOf(remote);
  if (remote->empty()) {
    return std::unexpected(std::string("remote code is nil, node init verificationCode failed."));
  }
  if (CompareVerificationCode(*remote, std::string(code)) != CodeCheck::kMatch) {
    return std::unexpected(std::string(kWrongVerificationCode));
  }
  return {};
}

Result<std::string> ServerEndSide::ConnectOrDisconnectNetworkingNodes(
    std::string_view connect_ip, const std::optional<std::string>& verification_code,
    std::string_view disconnect_ip) const {
  if (!verification_code) {
    return Failure(ErrorKind::kInvalid, std::string(kNeedVerificationCode));
  }
  if (connect_ip.empty() && disconnect_ip.empty()) {
    return Failure(
        ErrorKind::kInvalid,
        std::string(
            "please input params connect-ip or disconnect-ip, which node ip will been connected or "
            "disconnected."));
  }
  // A connect to itself would join nothing, a disconnect from itself would
  // record its own leave and then clear it.
  for (std::string_view ip : {connect_ip, disconnect_ip}) {
    if (!ip.empty() && IsThisNode(ip)) {
      return Failure(
          ErrorKind::kInvalid,
          fmt::format("node ip={} is an address of this node, please input another node's ip.",
                      ip));
    }
  }
  if (!disconnect_ip.empty()) {
    if (auto deleted = deleteNodeFromNetworking(disconnect_ip); !deleted) {
      return std::unexpected(fmt::format("disconnect node={} from networking failed, {}",
                                         disconnect_ip, deleted.error()));
    }
  }
  if (!connect_ip.empty()) {
    if (auto valid = v1::ValidationIP(connect_ip); !valid) {
      return ErrorOf(valid);
    }
    if (auto checked = checkVerificationCode(connect_ip, *verification_code); !checked) {
      return Failure(ErrorKind::kDenied,
                     fmt::format("validate VerificationCode error, {}", checked.error()));
    }
    if (auto added = addNodeToNetworking(connect_ip); !added) {
      return ErrorOf(added);
    }
  }
  if (!connect_ip.empty() && !disconnect_ip.empty()) {
    return fmt::format("Connect node={} and disconnect node={} success.", connect_ip,
                       disconnect_ip);
  }
  if (!disconnect_ip.empty()) return fmt::format("Disconnect node={} success.", disconnect_ip);
  return fmt::format("Connect node={} success.", connect_ip);
}

}  // namespace quellith::serverendside
