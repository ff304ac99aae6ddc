#include <fmt/format.h>

#include "pkg/apiserver/handler/networking/service.h"
#include "pkg/externalapiserver/server-endside/server_endside.h"
#include "util/log/log.h"
#include "util/result/result.h"

namespace quellith::serverendside {

Result<std::string> ServerEndSide::SetVerificationCode(
    const std::optional<std::string>& verification_code) const {
  if (!verification_code) {
    return Failure(ErrorKind::kInvalid, std::string(kNeedVerificationCode));
  }
  if (verification_code->empty()) {
    return Failure(ErrorKind::kInvalid, std::string("your input params verification-code is nil."));
  }
  // Refused before the networking is left: the env file could not keep it
  // exactly.
  if (!StorableVerificationCode(*verification_code)) {
    return Failure(ErrorKind::kInvalid, 
        std::string("your input params verification-code cannot hold a line break, tab, NUL, "
                    "double quote, \"\\\" or \"#\", and must fit one line of the env file."));
  }
  log::Info("set verificationCode, it will clear all local datas.");
  auto node_ip = util::GetIPFromLocalConfig(settings_.env_file);
  if (!node_ip) return ErrorOf(node_ip);
  v1::Node self{.IP = *node_ip, .NodeType = ""};
  if (auto left = networking_.DeleteAction({self}, std::string()); !left) {
    return std::unexpected(fmt::format("clear local data failed, {}", left.error()));
  }
  return util::SetVerificationCodeToLocalConfig(*verification_code, settings_.env_file);
}

Result<std::string> ServerEndSide::GetVerificationCode(
    bool caller_on_this_node, const std::optional<std::string>& given) const {
  auto stored = util::GetVerificationCodeFromLocalConfig(settings_.env_file);
  if (!stored) return ErrorOf(stored);
  // An empty code tells the asking node that none is set.
  if (caller_on_this_node || stored->empty()) return std::move(*stored);
  switch (CompareVerificationCode(*stored, given)) {
    case CodeCheck::kMatch:
      return std::move(*stored);
    case CodeCheck::kWrong:
      return Failure(ErrorKind::kDenied, std::string(kWrongVerificationCode));
    case CodeCheck::kMissing:
      break;
  }
  return std::unexpected(std::string(kNeedVerificationCode));
}

}  // namespace quellith::serverendside
