#include "pkg/externalapiserver/server-endside/server_endside.h"

#include "pkg/api/v1/port.h"
#include "pkg/externalapiserver/local-node-ip/local_caller.h"
#include "util/common/env_file.h"
#include "util/common/node_env.h"
#include "util/crypto/equal.h"

namespace quellith::serverendside {

CodeCheck CompareVerificationCode(std::string_view stored,
                                  const std::optional<std::string>& given) {
  if (!given) return CodeCheck::kMissing;
  if (given->size() != stored.size()) return CodeCheck::kWrong;
  if (stored.empty()) return CodeCheck::kMatch;
  return crypto::ConstantTimeEqual(stored, *given) ? CodeCheck::kMatch : CodeCheck::kWrong;
}

bool StorableVerificationCode(std::string_view code) {
  return util::EnvValueReadsBack(util::kVerificationCodeKey, code);
}

ServerEndSide::ServerEndSide(Settings settings,
                             const networkingapi::NetworkingAPIInterface& networking,
                             const duzedservice::DuzedServiceManager& services)
    : settings_(std::move(settings)), networking_(networking), services_(services) {}

bool ServerEndSide::IsThisNode(std::string_view ip) const {
  if (settings_.is_this_node) return settings_.is_this_node(ip);
  return localnodeip::IsCallerOnThisNode(ip);
}

int ServerEndSide::ApiPort() const {
  return settings_.api_port != 0 ? settings_.api_port : v1::APIServerPort();
}

}  // namespace quellith::serverendside
